/*
 * Tests the browse frame: how it loads an announced folder, sorts, zooms, checks, opens, copies,
 * pastes, deletes and drags files. The fixture creates project data with a fake thumbnail class,
 * then a frame whose dialogs and drag are overridden to answer and record. Most tests fill the
 * project's file list by hand and send the tree's announcement on the message bus; those that need
 * the folder read again from disk use a real tree. Files live in a temporary folder, and waits
 * poll a condition because rendering and file operations finish later.
 */
#include "forms/LayoutBrowseFrame.h"

#include "files/FileList.h"
#include "files/FolderReader.h"
#include "files/Trash.h"
#include "forms/AdvertiseFrame.h"
#include "foundation/Geometry.h"
#include "foundation/Timers.h"
#include "foundation/XmlIni.h"
#include "support/FakeThumbnail.h"
#include "support/ModalCloser.h"
#include "support/TestProjectData.h"
#include "support/TestSupport.h"
#include "thumbnails/CheckedThumbnails.h"
#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/FileTree.h"
#include "widgets/GlowButton.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QSplitter>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <deque>
#include <unistd.h>

using namespace files;
using namespace thumbnails;
using namespace widgets;
using namespace forms;
using foundation::GlobalMessageBus;
using foundation::TMessageBus2;
using testsupport::WaitUntil;

namespace {

// Every file renders at once as a small blue picture; "bad" files fail.
class TFakeLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    // The result depends on the file name alone. The content is not read, so the tiny files the
    // tests write need not be valid documents.
    void Load(TThumbnailWorkerControl &) override
    {
        if (FFileName.contains(QLatin1String("bad"))) {
            SetError(QStringLiteral("The file is empty"));
            return;
        }
        QImage image(30, 40, QImage::Format_RGB32);
        image.fill(QColor(0x33, 0x66, 0xcc));
        SetResult(image, tsLoaded);
    }
};

using TFakeThumb = testsupport::TFakeThumbnail<TFakeLoader>;

class TTestAdvert : public TAdvertiseFrame {
public:
    using TAdvertiseFrame::TAdvertiseFrame;
    QString BottomCaption() const override { return QStringLiteral("<a href=https://x.test/>Try it</a>"); }
};

class TData : public testsupport::TTestProjectData {
public:
    // The flag has to arrive through the constructor, because Create runs DataModuleCreate itself
    // and a setter called afterwards would come too late.
    TData(Attributes a, bool advertise) : TTestProjectData(std::move(a)), FAdvertise(advertise) {}

    // Public: TProjectData::Create calls it.
    void DataModuleCreate() override
    {
        TTestProjectData::DataModuleCreate();
        if (FAdvertise)
            SetAdvertiseView(forms::ClassOf<TTestAdvert>());
    }

private:
    bool FAdvertise;
};

// A browse frame whose dialogs and drag answer for the user.
class TTestBrowseFrame : public TLayoutBrowseFrame {
public:
    // With a tree the attribute carries a factory for the tree frame; without one it is empty, and
    // the test has to announce folders itself.
    explicit TTestBrowseFrame(bool tree)
        : TLayoutBrowseFrame(nullptr, tree ? ShellTreeAttribute{[](QWidget *o) -> TShellTreeFrame * {
                                                 return new TShellTreeFrame(o);
                                             }}
                                           : ShellTreeAttribute{})
    {
    }
    void SelectionChanged() override { ++selectionChanges; }

    int selectionChanges = 0;
    QString folderAnswer;
    std::deque<bool> answers; // empty: yes
    QStringList questions;
    QDate today;
    int drags = 0;
    QStringList dragFiles;
    QImage dragPicture;
    Qt::DropActions dragActions;

protected:
    QString ChooseFolder() override { return folderAnswer; }
    // Answers are used from front to back, and an empty queue means yes. With {false} the first
    // delete is refused and the next one goes through without further setup.
    bool Confirm(const QString &, const QString &Text) override
    {
        questions << Text;
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Stands in for the blocking drag loop. The override owns Data, so the paths are copied out
    // before it is deleted.
    void ExecDrag(QMimeData *Data, const QImage &Picture, const QPoint &, Qt::DropActions Actions) override
    {
        ++drags;
        dragFiles.clear();
        for (const QUrl &u : Data->urls())
            dragFiles << u.toLocalFile();
        dragPicture = Picture;
        dragActions = Actions;
        delete Data;
    }
    // Falls back to the real date until a test sets a valid one.
    QDate Today() const override { return today.isValid() ? today : TLayoutBrowseFrame::Today(); }
};

// What the frame said on the bus.
class TBusLog {
public:
    TBusLog()
    {
        GlobalMessageBus().AddHandler(this, &TBusLog::fileNotify);
        GlobalMessageBus().AddHandler(this, &TBusLog::treePath);
        GlobalMessageBus().AddHandler(this, &TBusLog::size);
        GlobalMessageBus().AddHandler(this, &TBusLog::treeRefresh);
        GlobalMessageBus().AddHandler(this, &TBusLog::folderRefresh);
    }
    // The bus outlives this object and holds handlers pointing to it, so a log local to a test
    // must leave the bus before it goes.
    ~TBusLog() { GlobalMessageBus().Unsubscribe(this); }
    QList<forms::TFileNotify> views;
    QStringList paths;
    QList<int> sizes;
    int treeRefreshes = 0, folderRefreshes = 0;

private:
    void fileNotify(TMessageBus2 *, forms::TFileNotify &m) { views << m; }
    void treePath(TMessageBus2 *, const forms::TShellTreePath &m) { paths << m.Path; }
    void size(TMessageBus2 *, const forms::TThumbnailSizeNotify &m) { sizes << m.Size; }
    void treeRefresh(TMessageBus2 *, const forms::TShellTreeRefresh &) { ++treeRefreshes; }
    void folderRefresh(TMessageBus2 *, const forms::TShellFolderRefresh &) { ++folderRefreshes; }
};

class LayoutBrowseFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Cleaned the way the frame's folders are, so that LastFolder() can be compared with it as
        // text.
        root = TFolderReader::CleanPath(dir.path());
        // The clipboard belongs to the whole application, so files copied by an earlier test would
        // still be there.
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // The frame goes first because it works on the project data. Resetting the scale here also
        // covers a test that stops early at a failed assertion.
        frame.reset();
        data.reset();
        foundation::SetScaleDPIOverride(0);
    }
    void make(bool tree = false, bool advertise = false)
    {
        // The data must exist before the frame is constructed, since the frame takes its file
        // list, thumbnail class and advertise view from it.
        data = forms::TProjectData::Create<TData>(
            TData::Attributes{{ThumbnailClassOf<TFakeThumb>(), 8.5 / 11}}, advertise);
        frame = std::make_unique<TTestBrowseFrame>(tree);
        frame->resize(900, 600);
        frame->show();
        // Keys reach shortcuts only in the active window.
        QApplication::setActiveWindow(frame.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    }
    // Creates a file below the test folder and returns its full path. With daysOld 0 the time of
    // writing stays; otherwise the modification time is moved back by that many days.
    QString file(const QString &rel, int daysOld = 0)
    {
        const QString p = root + QLatin1Char('/') + rel;
        testsupport::WriteFile(p);
        if (daysOld) {
            QFile f(p);
            // Qt changes a file's time only through an open file.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(QDateTime::currentDateTime().addDays(-daysOld), QFileDevice::FileModificationTime);
        }
        return p;
    }
    // The tree's work, done by hand: the list, then the announcement.
    void announce(const QStringList &names, const QString &folder = {})
    {
        // Changing the list does not touch the view; the message sent at the end does. Announcing
        // the folder already shown is ignored unless the frame is marked modified or a zoom came
        // before, so tests send TFileModifiedNotify first when they want a reload.
        TFileList *list = data->Files();
        list->Clear();
        for (const QString &n : names)
            list->Add(n);
        forms::TShellTreeNotify::Send(folder.isEmpty() ? root : folder);
    }
    QStringList captions() const
    {
        QStringList out;
        for (int item : frame->View()->DisplayOrder())
            out << frame->View()->Info(item)->Caption;
        return out;
    }
    // Finds an item's number by caption, or -1. Numbers belong to the current load, so tests look
    // them up again after a reload instead of keeping them.
    int itemOf(const QString &caption) const
    {
        for (int i = 0; i < frame->View()->Count(); ++i)
            if (frame->View()->Info(i)->Caption == caption)
                return i;
        return -1;
    }
    // Replaces the selection without moving the focus, which tests set separately. The item number
    // goes through IndexOf because the selection model works with model indexes.
    void select(const QStringList &names)
    {
        frame->View()->clearSelection();
        for (const QString &n : names)
            frame->View()->selectionModel()->select(frame->View()->IndexOf(itemOf(n)), QItemSelectionModel::Select);
    }
    // Waits for the end of the run, not for success: a file that fails to render counts as
    // finished too.
    bool allShown()
    {
        return WaitUntil([this] { return !frame->Thumbnails()->Running(); });
    }
    QStringList projectNames() const { return testsupport::FileNames(*data->Files()); }

    QTemporaryDir dir;
    QString root;
    std::unique_ptr<TData> data;
    std::unique_ptr<TTestBrowseFrame> frame;
};

} // namespace

TEST_F(LayoutBrowseFrameTest, AFolderShowsItsEntriesAndTheProjectListFollowsTheDisplayOrder)
{
    make();
    const QString a = file("a.pdf", 10), b = file("b.pcl", 20), bad = file("bad.pdf", 30);
    QDir().mkpath(root + "/sub");
    // The trailing slash marks an entry as a folder; its caption is then "sub" without the slash.
    announce({root + "/sub/", a, b, bad});
    EXPECT_EQ(frame->LastFolder(), root);
    EXPECT_EQ(frame->View()->Count(), 4);
    EXPECT_TRUE(frame->View()->Info(itemOf("sub"))->IsFolder);
    EXPECT_GE(frame->selectionChanges, 1);
    ASSERT_TRUE(allShown());
    EXPECT_EQ(frame->Thumbnails()->Images(frame->Thumbnails()->Find(bad))->State(), tsError);

    // Name order, both ways: the project list is rewritten each time.
    auto printFiles = [this] { return projectNames().filter(QRegularExpression("\\.(pdf|pcl)$")); };
    frame->acSortName->trigger();
    EXPECT_EQ(printFiles(), QStringList({"a.pdf", "b.pcl", "bad.pdf"}));
    // The folder remains in the project list; only the pattern in printFiles leaves it out of the
    // comparisons.
    EXPECT_EQ(projectNames().size(), 4);
    frame->acSortName->trigger();
    EXPECT_EQ(frame->View()->SortDirection(), esdDescending);
    EXPECT_EQ(printFiles(), QStringList({"bad.pdf", "b.pcl", "a.pdf"}));
    // The records of the store are numbered for every entry.
    EXPECT_GT(frame->View()->Info(itemOf("a.pdf"))->RecNo, 0);
}

TEST_F(LayoutBrowseFrameTest, TheSameFolderReloadsOnlyWhenModifiedAndAnyFolderReloadsAfterAZoom)
{
    make();
    const QString a = file("a.pdf"), b = file("b.pdf");
    announce({a});
    ASSERT_EQ(frame->View()->Count(), 1);
    announce({a, b});
    EXPECT_EQ(frame->View()->Count(), 1) << "same folder, not modified";
    // The message only raises the flag. The reload waits for the next announcement, which also
    // clears the flag.
    forms::TFileModifiedNotify::Send(a);
    EXPECT_TRUE(frame->Modified());
    announce({a, b});
    EXPECT_EQ(frame->View()->Count(), 2);
    EXPECT_FALSE(frame->Modified());

    // Created after the loads above, so the single size it records can only come from the slider.
    TBusLog log;
    // Positions and sizes in these tests fit 64 + 16 × position: 3 gives 112 and 12 gives 256. The
    // new size is applied after a delay, hence the wait.
    frame->ZoomSlider()->setValue(3);
    ASSERT_TRUE(WaitUntil([&] { return !log.sizes.isEmpty(); }, 10000));
    EXPECT_EQ(log.sizes, QList<int>{112});
    EXPECT_EQ(frame->View()->ThumbnailSize().height(), 112);
    // The emptied folder makes the next announcement look like a new one and forces the reload.
    // CurrentFolder() keeps the path, because paste still needs a target in the meantime.
    EXPECT_TRUE(frame->LastFolder().isEmpty());
    EXPECT_EQ(frame->CurrentFolder(), root) << "kept for paste";
    announce({a});
    EXPECT_EQ(frame->View()->Count(), 1) << "after a zoom the next announcement reloads";
}

TEST_F(LayoutBrowseFrameTest, ChecksSurviveAReloadByName)
{
    make();
    const QString a = file("a.pdf"), b = file("b.pdf"), c = file("c.pdf");
    announce({a, b, c});
    frame->View()->SetChecked(itemOf("b.pdf"), true);
    // Lets the same folder load again, this time without a.pdf and in another order, so a check
    // tied to anything but the file would show on the wrong item.
    forms::TFileModifiedNotify::Send(a);
    announce({c, b});
    ASSERT_EQ(frame->View()->Count(), 2);
    EXPECT_TRUE(frame->View()->Checked(itemOf("b.pdf")));
    EXPECT_FALSE(frame->View()->Checked(itemOf("c.pdf")));
    EXPECT_EQ(frame->View()->CheckedCount(), 1);

    // A zoom drops every thumbnail and makes new ones: the check stays.
    // Applied at once, it is not applied a second time when the slider's
    // delay ends.
    foundation::TTimers timers;
    foundation::ITimers *appTimers = foundation::GlobalTimers();
    // With a private timer set, the count of 1 is the slider's delayed resize and nothing else.
    // Applying the size at once must withdraw it, giving 0. Only EXPECT checks stand between here
    // and the restoring call, since an ASSERT would return with the global pointer aimed at a
    // destroyed local.
    foundation::SetGlobalTimers(&timers);
    frame->ZoomSlider()->setValue(4);
    EXPECT_EQ(timers.Count(), 1);
    frame->ApplyThumbnailSize();
    EXPECT_EQ(timers.Count(), 0);
    foundation::SetGlobalTimers(appTimers);
    ASSERT_EQ(frame->View()->Count(), 2);
    EXPECT_TRUE(frame->View()->Checked(itemOf("b.pdf")));
    EXPECT_EQ(frame->View()->CheckedCount(), 1);
}

TEST_F(LayoutBrowseFrameTest, NewMeansLessThanThreeDaysBeforeTodaysMidnight)
{
    const QDate today(2026, 12, 17);
    const QDateTime midnight(today, QTime(0, 0));
    // Days are counted back from today's midnight: -0.5 is noon today, 2.9 is still new, and
    // exactly 3.0 is not. An invalid time is not new either.
    const struct {
        double days;
        bool isNew;
    } cases[] = {{-0.5, true}, {0.0, true}, {2.9, true}, {3.0, false}, {10, false}};
    for (const auto &c : cases)
        EXPECT_EQ(TLayoutBrowseFrame::IsNew(midnight.addMSecs(qint64(-c.days * 86400000)), today), c.isNew) << c.days;
    EXPECT_FALSE(TLayoutBrowseFrame::IsNew(QDateTime(), today));

    make();
    frame->today = QDate::currentDate();
    // Five days before now lies more than four days before today's midnight at whatever hour the
    // test runs, so the limit of three is clearly passed.
    const QString fresh = file("fresh.pdf"), old = file("old.pdf", 5);
    announce({fresh, old});
    EXPECT_EQ(frame->View()->Info(itemOf("fresh.pdf"))->State, unsigned(fsNew));
    EXPECT_EQ(frame->View()->Info(itemOf("old.pdf"))->State, 0u);
}

TEST_F(LayoutBrowseFrameTest, SortButtonsCycleAsTheirPicturesSay)
{
    make();
    announce({file("a.pdf")});
    TxView *view = frame->View();
    ASSERT_EQ(frame->SortDateImage(), TLayoutBrowseFrame::siGrouped);
    // Each step builds on the one before. Date goes from grouped to ascending, descending and back
    // to grouped, shown as pictures 2, 3 and 5; Name alternates between 2 and 3. Clicking the sort
    // that is not in force only switches to it in the state its picture shows, so the last step
    // returns to grouped dates without advancing.
    const struct {
        QAction *button;
        int dateImage, nameImage;
        TxViewSortStyle style;
        TEasySortDirection direction;
        bool grouped;
    } steps[] = {
        {frame->acSortDate, 2, 2, vssDate, esdAscending, false},  {frame->acSortDate, 3, 2, vssDate, esdDescending, false},
        {frame->acSortDate, 5, 2, vssDate, esdDescending, true},  {frame->acSortName, 5, 2, vssName, esdAscending, false},
        {frame->acSortName, 5, 3, vssName, esdDescending, false}, {frame->acSortName, 5, 2, vssName, esdAscending, false},
        {frame->acSortDate, 5, 2, vssDate, esdDescending, true},
    };
    int n = 0;
    for (const auto &s : steps) {
        s.button->trigger();
        EXPECT_EQ(frame->SortDateImage(), s.dateImage) << n;
        EXPECT_EQ(frame->SortNameImage(), s.nameImage) << n;
        EXPECT_EQ(view->SortStyle(), s.style) << n;
        EXPECT_EQ(view->SortDirection(), s.direction) << n;
        EXPECT_EQ(view->AutoGroup(), s.grouped) << n;
        EXPECT_EQ(frame->acSortDate->isChecked(), s.style == vssDate) << n;
        EXPECT_EQ(frame->acSortName->isChecked(), s.style == vssName) << n;
        ++n;
    }
}

// The button shows the direction: its picture changes with it.
TEST_F(LayoutBrowseFrameTest, TheSortButtonsShowTheirDirection)
{
    make();
    announce({file("a.pdf")});
    auto buttonOf = [this](QAction *a) -> TGlowButton * {
        // The frame exposes its sort actions but not their buttons, so the button is found by the
        // action it carries.
        for (auto *b : frame->findChildren<TGlowButton *>())
            if (b->defaultAction() == a)
                return b;
        return nullptr;
    };
    for (QAction *sort : {frame->acSortDate, frame->acSortName}) {
        TGlowButton *button = buttonOf(sort);
        ASSERT_NE(button, nullptr) << sort->text().toStdString();
        ASSERT_TRUE(button->isVisible());
        // A text-only button would not draw the picture, and the image comparison below would have
        // nothing to see.
        EXPECT_NE(button->toolButtonStyle(), Qt::ToolButtonTextOnly) << sort->text().toStdString();
        // Date (from grouped), then Name: ascending, then descending.
        sort->trigger();
        if (sort == frame->acSortName)
            ASSERT_EQ(frame->SortNameImage(), TLayoutBrowseFrame::siAscending);
        else
            ASSERT_EQ(frame->SortDateImage(), TLayoutBrowseFrame::siAscending);
        // Both pictures are taken with this sort already in force, so the checked look is the same
        // in each and only the direction can account for a difference.
        const QImage up = button->grab().toImage();
        sort->trigger();
        const QImage down = button->grab().toImage();
        EXPECT_NE(up, down) << sort->text().toStdString();
    }
}

TEST_F(LayoutBrowseFrameTest, ZoomAndSettingsScaleCellsButStoreUnscaledSizes)
{
    // Set before the frame is built. A scale of 120 against 96 is a factor of 1.25, so a stored
    // size of 256 gives cells 320 high.
    foundation::SetScaleDPIOverride(120);
    make();
    announce({file("a.pdf")});
    TBusLog log;
    forms::TThumbnailSizeNotify::Send(100);
    // 100 lies between two slider steps: position 2 stands for 96 and position 3 for 112.
    EXPECT_EQ(frame->ZoomSlider()->value(), 2);

    foundation::TxmlNode tree("Root");
    auto ini = foundation::TXMLIni::CreateOnNode(&tree);
    // Written in lower case here and read as Desktop\Browse after the save, so finding the key
    // must not depend on case.
    ini->OpenKey(QStringLiteral("desktop\\browse"), true);
    ini->WriteInteger(QStringLiteral("ThumbnailSize"), 256);
    ini->WriteInteger(QStringLiteral("SortStyle"), 1);
    ini->WriteInteger(QStringLiteral("SortDirection"), 2);
    ini->WriteBool(QStringLiteral("SortGroup"), false);
    frame->Load(*ini);
    EXPECT_EQ(frame->ZoomSlider()->value(), 12);
    EXPECT_EQ(frame->View()->ThumbnailSize().height(), 320);
    EXPECT_TRUE(log.sizes.contains(256));
    EXPECT_EQ(frame->View()->SortStyle(), vssName);
    EXPECT_EQ(frame->SortNameImage(), TLayoutBrowseFrame::siDescending);
    EXPECT_TRUE(frame->acSortName->isChecked());

    foundation::TxmlNode saved("Root");
    auto out = foundation::TXMLIni::CreateOnNode(&saved);
    frame->Save(*out);
    ASSERT_TRUE(out->OpenKey(QStringLiteral("Desktop\\Browse"), false));
    // The unscaled 256 is stored, not 320. Otherwise each save and load at this scale would
    // enlarge the thumbnails by another 1.25.
    EXPECT_EQ(out->ReadInteger(QStringLiteral("ThumbnailSize"), 0), 256);
    EXPECT_EQ(out->ReadInteger(QStringLiteral("SortStyle"), 0), 1);
    EXPECT_EQ(out->ReadInteger(QStringLiteral("SortDirection"), 0), 2);
    EXPECT_FALSE(out->ReadBool(QStringLiteral("SortGroup"), true));
    EXPECT_GT(out->ReadInteger(QStringLiteral("ShellTreeWidth"), 0), 0);
}

// The tree's width is given once the splitter is laid out, and a frame saved
// before that keeps the width it waits for instead of an unlaid-out one.
TEST_F(LayoutBrowseFrameTest, TheTreeGetsItsStoredWidthOnceLaidOut)
{
    // Created without make(), which would show a frame at once; this test needs frames that are
    // not laid out yet.
    data = forms::TProjectData::Create<TData>(TData::Attributes{{ThumbnailClassOf<TFakeThumb>(), 8.5 / 11}}, false);
    const auto saved = [](TTestBrowseFrame &f) {
        foundation::TxmlNode node("Root");
        auto ini = foundation::TXMLIni::CreateOnNode(&node);
        f.Save(*ini);
        EXPECT_TRUE(ini->OpenKey(QStringLiteral("desktop\\browse"), false));
        return ini->ReadInteger(QStringLiteral("ShellTreeWidth"), 0);
    };
    {
        // Never shown, so its splitter has no real sizes, and the save has to give the default
        // width it is still waiting to apply.
        TTestBrowseFrame hidden(true);
        EXPECT_EQ(saved(hidden), TLayoutBrowseFrame::kTreeWidth);
    }
    TTestBrowseFrame shown(true);
    foundation::TxmlNode node("Root");
    auto ini = foundation::TXMLIni::CreateOnNode(&node);
    ini->OpenKey(QStringLiteral("desktop\\browse"), true);
    ini->WriteInteger(QStringLiteral("ShellTreeWidth"), 260);
    // Loaded before the first show, so 260 has to be kept until the splitter is laid out. Saving
    // afterwards returns the same number, now taken from a real layout.
    shown.Load(*ini);
    shown.resize(1000, 600);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_EQ(shown.Splitter()->sizes().value(0), 260);
    EXPECT_EQ(saved(shown), 260);
}

TEST_F(LayoutBrowseFrameTest, OpenSendsAFolderToTheTreeAndAFileToTheFileView)
{
    make();
    QDir().mkpath(root + "/sub dir");
    const QString a = file("a.pdf"), b = file("b.pdf");
    announce({root + "/sub dir/", a, b});
    TBusLog log;
    frame->View()->SetFocusedItem(itemOf("sub dir"));
    frame->OpenFocused();
    // The tree receives the path without the trailing slash used in the announcement, and no file
    // view is asked for.
    EXPECT_EQ(log.paths, QStringList{root + "/sub dir"});
    EXPECT_TRUE(log.views.isEmpty());

    frame->View()->SetChecked(itemOf("a.pdf"), true);
    frame->View()->SetChecked(itemOf("b.pdf"), true);
    // Both files are checked but only the focused one becomes ViewFile; the checked ones travel
    // beside it as text.
    frame->View()->SetFocusedItem(itemOf("b.pdf"));
    frame->View()->setFocus();
    QTest::keyClick(frame->View(), Qt::Key_Return);
    ASSERT_EQ(log.views.size(), 1);
    EXPECT_EQ(log.views[0].ViewFile, b);
    // Each name ends with a line break, the last one too, so empty parts are skipped to count two
    // files.
    EXPECT_EQ(log.views[0].CheckedFiles.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), 2);
    EXPECT_TRUE(log.views[0].CheckedFiles.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(log.folderRefreshes, 1);
    // The run may already be over by now, so either still running or finishing within the wait is
    // accepted.
    EXPECT_TRUE(frame->Thumbnails()->Running() || allShown());
}

TEST_F(LayoutBrowseFrameTest, CopyAndCutPutFilesWhereFileManagersLook)
{
    make();
    const QString a = file("a b.pdf"), b = file("b.pdf");
    announce({a, b});
    // One file is only selected and the other only checked; the copy has to take both. The blank
    // in the first name shows whether addresses are encoded.
    select({"a b.pdf"});
    frame->View()->SetChecked(itemOf("b.pdf"), true);
    frame->View()->setFocus();
    QTest::keyClick(frame->View(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->urls(), QList<QUrl>({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    // This format starts with the word copy or cut, followed by one encoded address per line, with
    // no line break after the last.
    EXPECT_EQ(clip->data("x-special/gnome-copied-files"),
              "copy\n" + QUrl::fromLocalFile(a).toEncoded() + "\n" + QUrl::fromLocalFile(b).toEncoded());
    EXPECT_TRUE(clip->hasFormat(files::ClipboardFormat()));

    QTest::keyClick(frame->View(), Qt::Key_X, Qt::ControlModifier);
    QStringList files;
    bool cut = false;
    // Reads the clipboard back the way a paste would, so the cut flag has to survive the trip
    // through the clipboard format.
    ASSERT_TRUE(TDropFileSource::ReadFiles(QApplication::clipboard()->mimeData(), files, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(files, QStringList({a, b}));
}

TEST_F(LayoutBrowseFrameTest, PasteAfterAZoomTakesAFileManagersCutAndTheViewReadsTheFolderAgain)
{
    // A real tree is needed because the pasted file shows up only when the folder is read from
    // disk again.
    make(true);
    QTemporaryDir other;
    const QString elsewhere = other.filePath("from elsewhere.pdf");
    testsupport::WriteFile(elsewhere, "moved");
    file("a.pdf");
    bool done = false;
    frame->ShellTreeFrame()->View()->BrowseTo(root, [&](bool) { done = true; });
    // Browsing finishes later. The callback alone is not enough: the frame must have taken the
    // announcement too, or the count below would be read too early.
    ASSERT_TRUE(WaitUntil([&] { return done && frame->LastFolder() == root; }));
    ASSERT_EQ(frame->View()->Count(), 1);

    frame->ZoomSlider()->setValue(5);
    // An empty LastFolder() shows the zoom has been applied, which is the state the paste has to
    // cope with.
    ASSERT_TRUE(WaitUntil([&] { return frame->LastFolder().isEmpty(); }, 10000));

    // What a file manager leaves after "Cut".
    auto *mime = new QMimeData;
    mime->setData("x-special/gnome-copied-files", "cut\n" + QUrl::fromLocalFile(elsewhere).toEncoded());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QApplication::clipboard()->setMimeData(mime);
    frame->acPaste->trigger();
    ASSERT_TRUE(WaitUntil([&] { return frame->View()->Count() == 2; }));
    EXPECT_EQ(testsupport::ReadFile(root + "/from elsewhere.pdf"), "moved");
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

TEST_F(LayoutBrowseFrameTest, DeleteAsksThenTrashesAndACancelGoesOnRendering)
{
    make(true);
    const QString a = file("a b.pdf"), b = file("b.pdf");
    bool done = false;
    frame->ShellTreeFrame()->View()->BrowseTo(root, [&](bool) { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done && frame->LastFolder() == root && frame->View()->Count() == 2; }));

    select({"a b.pdf"});
    // One refusal only. The second delete finds the queue empty and is confirmed.
    frame->answers = {false};
    frame->View()->setFocus();
    QTest::keyClick(frame->View(), Qt::Key_Delete);
    ASSERT_EQ(frame->questions.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(frame->Thumbnails()->Running() || allShown()) << "the run goes on after a cancel";

    // The refused delete left the selection in place, so the same file goes now.
    frame->acDelete->trigger();
    ASSERT_TRUE(WaitUntil([&] { return frame->View()->Count() == 1; }));
    EXPECT_FALSE(QFileInfo::exists(a));
    const QString trash = TTrash::HomeTrash();
    EXPECT_EQ(testsupport::ReadFile(trash + "/files/a b.pdf"), "x");
    // The trash record keeps the original path percent-encoded with its slashes left as they are,
    // so the blank in the name appears as %20.
    EXPECT_TRUE(testsupport::ReadFile(trash + "/info/a b.pdf.trashinfo").contains("Path=" + QUrl::toPercentEncoding(a, "/")));
    EXPECT_TRUE(QFileInfo::exists(b));
}

TEST_F(LayoutBrowseFrameTest, CopyToAndMoveToTakeNamesWithBlanksAndAFailedMoveKeepsTheSource)
{
    make();
    const QString a = file("a b.pdf");
    announce({a});
    select({"a b.pdf"});
    QTemporaryDir target;
    frame->folderAnswer = target.path();
    TBusLog log;
    frame->acCopyTo->trigger();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(target.filePath("a b.pdf")); }));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_EQ(log.treeRefreshes, 0) << "a copy refreshes nothing";

    // A target that went away cannot take the file: the move fails, the
    // source stays, and the view is refreshed all the same.
    frame->folderAnswer = target.filePath("gone");
    frame->acMoveTo->trigger();
    ASSERT_TRUE(WaitUntil([&] { return log.treeRefreshes == 1; }));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(frame->Modified());
    EXPECT_EQ(log.folderRefreshes, 1);
    // A message box left by the failed move would stay open into the next step. deleteLater takes
    // effect once events run, which the next wait does.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            w->deleteLater();

    QDir(target.path()).mkdir("moved here");
    frame->folderAnswer = target.filePath("moved here");
    frame->acMoveTo->trigger();
    // The log covers the whole test, so the second move is recognized by a count of 2. Waiting for
    // the refresh rather than the file also covers the end of the operation.
    ASSERT_TRUE(WaitUntil([&] { return log.treeRefreshes == 2; }));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(testsupport::ReadFile(target.filePath("moved here/a b.pdf")), "x");
}

TEST_F(LayoutBrowseFrameTest, SpaceChecksTheSelectionAndCheckButtonsSetIt)
{
    make();
    announce({file("a.pdf"), file("b.pdf"), file("c.pdf")});
    select({"a.pdf", "b.pdf"});
    frame->View()->setFocus();
    // With neither file checked, Space checks both; with both checked, the second press clears
    // them.
    QTest::keyClick(frame->View(), Qt::Key_Space);
    EXPECT_TRUE(frame->View()->Checked(itemOf("a.pdf")));
    EXPECT_TRUE(frame->View()->Checked(itemOf("b.pdf")));
    QTest::keyClick(frame->View(), Qt::Key_Space);
    EXPECT_EQ(frame->View()->CheckedCount(), 0);

    const int before = frame->selectionChanges;
    // Still works on the two files selected above, while c.pdf stays unchecked.
    frame->acCheck->trigger();
    EXPECT_EQ(frame->View()->CheckedCount(), 2);
    EXPECT_GT(frame->selectionChanges, before);
    frame->acSelectAll->trigger();
    frame->acUncheck->trigger();
    EXPECT_EQ(frame->View()->CheckedCount(), 0);
    // Clearing the checks leaves the selection of all three files untouched.
    EXPECT_EQ(frame->SelectedFiles().size(), 3);
}

TEST_F(LayoutBrowseFrameTest, ADragOffersTheFilesWithThePicture)
{
    make();
    announce({file("a.pdf"), file("b.pdf")});
    ASSERT_TRUE(allShown());
    select({"a.pdf", "b.pdf"});
    TBusLog log;
    // Emits the view's signal directly, so no mouse movement has to be simulated; ExecDrag above
    // records what the frame offers.
    emit frame->View()->DragStarting(Qt::LeftButton, Qt::NoModifier);
    ASSERT_EQ(frame->drags, 1);
    EXPECT_EQ(frame->dragFiles.size(), 2);
    // The left button offers a move only, while the right button offers copy, move and link.
    EXPECT_EQ(frame->dragActions, Qt::DropActions(Qt::MoveAction));
    EXPECT_EQ(frame->dragPicture.size(), QSize(128, 128));
    EXPECT_EQ(log.folderRefreshes, 1);
    // A drop elsewhere may have moved the files, so the frame is marked modified and the next
    // announcement of this folder is read.
    EXPECT_TRUE(frame->Modified());
    emit frame->View()->DragStarting(Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(frame->dragActions, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

TEST(LayoutBrowseFrameDragImage, ElevenTilesAtMostAndOneThumbnailAlone)
{
    auto filled = [](QColor c) {
        QImage i(40, 60, QImage::Format_RGB32);
        i.fill(c);
        return i;
    };
    // Looks for one pixel of exactly this colour, enough to tell whether a tile is visible
    // anywhere in the picture.
    auto has = [](const QImage &img, QColor c) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (QColor::fromRgba(img.pixel(x, y)) == c)
                    return true;
        return false;
    };
    // The last tile drawn lies on top: red shows when it is the eleventh,
    // not when it is the twelfth.
    std::vector<QImage> tiles(10, filled(Qt::blue));
    tiles.push_back(filled(Qt::red));
    EXPECT_TRUE(has(TLayoutBrowseFrame::MakeDragImage(tiles, 11, 256, 7), Qt::red));
    tiles.back() = filled(Qt::blue);
    // The list is now ten blue tiles, another blue one as the eleventh and red as the twelfth, so
    // finding red would mean more than eleven were drawn.
    tiles.push_back(filled(Qt::red));
    const QImage twelve = TLayoutBrowseFrame::MakeDragImage(tiles, 12, 256, 7);
    EXPECT_FALSE(has(twelve, Qt::red));
    EXPECT_EQ(twelve.size(), QSize(128, 128));

    // A single 40 × 60 picture is scaled to the height of 90, giving a width of 40 × 90 / 60 = 60,
    // instead of being placed on the 128 square.
    const QImage one = TLayoutBrowseFrame::MakeDragImage({filled(Qt::green)}, 1, 90, 0);
    EXPECT_EQ(one.size(), QSize(60, 90));

    // A point outside the picture falls back to its centre, 128 / 2 = 64 each way; a point inside
    // is kept.
    EXPECT_EQ(TLayoutBrowseFrame::DragHotSpot({128, 128}, {300, 200}), QPoint(64, 64));
    EXPECT_EQ(TLayoutBrowseFrame::DragHotSpot({128, 128}, {10, 20}), QPoint(10, 20));
}

TEST_F(LayoutBrowseFrameTest, ThePromotionalTabReplacesTheViewOnlyWhenTheProductHasOne)
{
    make(false, false);
    EXPECT_FALSE(frame->Toolbar()->isTabVisible(TLayoutBrowseFrame::tiConvert));
    EXPECT_FALSE(frame->AdvertiseLabel()->isVisible());
    // make() replaces the data before the frame, so without these two lines the old frame would
    // outlive the data it works on.
    frame.reset();
    data.reset();

    make(false, true);
    EXPECT_TRUE(frame->Toolbar()->isTabVisible(TLayoutBrowseFrame::tiConvert));
    EXPECT_TRUE(frame->AdvertiseLabel()->isVisible());
    EXPECT_TRUE(frame->AdvertiseLabel()->text().contains("Try it"));
    EXPECT_EQ(frame->AdvertiseFrame(), nullptr) << "made on first use";
    // Choosing the tab creates the promotional frame and hides the view. Going back to another tab
    // only hides that frame again.
    frame->Toolbar()->setCurrentIndex(TLayoutBrowseFrame::tiConvert);
    ASSERT_NE(frame->AdvertiseFrame(), nullptr);
    EXPECT_TRUE(frame->AdvertiseFrame()->isVisible());
    EXPECT_FALSE(frame->View()->isVisible());
    frame->Toolbar()->setCurrentIndex(TLayoutBrowseFrame::tiFile);
    EXPECT_TRUE(frame->View()->isVisible());
    EXPECT_FALSE(frame->AdvertiseFrame()->isVisible());
}

TEST_F(LayoutBrowseFrameTest, AFailedThumbnailSaysWhyAsTheCellsTooltip)
{
    make();
    announce({file("a.pdf"), file("bad.pdf")});
    ASSERT_TRUE(allShown());
    // Asks the model for the tooltip just as the view does when the pointer rests on a cell.
    auto tip = [&](const char *name) {
        return frame->View()->model()->data(frame->View()->IndexOf(itemOf(name)), Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(tip("bad.pdf"), "The file is empty");
    EXPECT_EQ(tip("a.pdf"), QString());
    // Known at once on the next showing.
    forms::TFileModifiedNotify::Send(QString());
    announce({root + "/a.pdf", root + "/bad.pdf"});
    // Checked without waiting for a run, so the message has to be there from the earlier failure.
    EXPECT_EQ(tip("bad.pdf"), "The file is empty");
}

TEST_F(LayoutBrowseFrameTest, AZoomKeepsTheItemsAndReadsEveryPictureAgain)
{
    make();
    announce({file("a.pdf"), file("b.pdf"), file("bad.pdf")});
    ASSERT_TRUE(allShown());
    // Remembers each item's thumbnail by address. Equal addresses after the zoom mean the objects
    // were reused and not built again.
    std::vector<void *> thumbs;
    for (int i = 0; i < frame->View()->Count(); ++i)
        thumbs.push_back(frame->View()->Info(i)->Data);
    frame->View()->SetFocusedItem(itemOf("b.pdf"));
    frame->View()->selectionModel()->select(frame->View()->IndexOf(itemOf("b.pdf")),
                                            QItemSelectionModel::ClearAndSelect);

    frame->ZoomSlider()->setValue(6);
    // Applies the size now instead of waiting for the slider's delay. The checks below come before
    // allShown(), while the pictures are still to be read.
    frame->ApplyThumbnailSize();
    ASSERT_EQ(frame->View()->Count(), 3);
    for (int i = 0; i < frame->View()->Count(); ++i) {
        EXPECT_EQ(frame->View()->Info(i)->Data, thumbs[std::size_t(i)]) << "the same items, not new ones";
        auto *t = static_cast<TxThumbnail *>(frame->View()->Info(i)->Data);
        EXPECT_NE(t->State(), tsLoaded) << "every picture is read again at the new size";
        // The old failure text is dropped with the old picture; it comes back only when the file
        // fails again in the new run.
        EXPECT_TRUE(frame->View()->Info(i)->Hint.isEmpty());
    }
    EXPECT_EQ(frame->View()->FocusedItem(), itemOf("b.pdf"));
    EXPECT_EQ(frame->View()->SelectedItems(), std::vector<int>{itemOf("b.pdf")});
    ASSERT_TRUE(allShown());
    EXPECT_EQ(frame->View()->model()->data(frame->View()->IndexOf(itemOf("bad.pdf")), Qt::ToolTipRole).toString(),
              "The file is empty");
}

TEST_F(LayoutBrowseFrameTest, ANewFolderOpensAtItsTopAndTheSameFolderKeepsItsPlace)
{
    make();
    QStringList one, two;
    for (int i = 0; i < 60; ++i) {
        // Two digits with a leading zero, as in f07.pdf. Sixty files are enough to make the view
        // scroll at the fixture's window size, which the check on maximum() confirms.
        one << file(QStringLiteral("one/f%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
        two << file(QStringLiteral("two/g%1.pdf").arg(i, 2, 10, QLatin1Char('0')));
    }
    QScrollBar *bar = frame->View()->verticalScrollBar();
    announce(one, root + "/one");
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    // A different folder loads without a modified message, unlike the repeated announcement
    // further down.
    announce(two, root + "/two");
    EXPECT_EQ(bar->value(), 0) << "another folder opens at its top";

    select({"g10.pdf", "g11.pdf"});
    frame->View()->SetFocusedItem(itemOf("g11.pdf"));
    // Set after the focus, because moving the focus may scroll the view and the remembered place
    // must be the final one.
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    // Without this the second announcement would be ignored, and place, selection and focus would
    // stay the same for the wrong reason.
    forms::TFileModifiedNotify::Send(QString());
    announce(two, root + "/two");
    EXPECT_EQ(bar->value(), place) << "the same folder keeps its place";
    EXPECT_TRUE(frame->View()->Selected(itemOf("g10.pdf")));
    EXPECT_TRUE(frame->View()->Selected(itemOf("g11.pdf")));
    EXPECT_EQ(frame->View()->FocusedItem(), itemOf("g11.pdf"));
    EXPECT_EQ(frame->View()->SelectedItems().size(), 2u);
}

// Another program's clipboard: two cut files of one name from two folders,
// and an address relative to the viewer's working folder.
TEST_F(LayoutBrowseFrameTest, PasteTakesTwoFilesOfOneNameAndNoRelativeAddress)
{
    make(true);
    bool done = false;
    frame->ShellTreeFrame()->View()->BrowseTo(root, [&](bool) { done = true; });
    ASSERT_TRUE(WaitUntil([&] { return done && frame->LastFolder() == root; }));
    QTemporaryDir other;
    const QString first = other.filePath("one/report.pdf"), second = other.filePath("two/report.pdf");
    testsupport::WriteFile(first, "first");
    testsupport::WriteFile(second, "second");
    const QString working = QDir::currentPath();
    // Makes the relative address on the clipboard point to a file that exists. If it were
    // accepted, victim.pdf would be moved instead of merely not being found.
    ASSERT_TRUE(QDir::setCurrent(other.path()));
    testsupport::WriteFile(other.filePath("victim.pdf"), "stays");
    // Restores the working folder on each way out, a failed assertion included. Declared after the
    // temporary folder, it is destroyed first, so the folder is no longer the current one when it
    // is removed.
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{working};

    testsupport::TModalCloser closer;
    auto *mime = new QMimeData;
    mime->setData("x-special/gnome-copied-files",
                  "cut\nfile:victim.pdf\n" + QUrl::fromLocalFile(first).toEncoded() + "\n" + QUrl::fromLocalFile(second).toEncoded());
    QApplication::clipboard()->setMimeData(mime);
    frame->acPaste->trigger();
    // Two of the three addresses count: the first report keeps its name, and the second becomes
    // "report (2).pdf" instead of overwriting it.
    ASSERT_TRUE(WaitUntil([&] { return frame->View()->Count() == 2; }));
    EXPECT_EQ(testsupport::ReadFile(root + "/report.pdf"), "first");
    EXPECT_EQ(testsupport::ReadFile(root + "/report (2).pdf"), "second");
    // Neither the name clash nor the refused address may bring up a message.
    EXPECT_TRUE(closer.Messages.isEmpty()) << closer.Messages.join('\n').toStdString();
    EXPECT_EQ(testsupport::ReadFile(other.filePath("victim.pdf")), "stays");
    EXPECT_FALSE(QFileInfo::exists(root + "/victim.pdf"));
}

TEST_F(LayoutBrowseFrameTest, DeleteTrashesALongNameAndNeverOffersToDeleteTheTrash)
{
    make();
    const QString trash = TTrash::HomeTrash();
    // Starts from an empty trash so that the file counts below are exact.
    QDir(trash).removeRecursively();
    // 246 + 4 is 250 characters, which a file system with a limit of 255 accepts. Adding the 10 of
    // ".trashinfo" would make 260, so the name cannot go into the trash unshortened.
    const QString longName = QString(246, 'x') + ".pdf";
    const QString a = file(longName);
    testsupport::WriteFile(file("kept.pdf"));
    ASSERT_TRUE(TTrash::MoveToTrash(root + "/kept.pdf")); // the trash exists
    announce({a, trash + "/"}, root);
    select({longName});
    frame->acDelete->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !QFileInfo::exists(a) && !frame->Busy(); }));
    // One question means the trash took the file; a second would have been the offer to delete for
    // good.
    EXPECT_EQ(frame->questions.size(), 1) << frame->questions.join('\n').toStdString();
    // The file trashed during setup and the one with the long name.
    EXPECT_EQ(QDir(trash + "/files").entryList(QDir::Files).size(), 2);

    // The trash itself: said why, and not offered for deleting for good.
    frame->questions.clear();
    testsupport::TModalCloser closer;
    forms::TFileModifiedNotify::Send(QString());
    announce({trash + "/"}, root);
    // The caption is the last part of the trash folder's path.
    select({"Trash"});
    ASSERT_EQ(frame->SelectedFiles().size(), 1);
    frame->acDelete->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !closer.Messages.isEmpty(); }));
    EXPECT_TRUE(closer.Messages[0].contains("holds the trash")) << closer.Messages[0].toStdString();
    // Only the usual question before a delete. The refusal comes as a message, and the two files
    // inside are still there.
    EXPECT_EQ(frame->questions.size(), 1) << frame->questions.join('\n').toStdString();
    EXPECT_EQ(QDir(trash + "/files").entryList(QDir::Files).size(), 2);
}

// A drive whose trash cannot be made: the user is asked before a permanent
// delete, which leaves a drive mounted inside the folder as it is.
TEST_F(LayoutBrowseFrameTest, DeletingForGoodLeavesADriveMountedInsideTheFolder)
{
    // Mounting may not be permitted where the tests run, so the test is skipped with the reason
    // instead of failing.
    testsupport::TScratchMount drive(root + "/drive");
    if (!drive.IsMounted())
        GTEST_SKIP() << drive.Reason().toStdString();
    // A plain file stands where this user's trash folder would be made on the drive, so the folder
    // cannot be created.
    testsupport::WriteFile(root + "/drive/.Trash-" + QString::number(::getuid()), "not a folder");
    const QString jobs = root + "/drive/Jobs";
    testsupport::WriteFile(jobs + "/a.pdf", "a");
    // Declared after the outer mount and so destroyed before it, which lets the inner drive be
    // unmounted first.
    testsupport::TScratchMount inside(jobs + "/usb");
    ASSERT_TRUE(inside.IsMounted()) << inside.Reason().toStdString();
    testsupport::WriteFile(jobs + "/usb/precious.pdf", "keep");

    make();
    testsupport::TModalCloser closer;
    announce({jobs + "/"}, root + "/drive");
    select({"Jobs"});
    frame->acDelete->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !closer.Messages.isEmpty(); }));
    // The answer queue is empty, so both questions are answered yes.
    ASSERT_EQ(frame->questions.size(), 2) << "trash, then for good";
    EXPECT_TRUE(frame->questions[1].contains("cannot take")) << frame->questions[1].toStdString();
    // The permanent delete removes what belongs to the folder's own drive, such as a.pdf, and
    // stops at the mount point.
    EXPECT_EQ(testsupport::ReadFile(jobs + "/usb/precious.pdf"), "keep");
    EXPECT_FALSE(QFileInfo::exists(jobs + "/a.pdf"));
}
