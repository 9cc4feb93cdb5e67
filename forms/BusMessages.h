#pragma once
// The records that forms and frames send each other over the message bus.
// Each record is its own C++ type, since the type is the message: records that
// carry only a string or a number are still distinct structs.
//
// Every record has a static Send helper that delivers a copy over the global
// bus; TFileNotify also has the by-reference form, for the sender that reads
// the answer written back into it. The helpers are meant to be called from Qt
// slots and event handlers: an exception raised by a handler is handed to the
// application's exception handler (and the helper answers false) instead of
// escaping into the event loop.
#include "foundation/MessageBus.h"

#include <QString>
#include <cstdint>

namespace forms {

// Folder-tree messages.

// The folder tree's selection changed and the project file list was refilled.
struct TShellTreeNotify {
    QString FPath; // the folder (the tree's identity of a node: its path)
    static TShellTreeNotify Create(const QString &APath);
    static bool Send(const QString &APath);
};

// Move the folder tree to this folder.
struct TShellTreePath {
    QString Path;
    static bool Send(const QString &APath);
};

// Select this folder (or command-line text) after a short delay.
struct TShellTreePathDelay {
    QString Path;
    static bool Send(const QString &APath);
};

// Refresh the whole folder tree. The type alone is the message.
struct TShellTreeRefresh {
    std::uint8_t Value = 0;
    static bool Send();
};

// Reload the focused folder. The type alone is the message.
struct TShellFolderRefresh {
    std::uint8_t Value = 0;
    static bool Send();
};

// Empty the thumbnail cache and render the shown folder again. The type
// alone is the message.
struct TClearThumbnailCache {
    std::uint8_t Value = 0;
    static bool Send();
};

// File messages.

// View a file. A by-reference handler may write the file it ended on back into
// ViewFile. CheckedFiles holds the checked names one per line (may be empty).
struct TFileNotify {
    QString ViewFile;
    QString CheckedFiles;
    static TFileNotify Create(const QString &AViewFile, const QString &ACheckedFiles);
    static bool Send(const QString &AViewFile, const QString &ACheckedFiles);
    // Sends the caller's own record, so the caller reads the answer in it.
    static bool Send(TFileNotify &msg);
};

// Open the focused item full screen. The type alone is the message.
struct TFullScreenNotify {
    std::uint8_t Value = 0;
    static bool Send();
};

// The thumbnail size in pixels.
struct TThumbnailSizeNotify {
    std::int32_t Size = 0;
    static bool Send(std::int32_t ASize);
};

enum TSelectFileMode : std::uint8_t { sfmSelect = 0, sfmUnselect = 1, sfmInvert = 2 };

// Check, uncheck or toggle the view item of a file.
struct TSelectFileNotify {
    QString FFileName;
    TSelectFileMode FMode = sfmSelect;
    static TSelectFileNotify Create(const QString &AFileName, TSelectFileMode AMode);
    static bool Send(const QString &AFileName, TSelectFileMode AMode);
};

// Focus the view item of a file.
struct TFocusFileNotify {
    QString FileName;
    static bool Send(const QString &AFileName);
};

// A file was modified.
struct TFileModifiedNotify {
    QString FileName;
    static bool Send(const QString &AFileName);
};

// The records are findable by name for handlers that name their type.
inline const foundation::TMessageTypeName<TShellTreeNotify> TShellTreeNotifyName{"forms::TShellTreeNotify"};
inline const foundation::TMessageTypeName<TShellTreePath> TShellTreePathName{"forms::TShellTreePath"};
inline const foundation::TMessageTypeName<TShellTreePathDelay> TShellTreePathDelayName{"forms::TShellTreePathDelay"};
inline const foundation::TMessageTypeName<TShellTreeRefresh> TShellTreeRefreshName{"forms::TShellTreeRefresh"};
inline const foundation::TMessageTypeName<TShellFolderRefresh> TShellFolderRefreshName{"forms::TShellFolderRefresh"};
inline const foundation::TMessageTypeName<TClearThumbnailCache> TClearThumbnailCacheName{"forms::TClearThumbnailCache"};
inline const foundation::TMessageTypeName<TFileNotify> TFileNotifyName{"forms::TFileNotify"};
inline const foundation::TMessageTypeName<TFullScreenNotify> TFullScreenNotifyName{"forms::TFullScreenNotify"};
inline const foundation::TMessageTypeName<TThumbnailSizeNotify> TThumbnailSizeNotifyName{"forms::TThumbnailSizeNotify"};
inline const foundation::TMessageTypeName<TSelectFileNotify> TSelectFileNotifyName{"forms::TSelectFileNotify"};
inline const foundation::TMessageTypeName<TFocusFileNotify> TFocusFileNotifyName{"forms::TFocusFileNotify"};
inline const foundation::TMessageTypeName<TFileModifiedNotify> TFileModifiedNotifyName{"forms::TFileModifiedNotify"};

} // namespace forms
