/*
 * Runs the folder tree model against real folders in a temporary directory. Listings are answered
 * asynchronously, so the tests start one and then wait for a signal or a state before they look at
 * rows. The fixture's helpers make folders, list one completely, or walk from a root down to a
 * path. Some tests put a gate in front of a folder to make its reading fail or hang, and the
 * others change the disk and expect the rows to follow.
 */
#include "support/TestSupport.h"
#include "widgets/FileTreeModel.h"

#include "files/FolderReader.h"
#include "support/FolderGate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace files;
using namespace widgets;

using testsupport::WaitUntil;

namespace {

// Names come in row order, so comparing the list checks the sorting as well as the contents.
QStringList childNames(const TFileTreeModel &m, const QModelIndex &parent)
{
    QStringList names;
    for (int r = 0; r < m.rowCount(parent); ++r)
        names << m.index(r, 0, parent).data().toString();
    return names;
}

void setMTime(const QString &path, qint64 msSinceEpoch)
{
    // The first entry is the access time, the second the modification time. Both are cut to whole
    // seconds.
    const struct timeval t[2] = {{time_t(msSinceEpoch / 1000), 0}, {time_t(msSinceEpoch / 1000), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), t), 0);
}

class FileTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The temporary folder lies in the test's home folder.
        root = TFolderReader::CleanPath(dir.path());
        model.Activate();
    }
    // The hook is set through a static call and not on the model, so it is emptied here to keep it
    // from reaching the next test.
    void TearDown() override { TFolderReader::SetAccessHook({}); }

    // Missing parents are made too: "list/a2/deeper" also creates list and a2. Returns the full
    // path.
    QString mk(const QString &rel)
    {
        const QString p = root + QLatin1Char('/') + rel;
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // Lists the folder and waits for its full answer.
    void listNow(const QModelIndex &index)
    {
        bool done = false;
        // Connected before the listing starts, so that an early answer is not missed. Listed can
        // also arrive while reading still goes on, hence the check that the folder is no longer
        // being listed.
        auto c = QObject::connect(&model, &TFileTreeModel::Listed, [&](const QModelIndex &i) {
            if (i == index && model.IsListed(index) && !model.IsListing(index))
                done = true;
        });
        // Callers also use this on a folder that is already listed, to have it read again.
        model.List(index);
        EXPECT_TRUE(WaitUntil([&] { return done; }));
        // The lambda refers to locals of this function, so it must not stay connected after the
        // return.
        QObject::disconnect(c);
    }
    // The node of a path, listing every folder on the way (a first answer
    // of names will do).
    QModelIndex nodeOf(const QString &path)
    {
        QModelIndex at = model.RootFor(path);
        // Only the part below the root is walked. With a root of "/home/u", the path
        // "/home/u/t/list" gives "t" and "list".
        const QStringList parts = path.mid(model.PathOf(at).size()).split('/', Qt::SkipEmptyParts);
        for (const QString &p : parts) {
            // Starts a listing only if the child is unknown and no answer is there or on its way.
            if (!model.Child(at, p).isValid() && !model.IsListed(at) && !model.IsListing(at))
                model.List(at);
            // Rows may be added or removed during the wait, and a plain index would not follow
            // them.
            const QPersistentModelIndex parent(at);
            // The second condition ends the wait for a name that does not exist; the child is then
            // invalid and so is the result.
            EXPECT_TRUE(WaitUntil([&] { return model.Child(parent, p).isValid() || model.IsListed(parent); }));
            at = model.Child(parent, p);
            if (!at.isValid())
                return {};
        }
        return at;
    }

    // Declared before the model, so the model is destroyed first and the folder is deleted after
    // it.
    QTemporaryDir dir;
    QString root;
    TFileTreeModel model;
};

// Rows, parents and paths agree through the loaded part of a subtree.
void expectConsistent(const TFileTreeModel &m, const QModelIndex &parent)
{
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex c = m.index(r, 0, parent);
        ASSERT_TRUE(c.isValid());
        EXPECT_EQ(c.row(), r);
        EXPECT_EQ(m.parent(c), parent);
        // Holds for parents below a root of "/" but not for "/" itself, where the join would give
        // "//usr".
        EXPECT_EQ(m.PathOf(c), m.PathOf(parent) + '/' + c.data().toString());
        expectConsistent(m, c);
    }
}

} // namespace

TEST_F(FileTreeModelTest, TheRootsAreTheHomeFolderAndTheFileSystem)
{
    // More roots may follow; the checks rely on the first two alone.
    ASSERT_GE(model.rowCount(), 2);
    const QModelIndex home = model.index(0, 0);
    EXPECT_EQ(model.PathOf(home), TFolderReader::CleanPath(QDir::homePath()));
    EXPECT_EQ(home.data().toString(), "Home");
    EXPECT_EQ(model.PathOf(model.index(1, 0)), "/");
    EXPECT_EQ(model.index(1, 0).data().toString(), "File System");
    EXPECT_TRUE(model.IsRoot(home));
    EXPECT_EQ(model.RootFor(root), home) << "the deepest root that holds the path";
    // This path lies outside the home folder, which leaves the file system root.
    EXPECT_EQ(model.RootFor("/usr/share"), model.index(1, 0));
    EXPECT_FALSE(model.RootFor("").isValid());
}

TEST_F(FileTreeModelTest, AFolderListsItsShownSubfoldersInLogicalOrderWhenOpened)
{
    // The names pin down the order: a2 comes before a10 by number, and B comes after both because
    // case is ignored. The hidden folder and the file must not appear.
    mk("list/a10");
    mk("list/a2/deeper");
    mk("list/B");
    mk("list/.hidden");
    QFile(root + "/list/file.pdf").open(QIODevice::WriteOnly);
    const QModelIndex list = nodeOf(root + "/list");
    ASSERT_TRUE(list.isValid());
    // nodeOf lists only the folders above this one, so the answer here comes before its own
    // listing.
    EXPECT_TRUE(model.hasChildren(list));

    listNow(list);
    EXPECT_EQ(childNames(model, list), QStringList({"a2", "a10", "B"}));
    EXPECT_FALSE(model.canFetchMore(list));
    // Neither subfolder has been listed itself, yet a2, which holds "deeper", is already told
    // apart from the empty B.
    EXPECT_TRUE(model.hasChildren(model.Child(list, "a2")));
    EXPECT_FALSE(model.hasChildren(model.Child(list, "B")));
    EXPECT_EQ(model.Child(list, "a10").data(TFileTreeModel::PathRole).toString(), root + "/list/a10");
}

TEST_F(FileTreeModelTest, FoldersWrittenLessThanThreeDaysAgoAreBoldInTheAccentColour)
{
    const qint64 now = QDateTime(QDate(2024, 5, 10), QTime(12, 0)).toMSecsSinceEpoch();
    // A fixed clock makes the ages exact, whatever the time of the run.
    model.SetClock([now] { return now; });
    model.SetColors(Qt::white, QColor("#faba25"));
    const qint64 hour = 3600 * 1000;
    // The ages are 71 hours, 72 hours and 30 days. Only the first is recent, as the limit of 72
    // hours is itself excluded. The folders stay empty because adding an entry would change their
    // modification time.
    setMTime(mk("recent/almost"), now - 72 * hour + hour);
    setMTime(mk("recent/exactly"), now - 72 * hour);
    setMTime(mk("recent/old"), now - 30 * 24 * hour);
    const QModelIndex parent = nodeOf(root + "/recent");
    listNow(parent);

    const QModelIndex almost = model.Child(parent, "almost");
    EXPECT_TRUE(almost.data(TFileTreeModel::RecentRole).toBool());
    EXPECT_TRUE(almost.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(almost.data(Qt::ForegroundRole).value<QColor>(), QColor("#faba25"));
    for (const char *name : {"exactly", "old"}) {
        const QModelIndex i = model.Child(parent, name);
        EXPECT_FALSE(i.data(TFileTreeModel::RecentRole).toBool()) << name;
        // An invalid value leaves the choice of font to the view.
        EXPECT_FALSE(i.data(Qt::FontRole).isValid()) << name;
        EXPECT_EQ(i.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white)) << name;
    }
    // A root is never recent, however new.
    model.SetClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    EXPECT_FALSE(model.index(0, 0).data(TFileTreeModel::RecentRole).toBool());
}

TEST_F(FileTreeModelTest, FoldersMadeRemovedOrRenamedElsewhereShowUp)
{
    mk("live/keep");
    mk("live/goes");
    const QModelIndex live = nodeOf(root + "/live");
    listNow(live);
    ASSERT_EQ(childNames(model, live), QStringList({"goes", "keep"}));
    // A change made before the watch is in place could go unnoticed. From here on the test never
    // calls List, so the rows can change only through watching.
    ASSERT_TRUE(WaitUntil([&] { return model.WatchCount() > 0; }));

    mk("live/new");
    EXPECT_TRUE(WaitUntil([&] { return childNames(model, live) == QStringList({"goes", "keep", "new"}); }))
        << childNames(model, live).join(',').toStdString();
    ASSERT_TRUE(QDir(root + "/live").rmdir("goes"));
    EXPECT_TRUE(WaitUntil([&] { return childNames(model, live) == QStringList({"keep", "new"}); }));
    ASSERT_TRUE(QDir(root + "/live").rename("keep", "kept"));
    // The renamed folder must replace the old row and stand at its sorted place.
    EXPECT_TRUE(WaitUntil([&] { return childNames(model, live) == QStringList({"kept", "new"}); }));
    expectConsistent(model, live);
}

TEST_F(FileTreeModelTest, AFolderThatVanishesOrIsLockedLosesItsRows)
{
    mk("p/child/grand");
    mk("p/locked/inner");
    const QModelIndex child = nodeOf(root + "/p/child");
    listNow(child);
    const QModelIndex locked = nodeOf(root + "/p/locked");
    listNow(locked);
    // Makes sure there is a row to lose, so that the count of 0 below means something.
    ASSERT_EQ(model.rowCount(locked), 1);

    {
        // The gate lives only in this block, so the rest of the test runs without it.
        testsupport::TFolderGate gate;
        gate.Deny(root + "/p/locked");
        listNow(locked);
        EXPECT_EQ(model.rowCount(locked), 0);
        EXPECT_EQ(model.ListError(locked), EACCES);
        EXPECT_FALSE(model.hasChildren(locked));
    }

    // A persistent index becomes invalid when its row is removed, which is what the wait below
    // looks for.
    const QPersistentModelIndex gone(child);
    ASSERT_TRUE(QDir(root + "/p/child").removeRecursively());
    model.List(child);
    EXPECT_TRUE(WaitUntil([&] { return !gone.isValid(); })) << "its parent is read again and drops it";
    EXPECT_EQ(childNames(model, nodeOf(root + "/p")), QStringList({"locked"}));
}

TEST_F(FileTreeModelTest, AHiddenFolderReachedByItsPathIsShownWhileItExists)
{
    mk("h/.secret");
    mk("h/plain");
    const QModelIndex h = nodeOf(root + "/h");
    listNow(h);
    EXPECT_EQ(childNames(model, h), QStringList({"plain"}));
    // Pin adds a row for a name that the listing left out, at its sorted place.
    const QModelIndex secret = model.Pin(h, ".secret");
    ASSERT_TRUE(secret.isValid());
    EXPECT_EQ(childNames(model, h), QStringList({".secret", "plain"}));
    listNow(h);
    EXPECT_EQ(childNames(model, h), QStringList({".secret", "plain"})) << "a new listing keeps it";
    ASSERT_TRUE(QDir(root + "/h").rmdir(".secret"));
    // Reading the folder again finds the pinned name gone from the disk, and its row goes too.
    listNow(h);
    EXPECT_EQ(childNames(model, h), QStringList({"plain"}));
}

TEST_F(FileTreeModelTest, AHungFolderStaysEmptyWhileTheRestOfTheTreeWorks)
{
    mk("hung/inside");
    mk("fine/inside");
    const QString hung = root + "/hung";
    testsupport::TFolderGate gate;
    gate.Block(hung);
    // This needs only the names in the parent folder, so it can return although the folder itself
    // is blocked.
    const QModelIndex hungIndex = nodeOf(hung);
    const QModelIndex fineIndex = nodeOf(root + "/fine");
    // listNow would wait here for an answer that cannot come before the gate is released.
    model.fetchMore(hungIndex);
    // Completes while the other listing is still stuck, which shows that one does not hold up the
    // other.
    listNow(fineIndex);
    EXPECT_EQ(childNames(model, fineIndex), QStringList({"inside"}));
    EXPECT_TRUE(model.IsListing(hungIndex));
    EXPECT_EQ(model.rowCount(hungIndex), 0);

    // The pending listing now finishes by itself; no second request is made.
    gate.Release();
    EXPECT_TRUE(WaitUntil([&] { return model.rowCount(hungIndex) == 1; }));
}
