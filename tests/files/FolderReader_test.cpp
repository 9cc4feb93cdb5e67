/*
 * Checks an asynchronous folder reader against a real temporary directory tree, and its static
 * path and mount-table helpers against fixed strings. Requests go out with a receiver object and a
 * callback, and the fixture's helpers wait for the answer so that a test can treat it as a return
 * value. A gate object makes chosen folders refuse or stall, which lets the tests control when an
 * answer may arrive. Tests that stall a folder first wait for the request to reach the gate or for
 * a first answer, then check what still works, and only then release it.
 */
#include "files/FolderReader.h"
#include "support/TestSupport.h"

#include "support/FolderGate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

using namespace files;

using testsupport::WaitUntil;

namespace {

// googletest builds a new fixture for each test, so folders, links and files made by one test are
// never seen by another.
class FolderReaderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no path is ever built on an empty
    // directory name.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString mk(const QString &rel)
    {
        const QString p = dir.path() + QLatin1Char('/') + rel;
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // Leaves an empty file; the parent folder must already exist, since opening a file does not
    // create it.
    void touch(const QString &rel)
    {
        QFile f(dir.path() + QLatin1Char('/') + rel);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A listing may be answered more than once. Partial answers are skipped, and the wait ends at
    // the first one that is complete or carries an error. After a timeout the caller gets a
    // default listing, so the test goes on to its own checks.
    TFolderListing list(TFolderReader &reader, const QString &path)
    {
        std::optional<TFolderListing> got;
        reader.List(path, &reader, [&](const TFolderListing &l) {
            if (l.Complete || l.Error)
                got = l;
        });
        EXPECT_TRUE(WaitUntil([&] { return got.has_value(); }));
        return got.value_or(TFolderListing{});
    }
    TPathProbe probe(TFolderReader &reader, const QString &path)
    {
        std::optional<TPathProbe> got;
        reader.Probe(path, &reader, [&](const TPathProbe &p) { got = p; });
        EXPECT_TRUE(WaitUntil([&] { return got.has_value(); }));
        return got.value_or(TPathProbe{});
    }
    QTemporaryDir dir;
};

// The pointer leads into the listing's own entries, so it is valid only while that listing lives
// unchanged. A missing name gives null.
const TFolderEntry *find(const TFolderListing &l, const QString &name)
{
    for (const TFolderEntry &e : l.Entries)
        if (e.Name == name)
            return &e;
    return nullptr;
}

} // namespace

TEST_F(FolderReaderTest, ListsSubfoldersWithDetailsAndLeavesOutFilesAndBrokenLinks)
{
    mk("a/inner");
    mk("b");
    // The only child of "c" is hidden, which separates "has no subfolder" from "has none that is
    // shown".
    mk("c/.only-hidden");
    mk(".hidden");
    touch("file.pdf");
    // Three kinds of link: one to a folder is listed like a folder, while one to a file and one to
    // nothing are left out.
    ASSERT_EQ(::symlink((dir.path() + "/a").toUtf8().constData(), (dir.path() + "/link-to-a").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/file.pdf").toUtf8().constData(), (dir.path() + "/link-to-file").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", (dir.path() + "/dangling").toUtf8().constData()), 0);

    TFolderReader reader;
    const TFolderListing l = list(reader, dir.path());
    EXPECT_EQ(l.Error, 0);
    EXPECT_TRUE(l.Complete);
    QStringList names;
    for (const TFolderEntry &e : l.Entries)
        names << e.Name;
    // Sorted so that the check does not depend on the order in which entries arrive.
    names.sort();
    EXPECT_EQ(names, QStringList({".hidden", "a", "b", "c", "link-to-a"}));

    const TFolderEntry *a = find(l, "a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Details);
    EXPECT_TRUE(a->HasSubfolders);
    EXPECT_FALSE(a->Hidden);
    EXPECT_GT(a->LastWrite, 0);
    EXPECT_FALSE(find(l, "b")->HasSubfolders);
    EXPECT_FALSE(find(l, "c")->HasSubfolders) << "a hidden subfolder is not shown, so it opens nothing";
    EXPECT_TRUE(find(l, ".hidden")->Hidden);
    // The link is followed for its details: "a" holds "inner", so the link counts as having
    // subfolders too.
    EXPECT_TRUE(find(l, "link-to-a")->HasSubfolders);
}

TEST_F(FolderReaderTest, AFolderThatCannotBeListedAnswersItsError)
{
    mk("locked");
    testsupport::TFolderGate gate;
    gate.Deny(dir.path() + "/locked");
    TFolderReader reader;
    // "gone" was never created, so this is the plain missing-path error, as opposed to the refusal
    // the gate gives for "locked".
    EXPECT_EQ(list(reader, dir.path() + "/gone").Error, ENOENT);
    EXPECT_EQ(list(reader, dir.path() + "/locked").Error, EACCES);
    touch("plain.pdf");
    EXPECT_EQ(list(reader, dir.path() + "/plain.pdf").Error, ENOTDIR);
}

TEST_F(FolderReaderTest, ProbeFindsTheNearestFolderThatCanBeShown)
{
    mk("x/y");
    mk("locked/inside");
    touch("x/y/file.pdf");
    testsupport::TFolderGate gate;
    gate.Deny(dir.path() + "/locked");
    TFolderReader reader;
    const QString root = dir.path();
    struct Case {
        QString asked;
        QString nearest;
    };
    // The answer climbs from the asked path until a folder can be listed. For x/y/deleted/deeper
    // both last parts are missing, giving x/y; a file gives its parent. locked/inside exists, but
    // the refused parent rules it out and the answer is the root. Text that is no file path, or is
    // empty, gives an empty result.
    const Case cases[] = {
        {root + "/x/y", root + "/x/y"},
        {root + "/x/y/", root + "/x/y"},
        {root + "/x/./y/../y", root + "/x/y"},
        {root + "/x/y/deleted/deeper", root + "/x/y"},
        {root + "/x/y/file.pdf", root + "/x/y"},
        {root + "/locked/inside", root},
        {QStringLiteral("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        const TPathProbe p = probe(reader, c.asked);
        EXPECT_EQ(p.Nearest, c.nearest) << c.asked.toStdString();
    }
    // Exact separates a path that was itself found from one replaced by an ancestor, which Nearest
    // alone would not show.
    EXPECT_TRUE(probe(reader, root + "/x/y").Exact());
    EXPECT_FALSE(probe(reader, root + "/x/y/deleted").Exact());

    // A relative path is taken from the working folder.
    const QString saved = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back below; otherwise later
    // tests would start in a directory that is deleted with this fixture.
    QDir::setCurrent(root + "/x");
    EXPECT_EQ(probe(reader, "y").Nearest, root + "/x/y");
    QDir::setCurrent(saved);
}

TEST_F(FolderReaderTest, AHungMountKeepsOnlyItsOwnRequestsWaiting)
{
    const QString hung = mk("hung");
    mk("fine/sub");
    testsupport::TFolderGate gate;
    gate.Block(hung);
    TFolderReader reader;

    int hungAnswers = 0;
    reader.List(hung, &reader, [&](const TFolderListing &) { ++hungAnswers; });
    reader.List(hung, &reader, [&](const TFolderListing &) { ++hungAnswers; });
    // Waiting for the gate proves that the request is really stuck before the other folders are
    // tried. Two calls were made, yet one request waits.
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    EXPECT_EQ(reader.Pending(), 1) << "asking again joins the request that waits";

    // Everything else still answers, and the main thread never waited.
    EXPECT_EQ(list(reader, dir.path() + "/fine").Entries.size(), 1u);
    EXPECT_EQ(probe(reader, dir.path() + "/fine/sub").Nearest, dir.path() + "/fine/sub");
    EXPECT_EQ(hungAnswers, 0);

    gate.Release();
    // The joined request still answers both callers, one call each, so the count goes from 0 to 2.
    ASSERT_TRUE(WaitUntil([&] { return hungAnswers == 2; }));
    EXPECT_EQ(reader.Pending(), 0);
}

TEST_F(FolderReaderTest, AnAnswerForAReaderOrReceiverThatIsGoneIsDropped)
{
    const QString hung = mk("hung");
    testsupport::TFolderGate gate;
    gate.Block(hung);
    bool called = false;
    {
        // The inner scope destroys the reader while its request is still held at the gate.
        TFolderReader reader;
        reader.List(hung, &reader, [&](const TFolderListing &) { called = true; });
        ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 1; }));
    }
    gate.Release();
    ASSERT_TRUE(WaitUntil([&] { return gate.Waiting() == 0; }));
    // Runs whatever may have been queued for this thread, so that a late answer would show up
    // before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);

    TFolderReader reader;
    auto *receiver = new QObject;
    reader.List(dir.path(), receiver, [&](const TFolderListing &) { called = true; });
    // The receiver goes before its answer is awaited. Pending must still fall to 0: a dropped
    // answer also ends its request.
    delete receiver;
    ASSERT_TRUE(WaitUntil([&] { return reader.Pending() == 0; }));
    EXPECT_FALSE(called);
}

TEST_F(FolderReaderTest, NamesComeFirstSoThatAHungSubfolderHoldsUpOnlyItsDetails)
{
    mk("parent/fine");
    const QString hung = mk("parent/hung");
    testsupport::TFolderGate gate;
    gate.Block(hung);
    TFolderReader reader;
    std::vector<TFolderListing> answers;
    reader.List(dir.path() + "/parent", &reader, [&](const TFolderListing &l) { answers.push_back(l); });
    // The gate is still closed, so this first answer can hold names only; details for "hung"
    // cannot be known yet.
    ASSERT_TRUE(WaitUntil([&] { return !answers.empty(); }));
    EXPECT_FALSE(answers[0].Complete);
    QStringList names;
    for (const TFolderEntry &e : answers[0].Entries)
        names << e.Name;
    names.sort();
    EXPECT_EQ(names, QStringList({"fine", "hung"}));

    gate.Release();
    ASSERT_TRUE(WaitUntil([&] { return answers.back().Complete; }));
    // Exactly two answers: the names, then the same folders with details. A separate answer per
    // subfolder would fail here.
    ASSERT_EQ(answers.size(), 2u);
    for (const TFolderEntry &e : answers[1].Entries)
        EXPECT_TRUE(e.Details) << e.Name.toStdString();
}

TEST(FolderReaderPaths, CleanPathAndIsInside)
{
    EXPECT_EQ(TFolderReader::CleanPath("/a/b/"), "/a/b");
    EXPECT_EQ(TFolderReader::CleanPath("/a//b/./c/.."), "/a/b");
    EXPECT_EQ(TFolderReader::CleanPath("/"), "/");
    EXPECT_EQ(TFolderReader::CleanPath("::{645FF040-5081-101B-9F08-00AA002F954E}"), "");
    EXPECT_EQ(TFolderReader::CleanPath(""), "");
    // Inside includes the folder itself and goes by whole path parts: "/ab" shares its first
    // letters with "/a" but is not in it. The root already ends in a slash, so it needs its own
    // case.
    EXPECT_TRUE(TFolderReader::IsInside("/a/b", "/a"));
    EXPECT_TRUE(TFolderReader::IsInside("/a", "/a"));
    EXPECT_TRUE(TFolderReader::IsInside("/a", "/"));
    EXPECT_FALSE(TFolderReader::IsInside("/ab", "/a"));
    EXPECT_FALSE(TFolderReader::IsInside("/a", "/a/b"));
    EXPECT_FALSE(TFolderReader::IsInside("a", "/"));
}

TEST(FolderReaderVolumes, MountedDrivesAndSharesOnlyWithTheirLastPartAsLabel)
{
    // Rows follow the Linux mountinfo layout. Optional fields such as "shared:1" may stand before
    // the lone "-", so the file system type has no fixed column. The kernel writes a space as
    // octal \040, which must be decoded in both label and path.
    const QByteArray table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "28 27 0:25 / /mnt/tools ro,relatime - tmpfs tools ro\n"
        "40 27 8:17 / /media/ann/USB\\040STICK rw,nosuid shared:1 - vfat /dev/sdb1 rw\n"
        "41 27 8:33 / /run/media/ann/backup rw - ext4 /dev/sdc1 rw\n"
        "42 27 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "43 27 0:51 / /home/ann/remote rw - fuse.sshfs ann@host: rw\n"
        "44 27 0:52 / /home/ann/.cache/doc rw - fuse.sshfs x rw\n"
        "45 27 8:2 / /home/ann rw - ext4 /dev/sda2 rw\n"
        "46 27 8:3 / /srv/data rw - ext4 /dev/sda3 rw\n"
        "47 27 0:53 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "garbage line\n";
    const std::vector<TVolume> v = TFolderReader::VolumesOf(table, "/home/ann");
    QStringList got;
    for (const TVolume &x : v)
        got << x.Label + "=" + x.Path;
    // Of the two ext4 data mounts, the one under /run/media stays and /srv/data goes. The tmpfs
    // under /mnt, the home folder itself and the mount below the hidden .cache are dropped, and
    // /mnt/nas appears once despite two rows. Labels sort without regard to case, or "USB STICK"
    // would come first.
    EXPECT_EQ(got, QStringList({"backup=/run/media/ann/backup", "nas=/mnt/nas", "remote=/home/ann/remote",
                                "USB STICK=/media/ann/USB STICK"}));
}

TEST(FolderReaderVolumes, ThisMachineAnswersWithoutRootOrHome)
{
    TFolderReader reader;
    // The optional tells an empty answer from none at all: a machine with no extra volumes passes,
    // since only root and home are ruled out.
    std::optional<std::vector<TVolume>> got;
    reader.Volumes(&reader, [&](const std::vector<TVolume> &v) { got = v; });
    ASSERT_TRUE(WaitUntil([&] { return got.has_value(); }));
    for (const TVolume &v : *got) {
        EXPECT_NE(v.Path, "/");
        EXPECT_NE(v.Path, TFolderReader::CleanPath(QDir::homePath()));
    }
}
