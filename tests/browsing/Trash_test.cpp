/*
 * Moves files, folders and links to the trash, or deletes them for good, and checks both what
 * arrives and what must stay behind. The fixture empties the home trash before each test, so the
 * expected names do not depend on earlier runs. Most checks look straight at the trash folder on
 * disk, where files/ holds the items and info/ holds one .trashinfo for each.
 */
#include "browsing/Trash.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace browsing;

namespace {

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The test's private data folder is on the same file system as its
        // temporary folder, so the home trash takes these files.
        trash = TTrash::HomeTrash();
        // The numbered names expected below hold only in an empty trash: a leftover "a file.pdf"
        // would push the first file to another name.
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
    // The path is percent-encoded with the slashes kept, so "a file.pdf" is stored as
    // "a%20file.pdf". The comparison stops at the date, which differs with each run.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(a, "/") + "\nDeletionDate="));
    // Neither the group nor others may read the trash folder, as it can hold private files.
    EXPECT_EQ(QFileInfo(trash).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // The same name again, and a leftover file without its info.
    testsupport::WriteFile(a, "second");
    // The second file takes number 2. Number 3 is held by this stray, so the third file has to
    // move on to 4 instead of overwriting it.
    testsupport::WriteFile(trash + "/files/a file.3.pdf", "stray");
    ASSERT_TRUE(TTrash::MoveToTrash(a));
    testsupport::WriteFile(a, "third");
    ASSERT_TRUE(TTrash::MoveToTrash(a));
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.2.pdf"), "second");
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.3.pdf"), "stray");
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a file.4.pdf"), "third");
    // The stray never went through the trash, so trying its number must leave no info file behind
    // that would describe it.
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
    // isSymLink looks at the link itself, so this fails if the target's content was copied or
    // moved in its place.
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
    // Cleared by hand, since removeRecursively in SetUp works on folders and would leave this file
    // in the way of the next test.
    QFile::remove(trash);
}

TEST_F(TrashTest, DeletingForGoodRemovesLinksNotWhatTheyPointTo)
{
    const QString keep = path("keep/important.pdf");
    testsupport::WriteFile(keep, "keep");
    const QString folder = path("gone");
    testsupport::WriteFile(folder + "/a.pdf");
    // The link points to a folder, the risky case: a recursive delete that followed it would take
    // important.pdf along.
    ASSERT_TRUE(QFile::link(path("keep"), folder + "/link"));
    ASSERT_TRUE(TTrash::DeletePermanently(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(testsupport::ReadFile(keep), "keep");
    // The folder is already gone, and deleting what does not exist counts as a failure.
    EXPECT_FALSE(TTrash::DeletePermanently(folder));
}
