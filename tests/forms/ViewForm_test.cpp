/*
 * Exercises the view form and its checked-file list through the global message bus. A file message
 * reaches either the form's own handler or TOpener, and the tests read the outcome from the
 * probe's list of viewed names or from the message itself, which a handler may rewrite. The bus is
 * shared by the whole process, so the handler counts hold only if earlier receivers have
 * unsubscribed.
 */
#include "forms/ViewForm.h"

#include "support/TestProjectData.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

using foundation::GlobalMessageBus;
using foundation::TMessageBus2;
using foundation::TMessageBusHandlers;
using foundation::TMessageType;
using namespace forms;

namespace {

class TProbeView : public TViewForm
{
public:
    void ViewFile(const QString &fileName) override
    {
        viewed << fileName;
        FFile = fileName;
    }
    QString CurrentFile() override { return FFile; }
    QStringList viewed;

private:
    QString FFile;
};

// A main-form-like receiver: opens a view form for the file and answers with
// the view's current file.
class TOpener
{
public:
    TOpener() { GlobalMessageBus().AddHandler(this, &TOpener::RequestFileNotify); }
    ~TOpener() { GlobalMessageBus().Unsubscribe(this); }
    QPointer<TProbeView> view;

private:
    void RequestFileNotify(TMessageBus2 *, TFileNotify &m)
    {
        // The new form registers its own handler while this send is still running. That handler is
        // not called for the current message, so the file is viewed once, by the explicit call
        // below.
        view = new TProbeView;
        view->CheckedFiles().SetText(m.CheckedFiles);
        view->ViewFile(m.ViewFile);
        m.ViewFile = view->CurrentFile() + QStringLiteral("#shown");
    }
};

class TSelectionLog
{
public:
    TSelectionLog() { GlobalMessageBus().Subscribe(this); }
    ~TSelectionLog() { GlobalMessageBus().Unsubscribe(this); }
    static TMessageBusHandlers<TSelectionLog> MessageBusHandlers() { return {{&TSelectionLog::RequestSelectFile}}; }
    QStringList sent;

private:
    void RequestSelectFile(TMessageBus2 *, const TSelectFileNotify &m)
    {
        // The mode is logged as a number: adding a name gives "0 /x/b.pdf", taking it out gives "1
        // /x/b.pdf".
        sent << QStringLiteral("%1 %2").arg(int(m.FMode)).arg(m.FFileName);
    }
};

} // namespace

TEST(ViewFormTest, ABorderlessMaximizedWindowWithTheApplicationTitleThatClosingFrees)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
    QPointer<TProbeView> view = new TProbeView;
    EXPECT_TRUE(view->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(view->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(view->windowTitle(), "Quenbry Tolvreth");
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 1);
    view->show();
    view->close();
    // close() only queues the deletion, and no event loop runs here to carry it out, so the
    // deferred delete is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFileNotify>()), 0);

    // Shown modally: still there when exec() returns, freed afterwards.
    view = new TProbeView;
    view->ViewFile("/x/a.pcl");
    // Fires inside the loop that exec() starts; without it exec() would block forever.
    QTimer::singleShot(0, view, [&] { view->close(); });
    view->exec();
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->CurrentFile(), "/x/a.pcl");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

TEST(ViewFormTest, TheFileMessageViewsItsFileWithItsCheckedFilesSorted)
{
    TProbeView view;
    // Mixes all three line endings with a blank line and a repeated /x/b.pcl. The blank and the
    // repeat are dropped, and A.pdf sorts before a.pdf because case counts.
    TFileNotify m = TFileNotify::Create("/x/b.pcl", "/x/b.pcl\r\n/x/a.pdf\n\r\n/x/A.pdf\r/x/b.pcl\r\n");
    TFileNotify::Send(m);
    EXPECT_EQ(view.viewed, QStringList{"/x/b.pcl"});
    EXPECT_EQ(view.CheckedFiles().Strings(), QStringList({"/x/A.pdf", "/x/a.pdf", "/x/b.pcl"}));
    EXPECT_EQ(view.CheckedFiles().Text(), "/x/A.pdf\r\n/x/a.pdf\r\n/x/b.pcl\r\n");
}

TEST(ViewFormTest, AViewFormMadeDuringTheSendIsReachedByTheNextSendOnly)
{
    auto opener = std::make_unique<TOpener>();
    TFileNotify m = TFileNotify::Create("/x/a.pcl", "");
    TFileNotify::Send(m);
    ASSERT_FALSE(opener->view.isNull());
    // The opener holds only a QPointer and the form is never closed, so the test has to own it.
    std::unique_ptr<TProbeView> first(opener->view.data());
    EXPECT_EQ(first->viewed, QStringList{"/x/a.pcl"}); // by the opener, not by its own handler
    EXPECT_EQ(m.ViewFile, "/x/a.pcl#shown");

    // The opener must unsubscribe first, or it would make another form for the next message.
    opener.reset();
    TFileNotify::Send("/x/b.pcl", ""); // the view answers this one itself
    EXPECT_EQ(first->viewed, QStringList({"/x/a.pcl", "/x/b.pcl"}));
}

TEST(ViewFormTest, CheckedFilesAnnounceEachChange)
{
    TSelectionLog log;
    TCheckedFiles files;
    files.Add("/x/b.pdf");
    files.Add("/x/a.pdf");
    files.Add("/x/a.pdf"); // kept once, announced again
    // Removing an absent name announces nothing, which is why the log ends with five entries for
    // six calls.
    files.Remove("/x/none.pdf");
    files.Invert("/x/b.pdf");
    files.Invert("/x/c.pdf");
    EXPECT_EQ(files.Strings(), QStringList({"/x/a.pdf", "/x/c.pdf"}));
    EXPECT_EQ(log.sent, QStringList({"0 /x/b.pdf", "0 /x/a.pdf", "0 /x/a.pdf", "1 /x/b.pdf", "0 /x/c.pdf"}));
    EXPECT_EQ(files.IndexOf("/x/A.pdf"), -1); // names are case-sensitive
    // Replacing the whole text is silent: the log stays at five.
    files.SetText("/x/z.pdf");
    EXPECT_EQ(log.sent.size(), 5);
}
