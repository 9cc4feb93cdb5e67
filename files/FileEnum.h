#pragma once
// Lists a folder (or a set of paths) and reports each subfolder and each
// accepted file to a client.
//
// Main thread only. Inside a folder the message loop is let run whenever
// more than 200 ms have passed since it last ran, so the window stays usable
// and a handler may call Abort; such a handler must not start another
// enumeration into the same client (TFileListEnum guards its list itself).
//
// Linux rules: entries whose name begins with "." are not listed; a link to
// a folder is listed as a folder at the link's own path; a link to a file is
// tested by its target and reported by its own path; dangling links, FIFOs,
// sockets and devices are skipped, as are names that are not valid in the
// file-name encoding. Each folder is listed once per enumerator, keyed by
// device and inode, so recursion never loops through links.
#include "files/FileFilter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <utility>

class QMimeData;
class QUrl;

namespace files {

// An item id: the bytes of an item's path in the file-name encoding. Empty
// for an item without a file-system path.
struct TItemID {
    QByteArray Bytes;
};
TItemID PathToPIDL(const QString &path);
QString PIDLToPath(const TItemID &pidl);
inline bool SamePIDL(const TItemID &a, const TItemID &b) { return a.Bytes == b.Bytes; }

// The local file a dropped or pasted address names: only "file:" with an
// empty host or "localhost" and an absolute path; empty for anything else
// (a relative path would be taken from the program's working folder, a
// host's path as a path of this machine).
QString LocalFileOfUrl(const QUrl &url);

enum TFileEnumFlagType : unsigned {
    feResolveShortcuts = 1u << 0,
    feProcessZip = 1u << 1,
    feZipAsFolders = 1u << 2,
};
using TFileEnumFlags = unsigned;

// The entry being reported; valid only during a client call.
struct TSearchRec {
    QString Name;
    bool IsFolder = false;
    bool IsLink = false;
};

using TLoadProgressEvent = std::function<void(const QString &folder, bool &bCancel)>;
using TFilterItemEvent = std::function<void(const QString &path, bool &accept)>;

class IFileEnum;

class IFileEnumClient {
public:
    virtual ~IFileEnumClient() = default;
    // pidl is nullptr for file-system items.
    virtual void AddFile(IFileEnum &e, const QString &fileName, const TItemID *pidl) = 0;
    // folder ends in "/".
    virtual void AddFolder(IFileEnum &e, const QString &folder, const TItemID *pidl) = 0;
};

// A client that wants to know its running enumerator.
class IFileEnumClient2 {
public:
    virtual ~IFileEnumClient2() = default;
    virtual IFileEnum *GetFileEnum() const = 0;
    virtual void SetFileEnum(IFileEnum *e) = 0;
};

// A client told after each folder has been listed.
class IFileEnumClient3 {
public:
    virtual ~IFileEnumClient3() = default;
    virtual void Complete(IFileEnum &e) = 0;
};

class IFileEnum {
public:
    virtual ~IFileEnum() = default;
    virtual TLoadProgressEvent GetOnProgress() const = 0;
    virtual void SetOnProgress(TLoadProgressEvent e) = 0;
    virtual const TFileFilter *GetFilter() const = 0;
    virtual void SetFilter(const TFileFilter *filter) = 0; // not owned
    virtual TFilterItemEvent GetOnFilterItem() const = 0;
    virtual void SetOnFilterItem(TFilterItemEvent e) = 0;
    virtual std::shared_ptr<IFileEnumClient> GetClient() const = 0;
    virtual TFileEnumFlags GetFlags() const = 0;
    virtual void SetFlags(TFileEnumFlags flags) = 0;

    // A folder ("/" appended when missing). A shell-namespace path ("::{...}")
    // has no counterpart here and lists nothing.
    virtual void EnumFiles(const QString &folder) = 0;
    virtual void EnumFiles(const TItemID &pidl) = 0;
    // Each path in order (a folder is listed, a file reported when accepted)
    // until Abort.
    virtual void EnumFiles(const QStringList &files) = 0;
    // The local files of dropped or pasted data.
    virtual void EnumFiles(const QMimeData *data) = 0;

    // Ends the current folder after its current item.
    virtual void Abort() = 0;
    virtual const TSearchRec *CurrentSearchRec() const = 0;
    // 0 while the first folder is listed, 1 in its subfolders, ...
    virtual int CurrentRecurseLevel() const = 0;
    virtual QString CurrentFolder() const = 0;
    // Set once a progress event cancelled; never cleared.
    virtual bool Canceled() const = 0;
};

class TFileEnum : public IFileEnum {
public:
    explicit TFileEnum(std::shared_ptr<IFileEnumClient> client);
    ~TFileEnum() override;
    TFileEnum(const TFileEnum &) = delete;
    TFileEnum &operator=(const TFileEnum &) = delete;

    TLoadProgressEvent GetOnProgress() const override { return FOnProgress; }
    void SetOnProgress(TLoadProgressEvent e) override { FOnProgress = std::move(e); }
    const TFileFilter *GetFilter() const override { return FFilter; }
    void SetFilter(const TFileFilter *filter) override { FFilter = filter; }
    TFilterItemEvent GetOnFilterItem() const override { return FOnFilterItem; }
    void SetOnFilterItem(TFilterItemEvent e) override { FOnFilterItem = std::move(e); }
    std::shared_ptr<IFileEnumClient> GetClient() const override { return FClient; }
    TFileEnumFlags GetFlags() const override { return FFlags; }
    void SetFlags(TFileEnumFlags flags) override { FFlags = flags; }

    void EnumFiles(const QString &folder) override;
    void EnumFiles(const TItemID &pidl) override;
    void EnumFiles(const QStringList &files) override;
    void EnumFiles(const QMimeData *data) override;

    void Abort() override { FAbort = true; }
    const TSearchRec *CurrentSearchRec() const override { return FSearchRec; }
    int CurrentRecurseLevel() const override { return FCurrentRecurseLevel < 2 ? 0 : FCurrentRecurseLevel - 1; }
    QString CurrentFolder() const override { return FCurrentFolder; }
    bool Canceled() const override { return FCanceled; }

    // The millisecond clock behind the 200 ms rule (a monotonic clock unless
    // replaced, e.g. by a test).
    void SetTickSource(std::function<qint64()> ticks) { FTicks = std::move(ticks); }

private:
    void enumPath(const QString &path);
    bool acceptItem(const QString &path) const;
    qint64 ticks() const;

    std::shared_ptr<IFileEnumClient> FClient;
    const TFileFilter *FFilter = nullptr;
    TLoadProgressEvent FOnProgress;
    std::set<std::pair<quint64, quint64>> FFolderHash; // (device, inode) of listed folders
    TFilterItemEvent FOnFilterItem;
    const TSearchRec *FSearchRec = nullptr;
    QString FCurrentFolder;
    int FCurrentRecurseLevel = 0;
    bool FAbort = false;
    bool FCanceled = false;
    TFileEnumFlags FFlags = feResolveShortcuts;
    std::function<qint64()> FTicks;
};

// A new enumerator for the client (flags: feResolveShortcuts).
std::shared_ptr<IFileEnum> CreateFileEnum(std::shared_ptr<IFileEnumClient> client,
                                          const TFileFilter *filter = nullptr);

using TEnumProc = std::function<void(IFileEnum &e, const QString &name, bool isFolder)>;

class TEnumListClient : public IFileEnumClient {
public:
    explicit TEnumListClient(TEnumProc proc) : FProc(std::move(proc)) {}
    void AddFile(IFileEnum &e, const QString &fileName, const TItemID *) override { FProc(e, fileName, false); }
    void AddFolder(IFileEnum &e, const QString &folder, const TItemID *) override { FProc(e, folder, true); }

private:
    TEnumProc FProc;
};

// Lists folder through proc; answers false when a progress event cancelled.
bool EnumFilesWith(const QString &folder, TEnumProc proc, const TFileFilter *filter = nullptr);
bool EnumFilesWithMask(const QString &folder, TEnumProc proc, const QString &mask);

} // namespace files
