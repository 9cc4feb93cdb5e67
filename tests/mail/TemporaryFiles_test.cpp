/*
 * Checks the handling of temporary archives: a TTemporaryFiles list creates numbered files, holds
 * them locked and deletes them when it is destroyed, while RemoveStale deletes those that a killed
 * program left behind. The lock is what tells the two apart, because the system drops it when its
 * process ends, however it ends. THolder plays the other program by locking a file from a separate
 * process.
 */
#include "mail/TemporaryFiles.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

using namespace mail;
using testsupport::FilesIn;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const QString kPattern = QStringLiteral("Files???.zip");

// Another program that holds a file locked as a sending copy does, until
// it is killed.
class THolder
{
public:
    explicit THolder(const QString &file)
    {
        // One process that holds the lock until it ends.
        FProcess.start(QStringLiteral("python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import fcntl, sys, time\n"
                                       "f = open(sys.argv[1])\n"
                                       "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                       "time.sleep(60)\n"),
                        file});
        EXPECT_TRUE(FProcess.waitForStarted());
        // A started process does not hold the lock yet, so this waits until a lock attempt of our
        // own fails. If the attempt succeeds, closing the file on return gives the lock back, and
        // the other process can still take it.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            return ::flock(f.handle(), LOCK_EX | LOCK_NB) != 0;
        }));
    }
    ~THolder() { Kill(); }
    void Kill()
    {
        // Kill may run twice, once from the test and once from the destructor.
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            // The lock is gone only when the process has ended, so a check right after Kill
            // depends on this wait.
            FProcess.waitForFinished();
        }
    }

private:
    QProcess FProcess;
};

TEST(TemporaryFiles, ListedFilesGoWithTheList)
{
    QTemporaryDir dir;
    QString locked;
    {
        TTemporaryFiles files;
        files.Add(dir.filePath(QStringLiteral("plain.txt")));
        // Add only lists the path; the file itself is created here.
        WriteFile(files.Files().first());
        locked = files.AddLocked(dir.filePath(kPattern));
        EXPECT_EQ(locked, dir.filePath(QStringLiteral("Files000.zip")));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(locked).constData(), &st), 0);
        // Only the owner may read or write the archive, since it holds what is being mailed.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Files000.zip exists by now, so the next number is taken.
        EXPECT_EQ(files.AddLocked(dir.filePath(kPattern)), dir.filePath(QStringLiteral("Files001.zip")));
    }
    EXPECT_EQ(FilesIn(dir.path()), QStringList());
}

TEST(TemporaryFiles, OnlyArchivesThatNobodyHoldsAreStale)
{
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // What a send killed on the way left, what a running copy sends now
    // (this process and another), and what is not ours to delete.
    WriteFile(path("Files000.zip"), "PK killed");
    // Lives to the end of the test, so Files001.zip stays locked through both clean-ups.
    TTemporaryFiles sending;
    ASSERT_EQ(sending.AddLocked(dir.filePath(kPattern)), path("Files001.zip"));
    WriteFile(path("Files002.zip"), "PK other copy");
    THolder other(path("Files002.zip"));
    WriteFile(path("Files1000.zip"), "PK killed late");
    WriteFile(path("elsewhere/keep.pdf"), "%PDF-1.4");
    ASSERT_TRUE(QFile::link(path("elsewhere/keep.pdf"), path("Files003.zip")));
    // Opening a FIFO for reading can wait for a writer without end, so the clean-up must pass over
    // it and not hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("Files004.zip")).constData(), 0600), 0);
    for (const char *name : {"Files.zip", "Files01.zip", "Files005.zip.part", "Other000.zip"})
        WriteFile(path(name));

    // The two are Files000.zip and Files1000.zip: three question marks also cover a number that
    // has grown to four digits, but not the two of Files01.zip. 001 and 002 are locked, 003 is a
    // link and 004 is a FIFO.
    EXPECT_EQ(TTemporaryFiles::RemoveStale(dir.path(), kPattern), 2);
    // Without QDir::System the FIFO would be missing from the list.
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("Files.zip"), QStringLiteral("Files001.zip"),
                                 QStringLiteral("Files002.zip"), QStringLiteral("Files003.zip"),
                                 QStringLiteral("Files004.zip"), QStringLiteral("Files005.zip.part"),
                                 QStringLiteral("Files01.zip"), QStringLiteral("Other000.zip"),
                                 QStringLiteral("elsewhere")}));
    // The link's target is untouched as well.
    EXPECT_EQ(ReadFile(path("elsewhere/keep.pdf")), "%PDF-1.4");

    // Once the other copy is killed mid-way, its archive is stale too.
    other.Kill();
    EXPECT_EQ(TTemporaryFiles::RemoveStale(dir.path(), kPattern), 1);
    EXPECT_FALSE(QFileInfo::exists(path("Files002.zip")));
    EXPECT_TRUE(QFileInfo::exists(path("Files001.zip")));
}

} // namespace
