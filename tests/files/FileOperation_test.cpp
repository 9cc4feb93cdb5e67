// Clicks go through the window system, which keeps them from a window that
// a modal one blocks, as a user's would.
#define QTEST_QPA_MOUSE_HANDLING
#include "files/FileOperation.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace files;

using testsupport::WaitUntil;

// What this process synced and renamed, in order: "sync <path>", "rename
// <from> <to>". The product's own calls come here instead of the C
// library's, which they then reach.
namespace {
// Operations sync and rename outside the test's thread, so each access to gDisk takes this lock.
std::mutex gDiskLock;
// Grows through the whole process, so a test that reads it clears it first.
QStringList gDisk;

void note(const QString &event)
{
    std::lock_guard g(gDiskLock);
    gDisk << event;
}

// Called with each synced path, in the thread that syncs, while a test sets it.
std::function<void(const QString &)> gOnSync;
} // namespace

// A definition in the program itself is found before the C library's, so calls to fsync arrive
// here. RTLD_NEXT looks up the next definition, which does the real work.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    char link[64];
    // The entry for an open descriptor in /proc is a link to its file, which gives the canonical
    // path without knowing how it was opened.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the length n goes along wherever the path is used. If
    // it fails, nothing is noted but the sync still happens.
    const ssize_t n = ::readlink(link, path, sizeof path);
    if (n > 0)
        note(QStringLiteral("sync ") + QString::fromUtf8(path, n));
    // Called after note() has released its lock, because the hook may rename files and so come
    // back to note() in the same thread.
    if (gOnSync && n > 0)
        gOnSync(QString::fromUtf8(path, n));
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto real = reinterpret_cast<int (*)(const char *, const char *)>(::dlsym(RTLD_NEXT, "rename"));
    // Noted before the real call, so a rename that fails is in the record too.
    note(QStringLiteral("rename %1 %2").arg(QString::fromUtf8(from), QString::fromUtf8(to)));
    return real(from, to);
}

// A file that another program puts a FIFO in place of after the operation
// looked at it: it is a FIFO when the operation opens it.
namespace {
std::mutex gSwapLock;
// Empty means that no swap is waiting. A test sets one path, and the first open of exactly that
// path uses it up.
QByteArray gSwapToFifo;
} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    static const auto real = reinterpret_cast<int (*)(const char *, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    // The third argument exists only when a file may be created. O_TMPFILE consists of several
    // bits, one of them shared with O_DIRECTORY, so all of them have to be set.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    {
        // The lock ends with this block, before the real open. That open may wait on the FIFO, and
        // the test needs the lock meanwhile.
        std::lock_guard g(gSwapLock);
        if (!gSwapToFifo.isEmpty() && gSwapToFifo == path) {
            // Cleared before the swap so that it happens once. The test later reads the empty
            // value as proof that the path was opened.
            gSwapToFifo.clear();
            if (::unlink(path) != 0 || ::mkfifo(path, 0600) != 0)
                std::perror(path);
        }
    }
    return real(path, flags, mode);
}

namespace {

// Source and target lie in one temporary folder and normally on one file system. Tests of a move
// across file systems therefore bring a second one of their own.
class FileOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        src = dir.path() + "/src";
        dst = dir.path() + "/dst";
        QDir().mkpath(src);
        QDir().mkpath(dst);
    }
    static QString write(const QString &path, const QByteArray &content)
    {
        testsupport::WriteFile(path, content);
        return path;
    }
    // Runs an operation, answering each conflict in turn from Answers.
    void run(TFileOperation &op, QList<std::pair<TConflictAnswer, bool>> answers = {})
    {
        // The answers are taken by reference and used up from the front, one for each conflict.
        QObject::connect(&op, &TFileOperation::Conflict, &op, [&](const QString &, const QString &) {
            ++conflicts;
            // With no answer left the operation is canceled, so an unexpected question ends the
            // run instead of leaving it waiting.
            const auto a = answers.isEmpty() ? std::make_pair(TConflictAnswer::Cancel, false) : answers.takeFirst();
            op.Answer(a.first, a.second);
        });
        op.Start();
        // A fatal failure here ends only this helper, and the calling test goes on to its own
        // checks.
        ASSERT_TRUE(WaitUntil([&] { return op.IsFinished(); }));
    }
    QStringList leftovers(const QString &folder)
    {
        // Partial copies have names that start with a dot, so they are found only with
        // QDir::Hidden. Subfolders are not searched.
        return QDir(folder).entryList({".tolvreth-copy-*"}, QDir::Files | QDir::Hidden);
    }

    // The question the dialogs show, once it is there.
    static QMessageBox *shownQuestion()
    {
        QMessageBox *box = nullptr;
        // The box appears some time after the operation starts, so the top-level windows are
        // polled. If none shows in time the result is null, and callers assert on it.
        WaitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        });
        return box;
    }

    QTemporaryDir dir;
    QString src, dst;
    // Adds up over all run() calls of one test, so a second run in the same test starts from the
    // first one's count.
    int conflicts = 0;
};

} // namespace

TEST_F(FileOperationTest, ACopyKeepsTheSourceAndItsModificationTime)
{
    const QString a = write(src + "/a.pdf", "first");
    // Ten days back, so that a copy stamped with the current time cannot match.
    const QDateTime old = QDateTime::currentDateTime().addDays(-10);
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(old, QFileDevice::FileModificationTime));
    // Closed before the operation starts, so the file and its time are settled when it is read.
    f.close();
    TFileOperation op(TFileOperationKind::Copy, {a}, dst);
    run(op);
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "first");
    EXPECT_EQ(testsupport::ReadFile(a), "first");
    EXPECT_EQ(QFileInfo(dst + "/a.pdf").lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_EQ(op.Written(), QStringList({dst + "/a.pdf"}));
    EXPECT_TRUE(op.Errors().isEmpty());
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

TEST_F(FileOperationTest, ACopyIntoItsOwnFolderTakesAFreeCopyName)
{
    const QString a = write(src + "/a.pdf", "x");
    write(src + "/b", "y");
    // The first round takes " - Copy" and the second finds that name in use and takes " - Copy
    // (2)".
    for (int i = 0; i < 2; ++i) {
        TFileOperation op(TFileOperationKind::Copy, {a, src + "/b"}, src);
        run(op);
        EXPECT_EQ(conflicts, 0);
    }
    // The addition goes before the extension. "b" has none, so it goes at the end.
    EXPECT_EQ(QDir(src).entryList(QDir::Files),
              QStringList({"a - Copy (2).pdf", "a - Copy.pdf", "a.pdf", "b", "b - Copy", "b - Copy (2)"}));
}

TEST_F(FileOperationTest, AConflictIsAnsweredReplaceSkipOrCancel)
{
    const QString a = write(src + "/a.pdf", "new a");
    const QString b = write(src + "/b.pdf", "new b");
    const QString c = write(src + "/c.pdf", "new c");
    write(dst + "/a.pdf", "old a");
    write(dst + "/b.pdf", "old b");
    write(dst + "/c.pdf", "old c");

    TFileOperation op(TFileOperationKind::Copy, {a, b, c}, dst);
    // The cancel at c does not undo earlier work: a stays replaced, and b keeps its old content
    // because it was skipped.
    run(op, {{TConflictAnswer::Replace, false}, {TConflictAnswer::Skip, false}, {TConflictAnswer::Cancel, false}});
    EXPECT_EQ(conflicts, 3);
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "new a");
    EXPECT_EQ(testsupport::ReadFile(dst + "/b.pdf"), "old b");
    EXPECT_EQ(testsupport::ReadFile(dst + "/c.pdf"), "old c");
    EXPECT_TRUE(op.IsCanceled());
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

// A replacing copy puts the new file on disk before it takes the old one's
// name, and the rename on disk after: a power loss leaves the old file or
// the whole new one, never an empty one.
TEST_F(FileOperationTest, AReplacingCopyIsOnDiskBeforeAndAfterItsRename)
{
    const QString a = write(src + "/a.pdf", "new a");
    write(dst + "/a.pdf", "old a");
    {
        // Held for the clearing only. If the lock lasted into the run, the operation's own syncs
        // would wait for it.
        std::lock_guard g(gDiskLock);
        gDisk.clear();
    }
    TFileOperation op(TFileOperationKind::Copy, {a}, dst);
    run(op, {{TConflictAnswer::Replace, false}});
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "new a");
    std::lock_guard g(gDiskLock);
    // The temporary file has to lie in the target folder itself, under its dotted name. The folder
    // is escaped because its path may hold characters that mean something in a pattern.
    const qsizetype renamed = gDisk.indexOf(QRegularExpression(
        QStringLiteral("^rename %1/\\.tolvreth-copy-\\w+ %1/a\\.pdf$").arg(QRegularExpression::escape(dst))));
    ASSERT_GE(renamed, 0) << gDisk.join(u'\n').toStdString();
    // Synced paths are the canonical ones.
    const QString folder = QFileInfo(dst).canonicalFilePath();
    // The second word of the event is the temporary path. Its name is joined to the canonical
    // folder because the sync events are written that way, while rename events keep the path as it
    // was passed.
    const QString temp = folder + u'/' + QFileInfo(gDisk[renamed].section(u' ', 1, 1)).fileName();
    EXPECT_TRUE(gDisk.mid(0, renamed).contains(QStringLiteral("sync ") + temp)) << gDisk.join(u'\n').toStdString();
    EXPECT_TRUE(gDisk.mid(renamed + 1).contains(QStringLiteral("sync ") + folder)) << gDisk.join(u'\n').toStdString();
}

TEST_F(FileOperationTest, OneAnswerForEveryConflictAsksOnce)
{
    QStringList sources;
    for (const char *n : {"a.pdf", "b.pdf", "c.pdf"}) {
        sources << write(src + "/" + n, "new");
        write(dst + "/" + n, "old");
    }
    TFileOperation op(TFileOperationKind::Move, sources, dst);
    // The second value makes the answer hold for the conflicts that follow, so one entry serves
    // three files.
    run(op, {{TConflictAnswer::Replace, true}});
    EXPECT_EQ(conflicts, 1);
    for (const char *n : {"a.pdf", "b.pdf", "c.pdf"}) {
        EXPECT_EQ(testsupport::ReadFile(dst + "/" + n), "new");
        EXPECT_FALSE(QFile::exists(src + "/" + n));
    }
}

TEST_F(FileOperationTest, AMoveOntoItselfOrOverAFolderLosesNothing)
{
    const QString a = write(src + "/a.pdf", "a");
    const QString b = write(src + "/b.pdf", "b");
    // A folder that has the name of the file to be moved: a file can never take its place.
    QDir().mkpath(dst + "/b.pdf");
    TFileOperation onto(TFileOperationKind::Move, {a}, src);
    run(onto);
    EXPECT_EQ(testsupport::ReadFile(a), "a");
    // Moving a file to the folder it is already in does nothing and is not an error.
    EXPECT_TRUE(onto.Errors().isEmpty());

    TFileOperation over(TFileOperationKind::Move, {b, src + "/missing.pdf"}, dst);
    run(over);
    EXPECT_EQ(testsupport::ReadFile(b), "b");
    EXPECT_TRUE(QFileInfo(dst + "/b.pdf").isDir());
    // One error is for b.pdf, which met the folder, and one for the missing source. Neither leads
    // to a question.
    EXPECT_EQ(over.Errors().size(), 2);
    EXPECT_EQ(conflicts, 0);
}

TEST_F(FileOperationTest, AMoveToAnotherFileSystemCopiesThenRemovesTheSource)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/tolvreth-op-XXXXXX"));
    struct stat a {}, b {};
    // Equal device numbers mean one file system, where a plain rename would do and the copying
    // path would not be tested.
    if (!other.isValid() || ::stat(QFile::encodeName(src).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    const QString file = write(src + "/far.pcl", QByteArray(300000, 'p'));
    TFileOperation op(TFileOperationKind::Move, {file}, other.path());
    run(op);
    EXPECT_TRUE(op.Errors().isEmpty()) << op.Errors().join('\n').toStdString();
    EXPECT_EQ(testsupport::ReadFile(other.path() + "/far.pcl"), QByteArray(300000, 'p'));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(leftovers(other.path()).isEmpty());
}

TEST_F(FileOperationTest, ACancelDuringACopyLeavesNoPartialFile)
{
    const QString big = write(src + "/big.pdf", QByteArray(8 << 20, 'b'));
    TFileOperation op(TFileOperationKind::Copy, {big}, dst);
    QObject::connect(&op, &TFileOperation::Progress, &op, [&op] { op.Cancel(); });
    // Canceled before Start, so the operation has to keep a cancel that arrives before it runs.
    op.Cancel(); // before the first chunk, even
    run(op);
    EXPECT_TRUE(op.IsCanceled());
    EXPECT_FALSE(QFile::exists(dst + "/big.pdf"));
    EXPECT_TRUE(leftovers(dst).isEmpty());
    // The source keeps its full 8 MiB: a canceled copy touches only its own partial file.
    EXPECT_EQ(QFileInfo(big).size(), 8 << 20);
}

TEST_F(FileOperationTest, TheDialogsAskAboutAConflictAndFreeTheOperation)
{
    const QString a = write(src + "/a.pdf", "new");
    write(dst + "/a.pdf", "old");
    QWidget parent;
    parent.show();
    // The operation frees itself when it is done. QPointer then turns null, which the test waits
    // for instead of deleting it.
    QPointer<TFileOperation> op = TFileOperation::Run(TFileOperationKind::Copy, {a}, dst, &parent);
    QMessageBox *box = shownQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("a.pdf"));
    // The button is found by its text, so the wording is part of what this test expects.
    for (QAbstractButton *b : box->buttons())
        if (b->text() == "Replace")
            b->click();
    EXPECT_TRUE(WaitUntil([&] { return op.isNull(); }));
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "new");
}

// Esc in the question cancels, as in every dialog; it never skips the file
// and goes on with the next.
TEST_F(FileOperationTest, EscInTheConflictQuestionCancels)
{
    const QString a = write(src + "/a.pdf", "new");
    const QString b = write(src + "/b.pdf", "b");
    write(dst + "/a.pdf", "old");
    QWidget parent;
    parent.show();
    QPointer<TFileOperation> op = TFileOperation::Run(TFileOperationKind::Copy, {a, b}, dst, &parent);
    QMessageBox *box = shownQuestion();
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return op.isNull(); }));
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "old");
    // b.pdf had no conflict, so a skip would have copied it. Its absence shows that the whole
    // operation ended.
    EXPECT_FALSE(QFile::exists(dst + "/b.pdf"));
}

namespace {

// A small tree: two files, a subfolder with one, and a link.
void makeTree(const QString &root)
{
    testsupport::WriteFile(root + "/a.pdf", "a");
    testsupport::WriteFile(root + "/inner/b.pcl", "b");
    testsupport::WriteFile(root + "/inner/deep/c.ps", QByteArray(200000, 'c'));
    // The link is relative, so in a copied tree it leads to that tree's own b.pcl. The mode set
    // below differs from the usual one, so a copy that drops permissions is noticed.
    QFile::link("inner/b.pcl", root + "/to-b");
    ::chmod(QFile::encodeName(root + "/inner").constData(), 0750);
}

// Each path below Root (relative) with its content, or "->" and a link's target.
QStringList treeOf(const QString &root)
{
    QStringList out;
    for (const QString &f : testsupport::FilesIn(root, true)) {
        const QFileInfo info(f);
        // Cuts the root and the slash after it: root + "/inner/deep" becomes "inner/deep".
        const QString rel = f.mid(root.size() + 1);
        // Links are tested first because isDir and size would follow them. The target is made
        // relative too, so trees in different places compare equal.
        if (info.isSymLink())
            out << rel + " -> " + info.symLinkTarget().mid(root.size() + 1);
        else if (info.isDir())
            out << rel + "/";
        else
            out << rel + " " + QString::number(info.size());
    }
    return out;
}

} // namespace

TEST_F(FileOperationTest, AFolderIsCopiedOrMovedWithEverythingBelowIt)
{
    const QString tree = src + "/Jobs";
    makeTree(tree);
    const QStringList shape = treeOf(tree);
    // The six are a.pdf, inner, inner/b.pcl, inner/deep, inner/deep/c.ps and to-b. Files appear
    // with their size, so equal shapes do not compare the bytes.
    ASSERT_EQ(shape.size(), 6);

    // The source ends in a slash, and the copy must still be named Jobs.
    TFileOperation copy(TFileOperationKind::Copy, {tree + "/"}, dst);
    run(copy);
    EXPECT_TRUE(copy.Errors().isEmpty()) << copy.Errors().join('\n').toStdString();
    // Only the item that was asked for is reported, not each file below it.
    EXPECT_EQ(copy.Written(), QStringList({dst + "/Jobs"}));
    EXPECT_EQ(treeOf(dst + "/Jobs"), shape);
    EXPECT_TRUE(QFileInfo(dst + "/Jobs/to-b").isSymLink());
    EXPECT_EQ(QFileInfo(dst + "/Jobs/inner").permissions(), QFileInfo(tree + "/inner").permissions());
    EXPECT_EQ(treeOf(tree), shape) << "the source stays";
    EXPECT_TRUE(leftovers(dst + "/Jobs").isEmpty());

    // Into its own folder: a copy of its own name.
    TFileOperation again(TFileOperationKind::Copy, {tree}, src);
    run(again);
    EXPECT_EQ(treeOf(src + "/Jobs - Copy"), shape);

    // A third folder, because dst already holds a Jobs that the move would merge into.
    const QString moved = dir.path() + "/moved";
    QDir().mkpath(moved);
    TFileOperation move(TFileOperationKind::Move, {tree}, moved);
    run(move);
    EXPECT_TRUE(move.Errors().isEmpty()) << move.Errors().join('\n').toStdString();
    EXPECT_EQ(treeOf(moved + "/Jobs"), shape);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(conflicts, 0);
}

TEST_F(FileOperationTest, AFolderIsNeverPutIntoItself)
{
    const QString tree = src + "/Jobs";
    makeTree(tree);
    const QStringList shape = treeOf(tree);
    for (const auto kind : {TFileOperationKind::Copy, TFileOperationKind::Move})
        for (const QString &into : {tree, tree + "/inner", tree + "/inner/deep"}) {
            TFileOperation op(kind, {tree}, into);
            run(op);
            EXPECT_EQ(op.Errors().size(), 1) << into.toStdString();
            EXPECT_TRUE(op.Errors().value(0).contains("cannot be put into itself")) << op.Errors().value(0).toStdString();
            // Compared after each refusal, so a move that began before noticing the problem would
            // show.
            EXPECT_EQ(treeOf(tree), shape) << into.toStdString();
        }
}

TEST_F(FileOperationTest, AFolderOfATakenNameIsMergedAndItsFilesAsk)
{
    makeTree(src + "/Jobs");
    testsupport::WriteFile(dst + "/Jobs/a.pdf", "old a");
    // Jobs and inner exist on both sides and merge without a question. Only a.pdf is taken, while
    // b.pcl and deep arrive next to mine.pdf.
    testsupport::WriteFile(dst + "/Jobs/inner/mine.pdf", "mine");
    TFileOperation op(TFileOperationKind::Move, {src + "/Jobs"}, dst);
    run(op, {{TConflictAnswer::Skip, false}});
    EXPECT_EQ(conflicts, 1) << "only the file of a taken name asks";
    EXPECT_EQ(testsupport::ReadFile(dst + "/Jobs/a.pdf"), "old a");
    EXPECT_EQ(testsupport::ReadFile(dst + "/Jobs/inner/mine.pdf"), "mine");
    EXPECT_EQ(testsupport::ReadFile(dst + "/Jobs/inner/b.pcl"), "b");
    EXPECT_EQ(QFileInfo(dst + "/Jobs/inner/deep/c.ps").size(), 200000);
    // The skipped file keeps its folder where it was.
    EXPECT_EQ(testsupport::FilesIn(src + "/Jobs", true), QStringList({src + "/Jobs/a.pdf"}));
}

TEST_F(FileOperationTest, TwoItemsOfOneNameBothArriveAndNeitherReplacesTheOther)
{
    // What another program's cut of two folders' files puts on the clipboard.
    const QString one = write(src + "/one/report.pdf", "first");
    const QString two = write(src + "/two/report.pdf", "second");
    testsupport::WriteFile(src + "/one/Scans/s.pdf", "s1");
    testsupport::WriteFile(src + "/two/Scans/s.pdf", "s2");
    TFileOperation op(TFileOperationKind::Move, {one, two, src + "/one/Scans", src + "/two/Scans"}, dst);
    // The answers are Replace on purpose: if the operation took its own first file for a conflict,
    // "first" would be lost and the check below would fail.
    run(op, {{TConflictAnswer::Replace, false}, {TConflictAnswer::Replace, false}});
    EXPECT_EQ(conflicts, 0);
    EXPECT_EQ(testsupport::ReadFile(dst + "/report.pdf"), "first");
    // The second item of a name gets a number. The same holds for the two Scans folders, which are
    // not merged with each other.
    EXPECT_EQ(testsupport::ReadFile(dst + "/report (2).pdf"), "second");
    EXPECT_EQ(testsupport::ReadFile(dst + "/Scans/s.pdf"), "s1");
    EXPECT_EQ(testsupport::ReadFile(dst + "/Scans (2)/s.pdf"), "s2");
    EXPECT_FALSE(QFileInfo::exists(one));
    EXPECT_FALSE(QFileInfo::exists(two));

    // A file that was there before still asks.
    const QString three = write(src + "/three/report.pdf", "third");
    // For a new operation report.pdf was there before, so now it asks.
    TFileOperation later(TFileOperationKind::Copy, {three}, dst);
    run(later, {{TConflictAnswer::Skip, false}});
    EXPECT_EQ(conflicts, 1);
    EXPECT_EQ(testsupport::ReadFile(dst + "/report.pdf"), "first");
}

TEST_F(FileOperationTest, AFolderMovedToAnotherFileSystemArrivesWholeOrStaysWhole)
{
    testsupport::TScratchMount other(dir.path() + "/other");
    if (!other.IsMounted())
        GTEST_SKIP() << other.Reason().toStdString();
    const QString far = dir.path() + "/other";
    const QString tree = src + "/Jobs";
    makeTree(tree);
    const QStringList shape = treeOf(tree);

    // Something that cannot be copied in the middle: nothing moves, and
    // nothing of the folder is left on the other side.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/inner/pipe").constData(), 0600), 0);
    TFileOperation failing(TFileOperationKind::Move, {tree}, far);
    run(failing);
    EXPECT_EQ(failing.Errors().size(), 1) << failing.Errors().join('\n').toStdString();
    // What was copied before the FIFO was reached has been removed again.
    EXPECT_FALSE(QFileInfo::exists(far + "/Jobs"));
    EXPECT_TRUE(QFileInfo::exists(tree + "/inner/pipe"));
    QFile::remove(tree + "/inner/pipe");
    EXPECT_EQ(treeOf(tree), shape);

    // A cancel on the way does the same.
    TFileOperation canceled(TFileOperationKind::Move, {tree}, far);
    QObject::connect(&canceled, &TFileOperation::Progress, &canceled, [&] { canceled.Cancel(); });
    // The cancel is given before the start as well, so the result does not depend on how fast the
    // tree is copied.
    canceled.Cancel();
    run(canceled);
    EXPECT_TRUE(canceled.IsCanceled());
    EXPECT_FALSE(QFileInfo::exists(far + "/Jobs"));
    EXPECT_EQ(treeOf(tree), shape);

    TFileOperation move(TFileOperationKind::Move, {tree}, far);
    // The same tree now goes across, which also shows that the two failed attempts left nothing in
    // the way.
    run(move);
    EXPECT_TRUE(move.Errors().isEmpty()) << move.Errors().join('\n').toStdString();
    EXPECT_EQ(treeOf(far + "/Jobs"), shape);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(leftovers(far + "/Jobs").isEmpty());
}

TEST_F(FileOperationTest, AFolderWithAnotherFileSystemMountedInsideIsNotMovedAcross)
{
    const QString tree = src + "/Jobs";
    makeTree(tree);
    testsupport::TScratchMount far(dir.path() + "/far");
    if (!far.IsMounted())
        GTEST_SKIP() << far.Reason().toStdString();
    // Declared after far, so it is destroyed first.
    testsupport::TScratchMount inside(tree + "/mounted");
    ASSERT_TRUE(inside.IsMounted()) << inside.Reason().toStdString();
    testsupport::WriteFile(tree + "/mounted/on-its-own-drive.pdf", "keep");
    TFileOperation op(TFileOperationKind::Move, {tree}, dir.path() + "/far");
    run(op);
    // The move is refused as a whole. Carrying it out would mean deleting files from the drive
    // mounted inside, so even a.pdf stays where it was.
    EXPECT_EQ(op.Errors().size(), 1) << op.Errors().join('\n').toStdString();
    EXPECT_EQ(testsupport::ReadFile(tree + "/mounted/on-its-own-drive.pdf"), "keep");
    EXPECT_EQ(testsupport::ReadFile(tree + "/a.pdf"), "a");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/far/Jobs"));
}

// The question about a taken name must be answerable: the progress window,
// which shows after a moment and is modal, never covers it.
TEST_F(FileOperationTest, TheConflictQuestionStaysAnswerableAboveTheProgressWindow)
{
    const QString a = write(src + "/a.pdf", "new");
    write(dst + "/a.pdf", "old");
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    // The window has to be really on screen, because this test depends on how the window system
    // treats modal windows.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QPointer<TFileOperation> op = TFileOperation::Run(TFileOperationKind::Copy, {a}, dst, &parent);
    QMessageBox *box = nullptr;
    QProgressDialog *progress = nullptr;
    // Waits until both are visible, since the progress window comes up only after a moment and the
    // order of the two is what is tested.
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && p->isVisible())
                progress = p;
        }
        return box && progress;
    }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    // The question has to be the front modal window, or the click below would be held back from
    // it.
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    QAbstractButton *replace = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == "Replace")
            replace = b;
    ASSERT_NE(replace, nullptr);
    // A real click, which a window blocked by another modal one never gets.
    QTest::mouseClick(replace, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return op.isNull(); }));
    EXPECT_EQ(testsupport::ReadFile(dst + "/a.pdf"), "new");
}

namespace {

void setModified(const QString &path, struct timespec when)
{
    // The first time is the last access, which is left as it is. Only the modification time is
    // set.
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

struct timespec modifiedOf(const QString &path)
{
    // Zeroed first, so a file that cannot be read gives time zero and not a random one.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

} // namespace

// A file saved by another program after its copy arrived on the other file
// system, and before the move took the source away, is kept there.
TEST_F(FileOperationTest, AFileSavedMeanwhileStaysWhenItsFolderMovesAcross)
{
    testsupport::TScratchMount other(dir.path() + "/other");
    if (!other.IsMounted())
        GTEST_SKIP() << other.Reason().toStdString();
    const QString far = dir.path() + "/other";
    const QString tree = src + "/Jobs";
    makeTree(tree);
    testsupport::WriteFile(tree + "/inner/same.pdf", "same");
    const QString single = write(src + "/single.pdf", "single");
    const QStringList shape = treeOf(tree);

    // The ways another program saves a file.
    const struct {
        const char *name; // below src
        QByteArray content;
        // A plain function pointer, so the entries in the table capture nothing and get the path
        // and content passed in.
        void (*save)(const QString &path, const QByteArray &content);
    } saves[] = {
        // In place, to another size.
        {"Jobs/a.pdf", "a, longer now", [](const QString &p, const QByteArray &c) { testsupport::WriteFile(p, c); }},
        // In place, to the same size.
        {"Jobs/inner/deep/c.ps", QByteArray(200000, 'C'),
         [](const QString &p, const QByteArray &c) {
             struct timespec was = modifiedOf(p);
             testsupport::WriteFile(p, c);
             // A save within the clock's resolution could keep the old time, and the size is the
             // same too. Moving the time by 100 seconds makes the change visible for certain.
             was.tv_sec += 100;
             setModified(p, was);
         }},
        // By a rename over it, of the same size and time.
        {"Jobs/inner/b.pcl", "B",
         [](const QString &p, const QByteArray &c) {
             // With size and time both equal, only the file's identity shows that another file has
             // taken the name.
             const struct timespec was = modifiedOf(p);
             testsupport::WriteFile(p + ".new", c);
             setModified(p + ".new", was);
             ::rename(QFile::encodeName(p + ".new").constData(), QFile::encodeName(p).constData());
         }},
        // A single file, in place.
        {"single.pdf", "single, later", [](const QString &p, const QByteArray &c) { testsupport::WriteFile(p, c); }},
    };
    // Each is saved once its copy is in place (the folder is synced then).
    QSet<QString> saved;
    // Runs in the operation's thread at each sync, so the save falls between a file's arrival and
    // the removal of its source.
    gOnSync = [&](const QString &) {
        for (const auto &s : saves)
            if (!saved.contains(s.name) && QFileInfo::exists(far + "/" + s.name)) {
                // Marked before saving, so a sync caused by the save itself cannot save the file a
                // second time.
                saved.insert(s.name);
                s.save(src + "/" + s.name, s.content);
            }
    };
    TFileOperation move(TFileOperationKind::Move, {tree, single}, far);
    run(move);
    // The hook refers to local variables and must not outlive them. The operation has ended by
    // then, so nothing is calling it.
    gOnSync = nullptr;
    // If a file was never saved in time, the checks below would prove nothing about it.
    ASSERT_EQ(saved.size(), std::size(saves));

    const QString errors = move.Errors().join('\n');
    // One error for each saved file, and each has to name the source that stayed behind.
    EXPECT_EQ(move.Errors().size(), std::size(saves)) << errors.toStdString();
    for (const auto &s : saves) {
        EXPECT_TRUE(errors.contains(src + "/" + s.name)) << s.name << "\n" << errors.toStdString();
        EXPECT_EQ(testsupport::ReadFile(src + "/" + s.name), s.content) << s.name;
    }
    // The rest of the folder went; the saved files stay with their folders.
    EXPECT_EQ(testsupport::FilesIn(tree, true),
              QStringList({tree + "/a.pdf", tree + "/inner", tree + "/inner/b.pcl", tree + "/inner/deep",
                           tree + "/inner/deep/c.ps"}));
    // The target holds each as it was when it was copied.
    EXPECT_EQ(treeOf(far + "/Jobs"), shape);
    // Compared by content, because treeOf shows only sizes and "b" and "B" are equally long.
    EXPECT_EQ(testsupport::ReadFile(far + "/Jobs/a.pdf"), "a");
    EXPECT_EQ(testsupport::ReadFile(far + "/Jobs/inner/b.pcl"), "b");
    EXPECT_EQ(testsupport::ReadFile(far + "/Jobs/inner/deep/c.ps"), QByteArray(200000, 'c'));
    EXPECT_EQ(testsupport::ReadFile(far + "/single.pdf"), "single");
    EXPECT_TRUE(leftovers(src).isEmpty());
    EXPECT_TRUE(leftovers(tree).isEmpty());
}

namespace {

// Folder From seen again at To (a bind mount) for the object's life.
class TBindMount {
public:
    TBindMount(const QString &from, const QString &to) : FTo(to)
    {
        QDir().mkpath(to);
        // Mounting needs rights that a test run may lack. A failure is kept as a reason, and the
        // test can then skip itself.
        if (::mount(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr, MS_BIND,
                    nullptr) == 0)
            FMounted = true;
        else
            FReason = QStringLiteral("no bind mount for this test: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~TBindMount()
    {
        // Detached even while something still uses it. It has to be gone before the fixture's
        // cleanup, which would otherwise walk through the mount into the folder behind it.
        if (FMounted)
            ::umount2(QFile::encodeName(FTo).constData(), MNT_DETACH);
    }
    // A copy would unmount the same place a second time.
    TBindMount(const TBindMount &) = delete;
    TBindMount &operator=(const TBindMount &) = delete;
    bool IsMounted() const { return FMounted; }
    const QString &Reason() const { return FReason; }

private:
    QString FTo;
    QString FReason;
    bool FMounted = false;
};

} // namespace

TEST_F(FileOperationTest, AFolderIsNeverPutIntoItselfUnderAnotherName)
{
    const QString tree = src + "/Jobs";
    makeTree(tree);
    const QStringList shape = treeOf(tree);
    const QString alias = dir.path() + "/alias";
    TBindMount bound(tree, alias);
    if (!bound.IsMounted())
        GTEST_SKIP() << bound.Reason().toStdString();
    // A link to inner, so "link/deep" names a folder inside the tree although its text does not
    // begin with the tree's path.
    ASSERT_TRUE(QFile::link(tree + "/inner", dir.path() + "/link"));
    for (const auto kind : {TFileOperationKind::Copy, TFileOperationKind::Move})
        for (const QString &into : {alias, alias + "/inner", alias + "/inner/deep", dir.path() + "/link/deep"}) {
            TFileOperation op(kind, {tree}, into);
            run(op);
            EXPECT_EQ(op.Errors().size(), 1) << into.toStdString();
            EXPECT_TRUE(op.Errors().value(0).contains("cannot be put into itself")) << op.Errors().value(0).toStdString();
            EXPECT_EQ(treeOf(tree), shape) << into.toStdString();
        }

    // The target seen inside the source: what the copy makes there is not
    // copied again.
    TBindMount view(dst, tree + "/view");
    // The first mount worked, so a failure here is an error and no reason to skip.
    ASSERT_TRUE(view.IsMounted()) << view.Reason().toStdString();
    TFileOperation copy(TFileOperationKind::Copy, {tree}, dst);
    run(copy);
    EXPECT_EQ(copy.Errors().size(), 1) << copy.Errors().join('\n').toStdString();
    EXPECT_TRUE(copy.Errors().value(0).contains("cannot be put into itself")) << copy.Errors().value(0).toStdString();
    // Only the part below view is refused: the folder itself arrives empty and the rest of the
    // tree is complete.
    EXPECT_EQ(treeOf(dst + "/Jobs"), shape + QStringList({"view/"}));
}

// Two copies of one item into its own folder at once each take a name of
// their own.
TEST_F(FileOperationTest, TwoCopiesIntoTheirOwnFolderAtOnceBothArrive)
{
    // Large enough that both copies are on their way at the same time.
    const QString file = write(src + "/a.pdf", QByteArray(2 << 20, 'a'));
    const QString folder = src + "/Jobs";
    makeTree(folder);
    constexpr int kRounds = 20;
    for (const QString &item : {file, folder}) {
        for (int round = 0; round < kRounds; ++round) {
            TFileOperation one(TFileOperationKind::Copy, {item}, src);
            TFileOperation two(TFileOperationKind::Copy, {item}, src);
            // Both are started before either is waited for, so they look for a free name at the
            // same time.
            one.Start();
            two.Start();
            ASSERT_TRUE(WaitUntil([&] { return one.IsFinished() && two.IsFinished(); }));
            EXPECT_TRUE(one.Errors().isEmpty() && two.Errors().isEmpty())
                << item.toStdString() << " round " << round << ": "
                << (one.Errors() + two.Errors()).join('\n').toStdString();
            ASSERT_EQ(one.Written().size(), 1);
            ASSERT_EQ(two.Written().size(), 1);
            // Looking for a free name and taking it have to be one step. Otherwise both could pick
            // the same name and one copy would be lost.
            EXPECT_NE(one.Written(), two.Written());
        }
    }
    const QStringList copies = QDir(src).entryList({"a - Copy*.pdf"}, QDir::Files);
    // Twenty rounds of two copies leave 40 files, each of full size, so none was written over or
    // cut short.
    EXPECT_EQ(copies.size(), 2 * kRounds) << copies.join(' ').toStdString();
    for (const QString &c : copies)
        EXPECT_EQ(QFileInfo(src + "/" + c).size(), 2 << 20) << c.toStdString();
    EXPECT_EQ(QDir(src).entryList({"Jobs - Copy*"}, QDir::Dirs).size(), 2 * kRounds);
    EXPECT_TRUE(leftovers(src).isEmpty());
}

// A FIFO put in place of a file after the operation looked at it and before
// it opened it: the copy neither waits for a writer nor copies it.
TEST_F(FileOperationTest, AFifoPutInPlaceOfASourceIsRefusedAtOnce)
{
    const QString tree = src + "/Jobs";
    makeTree(tree);
    const QString alone = write(src + "/alone.pdf", "alone");
    const QString inside = write(tree + "/inner/swap.pdf", "swap");
    for (const QString &swapped : {alone, inside}) {
        // The second case copies the whole tree, so the swapped file is met deep inside a folder
        // and not as an item of its own.
        const QString item = swapped == alone ? alone : tree;
        {
            std::lock_guard g(gSwapLock);
            gSwapToFifo = QFile::encodeName(swapped);
        }
        TFileOperation op(TFileOperationKind::Copy, {item}, dst);
        op.Start();
        // Limited to five seconds, because a copy that waits on the FIFO would never end by
        // itself.
        const bool ended = WaitUntil([&] { return op.IsFinished(); }, 5000);
        if (!ended) {
            // Stuck in the open: a writer lets it go on.
            const int fd = ::open(QFile::encodeName(swapped).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Opening for writing without waiting works only while a reader is there, so a failure
            // here means that nobody was stuck on it.
            if (fd >= 0)
                ::close(fd);
            WaitUntil([&] { return op.IsFinished(); });
        }
        EXPECT_TRUE(ended) << "the copy waited on a FIFO";
        {
            std::lock_guard g(gSwapLock);
            // Still set would mean that the operation never opened this path and the case tested
            // nothing.
            EXPECT_TRUE(gSwapToFifo.isEmpty()) << "never swapped";
        }
        EXPECT_EQ(op.Errors().size(), 1) << op.Errors().join('\n').toStdString();
        EXPECT_TRUE(op.Errors().value(0).contains(swapped + ": not a file")) << op.Errors().join('\n').toStdString();
        // The part after src names the file below dst, such as "/alone.pdf" or
        // "/Jobs/inner/swap.pdf".
        EXPECT_FALSE(QFileInfo::exists(dst + swapped.mid(src.size())));
        // The FIFO now stands where the file was, and it is removed before the next round.
        QFile::remove(swapped);
    }
    // One refused file does not stop the folder: everything else in the tree was copied.
    EXPECT_EQ(testsupport::ReadFile(dst + "/Jobs/a.pdf"), "a");
    EXPECT_EQ(QFileInfo(dst + "/Jobs/inner/deep/c.ps").size(), 200000);
    EXPECT_TRUE(leftovers(dst).isEmpty());
}
