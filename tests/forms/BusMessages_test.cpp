/*
 * Sends each record type over the global message bus and checks which handlers run, in what order,
 * and what comes back to the sender. The receivers subscribe in their constructors, unsubscribe in
 * their destructors and write a line to a shared log, which the tests compare as a whole. Because
 * the bus is global, a receiver left subscribed would also get the messages of later tests.
 */
#include "forms/BusMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using foundation::GlobalMessageBus;
using foundation::MessageBusAttribute;
using foundation::TMessageBus2;
using foundation::TMessageBusHandlers;
using foundation::TMessageType;
using namespace forms;

namespace {

using Log = std::vector<std::string>;

// A browse-layout-like receiver of every record, the never-sent ones included,
// subscribed by handler list and named partly by type name.
class Receiver
{
public:
    // Keeps a reference, so the log has to be declared before the receiver and outlive it.
    explicit Receiver(Log &log) : FLog(log) { GlobalMessageBus().Subscribe(this); }
    ~Receiver() { GlobalMessageBus().Unsubscribe(this); }

    static TMessageBusHandlers<Receiver> MessageBusHandlers()
    {
        // An entry with only a method takes the record type from the method's parameter. The
        // refresh and full-screen handlers have no such parameter, so their entries must name the
        // type, either through TMessageType::Of or as text with its namespace.
        return {
            {&Receiver::RequestShellTreeNotify},
            {&Receiver::RequestShellTreePath},
            {&Receiver::RequestShellTreePathDelay},
            {TMessageType::Of<TShellTreeRefresh>(), &Receiver::RequestShellTreeRefresh},
            {"forms::TShellFolderRefresh", &Receiver::RequestShellFolderRefresh},
            {&Receiver::RequestFileNotify},
            {"forms::TFullScreenNotify", &Receiver::RequestFullScreen},
            {&Receiver::RequestThumbnailSize},
            {"forms::TSelectFileNotify", &Receiver::RequestSelectFile},
            {&Receiver::RequestFocusFile},
            {&Receiver::RequestFileModified},
        };
    }

private:
    void RequestShellTreeNotify(TMessageBus2 *, const TShellTreeNotify &m) { note("tree:" + m.FPath); }
    void RequestShellTreePath(TMessageBus2 *, TShellTreePath m) { note("path:" + m.Path); }
    void RequestShellTreePathDelay(TMessageBus2 *, const TShellTreePathDelay &m) { note("delay:" + m.Path); }
    void RequestShellTreeRefresh(TMessageBus2 *) { note("treeRefresh"); }
    void RequestShellFolderRefresh(TMessageBus2 *) { note("folderRefresh"); }
    // Takes the record by non-const reference, so the new ViewFile can reach the sender.
    void RequestFileNotify(TMessageBus2 *, TFileNotify &m)
    {
        note("view:" + m.ViewFile + "|" + m.CheckedFiles);
        m.ViewFile = QStringLiteral("/answer.pdf");
    }
    void RequestFullScreen(TMessageBus2 *) { note("fullScreen"); }
    void RequestThumbnailSize(TMessageBus2 *, const TThumbnailSizeNotify &m) { note("size:" + QString::number(m.Size)); }
    void RequestSelectFile(TMessageBus2 *, TSelectFileNotify &m)
    {
        note("select:" + m.FFileName + ":" + QString::number(m.FMode));
    }
    void RequestFocusFile(TMessageBus2 *, const TFocusFileNotify &m) { note("focus:" + m.FileName); }
    void RequestFileModified(TMessageBus2 *, const TFileModifiedNotify &m) { note("modified:" + m.FileName); }
    void note(const QString &s) { FLog.push_back(s.toStdString()); }

    Log &FLog;
};

TEST(BusMessages, EveryRecordReachesItsHandlerThroughItsSendHelper)
{
    Log log;
    Receiver r(log);
    EXPECT_TRUE(TShellTreeNotify::Send("/a"));
    EXPECT_TRUE(TShellTreePath::Send("/b"));
    EXPECT_TRUE(TShellTreePathDelay::Send("text"));
    EXPECT_TRUE(TShellTreeRefresh::Send());
    EXPECT_TRUE(TShellFolderRefresh::Send());
    EXPECT_TRUE(TFileNotify::Send("/f.pcl", "/f.pcl\r\n/g.ps\r\n"));
    EXPECT_TRUE(TFullScreenNotify::Send());
    EXPECT_TRUE(TThumbnailSizeNotify::Send(96));
    EXPECT_TRUE(TSelectFileNotify::Send("/s", sfmInvert));
    EXPECT_TRUE(TFocusFileNotify::Send("/c"));
    EXPECT_TRUE(TFileModifiedNotify::Send("/m"));
    // The whole log is compared, so a record that came twice, out of order or at the wrong handler
    // would show. The 2 after "/s" is the numeric value of sfmInvert.
    EXPECT_EQ(log, (Log{"tree:/a", "path:/b", "delay:text", "treeRefresh", "folderRefresh",
                        "view:/f.pcl|/f.pcl\r\n/g.ps\r\n", "fullScreen", "size:96", "select:/s:2", "focus:/c",
                        "modified:/m"}));
}

TEST(BusMessages, OnlyTheByReferenceFileNotifyCarriesTheAnswerBack)
{
    Log log;
    Receiver r(log);
    TFileNotify mine = TFileNotify::Create("/v.pdf", QString());
    EXPECT_TRUE(TFileNotify::Send(mine));
    EXPECT_EQ(mine.ViewFile, QStringLiteral("/answer.pdf"));
    const TFileNotify copy = TFileNotify::Create("/v.pdf", QString());
    // A const record is delivered as a copy: the handler still writes its answer, but the sender's
    // record keeps "/v.pdf".
    GlobalMessageBus().Send(copy);
    EXPECT_EQ(copy.ViewFile, QStringLiteral("/v.pdf"));
}

// A file-view form created by the main form's handler during a send is first
// reached by the next send.
class ViewForm
{
public:
    explicit ViewForm(Log &log) : FLog(log) { GlobalMessageBus().AddHandler(this, &ViewForm::OnFileNotify); }
    ~ViewForm() { GlobalMessageBus().Unsubscribe(this); }
    void OnFileNotify(TMessageBus2 *, TFileNotify &m) { FLog.push_back("form:" + m.ViewFile.toStdString()); }

private:
    Log &FLog;
};

class MainForm
{
public:
    explicit MainForm(Log &log) : FLog(log) { GlobalMessageBus().AddHandler(this, &MainForm::OnFileNotify); }
    ~MainForm() { GlobalMessageBus().Unsubscribe(this); }
    void OnFileNotify(TMessageBus2 *, TFileNotify &m)
    {
        FLog.push_back("main:" + m.ViewFile.toStdString());
        // Subscribes a second handler for the same record while the bus is delivering it. Later
        // sends find the form present and create no other.
        if (!view)
            view = std::make_unique<ViewForm>(FLog);
        // Thrown after the log entry, so the log shows that the handler was reached.
        if (m.ViewFile == QLatin1String("/throw"))
            throw std::runtime_error("cannot view");
    }
    // Owned here, so the view form unsubscribes when the main form is destroyed.
    std::unique_ptr<ViewForm> view;

private:
    Log &FLog;
};

TEST(BusMessages, FormCreatedDuringASendWaitsAndHandlerErrorsStayInsideTheHelper)
{
    Log log;
    MainForm main(log);
    TFileNotify::Send("/1", QString());
    TFileNotify::Send("/2", QString());
    // The first send creates the view form but does not reach it; "/2" reaches both, the main form
    // first.
    EXPECT_EQ(log, (Log{"main:/1", "main:/2", "form:/2"}));

    std::string reported;
    // The handler refers to the local "reported", so it has to be taken out again before this test
    // ends.
    foundation::SetApplicationExceptionHandler([&](std::exception_ptr e, const char *) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            reported = ex.what();
        }
    });
    log.clear();
    // The exception does not leave Send, which returns false. The view form is subscribed by now
    // but has no "/throw" entry, so delivery ended at the failing handler.
    EXPECT_FALSE(TFileNotify::Send("/throw", QString()));
    foundation::SetApplicationExceptionHandler({});
    EXPECT_EQ(reported, "cannot view");
    EXPECT_EQ(log, (Log{"main:/throw"}));
}

TEST(BusMessages, RecordsWithoutReceiversAreNoOps)
{
    // Having no receiver is a success; false is the result when a handler throws.
    EXPECT_TRUE(TFocusFileNotify::Send("/nobody"));
    EXPECT_TRUE(TSelectFileNotify::Send("/nobody", sfmSelect));
    // Holds only if the receivers of the earlier tests have unsubscribed.
    EXPECT_EQ(GlobalMessageBus().HandlerCount(TMessageType::Of<TFocusFileNotify>()), 0);
}

} // namespace
