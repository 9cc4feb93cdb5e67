/*
 * Builds each message record and hands it to the global bus through TrySend, whose result goes
 * straight back to the caller. The functions keep no state, so calls need no set-up order among
 * themselves. The record's type selects the message, which is why records with the same fields are
 * still sent as separate types.
 */
#include "forms/BusMessages.h"

namespace forms {

using foundation::GlobalMessageBus;

TShellTreeNotify TShellTreeNotify::Create(const QString &APath)
{
    return TShellTreeNotify{APath};
}

bool TShellTreeNotify::Send(const QString &APath)
{
    return GlobalMessageBus().TrySend(Create(APath));
}

bool TShellTreePath::Send(const QString &APath)
{
    return GlobalMessageBus().TrySend(TShellTreePath{APath});
}

bool TShellTreePathDelay::Send(const QString &APath)
{
    return GlobalMessageBus().TrySend(TShellTreePathDelay{APath});
}

bool TShellTreeRefresh::Send()
{
    // Value keeps its default of 0.
    return GlobalMessageBus().TrySend(TShellTreeRefresh{});
}

bool TShellFolderRefresh::Send()
{
    return GlobalMessageBus().TrySend(TShellFolderRefresh{});
}

bool TClearThumbnailCache::Send()
{
    return GlobalMessageBus().TrySend(TClearThumbnailCache{});
}

TFileNotify TFileNotify::Create(const QString &AViewFile, const QString &ACheckedFiles)
{
    return TFileNotify{AViewFile, ACheckedFiles};
}

bool TFileNotify::Send(const QString &AViewFile, const QString &ACheckedFiles)
{
    return GlobalMessageBus().TrySend(Create(AViewFile, ACheckedFiles));
}

// Passes the caller's variable itself, where the two-string form sends a temporary whose changes
// are lost to the caller.
bool TFileNotify::Send(TFileNotify &msg)
{
    return GlobalMessageBus().TrySend(msg);
}

bool TFullScreenNotify::Send()
{
    return GlobalMessageBus().TrySend(TFullScreenNotify{});
}

bool TThumbnailSizeNotify::Send(std::int32_t ASize)
{
    // The size is passed on as given, with no limits applied here.
    return GlobalMessageBus().TrySend(TThumbnailSizeNotify{ASize});
}

TSelectFileNotify TSelectFileNotify::Create(const QString &AFileName, TSelectFileMode AMode)
{
    return TSelectFileNotify{AFileName, AMode};
}

bool TSelectFileNotify::Send(const QString &AFileName, TSelectFileMode AMode)
{
    return GlobalMessageBus().TrySend(Create(AFileName, AMode));
}

bool TFocusFileNotify::Send(const QString &AFileName)
{
    return GlobalMessageBus().TrySend(TFocusFileNotify{AFileName});
}

bool TFileModifiedNotify::Send(const QString &AFileName)
{
    return GlobalMessageBus().TrySend(TFileModifiedNotify{AFileName});
}

} // namespace forms
