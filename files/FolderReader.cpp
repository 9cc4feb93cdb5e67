#include "files/FolderReader.h"

#include "foundation/NameCompare.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace files {

Q_LOGGING_CATEGORY(lcFolderReader, "tolvreth.folderreader", QtWarningMsg)

namespace {

const QLatin1String kShellNamespace("::{");

// Checks how many entries a subfolder test reads by stat before it gives up
// and says "maybe" (file systems without entry types need one per entry).
constexpr int kSubfolderStatLimit = 256;

std::mutex gHookLock;
std::function<int(const QString &)> gHook;

// The test hook's verdict for a path: 0 to go on, else an errno to fail with.
int touch(const QString &path)
{
    std::function<int(const QString &)> hook;
    {
        std::lock_guard g(gHookLock);
        hook = gHook;
    }
    return hook ? hook(path) : 0;
}

// A name decoded from the file-name encoding, or a null string when it does
// not survive the round trip (such names cannot be opened by QString path).
QString decodedName(const char *raw)
{
    const QByteArray bytes(raw);
    QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) != bytes)
        return {};
    return name;
}

QString childPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &clean)
{
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return clean.left(slash);
}

// "\040" and friends in /proc mount fields.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            if (ok && oct.size() == 3) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

struct TMount {
    QString Path;
    QString Type;
    QString Source;
};

std::vector<TMount> parseMounts(const QByteArray &mountInfo)
{
    std::vector<TMount> mounts;
    const QList<QByteArray> lines = mountInfo.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        mounts.push_back({unescapeMountField(fields[4]), QString::fromLatin1(fields[dash + 1]),
                          unescapeMountField(fields[dash + 2])});
    }
    return mounts;
}

// The mount table of this process. Reading it touches no mounted file system.
QByteArray readMountInfo()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isPseudoFileSystem(const QString &type)
{
    static const QSet<QString> pseudo = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),      QStringLiteral("tmpfs"),
        QStringLiteral("devtmpfs"),   QStringLiteral("devpts"),     QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),    QStringLiteral("overlay"),    QStringLiteral("squashfs"),
        QStringLiteral("autofs"),     QStringLiteral("mqueue"),     QStringLiteral("debugfs"),
        QStringLiteral("tracefs"),    QStringLiteral("securityfs"), QStringLiteral("pstore"),
        QStringLiteral("bpf"),        QStringLiteral("configfs"),   QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("hugetlbfs"), QStringLiteral("rpc_pipefs"),
        QStringLiteral("nsfs"),       QStringLiteral("efivarfs"),   QStringLiteral("ramfs"),
        QStringLiteral("nfsd"),       QStringLiteral("selinuxfs"),  QStringLiteral("fuse.gvfsd-fuse"),
        QStringLiteral("fuse.portal"), QStringLiteral("fuse.lxcfs"), QStringLiteral("fuse.snapfuse"),
    };
    return pseudo.contains(type);
}

bool hasHiddenPart(const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](const QString &p) { return p.startsWith(QLatin1Char('.')); });
}

struct TDirCloser {
    DIR *dir;
    ~TDirCloser()
    {
        if (dir)
            ::closedir(dir);
    }
};

// Whether the folder Name in the open folder Parent holds a subfolder that is
// not hidden. Unknown (too many entries to test) counts as yes.
bool hasSubfolder(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    TDirCloser closer{dir};
    int stats = 0;
    while (dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        if (e->d_type == DT_DIR)
            return true;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            if (++stats > kSubfolderStatLimit)
                return true;
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
    }
    return false;
}

TFolderListing listFolder(const QString &path, const std::function<void(const TFolderListing &)> &partial)
{
    TFolderListing out;
    out.Path = path;
    if (const int e = touch(path)) {
        out.Error = e;
        return out;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        out.Error = errno;
        return out;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        out.Error = errno;
        ::close(fd);
        return out;
    }
    TDirCloser closer{dir};

    QSet<QString> mountPoints;
    for (const TMount &m : parseMounts(readMountInfo()))
        mountPoints.insert(m.Path);

    struct TRaw {
        QByteArray Raw;
        TFolderEntry Entry;
        bool KnownFolder; // by its entry type, before any stat
    };
    std::vector<TRaw> raws;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
            continue;
        const QString name = decodedName(e->d_name);
        if (name.isNull())
            continue;
        TRaw raw{QByteArray(e->d_name), {}, e->d_type == DT_DIR};
        raw.Entry.Name = name;
        raw.Entry.Hidden = name.startsWith(QLatin1Char('.'));
        raw.Entry.MountPoint = mountPoints.contains(childPath(path, name));
        raws.push_back(std::move(raw));
    }
    // A mount point is the one child whose details may hang: it goes last,
    // so that it holds up nothing else.
    std::stable_partition(raws.begin(), raws.end(), [](const TRaw &r) { return !r.Entry.MountPoint; });

    // The names go first: the details of one subfolder (a hung mount among
    // them) may take any time.
    if (partial && !raws.empty()) {
        TFolderListing names;
        names.Path = path;
        names.Complete = false;
        for (const TRaw &r : raws)
            if (r.KnownFolder)
                names.Entries.push_back(r.Entry);
        partial(names);
    }
    std::vector<bool> folder(raws.size(), false);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        TRaw &raw = raws[i];
        struct stat st {};
        const bool statted = touch(childPath(path, raw.Entry.Name)) == 0 &&
                             ::fstatat(::dirfd(dir), raw.Raw.constData(), &st, 0) == 0;
        if (statted && S_ISDIR(st.st_mode)) {
            raw.Entry.LastWrite = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
            raw.Entry.HasSubfolders = hasSubfolder(::dirfd(dir), raw.Raw.constData());
            raw.Entry.Details = true;
            folder[i] = true;
        } else {
            // A folder whose details cannot be read is still a folder; a
            // link to a file or a dangling one is none.
            folder[i] = !statted && raw.KnownFolder;
        }
    }
    for (std::size_t i = 0; i < raws.size(); ++i)
        if (folder[i])
            out.Entries.push_back(std::move(raws[i].Entry));
    return out;
}

TPathProbe probePath(const QString &path)
{
    TPathProbe out;
    out.Path = path;
    out.Clean = TFolderReader::CleanPath(path);
    if (out.Clean.isEmpty())
        return out;
    QString candidate = out.Clean;
    for (;;) {
        if (touch(candidate) == 0) {
            const QByteArray enc = QFile::encodeName(candidate);
            struct stat st {};
            if (::stat(enc.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(enc.constData(), R_OK | X_OK) == 0) {
                out.Nearest = candidate;
                return out;
            }
        }
        if (candidate == QLatin1String("/"))
            return out;
        candidate = parentOf(candidate);
    }
}

} // namespace

struct TFolderReader::TRequest {
    enum TKind { kList, kProbe, kVolumes };
    TKind Kind = kList;
    QString Key;
    QString Path;
    struct TWaiter {
        QPointer<QObject> Receiver;
        TListingDone List;
        TProbeDone Probe;
        TVolumesDone Volumes;
    };
    std::vector<TWaiter> Waiters; // main thread only

    // Main thread: calls f for each waiter whose receiver still exists. A
    // waiter may ask again meanwhile, which may add waiters: those wait for
    // the next answer.
    template <class F>
    void Notify(F &&f)
    {
        const std::size_t n = Waiters.size();
        for (std::size_t i = 0; i < n; ++i) {
            TWaiter w = Waiters[i];
            if (w.Receiver)
                f(w);
        }
    }
};

struct TFolderReader::TCore {
    std::mutex Lock;
    TFolderReader *Owner = nullptr; // under Lock; cleared when the reader goes

    // Main thread only.
    QHash<QString, std::shared_ptr<TRequest>> Open; // queued or running, by key
    std::deque<std::shared_ptr<TRequest>> Queue;
    int Workers = 0;

    // Hands a call to the main thread while the reader exists; the call runs
    // only while it still does (Qt drops events of a deleted receiver).
    template <class F>
    void Post(F &&call)
    {
        std::lock_guard g(Lock);
        if (Owner)
            QMetaObject::invokeMethod(Owner, std::forward<F>(call), Qt::QueuedConnection);
    }
};

TFolderReader::TFolderReader(QObject *parent) : QObject(parent), d(std::make_shared<TCore>())
{
    d->Owner = this;
}

TFolderReader::~TFolderReader()
{
    // Workers still running (a hung mount) finish into the void: they hold
    // the core, never the reader.
    std::lock_guard g(d->Lock);
    d->Owner = nullptr;
}

int TFolderReader::Pending() const
{
    return int(d->Open.size());
}

void TFolderReader::SetAccessHook(std::function<int(const QString &path)> Hook)
{
    std::lock_guard g(gHookLock);
    gHook = std::move(Hook);
}

QString TFolderReader::CleanPath(const QString &Path)
{
    if (Path.isEmpty() || Path.startsWith(kShellNamespace))
        return {};
    QString abs = Path.startsWith(QLatin1Char('/')) ? Path : QDir::current().absoluteFilePath(Path);
    abs = QDir::cleanPath(abs);
    while (abs.size() > 1 && abs.endsWith(QLatin1Char('/')))
        abs.chop(1);
    return abs;
}

std::vector<TVolume> TFolderReader::VolumesOf(const QByteArray &MountInfo, const QString &Home)
{
    std::vector<TVolume> volumes;
    QSet<QString> seen;
    for (const TMount &m : parseMounts(MountInfo)) {
        const QString path = CleanPath(m.Path);
        if (path.isEmpty() || path == QLatin1String("/") || path == Home || isPseudoFileSystem(m.Type))
            continue;
        const bool shown = path.startsWith(QLatin1String("/media/")) || path.startsWith(QLatin1String("/run/media/")) ||
                           path.startsWith(QLatin1String("/mnt/")) ||
                           (IsInside(path, Home) && !hasHiddenPart(path.mid(Home.size())));
        if (!shown || seen.contains(path))
            continue;
        seen.insert(path);
        volumes.push_back({path, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)});
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const TVolume &a, const TVolume &b) { return foundation::LogicalCompare(a.Label, b.Label) < 0; });
    return volumes;
}

bool TFolderReader::IsInside(const QString &Path, const QString &Ancestor)
{
    if (Ancestor.isEmpty())
        return false;
    if (Path == Ancestor || Ancestor == QLatin1String("/"))
        return Path.startsWith(QLatin1Char('/'));
    return Path.size() > Ancestor.size() && Path.startsWith(Ancestor) && Path[Ancestor.size()] == QLatin1Char('/');
}

void TFolderReader::List(const QString &Path, QObject *Receiver, TListingDone Done)
{
    const QString key = QStringLiteral("L") + Path;
    std::shared_ptr<TRequest> r = d->Open.value(key);
    const bool fresh = !r;
    if (fresh) {
        r = std::make_shared<TRequest>();
        r->Kind = TRequest::kList;
        r->Key = key;
        r->Path = Path;
    }
    r->Waiters.push_back({Receiver, std::move(Done), {}, {}});
    if (fresh)
        Start(r);
}

void TFolderReader::Probe(const QString &Path, QObject *Receiver, TProbeDone Done)
{
    const QString key = QStringLiteral("P") + Path;
    std::shared_ptr<TRequest> r = d->Open.value(key);
    const bool fresh = !r;
    if (fresh) {
        r = std::make_shared<TRequest>();
        r->Kind = TRequest::kProbe;
        r->Key = key;
        r->Path = Path;
    }
    r->Waiters.push_back({Receiver, {}, std::move(Done), {}});
    if (fresh)
        Start(r);
}

void TFolderReader::Volumes(QObject *Receiver, TVolumesDone Done)
{
    const QString key = QStringLiteral("V");
    std::shared_ptr<TRequest> r = d->Open.value(key);
    const bool fresh = !r;
    if (fresh) {
        r = std::make_shared<TRequest>();
        r->Kind = TRequest::kVolumes;
        r->Key = key;
    }
    r->Waiters.push_back({Receiver, {}, {}, std::move(Done)});
    if (fresh)
        Start(r);
}

void TFolderReader::Start(const std::shared_ptr<TRequest> &Request)
{
    d->Open.insert(Request->Key, Request);
    if (d->Workers >= kMaxWorkers) {
        d->Queue.push_back(Request);
        return;
    }
    ++d->Workers;
    std::shared_ptr<TCore> core = d;
    std::thread([core, Request] {
        // Whatever happens, the waiters get an answer: a failure reads as an
        // error listing, an empty probe or no volumes.
        TFolderListing listing;
        listing.Path = Request->Path;
        TPathProbe probe;
        probe.Path = Request->Path;
        std::vector<TVolume> volumes;
        try {
            switch (Request->Kind) {
            case TRequest::kList:
                listing = listFolder(Request->Path, [&](const TFolderListing &names) {
                    core->Post([Request, names] {
                        Request->Notify([&](TRequest::TWaiter &w) {
                            if (w.List)
                                w.List(names);
                        });
                    });
                });
                break;
            case TRequest::kProbe:
                probe = probePath(Request->Path);
                break;
            case TRequest::kVolumes:
                volumes = VolumesOf(readMountInfo(), CleanPath(QDir::homePath()));
                break;
            }
        } catch (const std::exception &e) {
            qCWarning(lcFolderReader) << "folder reader:" << e.what();
            listing.Error = EIO;
        } catch (...) {
            listing.Error = EIO;
        }
        try {
            core->Post([core, Request, listing = std::move(listing), probe = std::move(probe),
                        volumes = std::move(volumes)] {
                core->Owner->Deliver(Request);
                Request->Notify([&](TRequest::TWaiter &w) {
                    if (w.List)
                        w.List(listing);
                    else if (w.Probe)
                        w.Probe(probe);
                    else if (w.Volumes)
                        w.Volumes(volumes);
                });
            });
        } catch (...) {
            qCWarning(lcFolderReader) << "folder reader: an answer was lost";
        }
    }).detach();
}

void TFolderReader::Deliver(const std::shared_ptr<TRequest> &Request)
{
    // The request leaves the table before its waiters hear of it, so that a
    // waiter asking again starts a fresh read.
    if (d->Open.value(Request->Key) == Request)
        d->Open.remove(Request->Key);
    --d->Workers;
    while (!d->Queue.empty() && d->Workers < kMaxWorkers) {
        std::shared_ptr<TRequest> next = d->Queue.front();
        d->Queue.pop_front();
        d->Open.remove(next->Key);
        Start(next);
    }
}

} // namespace files
