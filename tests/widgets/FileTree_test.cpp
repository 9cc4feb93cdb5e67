/*
 * Runs a live folder tree widget on a temporary directory and checks where its focus lands after
 * moves, deletions, drops and folders that cannot be read. A move is asynchronous: BrowseTo takes
 * a callback, browse() spins until that callback has answered, and the tests then read
 * SelectedPath(). The fixture shows and activates the tree before a test body runs. The denied and
 * hung folders come from a TFolderGate set up inside the test that needs one.
 */
#include "support/TestSupport.h"
#include "widgets/FileTree.h"

#include "files/FolderReader.h"
#include "support/FolderGate.h"
#include "widgets/FileTreeModel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

using namespace files;
using namespace widgets;

using testsupport::WaitUntil;

namespace {

class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The tests compare paths as plain strings, so the root is put into its cleaned form
        // before anything is appended to it.
        root = TFolderReader::CleanPath(dir.path());
        tree.resize(300, 400);
        tree.show();
        tree.Activate();
    }
    // The hook is set on the class and not on an object, so it would outlive the fixture; an empty
    // one keeps it from reaching the next test.
    void TearDown() override { TFolderReader::SetAccessHook({}); }
    // Makes the folder with its missing parents and returns its full path. A folder that is
    // already there counts as success.
    QString mk(const QString &rel)
    {
        const QString p = root + QLatin1Char('/') + rel;
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // Moves and answers whether a folder was reached.
    std::optional<bool> browse(const QString &path)
    {
        std::optional<bool> reached;
        tree.BrowseTo(path, [&](bool r) { reached = r; });
        // Waits for an answer of either kind. After a time-out the optional is still empty, which
        // equals neither true nor false, so the caller's comparison fails as well.
        EXPECT_TRUE(WaitUntil([&] { return reached.has_value(); })) << path.toStdString();
        return reached;
    }

    // Declared before the tree and therefore destroyed after it: the folders still exist while the
    // tree is torn down.
    QTemporaryDir dir;
    QString root;
    TFileTree tree;
};

} // namespace

TEST_F(FileTreeTest, MovingToAFolderExpandsItsParentsFocusesItAndTellsOnce)
{
    mk("a/b/c");
    QSignalSpy changed(&tree, &TFileTree::FolderChanged);
    EXPECT_EQ(browse(root + "/a/b/c"), true);
    EXPECT_EQ(tree.SelectedPath(), root + "/a/b/c");
    int told = 0;
    // Signals for other folders are tolerated; the target itself must be told exactly once, and
    // last.
    for (const QList<QVariant> &c : changed)
        told += c.at(0).toString() == root + "/a/b/c";
    EXPECT_EQ(told, 1);
    EXPECT_EQ(changed.last().at(0).toString(), root + "/a/b/c");
    for (QModelIndex p = tree.currentIndex().parent(); p.isValid(); p = p.parent())
        EXPECT_TRUE(tree.isExpanded(p)) << tree.Model()->PathOf(p).toStdString();
    // Expansion stops at the parents: the folder reached stays closed.
    EXPECT_FALSE(tree.isExpanded(tree.currentIndex()));
    EXPECT_TRUE(tree.selectionModel()->isSelected(tree.currentIndex()));
}

TEST_F(FileTreeTest, APathThatCannotBeShownLeavesTheTreeOnItsNearestParent)
{
    mk("a/b");
    mk("locked/inside");
    testsupport::TFolderGate gate;
    gate.Deny(root + "/locked");
    struct Case {
        QString asked;
        QString shown;
    };
    // Missing folders, a denied folder and a name that was never created. In the denied case
    // locked is not focused either, so the focus lands on root. The answer is true each time,
    // because a folder was reached even though it is not the one asked for.
    const Case cases[] = {
        {root + "/a/b/deleted/deeper", root + "/a/b"},
        {root + "/locked/inside", root},
        {root + "/a/b/not-a-folder.pdf", root + "/a/b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(browse(c.asked), true) << c.asked.toStdString();
        EXPECT_EQ(tree.SelectedPath(), c.shown) << c.asked.toStdString();
    }
    // A shell-namespace text names no folder: the focus stays.
    EXPECT_EQ(browse("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), false);
    // This is where the last case above left the focus.
    EXPECT_EQ(tree.SelectedPath(), root + "/a/b");
}

TEST_F(FileTreeTest, WithNothingToShowAndNothingFocusedTheFirstFolderIsFocused)
{
    // No move has gone before, so there is no focus to keep. The answer is still false although
    // the first row, the home folder, then gets the focus.
    EXPECT_EQ(browse("::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), false);
    EXPECT_EQ(tree.currentIndex(), tree.Model()->index(0, 0));
    EXPECT_EQ(tree.SelectedPath(), TFolderReader::CleanPath(QDir::homePath()));
}

TEST_F(FileTreeTest, AHiddenFolderOnThePathIsShown)
{
    mk(".config/app/prints");
    EXPECT_EQ(browse(root + "/.config/app/prints"), true);
    EXPECT_EQ(tree.SelectedPath(), root + "/.config/app/prints");
}

TEST_F(FileTreeTest, ANewerMoveEndsAnOlderOne)
{
    mk("first");
    mk("second");
    std::optional<bool> first;
    // Not waited for, because this move must still be under way when the next one starts.
    tree.BrowseTo(root + "/first", [&](bool r) { first = r; });
    EXPECT_EQ(browse(root + "/second"), true);
    // The overtaken move is answered with false and not just dropped: an empty optional would not
    // equal false.
    EXPECT_EQ(first, false);
    EXPECT_EQ(tree.SelectedPath(), root + "/second");
}

TEST_F(FileTreeTest, WhenTheFocusedFolderGoesItsParentIsFocused)
{
    mk("p/gone/deeper");
    ASSERT_EQ(browse(root + "/p/gone/deeper"), true);
    QSignalSpy changed(&tree, &TFileTree::FolderChanged);
    ASSERT_TRUE(QDir(root + "/p/gone").removeRecursively());
    tree.Model()->List(tree.Model()->RootFor(root + "/p/gone")); // nudge, in case no watch fires
    // Two parents up from deeper is p, the folder whose listing has lost gone.
    tree.Model()->List(tree.currentIndex().parent().parent());
    EXPECT_TRUE(WaitUntil([&] { return tree.SelectedPath() == root + "/p"; })) << tree.SelectedPath().toStdString();
    // The spy was made after the first move, so what it counts comes from the removal.
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toString(), root + "/p");
    EXPECT_TRUE(tree.currentIndex().isValid());
}

TEST_F(FileTreeTest, FilesDroppedOnAFolderGoToTheOwnerAndTheSourceIsToldNothingMoved)
{
    mk("target");
    ASSERT_EQ(browse(root + "/target"), true);
    QSignalSpy dropped(&tree, &TFileTree::Dropped);
    QMimeData data;
    // The file is never created; the drop carries nothing but its URL.
    data.setUrls({QUrl::fromLocalFile(root + "/x.pdf")});
    // The centre of the focused row in viewport coordinates, which is why the events below go to
    // the viewport and not to the tree.
    const QPoint at = tree.visualRect(tree.currentIndex()).center();

    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A source that is told its move succeeded would go on to delete its files. The tree must
    // therefore answer with IgnoreAction and leave the work to whoever receives Dropped.
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(tree.viewport(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::IgnoreAction);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toString(), root + "/target");

    // Text without files is not taken.
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent textEnter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &textEnter);
    EXPECT_FALSE(textEnter.isAccepted());
}

TEST_F(FileTreeTest, TheExpandButtonsAreSilverTrianglesOnNothing)
{
    const QImage collapsed = tree.ButtonImage(false).toImage();
    const QImage expanded = tree.ButtonImage(true).toImage();
    // The constant is in logical pixels and the image in device pixels, hence the ratio.
    ASSERT_EQ(collapsed.size(), QSize(TFileTree::kButtonSize, TFileTree::kButtonSize) * tree.devicePixelRatioF());
    EXPECT_EQ(collapsed.pixelColor(3, 4), QColor(0xC0, 0xC0, 0xC0)) << "pointing right";
    EXPECT_EQ(collapsed.pixelColor(7, 1).alpha(), 0);
    // The sample points are those of the collapsed image with x and y swapped: (3, 4) becomes (4,
    // 3) and (7, 1) becomes (1, 7).
    EXPECT_EQ(expanded.pixelColor(4, 3), QColor(0xC0, 0xC0, 0xC0)) << "pointing down";
    EXPECT_EQ(expanded.pixelColor(1, 7).alpha(), 0);
    EXPECT_EQ(expanded.pixelColor(0, 0).alpha(), 0);
}

TEST_F(FileTreeTest, AMoveIntoAHungMountNeverStopsTheWindow)
{
    mk("hung/inside");
    mk("fine");
    const QString hung = root + "/hung";
    testsupport::TFolderGate gate;
    gate.Block(hung);
    std::optional<bool> hungReached;
    tree.BrowseTo(hung + "/inside", [&](bool r) { hungReached = r; });
    // The window keeps working: a later move ends the waiting one.
    EXPECT_EQ(browse(root + "/fine"), true);
    EXPECT_EQ(hungReached, false);
    EXPECT_EQ(tree.SelectedPath(), root + "/fine");
    gate.Release();
    // Once the folder answers again the same path is reached as usual; the abandoned move has left
    // nothing behind that prevents it.
    EXPECT_EQ(browse(hung + "/inside"), true);
}
