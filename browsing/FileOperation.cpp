/*
 * Copies or moves a list of files into one folder on a worker thread and reports to the thread
 * that owns the object. The worker takes the sources in order, settles the target name or a
 * conflict, then renames or copies. Progress, questions and the final result travel as queued
 * calls; answers and cancelling come back through a small state block under a mutex, on which the
 * worker sleeps while a question is open. Run() puts dialogs on these signals and has the object
 * delete itself at the end. Connections belong before Start().
 */
#include "browsing/FileOperation.h"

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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace browsing {

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Limits the queued events: 1 GiB copied in a second would otherwise post 1024 of them, one per
// chunk, instead of about ten.
constexpr qint64 kProgressEveryMs = 100;

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Follows symbolic links, so a link to a regular file passes for a file.
bool statOf(const QString &path, struct stat &st)
{
    return ::stat(enc(path).constData(), &st) == 0;
}

// Doesn't follow links: a link whose target is gone still occupies its name and counts as
// existing.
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
    // Just these two errors mean that the exclusive rename isn't supported. Others go back to the
    // caller at once; work() relies on getting EXDEV from here to switch to copying.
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
    // The root folder already ends in a slash.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// State that the worker and the owner's thread share. Lock guards Cancel, Reply and ForAll, and
// Changed is notified after a cancel or an answer. The texts are set before the thread starts and
// only read afterwards, so they need no lock.
struct TFileOperation::TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Cancel = false;
    // The answer to the open question; empty while ask() still waits for it.
    std::optional<TConflictAnswer> Reply;
    // Once set, it settles all later conflicts of this operation without a question.
    std::optional<TConflictAnswer> ForAll;
    // Texts, translated in the main thread.
    QString NotAFile, FolderInTheWay, NotRemoved;
};

TFileOperation::TFileOperation(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                               QObject *parent)
    : QObject(parent), FKind(Kind), FSources(Sources), FTarget(TargetFolder), d(std::make_shared<TShared>())
{
    d->NotAFile = foundation::Translate("%1: not a file");
    d->FolderInTheWay = foundation::Translate("%1: a folder of that name is in the way");
    d->NotRemoved = foundation::Translate("%1 was copied, but the original could not be removed: %2");
}

// The worker uses this object, so it must have ended before the members go. Cancel() comes first
// because it also wakes a worker waiting for an answer; the join alone could then wait forever.
TFileOperation::~TFileOperation()
{
    Cancel();
    if (FThread.joinable())
        FThread.join();
}

void TFileOperation::Start()
{
    // A finished thread stays joinable until it is joined, so an object runs once and a second
    // call does nothing.
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        try {
            work();
        } catch (const std::exception &e) {
            const QString text = QString::fromLocal8Bit(e.what());
            // An exception that left the thread function would end the program. It becomes an
            // error text instead, and Ended still comes, so listeners can clean up.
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

// Finds the first unused name: "report.pdf" gives "report - Copy.pdf", then "report - Copy
// (2).pdf". The last dot starts the extension, and a leading dot doesn't count, so ".profile"
// becomes ".profile - Copy". The name isn't reserved; placing the file without replacing covers
// one that is taken in the meantime.
QString TFileOperation::FreeCopyName(const QString &Folder, const QString &FileName)
{
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? FileName.left(dot) : FileName;
    const QString ext = dot > 0 ? FileName.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("%1 - Copy%2").arg(base, ext)
                                    : QStringLiteral("%1 - Copy (%2)%3").arg(base).arg(n).arg(ext);
        const QString path = joinPath(Folder, name);
        if (!exists(path))
            return path;
    }
}

// Runs on the worker and blocks it until the owner's thread calls Answer() or Cancel(). That
// thread must keep its event loop running, since the question reaches it as a queued call.
TConflictAnswer TFileOperation::ask(const QString &source, const QString &target)
{
    std::unique_lock g(d->Lock);
    if (d->ForAll)
        return *d->ForAll;
    // Drops the answer to the previous conflict, which would otherwise end the wait at once and be
    // taken for this one. The lock is held from here into the wait, so a quick answer can't slip
    // in between.
    d->Reply.reset();
    QMetaObject::invokeMethod(this, [this, source, target] { emit Conflict(source, target); }, Qt::QueuedConnection);
    d->Changed.wait(g, [this] { return d->Cancel || d->Reply.has_value(); });
    // Cancelling wins even when an answer has arrived too.
    if (d->Cancel)
        return TConflictAnswer::Cancel;
    return *d->Reply;
}

// Gives the finished copy its final name in one step, so the target name never shows a
// half-written file. Without replace, a target that appeared since the check yields EEXIST and
// stays untouched.
bool TFileOperation::placeFile(const QString &temp, const QString &target, bool replace, QString &error)
{
    const int rc = replace ? (::rename(enc(temp).constData(), enc(target).constData()) == 0 ? 0 : errno)
                           : renameNoReplace(temp, target);
    if (rc == 0)
        return true;
    error = QStringLiteral("%1: %2").arg(target, errnoText(rc));
    return false;
}

// Writes the copy under a temporary name and renames it at the end. Returns false with a text in
// error on failure, but with error left empty when cancelled, which is how work() tells the two
// apart. done grows with the bytes written, and durable asks for the data to be on disk before the
// rename.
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
    // Checked on the open descriptor, so the test concerns the very file that is read, whatever
    // happens to its name meanwhile.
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
                // Looked at between chunks, so a cancel takes effect after at most 1 MiB more.
                // Leaving here keeps ok false, and the temporary file is removed below.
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
            // A write may take fewer bytes than offered; the loop goes on with the rest.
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
            // The break on a write error leaves just the inner loop; this one carries the failure
            // out of the outer loop.
            if (written < n)
                break;
            done += n;
            if (clock.elapsed() >= kProgressEveryMs) {
                clock.restart();
                // done is captured by value, because the worker goes on changing it before the
                // event is handled.
                QMetaObject::invokeMethod(this, [this, done, total, name] { emit Progress(done, total, name); },
                                          Qt::QueuedConnection);
            }
        }
        // mkostemp creates the file readable by its owner alone, so the source's permission bits
        // are set here. The times come after the last write, which would otherwise change them
        // again.
        if (ok) {
            ::fchmod(out, st.st_mode & 0777);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
            // On disk before it takes its name: a move removes its source
            // next, and a replaced file is gone once the rename is done.
            if ((durable || replace) && ::fsync(out) != 0) {
                error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
                ok = false;
            }
        }
        // Takes the descriptor from the guard, so that it isn't closed twice. It is closed by hand
        // because close() can report a late write error, and such a copy must not take its place.
        closeOut.fd = -1;
        if (::close(out) != 0 && ok) {
            error = QStringLiteral("%1: %2").arg(target, errnoText(errno));
            ok = false;
        }
    }
    if (ok)
        ok = placeFile(tempName, target, replace, error);
    // After a successful rename the temporary name is gone, so there is something to remove only
    // on failure.
    if (!ok)
        ::unlink(temp.constData());
    else if (durable || replace)
        foundation::SyncFolderOf(target); // and so is the rename
    return ok;
}

// The worker's body. A file that fails adds a text to errors and the next one is tried; a cancel
// ends the loop. Results are gathered in local variables and handed over at the end.
void TFileOperation::work()
{
    qint64 total = 0;
    // Sources that can't be read or aren't regular files add nothing to the total; the main loop
    // reports them.
    for (const QString &s : FSources) {
        struct stat st {};
        if (statOf(s, st) && S_ISREG(st.st_mode))
            total += st.st_size;
    }
    qint64 done = 0;
    QStringList written;
    QStringList errors;
    bool canceled = false;

    for (const QString &source : FSources) {
        {
            std::lock_guard g(d->Lock);
            if (d->Cancel) {
                canceled = true;
                break;
            }
        }
        struct stat src {};
        if (!statOf(source, src)) {
            errors << QStringLiteral("%1: %2").arg(source, errnoText(errno));
            continue;
        }
        if (!S_ISREG(src.st_mode)) {
            errors << d->NotAFile.arg(source);
            continue;
        }
        const QString name = QFileInfo(source).fileName();
        QMetaObject::invokeMethod(this, [this, done, total, name] { emit Progress(done, total, name); },
                                  Qt::QueuedConnection);
        QString target = joinPath(FTarget, name);
        bool replace = false;
        struct stat dst {};
        if (::lstat(enc(target).constData(), &dst) == 0) {
            struct stat followed {};
            // Device and inode together identify a file, so this also catches a source reached
            // through a link or by another path.
            const bool same = statOf(target, followed) && followed.st_dev == src.st_dev && followed.st_ino == src.st_ino;
            if (same) {
                if (FKind == TFileOperationKind::Move) {
                    done += src.st_size; // already where it is asked to go
                    continue;
                }
                // A copy into the file's own folder gets a new name instead of a question, since
                // replacing a file with itself makes no sense.
                target = FreeCopyName(FTarget, name);
            } else if (S_ISDIR(dst.st_mode)) {
                errors << d->FolderInTheWay.arg(target);
                continue;
            } else {
                const TConflictAnswer a = ask(source, target);
                if (a == TConflictAnswer::Cancel) {
                    canceled = true;
                    break;
                }
                if (a == TConflictAnswer::Skip) {
                    // A skipped file counts as done, so the bar can still reach its end.
                    done += src.st_size;
                    continue;
                }
                replace = true;
            }
        }

        QString error;
        if (FKind == TFileOperationKind::Move) {
            // Within one file system a move is a single rename and no data is copied.
            const int rc = replace ? (::rename(enc(source).constData(), enc(target).constData()) == 0 ? 0 : errno)
                                   : renameNoReplace(source, target);
            if (rc == 0) {
                written << target;
                done += src.st_size;
                continue;
            }
            // EXDEV means that source and target lie on different file systems; other errors end
            // the work on this file.
            if (rc != EXDEV) {
                errors << QStringLiteral("%1: %2").arg(source, errnoText(rc));
                continue;
            }
            // Another file system: copy, then let go of the source.
            if (!copyFile(source, target, replace, true, done, total, error)) {
                if (!error.isEmpty())
                    errors << error;
                continue;
            }
            written << target;
            // The source goes only after the copy has been synced and has its name. If removing it
            // fails, the copy stays and is still listed as written.
            if (::unlink(enc(source).constData()) != 0)
                errors << d->NotRemoved.arg(source, errnoText(errno));
            continue;
        }
        if (copyFile(source, target, replace, false, done, total, error))
            written << target;
        else if (!error.isEmpty())
            errors << error;
    }
    {
        // Picks up a cancel that came during the last file, after the loop's own check.
        std::lock_guard g(d->Lock);
        canceled = canceled || d->Cancel;
    }
    // The fields are set in the owner's thread just before Ended, so its listeners read them
    // without a lock. Queued calls arrive in order, so progress posted earlier comes first. The
    // empty name leaves the last file name on the label.
    QMetaObject::invokeMethod(this, [this, written, errors, canceled, done, total] {
        emit Progress(done, total, QString());
        FWritten = written;
        FErrors = errors;
        FCanceledResult = canceled;
        FFinished = true;
        emit Ended();
    }, Qt::QueuedConnection);
}

TFileOperation *TFileOperation::Run(TFileOperationKind Kind, const QStringList &Sources, const QString &TargetFolder,
                                    QWidget *Parent)
{
    // The returned object deletes itself after Ended, so a caller must not keep the pointer beyond
    // that.
    auto *op = new TFileOperation(Kind, Sources, TargetFolder, Parent);
    const QString title = Kind == TFileOperationKind::Copy ? foundation::Translate("Copying files")
                                                           : foundation::Translate("Moving files");
    auto *progress = new QProgressDialog(title, foundation::Translate("Cancel"), 0, 1000, Parent);
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    // The bar can reach 1000 while the last file is still being synced or renamed; the dialog
    // would otherwise close or reset itself then. Ended removes it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    QPointer<QProgressDialog> guard(progress);
    QObject::connect(progress, &QProgressDialog::canceled, op, &TFileOperation::Cancel);
    QObject::connect(op, &TFileOperation::Progress, progress,
                     [progress](qint64 done, qint64 total, const QString &current) {
                         // Scaled to thousandths, since byte counts may not fit an int: 3 MB of 12
                         // MB gives 250. A total of 0, as with empty files, must not be divided
                         // by.
                         progress->setValue(total > 0 ? int(done * 1000 / total) : 0);
                         if (!current.isEmpty())
                             progress->setLabelText(current);
                     });
    QObject::connect(op, &TFileOperation::Conflict, op, [op, Parent](const QString &source, const QString &target) {
        auto *box = new QMessageBox(QMessageBox::Question, foundation::Translate("File exists"),
                                    foundation::Translate("%1 already exists in %2.\nReplace it with %3?")
                                        .arg(QFileInfo(target).fileName(), QFileInfo(target).absolutePath(), source),
                                    QMessageBox::NoButton, Parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        QPushButton *replace = box->addButton(foundation::Translate("Replace"), QMessageBox::AcceptRole);
        QPushButton *skip = box->addButton(foundation::Translate("Skip"), QMessageBox::RejectRole);
        box->addButton(foundation::Translate("Cancel"), QMessageBox::DestructiveRole);
        // Pressing Enter keeps the existing file.
        box->setDefaultButton(skip);
        box->setCheckBox(new QCheckBox(foundation::Translate("Do this for every conflict")));
        // The box belongs to Parent and may outlive the operation, so the answer goes through a
        // guarded pointer.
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
        // Returns at once; the worker waits in ask() while the window's event loop goes on.
        box->open();
    });
    QObject::connect(op, &TFileOperation::Ended, op, [op, guard, Parent, Kind] {
        if (guard)
            guard->deleteLater();
        if (!op->Errors().isEmpty()) {
            // Keeps the box readable: 13 errors show ten lines and "... and 3 more".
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
        // Deferred, because this runs inside a signal of the object being deleted.
        op->deleteLater();
    });
    op->Start();
    return op;
}

} // namespace browsing
