#include "app/MainForm.h"

#include "files/FileList.h"
#include "widgets/FileTree.h"
#include "files/FolderReader.h"
#include "forms/LayoutBrowseFrame.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/Thumbnails.h"
#include "foundation/SQLiteDatabase.h"
#include "foundation/SQLiteQuery.h"
#include "app/PCLBrowseFrame.h"
#include "interpreters/InterpreterPackages.h"
#include "foundation/Abort.h"
#include "foundation/XmlIni.h"
#include "app/CrashHandler.h"
#include "app/PCLMainForm.h"
#include "app/PCLProjectData.h"
#include "app/PCLViewForm.h"
#include "support/ModalCloser.h"
#include "support/Shots.h"
#include "support/StandInLayout.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using foundation::GlobalMessageBus;
using foundation::TMessageBus2;
using foundation::TMessageType;
using namespace forms;
using namespace app;
using testsupport::TStandInLayout;

namespace {

// What the menu sends on the bus, one line per message.
class TMenuLog
{
public:
    // Each handler's parameter type tells the message it listens to. The handlers write to one
    // list, so sent also shows the order in which different messages arrived.
    TMenuLog()
    {
        auto &bus = GlobalMessageBus();
        bus.AddHandler(this, &TMenuLog::Refresh);
        bus.AddHandler(this, &TMenuLog::Modified);
        bus.AddHandler(this, &TMenuLog::FolderRefresh);
        bus.AddHandler(this, &TMenuLog::ClearCache);
        bus.AddHandler(this, &TMenuLog::FullScreen);
        bus.AddHandler(this, &TMenuLog::Size);
    }
    // The bus is global and would otherwise go on calling a log that no longer exists.
    ~TMenuLog() { GlobalMessageBus().Unsubscribe(this); }
    QStringList sent;

private:
    void Refresh(TMessageBus2 *, const TShellTreeRefresh &) { sent << "refresh"; }
    void Modified(TMessageBus2 *, const TFileModifiedNotify &) { sent << "modified"; }
    void FolderRefresh(TMessageBus2 *, const TShellFolderRefresh &) { sent << "folder refresh"; }
    void ClearCache(TMessageBus2 *, const TClearThumbnailCache &) { sent << "clear cache"; }
    void FullScreen(TMessageBus2 *, const TFullScreenNotify &) { sent << "fullscreen"; }
    void Size(TMessageBus2 *, const TThumbnailSizeNotify &m) { sent << QStringLiteral("size %1").arg(m.Size); }
};

// Answers a list instead of a single text, so two sizes checked at once, or none, show up in the
// comparison.
QStringList checkedSizes(const TMainForm &form)
{
    QStringList checked;
    for (QAction *a : form.miThumbnails->actions())
        if (a->isChecked())
            checked << a->text();
    return checked;
}

class MainFormTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
        interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
        // Failed conversions are expected here.
        QLoggingCategory::setFilterRules(QStringLiteral("tolvreth.fileview.warning=false"));
        TStandInLayout::Register();
    }
    void SetUp() override
    {
        ASSERT_TRUE(crashes.isValid());
        // Without an installed handler the form reports an error while it is set up, and tests
        // expecting an empty errors list would fail.
        ASSERT_TRUE(CrashHandler().Install(crashes.path()));
        foundation::SetApplicationExceptionHandler([this](std::exception_ptr e, const char *) {
            try {
                // Rethrowing is the way to learn the type behind the exception_ptr. The abort is
                // caught before the general case, so it is logged as "abort" and not by its
                // message.
                std::rethrow_exception(e);
            } catch (const foundation::EAbort &) {
                errors << "abort";
            } catch (const std::exception &ex) {
                errors << QString::fromUtf8(ex.what());
            }
        });
        data = TProjectData::Create<TPCLProjectData>();
    }
    // The data goes while the exception handler still stands, so an error raised on the way has
    // somewhere to go. The handler captures the fixture and has to be removed before the fixture
    // is destroyed.
    void TearDown() override
    {
        data.reset();
        foundation::SetApplicationExceptionHandler({});
        CrashHandler().Uninstall();
    }

    QTemporaryDir crashes;
    QStringList errors;
    std::unique_ptr<TPCLProjectData> data;
};

} // namespace

TEST_F(MainFormTest, SetsUpTitleLayoutAndMenuAndLeavesTheBusWhenDestroyed)
{
    {
        // The inner block ends the form's life before the last two counts, which must then be 0.
        TPCLMainForm form;
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(form.objectName(), "PCLMainForm");
        EXPECT_EQ(form.windowTitle(), "Quenbry Tolvreth");
        auto *layout = dynamic_cast<TStandInLayout *>(form.Layout());
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(form.centralWidget(), layout);
        EXPECT_EQ(layout->Loads, 1);
        EXPECT_FALSE(form.miHelp->menuAction()->isVisible());
        EXPECT_EQ(form.miRefresh->shortcut(), QKeySequence(Qt::Key_F5));
        EXPECT_EQ(form.miClose->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
        QStringList captions;
        for (QAction *a : form.MenuBar->actions())
            if (a->isVisible())
                captions << a->text();
        // Help is missing from the list because it is hidden, as checked above.
        EXPECT_EQ(captions, QStringList({"&File", "&Thumbnails", "&Image"}));
        EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 1);
        EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TThumbnailSizeNotify>()), 1);
    }
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 0);
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TThumbnailSizeNotify>()), 0);
}

TEST_F(MainFormTest, MenuCommandsBecomeBusMessagesFromTheKeyboard)
{
    TPCLMainForm form;
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Subscribed only now, so messages sent while the form was built and shown are not in the log.
    TMenuLog log;
    QTest::keyClick(&form, Qt::Key_F5);
    form.miFullScreenPreview->trigger();
    form.miThumb96->trigger();
    // Refresh reads the shown folder again as well: it is marked modified first.
    EXPECT_EQ(log.sent, QStringList({"refresh", "modified", "folder refresh", "fullscreen", "size 96"}));
    // The form hears the size, from its menu or from the layout's slider.
    EXPECT_EQ(checkedSizes(form), QStringList{"96 x 96"});
    // Sent without the menu, as another part of the window would. The check mark has to follow the
    // message, not the click.
    TThumbnailSizeNotify::Send(256);
    EXPECT_EQ(checkedSizes(form), QStringList{"256 x 256"});
    // No menu item stands for 100, so the old mark must go without a new one taking its place.
    TThumbnailSizeNotify::Send(100);
    EXPECT_TRUE(checkedSizes(form).isEmpty());
    // The log has also noted the sizes 256 and 100 sent above.
    log.sent.clear();
    form.SpTBXItem1->trigger();
    EXPECT_EQ(log.sent, QStringList{"clear cache"});
    QTest::keyClick(&form, Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, FirstStartIsMaximizedOverACentredPlaceAndClosingSavesPlaceAndLayout)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The margin is split evenly with whole-number division. On a screen of 1920 x 1080 this gives
    // (1920 - 760) / 2 = 580 and (1080 - 590) / 2 = 245.
    const QRect expected((screen.width() - 760) / 2, (screen.height() - 590) / 2, 760, 590);
    EXPECT_EQ(TMainForm::DefaultRect(), expected);
    const QString file = data->DataPath() + QStringLiteral("desktop.xml");
    {
        TPCLMainForm form;
        EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
        form.show();
        form.setWindowState(Qt::WindowNoState);
        // The window system may answer the change of state later, so the size is compared only
        // once the window has left the maximized state.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !form.isMaximized(); }));
        EXPECT_EQ(form.size(), QSize(760, 590));
        form.setGeometry(40, 50, 700, 500);
        // The layout's own setting travels with the form's: this value has to appear as ThumbSize
        // in the saved file and come back in the next form.
        static_cast<TStandInLayout *>(form.Layout())->Value = 96;
        form.close();
        // Asked after close but before the form is destroyed, so the one save belongs to closing.
        EXPECT_EQ(static_cast<TStandInLayout *>(form.Layout())->Saves, 1);
    }
    const QByteArray saved = testsupport::ReadFile(file);
    EXPECT_TRUE(saved.contains("<PCLMainForm")) << saved.constData();
    EXPECT_TRUE(saved.contains("Maximize=\"False\"")) << saved.constData();
    EXPECT_TRUE(saved.contains("ThumbSize=\"96\"")) << saved.constData();

    // The next start comes back where it was left, with the layout's settings.
    data.reset();
    // The old data is released first, so the new form gets its place from what was stored, not
    // from the object that stored it.
    data = TProjectData::Create<TPCLProjectData>();
    TPCLMainForm again;
    EXPECT_FALSE(again.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(again.size(), QSize(700, 500));
    EXPECT_EQ(static_cast<TStandInLayout *>(again.Layout())->Value, 96);
}

// With no settings yet, the browse layout shows 256-pixel thumbnails, and
// the menu says so.
TEST_F(MainFormTest, AtFirstStartTheThumbnailsMenuChecksTheSizeInUse)
{
    RegisterPCLBrowseLayout();
    struct Restore {
        ~Restore() { TStandInLayout::Register(); }
    } restore;
    const QString file = data->DataPath() + QStringLiteral("desktop.xml");
    // The data is released before its settings file is removed and created again afterwards, so
    // the form starts with nothing stored.
    data.reset();
    QFile::remove(file);
    data = TProjectData::Create<TPCLProjectData>();
    TPCLMainForm form;
    auto *browse = qobject_cast<forms::TLayoutBrowseFrame *>(form.Layout());
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->ZoomSlider()->value(), forms::TLayoutBrowseFrame::kDefaultZoomPosition);
    EXPECT_EQ(checkedSizes(form), QStringList{"256 x 256"});
}

TEST_F(MainFormTest, WithoutCrashHandlerTheErrorIsShownAndTheWindowStillSetUp)
{
    CrashHandler().Uninstall();
    TPCLMainForm form;
    // The error arrives at the application's exception handler and does not leave the constructor,
    // so the setup steps checked below still take place.
    EXPECT_EQ(errors, QStringList{"EurekaLog not installed"});
    EXPECT_NE(form.Layout(), nullptr);
    EXPECT_FALSE(form.miHelp->menuAction()->isVisible());
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 1);

    errors.clear();
    ASSERT_TRUE(CrashHandler().Install(crashes.path()));
    // Kept so that the default address can be put back for the last check; an empty address would
    // make it throw again.
    const QString address = CrashHandler().TrackerAddress();
    CrashHandler().SetTrackerAddress(QString());
    EXPECT_THROW(CheckCrashReporter(), std::runtime_error);
    // EXPECT_THROW above already fails when nothing is thrown; this second call is only there to
    // compare the text.
    try {
        CheckCrashReporter();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Mantis not installed");
    }
    CrashHandler().SetTrackerAddress(address);
    EXPECT_NO_THROW(CheckCrashReporter());
}

TEST_F(MainFormTest, AFileToViewOpensTheFileViewModallyAndAnswersItsFile)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("a.pdf"));
    const QString bad = dir.filePath(QStringLiteral("bad.ps"));
    ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pdf/alphabet.pdf"), pdf));
    // Begins like PostScript but draws nothing, so the file is listed with the other one and fails
    // only when it is converted.
    testsupport::WriteFile(bad, "%!PS\nno page here\n");
    data->Load(dir.path() + QLatin1Char('/'));
    ASSERT_EQ(data->Files()->Count(), 2);

    TPCLMainForm form;
    form.show();
    // A QPointer becomes null when its object is destroyed, which lets the test see that the
    // closed view was freed.
    QPointer<TPCLViewForm> seen;
    QString checked;
    // While the view is still converting, the callback leaves it open. The checked files are read
    // before close, because the view is freed afterwards.
    testsupport::TModalCloser closer([&](QWidget *modal) {
        // As a user would close it: once it shows its file.
        if (auto *view = qobject_cast<TPCLViewForm *>(modal); view && !view->IsConverting()) {
            seen = view;
            checked = view->CheckedFiles().Text();
            view->close();
        }
    });
    TFileNotify m = TFileNotify::Create(pdf, pdf + QStringLiteral("\r\n"));
    EXPECT_TRUE(TFileNotify::Send(m));
    // The send returns only after the modal view has closed, so the message can be read here
    // without waiting.
    EXPECT_EQ(m.ViewFile, pdf);
    EXPECT_EQ(checked, pdf + QStringLiteral("\r\n"));
    // A deferred delete normally waits for the event loop. The test does not return to it here, so
    // the pending deletes are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(seen.isNull()); // closing freed it
    EXPECT_TRUE(closer.Messages.isEmpty());

    // A file that cannot be converted: the message, and the sender's steps
    // after the send are skipped without another one.
    TFileNotify failed = TFileNotify::Create(bad, QString());
    EXPECT_FALSE(TFileNotify::Send(failed));
    // The text, the file, and why on a line of its own.
    ASSERT_EQ(closer.Messages.size(), 1);
    EXPECT_TRUE(closer.Messages[0].startsWith(QStringLiteral("Can not view file\n") + bad + u'\n'))
        << closer.Messages[0].toStdString();
    EXPECT_TRUE(closer.Messages[0].contains(QLatin1String("found no page"))) << closer.Messages[0].toStdString();
    // The abort is the one error logged: the user has already seen the message box, and a second
    // entry would mean the failure was reported twice.
    EXPECT_EQ(errors, QStringList{"abort"});
    EXPECT_EQ(failed.ViewFile, bad);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Looks for views by type among the top-level windows, since the callback never noted the
    // failed one in seen. A view left behind by the failed conversion would be counted here.
    int views = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        views += qobject_cast<TViewForm *>(w) != nullptr;
    EXPECT_EQ(views, 0);
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 1); // the main form's
}

// Pictures of the main form in the Carbon style, for a person to look at:
// the window with its menu bar and the Thumbnails menu open. Only when
// TOLVRETH_SHOTS names a folder.
TEST_F(MainFormTest, Pictures)
{
    // An empty answer means no folder was named, and the test skips before it builds a form.
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    TPCLMainForm form;
    form.show();
    form.setWindowState(Qt::WindowNoState);
    form.resize(760, 590);
    TThumbnailSizeNotify::Send(128);
    QApplication::processEvents();
    ASSERT_TRUE(form.grab().save(QDir(out).filePath(QStringLiteral("mainform.png"))));
    // The menu opens as a window of its own, so grabbing the form does not include it. It is
    // grabbed separately and painted under its title in the menu bar.
    form.miThumbnails->popup(form.mapToGlobal(QPoint(60, 24)));
    QApplication::processEvents();
    QPixmap shot = form.grab();
    {
        QPainter p(&shot);
        p.drawPixmap(form.MenuBar->actionGeometry(form.miThumbnails->menuAction()).bottomLeft(),
                     form.miThumbnails->grab());
    }
    ASSERT_TRUE(shot.save(QDir(out).filePath(QStringLiteral("mainform-thumbnails-menu.png"))));
    form.miThumbnails->close();
}

// The product's real browse layout over a folder of small PDFs: Refresh
// (F5) shows what another program added, keeping checks, selection and
// place; Clear Cache empties the cache and renders the folder anew.
TEST_F(MainFormTest, RefreshShowsWhatChangedAndClearCacheRendersAnew)
{
    RegisterPCLBrowseLayout();
    struct Restore {
        ~Restore() { TStandInLayout::Register(); }
    } restore;
    QTemporaryDir dir;
    // LastFolder is compared with this text below, so the path has to be in the same cleaned form.
    const QString folder = files::TFolderReader::CleanPath(dir.path());
    for (int i = 0; i < 40; ++i)
        testsupport::WritePagesPdf(folder + QStringLiteral("/p%1.pdf").arg(i, 2, 10, QLatin1Char('0')), 1);

    TPCLMainForm form;
    form.setWindowState(Qt::WindowNoState);
    form.resize(900, 600);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto *browse = qobject_cast<forms::TLayoutBrowseFrame *>(form.Layout());
    ASSERT_NE(browse, nullptr);
    widgets::TxView *view = browse->View();
    browse->ShellTreeFrame()->View()->BrowseTo(folder);
    // Waits for the folder as well as the count. The thumbnails are waited for separately, since
    // the items are listed before their pictures are finished.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return browse->LastFolder() == folder && view->Count() == 40; }, 20000));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !browse->Thumbnails()->Running(); }, 120000));

    // Looks an item up by its caption each time, because positions can shift: a file sorted in
    // front of p03.pdf moves it from 3 to 4. Answers -1 when the caption is not there.
    auto itemOf = [&](const QString &caption) {
        for (int i = 0; i < view->Count(); ++i)
            if (view->Info(i)->Caption == caption)
                return i;
        return -1;
    };
    // The checked and the selected file are different ones, so a refresh that mixes up the two
    // states is noticed.
    view->SetChecked(itemOf(QStringLiteral("p03.pdf")), true);
    view->selectionModel()->select(view->IndexOf(itemOf(QStringLiteral("p07.pdf"))), QItemSelectionModel::ClearAndSelect);
    QScrollBar *bar = view->verticalScrollBar();
    // Without anything to scroll the place would be 0 before and after, and comparing it would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int place = bar->value();

    // Another program adds a file.
    testsupport::WritePagesPdf(folder + QStringLiteral("/added.pdf"), 1);
    QTest::keyClick(&form, Qt::Key_F5);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return view->Count() == 41; }, 20000));
    EXPECT_GE(itemOf(QStringLiteral("added.pdf")), 0);
    EXPECT_TRUE(view->Checked(itemOf(QStringLiteral("p03.pdf"))));
    EXPECT_EQ(view->SelectedItems(), std::vector<int>{itemOf(QStringLiteral("p07.pdf"))});
    EXPECT_EQ(bar->value(), place);
    // Waits for the new file's thumbnail too, so that rendering still under way does not add rows
    // while the table is examined below.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !browse->Thumbnails()->Running(); }, 120000));

    // The cache holds the folder's thumbnails and a row of another folder.
    const QString table = data->GetImageTable();
    auto count = [&](const QString &where) {
        // The lock is held for this one query and released on return. The blocks below that take
        // the same lock end before count is called.
        std::lock_guard g(data->ConnectionLock());
        foundation::TxSQLiteQuery q(*data->DB(), QStringLiteral("select count(*) from ") + table + where);
        q.Open();
        return q.AsInteger(0);
    };
    {
        std::lock_guard g(data->ConnectionLock());
        // A row for a path outside the shown folder tells clearing the whole cache from clearing
        // only the rows of the files on view.
        data->DB()->Execute(QStringLiteral("insert into ") + table +
                            QStringLiteral("(path,fsize,state,thumb) values('/elsewhere/x.pdf',1,2,x'00')"));
    }
    ASSERT_EQ(count(QStringLiteral(" where path='/elsewhere/x.pdf'")), 1);
    qint64 lastId = 0;
    {
        std::lock_guard g(data->ConnectionLock());
        foundation::TxSQLiteQuery q(*data->DB(), QStringLiteral("select max(id) from ") + table);
        // The highest id before clearing marks the border between old and new rows. The inserted
        // row above is included.
        q.Open();
        lastId = q.AsInt64(0);
    }

    form.SpTBXItem1->trigger();
    // Asked right after the trigger without waiting, so the table must be emptied before the
    // command returns; only the rendering goes on afterwards.
    EXPECT_EQ(count(QStringLiteral(" where path='/elsewhere/x.pdf'")), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !browse->Thumbnails()->Running(); }, 120000));
    EXPECT_EQ(view->Count(), 41);
    // Clearing renders the pictures anew but must keep the items and their check marks.
    EXPECT_TRUE(view->Checked(itemOf(QStringLiteral("p03.pdf"))));
    for (int i = 0; i < browse->Thumbnails()->Count(); ++i) {
        const thumbnails::TxThumbnail *t = browse->Thumbnails()->Images(i);
        EXPECT_EQ(t->State(), thumbnails::tsLoaded) << t->FileName().toStdString();
        // A thumbnail taken from an old row would have an id of at most lastId. This relies on ids
        // going on upwards after the table has been emptied; if they started again at 1, the check
        // would fail although the pictures are new.
        EXPECT_GT(t->ID(), lastId) << "rendered anew: " << t->FileName().toStdString();
    }
}
