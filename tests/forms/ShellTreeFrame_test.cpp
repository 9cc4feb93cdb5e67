/*
 * Drives the folder tree frame as a user and the message bus would, and checks what it loads,
 * announces, stores and copies. Focusing a folder fills the project's file list first and only
 * then sends a notification, so a log on the bus can record the list as each listener would find
 * it. Much of this happens later in the message loop, which is why tests wait for a condition
 * instead of checking straight after an action. The project data must exist before the frame and
 * outlive it. Static settings changed by a test are reset in the fixture's TearDown.
 */
#include "forms/ShellTreeFrame.h"

#include "files/FileList.h"
#include "files/FolderReader.h"
#include "foundation/Geometry.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"
#include "support/FolderGate.h"
#include "support/TestProjectData.h"
#include "support/TestSupport.h"
#include "widgets/FileTree.h"
#include "widgets/FileTreeModel.h"
#include "widgets/ViewColors.h"
#include "widgets/VisualStyle.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>


using namespace files;
using namespace widgets;
using namespace forms;
using foundation::GlobalMessageBus;
using foundation::TMessageBus2;

using testsupport::WaitUntil;

namespace {

// A tree frame whose drop menu answers for the user.
class TTestTreeFrame : public TShellTreeFrame {
public:
    using TShellTreeFrame::TShellTreeFrame;
    // Null stands for a menu closed without a choice. Set it before the drop, because the menu is
    // asked while events are being processed.
    QAction *answer = nullptr;
    int menus = 0;

protected:
    // Returns at once instead of waiting for a click, and counts the call so that tests can also
    // prove no menu was opened.
    QAction *ExecDropMenu(const QPoint &) override
    {
        ++menus;
        return answer;
    }
};

// What the bus heard: each folder announced, with the project file list as
// it was then.
class TNotifyLog {
public:
    // Hears only what is sent after its construction, so a test chooses which announcements count
    // by where it creates the log.
    TNotifyLog() { GlobalMessageBus().AddHandler(this, &TNotifyLog::RequestShellTreeNotify); }
    // The bus holds a handler bound to this object, which must not be called once the log is gone.
    ~TNotifyLog() { GlobalMessageBus().Unsubscribe(this); }
    // Runs parallel to the list of file names below: the same index belongs to the same
    // announcement.
    QStringList paths;
    QList<QStringList> files;

private:
    // Copies the list while the message is being handled, since a later load replaces it.
    // relativeFilePath drops a trailing slash, so one is put back for folders, which are the
    // entries with an empty Name: "<root>/f/sub/" is logged as "sub/".
    void RequestShellTreeNotify(TMessageBus2 *, const forms::TShellTreeNotify &m)
    {
        paths << m.FPath;
        QStringList names;
        const TFileList *list = forms::ProjectData()->Files();
        for (int i = 0; i < list->Count(); ++i)
            names << QDir(m.FPath).relativeFilePath(list->GetPath(i)) + (list->Rec(i).Name.isEmpty() ? "/" : "");
        files << names;
    }
};

class ShellTreeFrameTest : public ::testing::Test {
protected:
    // The data module comes first because a focused folder is loaded into its file list. The root
    // is cleaned the same way as folder paths are, so that paths can be compared as text.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = TFolderReader::CleanPath(dir.path());
        data = forms::TProjectData::Create<testsupport::TTestProjectData>();
        frame = std::make_unique<TTestTreeFrame>();
        frame->resize(260, 420);
        frame->show();
        frame->View()->Activate();
    }
    // The access hook and the argument setting are static and would leak into the next test. The
    // frame goes before the data it works on.
    void TearDown() override
    {
        TFolderReader::SetAccessHook({});
        TShellTreeFrame::SetProgramHasArguments(std::nullopt);
        frame.reset();
        data.reset();
    }
    QString mk(const QString &rel)
    {
        const QString p = root + QLatin1Char('/') + rel;
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // Does not create folders, so call mk for the parent first.
    QString file(const QString &rel, const QByteArray &content = "x")
    {
        const QString p = root + QLatin1Char('/') + rel;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return p;
    }
    // Waits for the end of the browse, not for its success: the callback's result is ignored, so a
    // true return does not prove that the folder was reached.
    bool browse(const QString &path)
    {
        bool done = false;
        frame->View()->BrowseTo(path, [&](bool) { done = true; });
        return WaitUntil([&] { return done; });
    }
    // Drops on the middle of the current row, which makes the current folder the target. Browse
    // there first. The events are delivered synchronously, so the local MIME data lives long
    // enough for them.
    void drop(const QList<QUrl> &urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = frame->View()->visualRect(frame->View()->currentIndex()).center();
        // As a drag does: in, over, then the drop.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame->View()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame->View()->viewport(), &move);
        QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame->View()->viewport(), &e);
    }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<testsupport::TTestProjectData> data;
    std::unique_ptr<TTestTreeFrame> frame;
};

} // namespace

TEST_F(ShellTreeFrameTest, AFocusedFolderFillsTheProjectFileListBeforeTheBusHearsOfIt)
{
    mk("f/sub");
    file("f/a.pdf");
    file("f/b.pcl");
    file("f/notes.txt");
    TNotifyLog log;
    ASSERT_TRUE(browse(root + "/f"));
    ASSERT_TRUE(WaitUntil([&] { return log.paths.contains(root + "/f"); }));
    // A folder may be announced more than once, so the latest snapshot is the one compared.
    const int i = int(log.paths.lastIndexOf(root + "/f"));
    EXPECT_EQ(log.files[i], QStringList({"sub/", "a.pdf", "b.pcl"}));
}

TEST_F(ShellTreeFrameTest, QuickFocusChangesLoadOnlyTheLastFolder)
{
    mk("one");
    mk("two");
    file("one/1.pdf");
    file("two/2.pdf");
    ASSERT_TRUE(browse(root + "/one"));
    ASSERT_TRUE(browse(root + "/two"));
    const QModelIndex one = frame->View()->Model()->RootFor(root + "/one");
    (void)one;
    TNotifyLog log;
    // Down and up and down again without the message loop in between.
    const QModelIndex two = frame->View()->currentIndex();
    // Both folders have the same parent, so once the tree stands on "two" its sibling can be found
    // by name.
    const QModelIndex first = frame->View()->Model()->Child(two.parent(), "one");
    frame->View()->SelectFolder(first);
    frame->View()->SelectFolder(two);
    frame->View()->SelectFolder(first);
    // The selection ends where it began. Just one announcement, for "two", shows that the visits
    // in between loaded nothing.
    frame->View()->SelectFolder(two);
    ASSERT_TRUE(WaitUntil([&] { return !log.paths.isEmpty(); }));
    // Gives a surplus announcement one more chance to arrive before the log is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.paths, QStringList({root + "/two"}));
    EXPECT_EQ(log.files.last(), QStringList({"2.pdf"}));
}

TEST_F(ShellTreeFrameTest, TheBusMovesTheTreeAtOnceOrAfterTheDelay)
{
    mk("now");
    mk("later/one");
    mk("later/two");
    forms::TShellTreePath::Send(root + "/now");
    EXPECT_TRUE(WaitUntil([&] { return frame->View()->SelectedPath() == root + "/now"; }));

    forms::TShellTreePathDelay::Send(root + "/later/one");
    forms::TShellTreePathDelay::Send(root + "/later/two");
    // The second request replaces the first; the paths are not queued. The message loop has not
    // run since they were sent, so the tree must still stand on the earlier folder.
    EXPECT_EQ(frame->DelayPath(), root + "/later/two");
    EXPECT_EQ(frame->View()->SelectedPath(), root + "/now") << "not before the delay";
    EXPECT_TRUE(WaitUntil([&] { return frame->View()->SelectedPath() == root + "/later/two"; }));
}

TEST_F(ShellTreeFrameTest, RefreshesReadTheTreeAndTheFocusedFolderAgain)
{
    mk("r");
    file("r/first.pdf");
    ASSERT_TRUE(browse(root + "/r"));
    TNotifyLog log;
    file("r/second.pdf");
    // This message rereads the files of the focused folder, while the one sent further down
    // rereads the folders in the tree.
    forms::TShellFolderRefresh::Send();
    ASSERT_TRUE(WaitUntil([&] { return !log.paths.isEmpty(); }));
    EXPECT_EQ(log.files.last(), QStringList({"first.pdf", "second.pdf"}));

    TFileTreeModel *model = frame->View()->Model();
    const QModelIndex r = frame->View()->currentIndex();
    model->fetchMore(r);
    // The first listing has to be complete before the new folder is made. Otherwise that listing
    // could pick it up and the refresh would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return model->IsListed(r) && !model->IsListing(r); }));
    mk("r/made-elsewhere");
    forms::TShellTreeRefresh::Send();
    EXPECT_TRUE(WaitUntil([&] { return model->Child(r, "made-elsewhere").isValid(); }));
}

TEST_F(ShellTreeFrameTest, TheLastFolderIsStoredAndRestoredOnlyWithoutArguments)
{
    mk("kept");
    ASSERT_TRUE(browse(root + "/kept"));
    // The settings object works directly on this node, so the node is declared first and outlives
    // it.
    foundation::TxmlNode tree("Root");
    auto ini = foundation::TXMLIni::CreateOnNode(&tree);
    frame->Save(*ini);
    ASSERT_TRUE(ini->OpenKey("Desktop\\ShellTree", false));
    EXPECT_EQ(ini->ReadString("Path", ""), root + "/kept");

    for (const bool arguments : {true, false}) {
        TTestTreeFrame other;
        other.show();
        // Set before Load, which decides by it whether the stored folder is restored.
        TShellTreeFrame::SetProgramHasArguments(arguments);
        bool moved = false;
        QObject::connect(other.View(), &TFileTree::FolderChanged, [&] { moved = true; });
        other.Load(*ini);
        if (arguments) {
            // Lets a restore that was wrongly queued begin, so that the two checks below would see
            // it.
            QCoreApplication::processEvents();
            EXPECT_FALSE(other.View()->Browsing());
            EXPECT_TRUE(other.View()->SelectedPath().isEmpty());
        } else {
            EXPECT_TRUE(WaitUntil([&] { return other.View()->SelectedPath() == root + "/kept"; }));
        }
    }

    // Without the key nothing moves.
    foundation::TxmlNode empty("Root");
    auto none = foundation::TXMLIni::CreateOnNode(&empty);
    TShellTreeFrame::SetProgramHasArguments(false);
    TTestTreeFrame fresh;
    fresh.Load(*none);
    EXPECT_FALSE(fresh.View()->Browsing());
    EXPECT_FALSE(none->FindKey("Desktop\\ShellTree")) << "loading creates nothing";
}

TEST_F(ShellTreeFrameTest, OnADenserScreenTheTreeFontAndRowsGrow)
{
    EXPECT_EQ(frame->View()->font().pixelSize(), TShellTreeFrame::kFontHeight);
    EXPECT_EQ(frame->View()->NodeHeight(), TShellTreeFrame::kNodeHeight);
    // The override is needed only while the frame is being built: the sizes are fixed then and
    // stay after it is taken off. 120 DPI is 1.25 times the usual 96.
    foundation::SetScaleDPIOverride(120);
    QWidget parent;
    TShellTreeFrame dense(&parent);
    foundation::SetScaleDPIOverride(0);
    EXPECT_EQ(dense.View()->font().pixelSize(), 16);
    // On the denser screen the row height follows the font that was really chosen, plus two
    // pixels, and not the constant used at normal density.
    EXPECT_EQ(dense.View()->NodeHeight(), QFontMetrics(dense.View()->font()).height() + 2);
}

TEST(ShellTreeFrameStore, AStoredPathIsCutAtACharacterBoundaryWithin1024Bytes)
{
    const QString ascii = "/" + QString(1100, 'a');
    // The slash and 1100 letters make 1101 bytes, which are cut to the full limit as each
    // character takes one byte.
    EXPECT_EQ(TShellTreeFrame::StoredPath(ascii).toUtf8().size(), 1024);
    // "é" takes two bytes; the one that would straddle byte 1024 is left out.
    const QString wide = "/" + QString(1022, 'b') + QString::fromUtf8("é") + "tail";
    // The slash and 1022 letters fill 1023 bytes, and the next character would need bytes 1024 and
    // 1025. The cut therefore falls before it and leaves 1023 bytes, one short of the limit.
    const QByteArray stored = TShellTreeFrame::StoredPath(wide).toUtf8();
    EXPECT_EQ(stored.size(), 1023);
    EXPECT_EQ(QString::fromUtf8(stored), wide.left(1023));
    EXPECT_EQ(TShellTreeFrame::StoredPath("/short/ä/path"), "/short/ä/path");
}

TEST_F(ShellTreeFrameTest, DroppedPrintFilesAreCopiedOrMovedAfterTheMenu)
{
    const QString target = mk("target");
    mk("source/folder-only");
    const QString text = file("source/readme.txt");
    const QString pdf = file("source/report.pdf", "%PDF-1.4 body");
    ASSERT_TRUE(browse(target));

    // A folder and a file the filter rejects: no menu.
    drop({QUrl::fromLocalFile(root + "/source/folder-only"), QUrl::fromLocalFile(text)});
    // The menu opens from the message loop and not within the drop itself, so this pass gives an
    // unwanted one the chance to appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->menus, 0);
    EXPECT_TRUE(frame->DroppedFiles().isEmpty());

    frame->answer = frame->DropCopyAction();
    drop({QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(text)});
    ASSERT_TRUE(WaitUntil([&] { return frame->menus == 1; }));
    // Of the two dropped files only the one the filter accepts is kept; the text file is left out
    // without stopping the drop.
    EXPECT_EQ(frame->DroppedFiles(), QStringList({pdf}));
    EXPECT_EQ(frame->DroppedPath(), target + "/");
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(target + "/report.pdf"); }));
    EXPECT_TRUE(QFile::exists(pdf));

    const QString moved = file("source/moved.pcl");
    frame->answer = frame->DropMoveAction();
    drop({QUrl::fromLocalFile(moved)});
    ASSERT_TRUE(WaitUntil([&] { return frame->menus == 2; }));
    // Waits for both halves of a move: the file has arrived and its source has gone.
    EXPECT_TRUE(WaitUntil([&] { return QFile::exists(target + "/moved.pcl") && !QFile::exists(moved); }));

    // Closing the menu does nothing.
    frame->answer = nullptr;
    drop({QUrl::fromLocalFile(pdf)});
    ASSERT_TRUE(WaitUntil([&] { return frame->menus == 3; }));
    QCoreApplication::processEvents();
    // Exactly the two files from the earlier drops, so the cancelled one added no second copy of
    // the report.
    EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList({"moved.pcl", "report.pdf"}));
}

TEST_F(ShellTreeFrameTest, AFolderOnAHungMountShowsAsEmptyAndFillsWhenItAnswers)
{
    mk("hung");
    file("hung/late.pdf");
    const QString hung = root + "/hung";
    TNotifyLog log;
    ASSERT_TRUE(browse(root));
    ASSERT_TRUE(WaitUntil([&] { return log.paths.contains(root); }));
    // Forgets the announcement for the root, so that the counts below concern the hung folder
    // alone.
    log.paths.clear();
    log.files.clear();
    // Only the worker's look at the folder hangs; its name is already known.
    testsupport::TFolderGate gate;
    gate.Block(hung, true);
    frame->SetProbeWait(100);
    const QModelIndex parent = frame->View()->currentIndex();
    frame->View()->Model()->fetchMore(parent);
    // Listing the parent must still show the blocked folder, because its name can be known without
    // looking inside it.
    ASSERT_TRUE(WaitUntil([&] { return frame->View()->Model()->Child(parent, "hung").isValid(); }));
    frame->View()->SelectFolder(frame->View()->Model()->Child(parent, "hung"));
    ASSERT_TRUE(WaitUntil([&] { return !log.paths.isEmpty(); }));
    EXPECT_EQ(log.paths, QStringList({hung}));
    EXPECT_TRUE(log.files.last().isEmpty());

    // Nothing is selected again after this. The second announcement has to come from the delayed
    // answer itself, this time with the file in the list.
    gate.Release();
    ASSERT_TRUE(WaitUntil([&] { return log.paths.size() == 2; }));
    EXPECT_EQ(log.files.last(), QStringList({"late.pdf"}));
}

// Writes pictures to look at and runs only when an output folder is given. Apart from saving them
// it compares nothing.
TEST_F(ShellTreeFrameTest, Screenshot)
{
    const QString out = qEnvironmentVariable("TOLVRETH_SHOTS");
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    QDir().mkpath(out);
    QString error;
    ASSERT_TRUE(widgets::SelectVisualStyle(widgets::kCarbonStyle, &error)) << error.toStdString();
    FillViewColorScheme();
    // The sample folders, one of them changed just now.
    const QString samples = testsupport::samplesDir();
    TShellTreeFrame shown;
    shown.resize(280, 460);
    shown.show();
    ASSERT_TRUE(QDir().mkpath(root + "/prints"));
    for (const QString &kind : QDir(samples).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QFile::link(samples + "/" + kind, root + "/prints/" + kind);
    QDir().mkpath(root + "/prints/.hidden");
    bool done = false;
    shown.View()->BrowseTo(root + "/prints/pcl", [&](bool) { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    shown.View()->expand(shown.View()->currentIndex().parent());
    // Waits until the sibling folders are listed, or the picture could catch a half-filled tree.
    ASSERT_TRUE(WaitUntil([&] {
        const QModelIndex p = shown.View()->currentIndex().parent();
        return shown.View()->Model()->IsListed(p) && !shown.View()->Model()->IsListing(p);
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.grab().save(out + "/folder-tree.png"));
    // A recent folder keeps its bold face when focused.
    shown.View()->SelectFolder(shown.View()->Model()->Child(shown.View()->currentIndex().parent(), "eps"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.grab().save(out + "/folder-tree-focused-recent.png"));
}
