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
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr qint64 kProgressEveryMs = 100;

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

// True when Folder is Item or lies below it (both resolved).
bool isInside(const QString &folder, const QString &item)
{
    const QString f = QFileInfo(folder).canonicalFilePath();
    const QString i = QFileInfo(item).canonicalFilePath();
    if (f.isEmpty() || i.isEmpty())
        return false;
    return f == i || f.startsWith(i.endsWith(QLatin1Char('/')) ? i : i + QLatin1Char('/'));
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

// Removes from a folder what was copied from it (Created names the copies
// under Target, in the order they were made): each file the copy holds goes,
// and each folder once it is empty. Anything else there (a file that came
// meanwhile) stays, with its folders. False when something stayed.
bool removeCopied(const QString &source, const QString &target, const std::vector<QString> &created, int &error)
{
    bool ok = true;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        const QString from = source + it->mid(target.size());
        struct stat st {};
        if (::lstat(enc(from).constData(), &st) != 0)
            continue;
        const int r = S_ISDIR(st.st_mode) ? ::rmdir(enc(from).constData()) : ::unlink(enc(from).constData());
        if (r != 0) {
            if (ok)
                error = errno;
            ok = false;
        }
    }
    return ok;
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
    QString NotAFile, FolderInTheWay, FileInTheWay, NotRemoved, IntoItself, OtherFileSystem, ChangedMeanwhile;
};

// What the worker keeps while it runs.
struct TFileOperation::TRun {
    qint64 Done = 0;
    qint64 Total = 0;
    QStringList Written;
    QStringList Errors;
    // Every path this operation has written: never replaced by a later item.
    QSet<QString> Targets;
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

bool TFileOperation::placeFile(const QString &temp, const QString &target, bool replace, QString &error)
{
    const int rc = replace ? (::rename(enc(temp).constData(), enc(target).constData()) == 0 ? 0 : errno)
                           : renameNoReplace(temp, target);
    if (rc == 0)
        return true;
    error = QStringLiteral("%1: %2").arg(target, errnoText(rc));
    return false;
}

bool TFileOperation::copyFile(const QString &source, const QString &target, bool replace, bool durable,
                              qint64 &done, qint64 total, QString &error)
{
    const int in = ::open(enc(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = QStringLiteral("%1: %2").arg(source, errnoText(errno));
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
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = d->NotAFile.arg(source);
        return false;
    }
    // The copy grows under a hidden name beside its place, so the rename
    // into place cannot cross file systems.
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temp = enc(joinPath(folder, QStringLiteral(".tolvreth-copy-XXXXXX")));
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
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
                    error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
                    break;
                }
                written += w;
            }
            if (written < n)
                break;
            done += n;
            if (clock.elapsed() >= kProgressEveryMs) {
                clock.restart();
                QMetaObject::invokeMethod(this, [this, done, total, name] { emit Progress(done, total, name); },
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
            if ((durable || replace) && ::fsync(out) != 0) {
                error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
                ok = false;
            }
            struct stat now {}, copied {};
            if (ok && durable
                && (::fstat(in, &now) != 0 || ::fstat(out, &copied) != 0 || now.st_size != st.st_size
                    || copied.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec
                    || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)) {
                error = d->ChangedMeanwhile.arg(source);
                ok = false;
            }
        }
        closeOut.fd = -1;
        if (::close(out) != 0 && ok) {
            error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
            ok = false;
        }
    }
    if (ok)
        ok = placeFile(tempName, target, replace, error);
    if (!ok)
        ::unlink(temp.constData());
    else if (durable || replace)
        foundation::SyncFolderOf(target); // and so is the rename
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
    if (isDir && isInside(Folder, Source)) {
        Run.Errors << d->IntoItself.arg(Source);
        Run.Done += size;
        return TStep::Failed;
    }
    const QString name = QFileInfo(Source).fileName();
    QMetaObject::invokeMethod(this, [this, done = Run.Done, total = Run.Total, name] { emit Progress(done, total, name); },
                              Qt::QueuedConnection);

    QString target = joinPath(Folder, name);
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
        } else if (Run.Targets.contains(target)) {
            // Written by this very operation (two items of one name): both stay.
            target = FreeNumberedName(Folder, name, isDir);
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
        const int rc = replace ? (::rename(enc(Source).constData(), enc(target).constData()) == 0 ? 0 : errno)
                               : renameNoReplace(Source, target);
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
        if (isLink) {
            if (!copyLink(Run, Source, target))
                return TStep::Failed;
        } else if (isDir) {
            std::vector<QString> created;
            const TStep step = copyTree(Run, Source, target, true, &created);
            if (step != TStep::Done) {
                // Not all of it arrived: the folder stays whole where it was.
                takeBack(created);
                for (const QString &c : created)
                    Run.Targets.remove(c);
                return step;
            }
            if (int e = 0; !removeCopied(Source, target, created, e))
                Run.Errors << d->NotRemoved.arg(Source, errnoText(e));
            return arrived();
        } else if (!copyFile(Source, target, replace, true, Run.Done, Run.Total, error)) {
            if (!error.isEmpty())
                Run.Errors << error;
            return canceled() ? TStep::Canceled : TStep::Failed;
        }
        if (::unlink(enc(Source).constData()) != 0)
            Run.Errors << d->NotRemoved.arg(Source, errnoText(errno));
        return arrived();
    }
    if (isDir) {
        const TStep step = copyTree(Run, Source, target, false, nullptr);
        if (exists(target))
            arrived();
        return step;
    }
    if (copyFile(Source, target, replace, false, Run.Done, Run.Total, error))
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

TFileOperation::TStep TFileOperation::copyTree(TRun &Run, const QString &Source, const QString &Target, bool ForMove,
                                               std::vector<QString> *Created)
{
    struct stat st {};
    if (::stat(enc(Source).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Run.Errors << QStringLiteral("%1: %2").arg(Source, errnoText(errno ? errno : ENOTDIR));
        return TStep::Failed;
    }
    // Made without replacing anything; filled, then given the source's mode.
    if (::mkdir(enc(Target).constData(), 0700) != 0) {
        Run.Errors << QStringLiteral("%1: %2").arg(Target, errnoText(errno));
        return TStep::Failed;
    }
    if (Created)
        Created->push_back(Target);
    Run.Targets.insert(Target);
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
        ~Finish()
        {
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
    } finish{Target, st, ForMove};
    TStep result = TStep::Done;
    for (const QString &n : names) {
        if (canceled())
            return TStep::Canceled;
        const QString from = joinPath(Source, n);
        const QString to = joinPath(Target, n);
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
                Created->push_back(to);
        } else if (S_ISREG(item.st_mode)) {
            if (copyFile(from, to, false, ForMove, Run.Done, Run.Total, error)) {
                if (Created)
                    Created->push_back(to);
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
