/*
 * Moves real files, folders and links with TTrash and then reads the disk back: the content under
 * "files", the record under "info", and what is left at the old place. The fixture gives each test
 * a temporary folder below the home folder and an emptied home trash, so tests can expect exact
 * names and counts. Failures are checked through the returned bool, the error text and the noTrash
 * flag, which tells "no trash can take this" from other refusals. The tests that need a second
 * file system skip themselves where none can be mounted.
 */
#include "files/Trash.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace files;

namespace {

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // invalid folder.
        ASSERT_TRUE(dir.isValid());
        // The test's private data folder is on the same file system as its
        // temporary folder, so the home trash takes these files.
        trash = TTrash::HomeTrash();
        // Numbered names such as "a file.2.pdf" and the count of six below hold only if nothing is
        // left from an earlier test.
        QDir(trash).removeRecursively();
    }
    QString path(const QString &rel) const { return dir.filePath(rel); }

    QTemporaryDir dir{QDir::homePath() + "/trash-XXXXXX"};
    QString trash;
};

} // namespace

TEST_F(TrashTest, AFileGoesToTheHomeTrashWithItsInfoAndNamesNeverCollide)
{
    const QString a = path("a file.pdf");
    testsupport::WriteFile(a, "first");
    QString error;
    ASSERT_TRUE(TTrash::MoveToTrash(a, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.pdf"), "first");
    const QByteArray info = testsupport::ReadFile(trash + "/info/a file.pdf.trashinfo");
    // The slash is exempt from encoding, so the path keeps its separators while the space in "a
    // file.pdf" becomes %20.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(a, "/") + "\nDeletionDate="));
    EXPECT_EQ(QFileInfo(trash).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // The same name again, and a leftover file without its info.
    testsupport::WriteFile(a, "second");
    // This takes number 3 without an info file. The second "a file.pdf" becomes "a file.2.pdf",
    // and the third has to pass over 3 and become "a file.4.pdf".
    testsupport::WriteFile(trash + "/files/a file.3.pdf", "stray");
    ASSERT_TRUE(TTrash::MoveToTrash(a));
    testsupport::WriteFile(a, "third");
    ASSERT_TRUE(TTrash::MoveToTrash(a));
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.2.pdf"), "second");
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.3.pdf"), "stray");
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.4.pdf"), "third");
    // A number that was tried and found taken must leave no info file behind.
    EXPECT_FALSE(QFileInfo::exists(trash + "/info/a file.3.pdf.trashinfo"));
}

TEST_F(TrashTest, FoldersAndLinksGoWholeAndTargetsStay)
{
    const QString folder = path("sub");
    testsupport::WriteFile(folder + "/inner.pdf", "in");
    const QString target = path("target.pdf");
    testsupport::WriteFile(target, "kept");
    const QString link = path("link.pdf");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(TTrash::MoveToTrash(folder));
    ASSERT_TRUE(TTrash::MoveToTrash(link));
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/sub/inner.pdf"), "in");
    // ReadFile would follow the link and could not tell a moved link from a copy of its target, so
    // the link itself is examined.
    EXPECT_TRUE(QFileInfo(trash + "/files/link.pdf").isSymLink());
    EXPECT_EQ(testsupport::ReadFile(target), "kept");
}

TEST_F(TrashTest, WhatCannotBeTrashedStaysAndIsReported)
{
    QString error;
    EXPECT_FALSE(TTrash::MoveToTrash(path("missing.pdf"), &error));
    EXPECT_TRUE(error.contains("missing.pdf"));

    // A trash folder that is not ours (here: a file in its place) takes
    // nothing, and the file stays.
    testsupport::WriteFile(trash, "not a folder");
    const QString a = path("a.pdf");
    testsupport::WriteFile(a, "stays");
    EXPECT_TRUE(TTrash::TrashFolderFor(a).isEmpty());
    EXPECT_FALSE(TTrash::MoveToTrash(a, &error));
    EXPECT_EQ(testsupport::ReadFile(a), "stays");
    // SetUp removes a folder only, so this plain file has to go here or it would block the trash
    // for the next test.
    QFile::remove(trash);
}

TEST_F(TrashTest, DeletingForGoodRemovesLinksNotWhatTheyPointTo)
{
    const QString keep = path("keep/important.pdf");
    testsupport::WriteFile(keep, "keep");
    const QString folder = path("gone");
    testsupport::WriteFile(folder + "/a.pdf");
    // The link leads to a folder, so a recursive delete that followed it would take important.pdf
    // along.
    ASSERT_TRUE(QFile::link(path("keep"), folder + "/link"));
    ASSERT_TRUE(TTrash::DeletePermanently(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(testsupport::ReadFile(keep), "keep");
    // Deleting something that no longer exists counts as a failure.
    EXPECT_FALSE(TTrash::DeletePermanently(folder));
}

namespace {

// Moves a file of Name into the trash from Folder and checks that it is
// there under a name that fits beside its info file, which names the file.
void trashLongName(const QString &folder, const QString &name, const QString &trash)
{
    const QString file = folder + "/" + name;
    testsupport::WriteFile(file, name.toUtf8());
    QString error;
    // Starts as true, so the check below passes only if MoveToTrash itself writes false.
    bool noTrash = true;
    ASSERT_TRUE(TTrash::MoveToTrash(file, &error, &noTrash)) << error.toStdString();
    EXPECT_FALSE(noTrash);
    EXPECT_FALSE(QFileInfo::exists(file));
    bool found = false;
    for (const QString &info : QDir(trash + "/info").entryList(QDir::Files)) {
        // The limit counts encoded bytes, not characters. ".trashinfo" takes 10 of the 255, which
        // leaves 245 for the name in the trash.
        EXPECT_LE(QFile::encodeName(info).size(), 255);
        ASSERT_TRUE(info.endsWith(".trashinfo"));
        const QString trashed = info.chopped(10);
        // The content is the original name, which identifies the file even after its name was cut.
        // When a name was trashed twice, both copies match and both are checked.
        if (testsupport::ReadFile(trash + "/files/" + trashed) != name.toUtf8())
            continue;
        found = true;
        // A name cut between the two bytes of a letter would not survive decoding and encoding
        // unchanged.
        EXPECT_EQ(QFile::decodeName(QFile::encodeName(trashed)), trashed) << "cut inside a character";
        const QByteArray text = testsupport::ReadFile(trash + "/info/" + info);
        // The whole name (the home trash records the full path, a drive's
        // trash the path from the drive's top).
        EXPECT_TRUE(text.contains(QUrl::toPercentEncoding(name, "/") + "\n")) << text.toStdString();
    }
    // Without this an empty info folder would pass, as the loop would check nothing.
    EXPECT_TRUE(found) << name.toStdString();
}

} // namespace

TEST_F(TrashTest, ANameTooLongToBeKeptBesideItsInfoIsShortenedInTheTrash)
{
    // Each name has 250 bytes: 246 + 4, 123 * 2 + 4, and 250 without an extension. That is a valid
    // file name, but with the info suffix it would be 260 bytes.
    const QString names[] = {
        QString(246, 'x') + ".pdf",
        QString(123, QChar(0xE4)) + ".pcl", // two bytes a letter
        QString(250, 'y'),
    };
    for (const QString &name : names) {
        ASSERT_EQ(QFile::encodeName(name).size(), 250);
        trashLongName(dir.path(), name, trash);
        trashLongName(dir.path(), name, trash); // the same name again
    }
    // Three names, each trashed twice, give six files, so shortening has made no two of them
    // collide.
    EXPECT_EQ(QDir(trash + "/files").entryList(QDir::Files).size(), 6);
}

TEST_F(TrashTest, ALongNameOnAnotherDriveGoesToThatDrivesTrash)
{
    testsupport::TScratchMount drive(dir.path() + "/drive");
    if (!drive.IsMounted())
        GTEST_SKIP() << drive.Reason().toStdString();
    const QString driveTrash = dir.path() + "/drive/.Trash-" + QString::number(::getuid());
    // 246 + 3 is 249 bytes, or 259 with the info suffix, so this name has to be shortened too.
    trashLongName(dir.path() + "/drive", QString(246, 'z') + ".ps", driveTrash);
}

TEST_F(TrashTest, TheTrashAndWhatHoldsItNeverGoToTheTrash)
{
    const QString a = path("a.pdf");
    testsupport::WriteFile(a, "a");
    // Creates the trash and the "files/a.pdf" that the cases below refer to.
    ASSERT_TRUE(TTrash::MoveToTrash(a));
    const struct {
        QString item;
        const char *says;
    } cases[] = {
        {trash, "holds the trash"},
        {QFileInfo(trash).absolutePath(), "holds the trash"},
        {trash + "/files", "in the trash already"},
        {trash + "/files/a.pdf", "in the trash already"},
    };
    for (const auto &c : cases) {
        QString error;
        bool noTrash = true;
        EXPECT_FALSE(TTrash::MoveToTrash(c.item, &error, &noTrash)) << c.item.toStdString();
        EXPECT_FALSE(noTrash) << "not a case for deleting it for good";
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
    }
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a.pdf"), "a");

    // Only where no trash can take an item is it one for deleting for good.
    QDir(trash).removeRecursively();
    testsupport::WriteFile(trash, "not a folder");
    // Starts as false here, the opposite of the loop above, because this time the flag has to be
    // set.
    bool noTrash = false;
    const QString b = path("b.pdf");
    testsupport::WriteFile(b, "b");
    EXPECT_FALSE(TTrash::MoveToTrash(b, nullptr, &noTrash));
    EXPECT_TRUE(noTrash);
    QFile::remove(trash);
}

TEST_F(TrashTest, DeletingAFolderForGoodLeavesWhatIsMountedBelowIt)
{
    const QString folder = path("gone");
    testsupport::WriteFile(folder + "/a.pdf", "a");
    testsupport::TScratchMount below(folder + "/mounted");
    if (!below.IsMounted())
        GTEST_SKIP() << below.Reason().toStdString();
    testsupport::WriteFile(folder + "/mounted/other-drive.pdf", "keep");
    QString error;
    // The result is false although a.pdf is deleted: what can go goes, and the mount that stays is
    // named in the error.
    EXPECT_FALSE(TTrash::DeletePermanently(folder, &error));
    EXPECT_TRUE(error.contains("mounted")) << error.toStdString();
    EXPECT_EQ(testsupport::ReadFile(folder + "/mounted/other-drive.pdf"), "keep");
    EXPECT_FALSE(QFileInfo::exists(folder + "/a.pdf"));
}
