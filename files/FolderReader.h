#pragma once
// Reads the folder tree away from the main thread: the subfolders of a
// folder, the deepest folder along a path that can be shown, and the mounted
// volumes.
//
// A folder on a mount that hangs must never stop the window, so every
// request runs in a worker thread of its own and answers through a queued
// call. A request that never returns keeps only its worker; asking again
// for the same thing joins the request already running instead of starting
// another, and at most kMaxWorkers run at once (later requests wait their
// turn in order).
//
// Threads: construct, request and receive answers in the main thread. An
// answer is delivered only while its receiver (the QObject given with the
// request) and the reader both exist.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace files {

// One subfolder as a listing found it.
struct TFolderEntry {
    QString Name;
    bool Hidden = false;     // the name begins with "."
    bool MountPoint = false; // the root of a mounted file system
    bool Details = false;    // LastWrite and HasSubfolders below are known
    qint64 LastWrite = 0;    // last write, ms since the epoch (UTC)
    bool HasSubfolders = true; // holds a subfolder that is not hidden
};

struct TFolderListing {
    QString Path;
    // errno of opening the folder (ENOENT, EACCES, ENOTDIR...); 0 when listed.
    int Error = 0;
    // False for the first answer: the names of the subfolders (those whose
    // entry says folder; links are told apart later) come before their
    // details, and a complete answer follows.
    bool Complete = true;
    std::vector<TFolderEntry> Entries; // in no particular order
};

struct TPathProbe {
    QString Path;    // as asked
    QString Clean;   // absolute and clean; empty when the text names no path
    // The deepest folder from Clean upwards that exists and can be listed;
    // empty when none (a shell-namespace text, a relative nothing).
    QString Nearest;
    bool Exact() const { return !Nearest.isEmpty() && Nearest == Clean; }
};

// A mounted file system shown as a root of its own.
struct TVolume {
    QString Path;  // its mount point
    QString Label; // the last part of the mount point
};

class TFolderReader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWorkers = 8;

    explicit TFolderReader(QObject *parent = nullptr);
    ~TFolderReader() override;

    using TListingDone = std::function<void(const TFolderListing &)>;
    using TProbeDone = std::function<void(const TPathProbe &)>;
    using TVolumesDone = std::function<void(const std::vector<TVolume> &)>;

    // The subfolders of Path (hidden ones included, flagged). Done is called
    // twice for a folder with entries: names first (Complete false), then
    // everything; once for an empty folder or an error.
    void List(const QString &Path, QObject *Receiver, TListingDone Done);
    // The nearest folder along a path that can be shown. A relative path is
    // taken from the working folder; a text beginning with "::{" names no path.
    void Probe(const QString &Path, QObject *Receiver, TProbeDone Done);
    // The volumes worth showing: mounted block devices and network shares
    // under /media, /run/media, /mnt or the home folder (pseudo and system
    // file systems are left out). "/" and the home folder are not among them.
    void Volumes(QObject *Receiver, TVolumesDone Done);

    // Requests whose answer has not arrived yet (for tests).
    int Pending() const;

    // Called by the workers before they touch a path; a non-zero answer
    // fails that access with it as errno. Tests stand in a hung mount by
    // blocking in it and an unreadable folder by answering EACCES (they may
    // run as root, whom permissions do not stop). Empty restores none.
    static void SetAccessHook(std::function<int(const QString &path)> Hook);

    // The clean absolute form of a path: "/" for the root, no trailing "/",
    // relative paths from the working folder; empty for a shell-namespace
    // text or an empty one. No file-system access.
    static QString CleanPath(const QString &Path);
    // The volumes of a mount table in the form of /proc/self/mountinfo.
    static std::vector<TVolume> VolumesOf(const QByteArray &MountInfo, const QString &Home);
    // Whether Path is Ancestor or lies below it (both clean).
    static bool IsInside(const QString &Path, const QString &Ancestor);

private:
    struct TCore;
    struct TRequest;
    void Start(const std::shared_ptr<TRequest> &Request);
    void Deliver(const std::shared_ptr<TRequest> &Request);

    std::shared_ptr<TCore> d;
};

} // namespace files
