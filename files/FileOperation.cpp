#include "files/FileOperation.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace files {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr qint64 kProgressEveryMs = 100;
// Free names tried when other programs keep taking the one just found.
constexpr int kNameTries = 100;
// Folders walked up from a target before giving up on finding the root.
constexpr int kMaxDepth = 4096;

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

bool statOf(const QString &path, struct stat &st)
{
    return ::stat(enc(path).constData(), &st) == 0;
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0;
}

// Renames without ever replacing what is there: EEXIST when something is.
int renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, enc(from).constData(), AT_FDCWD, enc(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a hard link claims the name just
    // as exclusively.
    if (::link(enc(from).constData(), enc(to).constData()) == 0) {
        ::unlink(enc(from).constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Neither: look, then rename (a file that appears between the two steps
    // would be replaced; no other way is left on such a file system).
    if (exists(to))
        return EEXIST;
    return ::rename(enc(from).constData(), enc(to).constData()) == 0 ? 0 : errno;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The names in a folder, sorted; false with errno when it cannot be read.
bool namesIn(const QString &folder, QStringList &names)
{
    names.clear();
    DIR *dir = ::opendir(enc(folder).constData());
    if (!dir)
        return false;
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names << QFile::decodeName(n);
    }
    const int e = errno;
    ::closedir(dir);
    names.sort();
    errno = e;
    return e == 0;
}

// The bytes of the regular files at Path and below (links not followed
// below Path itself).
qint64 treeSize(const QString &path, bool followTop)
{
    struct stat st {};
    if ((followTop ? ::stat(enc(path).constData(), &st) : ::lstat(enc(path).constData(), &st)) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return st.st_size;
    if (!S_ISDIR(st.st_mode))
        return 0;
    qint64 sum = 0;
    QStringList names;
    namesIn(path, names);
    for (const QString &n : names)
        sum += treeSize(joinPath(path, n), false);
    return sum;
}

bool sameNode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when Folder is Item or lies below it. Compared folder by folder up to
// the root by device and inode, so that a link, a bind mount or any other
// name of Item on the way counts too.
bool isInside(const QString &folder, const struct stat &item)
{
    int fd = ::open(enc(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool inside = false;
    for (int depth = 0; fd >= 0 && !inside && depth < kMaxDepth; ++depth) {
        struct stat here {};
        if (::fstat(fd, &here) != 0)
            break;
        inside = sameNode(here, item);
        const int up = inside ? -1 : ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        // The root is its own parent.
        struct stat parent {};
        if (fd >= 0 && (::fstat(fd, &parent) != 0 || sameNode(parent, here))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return inside;
}

// Takes back what an incomplete folder copy made, newest first.
void takeBack(const std::vector<QString> &created)
{
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        struct stat st {};
        if (::lstat(enc(*it).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ::rmdir(enc(*it).constData());
        else
            ::unlink(enc(*it).constData());
    }
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return sameNode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
           && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

enum class TGone { Removed, Kept, Failed };

// Removes the moved file or link at Path while it is still the one that was
// copied (Was). One that another program saved meanwhile, in place or by a
// rename over it, stays (KeptAt says where). It is renamed aside first and
// checked there, so that a save arriving between the check and the removal
// is never the one removed.
TGone removeUnchanged(const QString &path, const struct stat &was, QString &keptAt, int &error)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    QString aside;
    int rc = EEXIST;
    for (int i = 0; i < kNameTries && rc == EEXIST; ++i) {
        aside = joinPath(folder, QStringLiteral(".tolvreth-moved-%1")
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        rc = renameNoReplace(path, aside);
    }
    if (rc == ENOENT)
        return TGone::Removed; // gone already
    if (rc != 0) {
        error = rc;
        return TGone::Failed;
    }
    struct stat now {};
    TGone result = TGone::Kept;
    if (::lstat(enc(aside).constData(), &now) == 0 && sameFile(now, was)) {
        if (::unlink(enc(aside).constData()) == 0)
            return TGone::Removed;
        error = errno;
        result = TGone::Failed;
    }
    // Back under its name; when a new file took that meanwhile, under a free
    // one beside it.
    keptAt = path;
    rc = renameNoReplace(aside, keptAt);
    for (int i = 0; i < kNameTries && rc == EEXIST; ++i) {
        keptAt = TFileOperation::FreeNumberedName(folder, info.fileName());
        rc = renameNoReplace(aside, keptAt);
    }
    if (rc != 0)
        keptAt = aside;
    return result;
}

QString freeName(const QString &Folder, const QString &FileName, bool IsFolder, const QString &first,
                 const QString &later)
{
    const qsizetype dot = IsFolder ? -1 : FileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? FileName.left(dot) : FileName;
    const QString ext = dot > 0 ? FileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        // One pass of arg(): a "%2" inside a name stays as it is.
        const QString name = n == 1 && !first.isEmpty()
                                 ? first.arg(base, ext)
                                 : later.arg(base, QString::number(n + (first.isEmpty() ? 1 : 0)), ext);
        const QString path = joinPath(Folder, name);
        if (!exists(path))
            return path;
    }
}

} // namespace

struct TFileOperation::TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Cancel = false;
    std::optional<TConflictAnswer> Reply;
    std::optional<TConflictAnswer> ForAll;
    // Texts, translated in the main thread.
    QString NotAFile, FolderInTheWay, FileInTheWay, NotRemoved, IntoItself, OtherFileSystem, ChangedMeanwhile,
        SavedMeanwhile;
};

// What the worker keeps while it runs.
struct TFileOperation::TRun {
    qint64 Done = 0;
    qint64 Total = 0;
    QStringList Written;
    QStringList Errors;
    // Every path this operation has written: never replaced by a later item.
    QSet<QString> Targets;
    // Device and inode of the folders this operation made, and of those it
    // is copying (the current one and those above it): a folder copy that
    // meets one of them again, under another name, would never end.
    std::set<std::pair<dev_t, ino_t>> Made;
    std::set<std::pair<dev_t, ino_t>> Copying;
};

// One item of a folder copied for a move, and what its source was then.
struct TFileOperation::TCopied {
    QString Target;
    bool Folder = false;
    struct stat Was {};
};

// One file to copy, and how its copy takes its place.
struct TFileOperation::TFileCopy {
    QString Source;
    QString Target; // where the copy is once it took its place
    TNaming Naming = TNaming::Exact;
    bool Replace = false;
    bool Durable = false; // on disk before it takes its name (its source goes next)
    bool Follow = false;  // the user chose a link: its file is copied
    struct stat Copied {}; // the source as it was copied
};

TFileOperation::TFileOperation(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                               QObject *parent)
    : QObject(parent), FKind(Kind), FSources(Sources), FTarget(TargetFolder), d(std::make_shared<TShared>())
{
    d->NotAFile = foundation::Translate("%1: not a file");
    d->FolderInTheWay = foundation::Translate("%1: a folder of that name is in the way");
    d->FileInTheWay = foundation::Translate("%1: a file of that name is in the way");
    d->NotRemoved = foundation::Translate("%1 was copied, but the original could not be removed: %2");
    d->IntoItself = foundation::Translate("%1: a folder cannot be put into itself");
    d->OtherFileSystem = foundation::Translate("%1: another file system is mounted there; nothing of the folder was moved");
    d->ChangedMeanwhile = foundation::Translate("%1 changed while it was being copied");
    d->SavedMeanwhile = foundation::Translate("%1 changed after it was copied, so it was not removed; the copy is "
                                              "of the version before");
}

TFileOperation::~TFileOperation()
{
    Cancel();
    if (FThread.joinable())
        FThread.join();
}

void TFileOperation::Start()
{
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        try {
            work();
        } catch (const std::exception &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            QMetaObject::invokeMethod(this, [this, text] {
                FErrors << text;
                FFinished = true;
                emit Ended();
            }, Qt::QueuedConnection);
        }
    });
}

void TFileOperation::Cancel()
{
    {
        std::lock_guard g(d->Lock);
        d->Cancel = true;
    }
    d->Changed.notify_all();
}

void TFileOperation::Answer(TConflictAnswer Answer, bool ForAll)
{
    {
        std::lock_guard g(d->Lock);
        d->Reply = Answer;
        if (ForAll)
            d->ForAll = Answer;
    }
    d->Changed.notify_all();
}

QString TFileOperation::FreeCopyName(const QString &Folder, const QString &FileName, bool IsFolder)
{
    return freeName(Folder, FileName, IsFolder, QStringLiteral("%1 - Copy%2"), QStringLiteral("%1 - Copy (%2)%3"));
}

QString TFileOperation::FreeNumberedName(const QString &Folder, const QString &FileName, bool IsFolder)
{
    return freeName(Folder, FileName, IsFolder, QString(), QStringLiteral("%1 (%2)%3"));
}

QString TFileOperation::nextName(TNaming Naming, const QString &Folder, const QString &FileName, bool IsFolder)
{
    return Naming == TNaming::FreeCopy ? FreeCopyName(Folder, FileName, IsFolder)
                                       : FreeNumberedName(Folder, FileName, IsFolder);
}

bool TFileOperation::canceled() const
{
    std::lock_guard g(d->Lock);
    return d->Cancel;
}

TConflictAnswer TFileOperation::ask(const QString &source, const QString &target)
{
    std::unique_lock g(d->Lock);
    if (d->ForAll)
        return *d->ForAll;
    d->Reply.reset();
    QMetaObject::invokeMethod(this, [this, source, target] { emit Conflict(source, target); }, Qt::QueuedConnection);
    d->Changed.wait(g, [this] { return d->Cancel || d->Reply.has_value(); });
    if (d->Cancel)
        return TConflictAnswer::Cancel;
    return *d->Reply;
}

bool TFileOperation::placeFile(const QString &temp, TFileCopy &Copy, QString &error)
{
    for (int tries = 0;; ++tries) {
        const int rc = Copy.Replace
                           ? (::rename(enc(temp).constData(), enc(Copy.Target).constData()) == 0 ? 0 : errno)
                           : renameNoReplace(temp, Copy.Target);
        if (rc == 0)
            return true;
        // A free name that another copy took meanwhile: the next one.
        if (rc != EEXIST || Copy.Naming == TNaming::Exact || tries == kNameTries) {
            error = QStringLiteral("%1: %2").arg(Copy.Target, errnoText(rc));
            return false;
        }
        Copy.Target = nextName(Copy.Naming, QFileInfo(Copy.Target).path(), QFileInfo(Copy.Source).fileName(), false);
    }
}

bool TFileOperation::copyFile(TRun &Run, TFileCopy &Copy, QString &error)
{
    const QString &source = Copy.Source;
    // Without waiting (a FIFO or a device put there after the operation
    // looked would block the open) and, unless the user chose a link,
    // without following one; what was opened is checked next.
    const int in = ::open(enc(source).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (Copy.Follow ? 0 : O_NOFOLLOW));
    if (in < 0) {
        error = errno == ELOOP && !Copy.Follow ? d->NotAFile.arg(source)
                                               : QStringLiteral("%1: %2").arg(source, errnoText(errno));
        return false;
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closeIn{in};
    struct stat &st = Copy.Copied;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = d->NotAFile.arg(source);
        return false;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // The copy grows under a hidden name beside its place, so the rename
    // into place cannot cross file systems.
    const QString folder = QFileInfo(Copy.Target).absolutePath();
    QByteArray temp = enc(joinPath(folder, QStringLiteral(".tolvreth-copy-XXXXXX")));
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        error = QStringLiteral("%1: %2").arg(Copy.Target, errnoText(errno));
        return false;
    }
    const QString tempName = QFile::decodeName(temp);
    bool ok = false;
    {
        Closer closeOut{out};
        std::vector<char> buffer(kChunk);
        QElapsedTimer clock;
        clock.start();
        const QString name = QFileInfo(source).fileName();
        for (;;) {
            {
                std::lock_guard g(d->Lock);
                if (d->Cancel)
                    break;
            }
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = QStringLiteral("%1: %2").arg(source, errnoText(errno));
                break;
            }
            if (n == 0) {
                ok = true;
                break;
            }
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w = ::write(out, buffer.data() + written, std::size_t(n - written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0) {
                    error = QStringLiteral("%1: %2").arg(Copy.Target, errnoText(errno));
                    break;
                }
                written += w;
            }
            if (written < n)
                break;
            Run.Done += n;
            if (clock.elapsed() >= kProgressEveryMs) {
                clock.restart();
                QMetaObject::invokeMethod(
                    this, [this, done = Run.Done, total = Run.Total, name] { emit Progress(done, total, name); },
                    Qt::QueuedConnection);
            }
        }
        if (ok) {
            ::fchmod(out, st.st_mode & 0777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
            // On disk before it takes its name: a move removes its source
            // next (the copy must hold all of the source as it is now), and a
            // replaced file is gone once the rename is done.
            if ((Copy.Durable || Copy.Replace) && ::fsync(out) != 0) {
                error = QStringLiteral("%1: %2").arg(Copy.Target, errnoText(errno));
                ok = false;
            }
            struct stat now {}, copied {};
            if (ok && Copy.Durable
                && (::fstat(in, &now) != 0 || ::fstat(out, &copied) != 0 || now.st_size != st.st_size
                    || copied.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec
                    || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)) {
                error = d->ChangedMeanwhile.arg(source);
                ok = false;
            }
        }
        closeOut.fd = -1;
        if (::close(out) != 0 && ok) {
            error = QStringLiteral("%1: %2").arg(Copy.Target, errnoText(errno));
            ok = false;
        }
    }
    if (ok)
        ok = placeFile(tempName, Copy, error);
    if (!ok)
        ::unlink(temp.constData());
    else if (Copy.Durable || Copy.Replace)
        foundation::SyncFolderOf(Copy.Target); // and so is the rename
    return ok;
}

void TFileOperation::work()
{
    TRun run;
    for (const QString &s : FSources)
        run.Total += treeSize(s, FKind == TFileOperationKind::Copy);
    bool wasCanceled = false;
    for (QString source : FSources) {
        while (source.size() > 1 && source.endsWith(QLatin1Char('/')))
            source.chop(1);
        if (transfer(run, source, FTarget) == TStep::Canceled) {
            wasCanceled = true;
            break;
        }
    }
    wasCanceled = wasCanceled || canceled();
    QMetaObject::invokeMethod(this, [this, written = run.Written, errors = run.Errors, wasCanceled,
                                     done = run.Done, total = run.Total] {
        emit Progress(done, total, QString());
        FWritten = written;
        FErrors = errors;
        FCanceledResult = wasCanceled;
        FFinished = true;
        emit Ended();
    }, Qt::QueuedConnection);
}

TFileOperation::TStep TFileOperation::transfer(TRun &Run, const QString &Source, const QString &Folder)
{
    if (canceled())
        return TStep::Canceled;
    const bool move = FKind == TFileOperationKind::Move;
    struct stat own {};
    if (::lstat(enc(Source).constData(), &own) != 0) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno));
        return TStep::Failed;
    }
    // A copy takes what a link names; a move moves the link itself.
    struct stat src = own;
    if (!move && S_ISLNK(own.st_mode) && !statOf(Source, src)) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno));
        return TStep::Failed;
    }
    const bool isDir = S_ISDIR(src.st_mode);
    const bool isLink = S_ISLNK(src.st_mode);
    if (!isDir && !isLink && !S_ISREG(src.st_mode)) {
        Run.Errors << d->NotAFile.arg(Source);
        return TStep::Failed;
    }
    const qint64 size = isDir ? treeSize(Source, !move) : isLink ? 0 : qint64(src.st_size);
    if (isDir && isInside(Folder, src)) {
        Run.Errors << d->IntoItself.arg(Source);
        Run.Done += size;
        return TStep::Failed;
    }
    const QString name = QFileInfo(Source).fileName();
    QMetaObject::invokeMethod(this, [this, done = Run.Done, total = Run.Total, name] { emit Progress(done, total, name); },
                              Qt::QueuedConnection);

    QString target = joinPath(Folder, name);
    TNaming naming = TNaming::Exact;
    bool replace = false;
    struct stat dst {};
    if (::lstat(enc(target).constData(), &dst) == 0) {
        struct stat followed {};
        const bool same = (dst.st_dev == own.st_dev && dst.st_ino == own.st_ino)
                          || (statOf(target, followed) && followed.st_dev == src.st_dev && followed.st_ino == src.st_ino);
        if (same) {
            if (move) {
                Run.Done += size; // already where it is asked to go
                return TStep::Done;
            }
            target = FreeCopyName(Folder, name, isDir);
            naming = TNaming::FreeCopy;
        } else if (Run.Targets.contains(target)) {
            // Written by this very operation (two items of one name): both stay.
            target = FreeNumberedName(Folder, name, isDir);
            naming = TNaming::FreeNumbered;
        } else if (isDir) {
            if (!S_ISDIR(dst.st_mode)) {
                Run.Errors << d->FileInTheWay.arg(target);
                Run.Done += size;
                return TStep::Failed;
            }
            const TStep step = merge(Run, Source, target);
            if (Folder == FTarget)
                Run.Written << target;
            return step;
        } else if (S_ISDIR(dst.st_mode)) {
            Run.Errors << d->FolderInTheWay.arg(target);
            Run.Done += size;
            return TStep::Failed;
        } else {
            const TConflictAnswer a = ask(Source, target);
            if (a == TConflictAnswer::Cancel)
                return TStep::Canceled;
            if (a == TConflictAnswer::Skip) {
                Run.Done += size;
                return TStep::Skipped;
            }
            replace = true;
        }
    }

    auto arrived = [&] {
        Run.Targets.insert(target);
        if (Folder == FTarget)
            Run.Written << target;
        return TStep::Done;
    };
    QString error;
    if (move) {
        int rc = 0;
        for (int tries = 0;; ++tries) {
            rc = replace ? (::rename(enc(Source).constData(), enc(target).constData()) == 0 ? 0 : errno)
                         : renameNoReplace(Source, target);
            if (rc != EEXIST || naming == TNaming::Exact || tries == kNameTries)
                break;
            target = nextName(naming, Folder, name, isDir);
        }
        if (rc == 0) {
            Run.Done += size;
            return arrived();
        }
        if (rc != EXDEV) {
            Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(rc));
            Run.Done += size;
            return TStep::Failed;
        }
        // Another file system: copy, check, then let go of the source.
        TCopied copied{target, false, own};
        if (isLink) {
            if (!copyLink(Run, Source, target))
                return TStep::Failed;
        } else if (isDir) {
            std::vector<TCopied> created;
            const TStep step = copyTree(Run, Source, target, true, &created, naming);
            if (step != TStep::Done) {
                // Not all of it arrived: the folder stays whole where it was.
                std::vector<QString> made;
                for (const TCopied &c : created) {
                    made.push_back(c.Target);
                    Run.Targets.remove(c.Target);
                }
                takeBack(made);
                return step;
            }
            letGo(Run, Source, target, created);
            return arrived();
        } else {
            TFileCopy copy{Source, target, naming, replace, true};
            if (!copyFile(Run, copy, error)) {
                if (!error.isEmpty())
                    Run.Errors << error;
                return canceled() ? TStep::Canceled : TStep::Failed;
            }
            copied.Target = target = copy.Target;
            copied.Was = copy.Copied;
        }
        letGo(Run, Source, target, {copied});
        return arrived();
    }
    if (isDir) {
        const TStep step = copyTree(Run, Source, target, false, nullptr, naming);
        if (Run.Targets.contains(target)) // made by this copy, not by another program
            arrived();
        return step;
    }
    TFileCopy copy{Source, target, naming, replace, false, S_ISLNK(own.st_mode)};
    const bool copiedAll = copyFile(Run, copy, error);
    target = copy.Target;
    if (copiedAll)
        return arrived();
    if (!error.isEmpty())
        Run.Errors << error;
    return canceled() ? TStep::Canceled : TStep::Failed;
}

TFileOperation::TStep TFileOperation::merge(TRun &Run, const QString &Source, const QString &Target)
{
    // Into a folder of the same name that was there before: item by item,
    // each taking its own answers.
    QStringList names;
    if (!namesIn(Source, names)) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno));
        return TStep::Failed;
    }
    TStep result = TStep::Done;
    for (const QString &n : names) {
        const TStep step = transfer(Run, joinPath(Source, n), Target);
        if (step == TStep::Canceled)
            return step;
        if (step == TStep::Failed)
            result = step;
    }
    // A moved folder goes once it is empty; what was skipped keeps it.
    if (FKind == TFileOperationKind::Move)
        ::rmdir(enc(Source).constData());
    return result;
}

bool TFileOperation::copyLink(TRun &Run, const QString &Source, const QString &Target)
{
    QByteArray to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(enc(Source).constData(), to.data(), std::size_t(to.size()));
    if (n < 0 || n >= to.size()) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(n < 0 ? errno : ENAMETOOLONG));
        return false;
    }
    to.truncate(n);
    if (::symlink(to.constData(), enc(Target).constData()) != 0) {
        Run.Errors << QStringLiteral("%1: %2").arg(Target, errnoText(errno));
        return false;
    }
    return true;
}

void TFileOperation::letGo(TRun &Run, const QString &Source, const QString &Target, const std::vector<TCopied> &Copied)
{
    // Newest first: each file the copy holds goes while it is still what was
    // copied, and each folder once it is empty. Anything else there (a file
    // that came or changed meanwhile) stays, with its folders.
    QStringList kept;
    int error = 0;
    for (auto it = Copied.rbegin(); it != Copied.rend(); ++it) {
        const QString from = Source + it->Target.mid(Target.size());
        if (it->Folder) {
            if (::rmdir(enc(from).constData()) == 0 || errno == ENOENT)
                continue;
            const int e = errno;
            // One that keeps a changed file is named by that file.
            const QString below = from + QLatin1Char('/');
            const bool keeps =
                std::any_of(kept.cbegin(), kept.cend(), [&](const QString &k) { return k.startsWith(below); });
            if (!(keeps && (e == ENOTEMPTY || e == EEXIST)) && !error)
                error = e;
            continue;
        }
        QString keptAt;
        int e = 0;
        switch (removeUnchanged(from, it->Was, keptAt, e)) {
        case TGone::Removed:
            break;
        case TGone::Kept:
            kept << keptAt;
            Run.Errors << d->SavedMeanwhile.arg(keptAt);
            break;
        case TGone::Failed:
            if (!keptAt.isEmpty())
                kept << keptAt;
            if (!error)
                error = e;
            break;
        }
    }
    if (error)
        Run.Errors << d->NotRemoved.arg(Source, errnoText(error));
}

TFileOperation::TStep TFileOperation::copyTree(TRun &Run, const QString &Source, QString &Target, bool ForMove,
                                               std::vector<TCopied> *Created, TNaming Naming)
{
    struct stat st {};
    if (::stat(enc(Source).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno ? errno : ENOTDIR));
        return TStep::Failed;
    }
    const std::pair<dev_t, ino_t> self{st.st_dev, st.st_ino};
    if (Run.Made.count(self) || Run.Copying.count(self)) {
        Run.Errors << d->IntoItself.arg(Source);
        return TStep::Failed;
    }
    // Made without replacing anything (a free name that another copy took
    // meanwhile gives way to the next); filled, then given the source's mode.
    for (int tries = 0; ::mkdir(enc(Target).constData(), 0700) != 0; ++tries) {
        if (errno != EEXIST || Naming == TNaming::Exact || tries == kNameTries) {
            Run.Errors << QStringLiteral("%1: %2").arg(Target, errnoText(errno));
            return TStep::Failed;
        }
        Target = nextName(Naming, QFileInfo(Target).path(), QFileInfo(Source).fileName(), true);
    }
    if (Created)
        Created->push_back({Target, true, st});
    Run.Targets.insert(Target);
    if (struct stat made {}; ::lstat(enc(Target).constData(), &made) == 0)
        Run.Made.insert({made.st_dev, made.st_ino});
    QStringList names;
    if (!namesIn(Source, names)) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno));
        return TStep::Failed;
    }
    // The folder gets the source's mode and times last (also when the copy
    // stops early), since filling it changes its times.
    struct Finish {
        const QString &target;
        const struct stat &st;
        bool durable;
        std::set<std::pair<dev_t, ino_t>> &copying;
        ~Finish()
        {
            copying.erase({st.st_dev, st.st_ino});
            ::chmod(enc(target).constData(), st.st_mode & 07777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, enc(target).constData(), times, 0);
            if (durable) {
                const int fd = ::open(enc(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            }
        }
    } finish{Target, st, ForMove, Run.Copying};
    Run.Copying.insert(self);
    TStep result = TStep::Done;
    for (const QString &n : names) {
        if (canceled())
            return TStep::Canceled;
        const QString from = joinPath(Source, n);
        QString to = joinPath(Target, n);
        struct stat item {};
        TStep step = TStep::Done;
        QString error;
        if (::lstat(enc(from).constData(), &item) != 0) {
            Run.Errors << QStringLiteral("%1: %2").arg(from, errnoText(errno));
            step = TStep::Failed;
        } else if (S_ISDIR(item.st_mode)) {
            if (ForMove && item.st_dev != st.st_dev) {
                // Its files live on another drive: removing them after the
                // copy would take them from that drive.
                Run.Errors << d->OtherFileSystem.arg(from);
                step = TStep::Failed;
            } else {
                step = copyTree(Run, from, to, ForMove, Created);
            }
        } else if (S_ISLNK(item.st_mode)) {
            step = copyLink(Run, from, to) ? TStep::Done : TStep::Failed;
            if (step == TStep::Done && Created)
                Created->push_back({to, false, item});
        } else if (S_ISREG(item.st_mode)) {
            TFileCopy copy{from, to, TNaming::Exact, false, ForMove};
            if (copyFile(Run, copy, error)) {
                if (Created)
                    Created->push_back({to, false, copy.Copied});
            } else {
                if (!error.isEmpty())
                    Run.Errors << error;
                step = canceled() ? TStep::Canceled : TStep::Failed;
            }
        } else {
            Run.Errors << d->NotAFile.arg(from);
            step = TStep::Failed;
        }
        if (step == TStep::Canceled)
            return step;
        if (step == TStep::Failed) {
            result = step;
            // A move takes the whole folder back at the first failure.
            if (ForMove)
                return result;
        }
    }
    return result;
}

TFileOperation *TFileOperation::Run(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                                    QWidget *Parent)
{
    auto *op = new TFileOperation(Kind, Sources, TargetFolder, Parent);
    const QString title = Kind == TFileOperationKind::Copy ? foundation::Translate("Copying files")
                                                           : foundation::Translate("Moving files");
    auto *progress = new QProgressDialog(title, foundation::Translate("Cancel"), 0, 1000, Parent);
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    QPointer<QProgressDialog> guard(progress);
    QObject::connect(progress, &QProgressDialog::canceled, op, &TFileOperation::Cancel);
    QObject::connect(op, &TFileOperation::Progress, progress,
                     [progress](qint64 done, qint64 total, const QString &current) {
                         progress->setValue(total > 0 ? int(done * 1000 / total) : 0);
                         if (!current.isEmpty())
                             progress->setLabelText(current);
                     });
    QObject::connect(op, &TFileOperation::Conflict, op, [op, guard](const QString &source, const QString &target) {
        if (!guard)
            return;
        // The question belongs to the progress window: a modal progress
        // window shown later would otherwise cover it and take its clicks.
        // A cancel there ends the operation, and the question goes with it.
        guard->show();
        auto *box = new QMessageBox(QMessageBox::Question, foundation::Translate("File exists"),
                                    foundation::Translate("%1 already exists in %2.\nReplace it with %3?")
                                        .arg(QFileInfo(target).fileName(), QFileInfo(target).absolutePath(), source),
                                    QMessageBox::NoButton, guard);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        QPushButton *replace = box->addButton(foundation::Translate("Replace"), QMessageBox::AcceptRole);
        QPushButton *skip = box->addButton(foundation::Translate("Skip"), QMessageBox::RejectRole);
        QPushButton *cancel = box->addButton(foundation::Translate("Cancel"), QMessageBox::DestructiveRole);
        box->setDefaultButton(skip);
        // Esc and the window's close button cancel, as in every dialog.
        box->setEscapeButton(cancel);
        box->setCheckBox(new QCheckBox(foundation::Translate("Do this for every conflict")));
        QPointer<TFileOperation> live(op);
        QObject::connect(box, &QMessageBox::finished, box, [box, replace, skip, live] {
            if (!live)
                return;
            const QAbstractButton *b = box->clickedButton();
            const bool all = box->checkBox() && box->checkBox()->isChecked();
            live->Answer(b == replace ? TConflictAnswer::Replace
                                      : b == skip ? TConflictAnswer::Skip : TConflictAnswer::Cancel,
                         all);
        });
        box->open();
    });
    QObject::connect(op, &TFileOperation::Ended, op, [op, guard, Parent, Kind] {
        if (guard)
            guard->deleteLater();
        if (!op->Errors().isEmpty()) {
            QStringList shown = op->Errors().mid(0, 10);
            if (op->Errors().size() > 10)
                shown << foundation::Translate("... and %1 more").arg(op->Errors().size() - 10);
            const QString title = Kind == TFileOperationKind::Copy ? foundation::Translate("Some files could not be copied")
                                                                   : foundation::Translate("Some files could not be moved");
            auto *box = new QMessageBox(QMessageBox::Warning, title,
                                        shown.join(QLatin1Char('\n')), QMessageBox::Ok, Parent);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
        }
        op->deleteLater();
    });
    op->Start();
    return op;
}

} // namespace files
