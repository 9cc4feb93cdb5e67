/*
 * Checks what a single conversion task gets from TCustomTask around its own Convert: the
 * destination check, result codes, progress and cancelling, questions to a controller, combining,
 * and helpers for names, dates and file types. CopyTask supplies a Convert that copies or
 * misbehaves on request, and RecordingController stands in for the user, noting each question and
 * giving a preset answer. Most tests go through DoConvert, which checks the destination first,
 * then calls Convert and judges the result. The combining tests convert two PDFs into pieces and
 * have EndCombine join them.
 */
#include "conversion/CustomTask.h"

#include "foundation/FileUtils.h"
#include "pdf/PdfLibrary.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <vector>

using namespace pdf;
using namespace options;
using namespace conversion;
using foundation::liError;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {



// Lists folders as well as files, and hidden ones too, so that a stray temporary folder also
// breaks the comparison.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void writePdf(const QString &path, const QString &text)
{
    // The painter is declared after the writer and so destroyed before it: painting ends first and
    // the finished PDF is on disk when the function returns.
    QPdfWriter writer(path);
    QPainter p(&writer);
    p.drawText(200, 200, text);
}

// A set whose convert type text is chosen by the test.
class TestProperties : public TCustomProperties
{
public:
    // The text that selects the combine function. "PDF" finds the one CombineTest registers; a
    // text nobody registered makes EndCombine fail.
    QByteArray ConvertType = "PDF";
    QByteArray GetConvertTypeCmd() const override { return ConvertType; }
};

// Converts by copying the source, or by doing what the test asks instead.
class CopyTask : public TCustomTask
{
public:
    // WriteNothing returns the chosen answer without making a file, which separates what the task
    // says from what is on disk. ReportProgress reports first and writes at the end, so a
    // cancelled run leaves no output.
    enum Mode { Copy, WriteNothing, ReportProgress };
    using TCustomTask::TCustomTask;

    Mode mode = Copy;
    TConvertResult answer = crOK;
    int converted = 0;
    QString lastDest;
    QString cwdDuringConvert;

    TConvertResult Convert(const QString &Source, const QString &Dest, foundation::PCustomInfo) override
    {
        // Counted on entry: zero afterwards proves that the destination check stopped the
        // conversion before Convert was called.
        ++converted;
        lastDest = Dest;
        cwdDuringConvert = QDir::currentPath();
        switch (mode) {
        case Copy: {
            // QFile::copy fails when the target exists, so the target is removed first. That also
            // means this task would overwrite anything; if an old output survives, the check
            // before Convert has protected it.
            QFile::remove(Dest);
            if (!QFile::copy(Source, Dest))
                return crRetry;
            break;
        }
        case WriteNothing:
            break;
        case ReportProgress:
            // Gives 0, 10, 20 and so on up to 100, and looks at cancel after each report. It stops
            // at the first report that is answered with a cancel.
            for (int pct = 0; pct <= 100; pct += 10) {
                bool cancel = false;
                DoProgress(pct, cancel);
                if (cancel)
                    return crCancel;
            }
            WriteFile(Dest, "done");
            break;
        }
        return answer;
    }
};

// Records every question and answers as told.
class RecordingController : public ITaskController
{
public:
    QString renameTo;                 // QueryDestination changes the name to this when set
    TConvertResult queryAnswer = crOK;
    int eventAnswer = 0;
    int button = 0;                   // set on task dialogs
    int queries = 0;
    std::vector<uint32_t> events;
    QString lastMessage;
    TaskDialogConfig lastDialog;

    void QueryDestination(TCustomTask *, QString &FileName, TConvertResult &Result) override
    {
        ++queries;
        if (!renameTo.isEmpty())
            FileName = renameTo;
        Result = queryAnswer;
    }
    void ExecuteEvent(TCustomTask *, uint32_t Event, void *Data, int &Result) override
    {
        // An event must arrive with its result preset to 0, so a controller that ignores it
        // answers crOK.
        EXPECT_EQ(Result, 0);
        events.push_back(Event);
        // Data has a different type for each event number, so the cast is valid only after the
        // number has been checked.
        if (Event == evGUIMessage)
            lastMessage = static_cast<GUIMessageData *>(Data)->Message;
        if (Event == evGUITaskDialog) {
            auto *d = static_cast<GUITaskDialogData *>(Data);
            // Copies the whole configuration, so that a test can still read it after the event has
            // returned.
            lastDialog = *d->Config;
            d->Button = button;
        }
        Result = eventAnswer;
    }
};

// The source holds "new output" and the tests that need a conflict put other text at the
// destination, so reading the file back shows whether a conversion replaced it. The set's list has
// this one source, at index 0.
class CustomTaskTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    TestProperties set;
    QString src() const { return dir.path() + "/in.pcl"; }
    QString out() const { return dir.path() + "/out.pdf"; }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WriteFile(src(), "new output");
        set.List.Add(src());
    }
};

// --- results -----------------------------------------------------------------

struct ResultCase {
    const char *name;
    CopyTask::Mode mode;
    TConvertResult answer;
    int code;               // the number callers and logs rely on
    // Differs from the answer in one case: crOK without an output file becomes crRetry.
    TConvertResult expected;
    bool errorLogged;
};

class TaskResults : public CustomTaskTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P(TaskResults, DoConvertPassesResultsOnAndFailsWhenNothingWasWritten)
{
    const ResultCase &c = GetParam();
    CopyTask task(&set);
    task.mode = c.mode;
    task.answer = c.answer;
    EXPECT_EQ(int(c.answer), c.code);
    // The disk is consulted only to confirm a success. Cancel, skip and retry without a file are
    // passed on and log nothing, while crOK without a file logs the error checked below.
    EXPECT_EQ(task.DoConvert(src(), out(), nullptr), c.expected);
    EXPECT_EQ(set.LogCount(liError) > 0, c.errorLogged) << qPrintable(set.Errors());
    if (c.errorLogged) {
        EXPECT_TRUE(set.Errors().contains("no output file was written")) << qPrintable(set.Errors());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TaskResults,
    ::testing::Values(ResultCase{"ok", CopyTask::Copy, crOK, 0, crOK, false},
                      ResultCase{"cancel", CopyTask::WriteNothing, crCancel, 1, crCancel, false},
                      ResultCase{"skip", CopyTask::WriteNothing, crSkip, 2, crSkip, false},
                      ResultCase{"done", CopyTask::Copy, crDone, 3, crDone, false},
                      ResultCase{"retry", CopyTask::WriteNothing, crRetry, 4, crRetry, false},
                      ResultCase{"okWithoutOutput", CopyTask::WriteNothing, crOK, 0, crRetry, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CustomTaskTest, AnOutputListedByTheTaskCountsAsWritten)
{
    class ListingTask : public CopyTask
    {
    public:
        using CopyTask::CopyTask;
        TConvertResult Convert(const QString &Source, const QString &Dest, foundation::PCustomInfo) override
        {
            Q_UNUSED(Source);
            // Drops the four characters of ".pdf" and adds a page number: out.pdf becomes
            // out1.jpg. Dest itself is not created, so only the entry in FDestinations can make
            // DoConvert accept the crOK.
            const QString page = Dest.left(Dest.size() - 4) + "1.jpg";
            WriteFile(page, "page");
            FDestinations.append(page);
            return crOK;
        }
    } task(&set);
    EXPECT_EQ(task.DoConvert(src(), out(), nullptr), crOK);
    EXPECT_EQ(task.Destinations(), QStringList{dir.path() + "/out1.jpg"});
}

TEST_F(CustomTaskTest, DestinationFolderIsMadeAndCurrentFolderNeverChanges)
{
    const QString cwd = QDir::currentPath();
    const QString dest = dir.path() + "/made/deeper/out.pdf";
    CopyTask task(&set);
    EXPECT_EQ(task.DoConvert(src(), dest, nullptr), crOK);
    // Read inside Convert as well as afterwards, so a folder changed for the conversion and then
    // restored would also be noticed.
    EXPECT_EQ(task.cwdDuringConvert, cwd);
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_EQ(ReadFile(dest), "new output");
    // Nothing but the source, the output and its folders.
    EXPECT_EQ(entries(dir.path()), (QStringList{"in.pcl", "made"}));
    EXPECT_EQ(entries(dir.path() + "/made"), QStringList{"deeper"});
    EXPECT_EQ(entries(dir.path() + "/made/deeper"), QStringList{"out.pdf"});
}

// --- destination conflicts --------------------------------------------------

struct ConflictCase {
    const char *name;
    TCustomProperties::TCheckFileMode mode;
    bool controller;
    // Empty means that the controller leaves the name as it is.
    QString renameTo; // the controller's new name, relative to the folder
    TConvertResult expected;
    const char *written;  // where the new output went, relative; empty: nowhere
    bool oldKept;
};

class DestinationConflicts : public CustomTaskTest, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(DestinationConflicts, ExistingOutputIsLostOnlyWhenReplacingWasChosen)
{
    const ConflictCase &c = GetParam();
    WriteFile(out(), "old output");
    set.FCheckFileMode = c.mode;
    CopyTask task(&set);
    auto controller = std::make_shared<RecordingController>();
    // The controller gives a full path, so the bare name from the table is put below the test's
    // folder.
    if (!c.renameTo.isEmpty())
        controller->renameTo = dir.path() + "/" + c.renameTo;
    if (c.controller)
        task.SetController(controller);

    EXPECT_EQ(task.DoConvert(src(), out(), nullptr), c.expected);
    // The question is asked only in ask mode and only when there is someone to ask. The "skip" row
    // has a controller and must still show 0 queries, because its mode has already decided.
    EXPECT_EQ(controller->queries, c.controller && c.mode == TCustomProperties::cfmAsk ? 1 : 0);
    const QString written = QString::fromLatin1(c.written);
    if (written.isEmpty()) {
        EXPECT_EQ(task.converted, 0);
    } else {
        EXPECT_EQ(task.lastDest, dir.path() + "/" + written);
        EXPECT_EQ(ReadFile(dir.path() + "/" + written), "new output");
    }
    // Rows that replace the file have oldKept false; for them the comparison with "new output"
    // above already proves the change.
    if (c.oldKept) {
        EXPECT_EQ(ReadFile(out()), "old output");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DestinationConflicts,
    ::testing::Values(
        ConflictCase{"askWithoutControllerSkips", TCustomProperties::cfmAsk, false, {}, crSkip, "", true},
        ConflictCase{"askControllerReplaces", TCustomProperties::cfmAsk, true, {}, crOK, "out.pdf", false},
        // The controller may choose a name, never a type.
        ConflictCase{"askControllerRenames", TCustomProperties::cfmAsk, true, "other.doc", crOK, "other.pdf", true},
        ConflictCase{"overwrite", TCustomProperties::cfmOverwrite, false, {}, crOK, "out.pdf", false},
        ConflictCase{"renameWritesBeside", TCustomProperties::cfmRename, false, {}, crOK, "out (000).pdf", true},
        ConflictCase{"skip", TCustomProperties::cfmSkip, true, {}, crSkip, "", true},
        ConflictCase{"cancel", TCustomProperties::cfmCancel, false, {}, crCancel, "", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CustomTaskTest, ControllerSkipOrCancelKeepsTheOutput)
{
    for (TConvertResult answer : {crSkip, crCancel}) {
        // Written again for each answer, so the second round does not depend on what the first
        // left behind.
        WriteFile(out(), "old output");
        CopyTask task(&set);
        auto controller = std::make_shared<RecordingController>();
        controller->queryAnswer = answer;
        task.SetController(controller);
        EXPECT_EQ(task.DoConvert(src(), out(), nullptr), answer);
        EXPECT_EQ(task.converted, 0);
        EXPECT_EQ(ReadFile(out()), "old output");
    }
}

TEST_F(CustomTaskTest, ConvertingOntoASourceNeverRemovesIt)
{
    // Even the mode that replaces outputs must not apply here, since removing the old output first
    // would delete the source before it is read.
    set.FCheckFileMode = TCustomProperties::cfmOverwrite;
    // The same file under another text: comparing the two paths letter by letter would miss it and
    // let the source be removed.
    const QString otherSpelling = dir.path() + "/./in.pcl";
    for (const QString &dest : {src(), otherSpelling}) {
        // Without anyone to ask: skipped, source intact.
        CopyTask quiet(&set);
        QString d = dest;
        EXPECT_EQ(quiet.CheckDestination(d, true), crSkip) << qPrintable(dest);
        EXPECT_EQ(ReadFile(src()), "new output");

        // A controller hears why; its OK still skips.
        CopyTask asked(&set);
        auto controller = std::make_shared<RecordingController>();
        asked.SetController(controller);
        // Reset before each check, so that every one starts from the same name whatever the last
        // one did to its argument.
        d = dest;
        EXPECT_EQ(asked.CheckDestination(d, true), crSkip);
        ASSERT_EQ(controller->events, std::vector<uint32_t>{evGUIMessage});
        EXPECT_TRUE(controller->lastMessage.startsWith(dest + "\rCan not convert file to itself\r"
                                                              "Please, select a new destination folder"))
            << qPrintable(controller->lastMessage);
        // A cancel from the controller is passed on. The OK given before, the default 0, was
        // turned into a skip, because agreeing does not make the destination usable.
        controller->eventAnswer = crCancel;
        d = dest;
        EXPECT_EQ(asked.CheckDestination(d, true), crCancel);
    }

    set.SetPropertyOptions(TCustomProperties::potAutoRenameIfExists);
    CopyTask renaming(&set);
    EXPECT_EQ(renaming.DoConvert(src(), src(), nullptr), crOK);
    EXPECT_EQ(renaming.lastDest, dir.path() + "/in (000).pcl");
    EXPECT_TRUE(QFile::exists(src()));
}

TEST_F(CustomTaskTest, OutputThatCannotBeRemovedRaisesTheSystemError)
{
    // A folder with a file in it stands under the output's name. Replacing is allowed, but it
    // cannot be deleted like a file, so DoConvert throws before Convert is called and the content
    // stays.
    QDir().mkpath(out());
    WriteFile(out() + "/inside", "x"); // a folder in the way
    set.FCheckFileMode = TCustomProperties::cfmOverwrite;
    CopyTask task(&set);
    try {
        task.DoConvert(src(), out(), nullptr);
        FAIL() << "no error";
    } catch (const EInOutError &e) {
        EXPECT_NE(e.ErrorCode(), 0);
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
    EXPECT_EQ(task.converted, 0);
    EXPECT_TRUE(QFile::exists(out() + "/inside"));
}

void combineInPieces(TCustomProperties &set);

TEST_F(CustomTaskTest, CombinedPiecesAreCheckedOnlyForTheFirstEntry)
{
    combineInPieces(set);
    WriteFile(out(), "old piece");
    CopyTask task(&set);
    QString d = out();
    // When pieces are combined, an existing file is looked at for entry 0 alone. Entry 1 gets crOK
    // and the old piece is left untouched; entry 0 finds the same file and, in ask mode with no
    // controller, is skipped.
    task.SetFileIndex(1);
    EXPECT_EQ(task.CheckDestination(d, true), crOK);
    EXPECT_EQ(ReadFile(out()), "old piece");
    task.SetFileIndex(0);
    EXPECT_EQ(task.CheckDestination(d, true), crSkip);
}

// --- progress ----------------------------------------------------------------

TEST(CustomTaskProgress, OverallPercentTable)
{
    struct Case { int steps, step, percent, expected; };
    // The expected values follow ((step - 1) * 100 + percent) / steps, with percent first limited
    // to 0..100. {3, 2, 50} gives (100 + 50) / 3 = 50 and {4, 3, 0} gives 200 / 4 = 50; 150 counts
    // as 100 and -50 as 0. Zero steps behave like one, so 40 stays 40.
    const Case cases[] = {{3, 2, 50, 50}, {1, 1, 0, 0},   {1, 1, 100, 100}, {1, 1, 150, 100},
                          {2, 1, -50, 0}, {2, 2, 100, 100}, {4, 3, 0, 50},  {0, 1, 40, 40}};
    TestProperties set;
    CopyTask task(&set);
    for (const Case &c : cases) {
        task.SetProgressSteps(c.steps);
        task.SetProgressStep(c.step);
        // No valid percentage is -1, so an event that is not called cannot pass as 0.
        int seen = -1;
        task.OnProgress = [&](TCustomTask *, int pct, bool &) { seen = pct; };
        bool cancel = false;
        task.DoProgress(c.percent, cancel);
        EXPECT_EQ(seen, c.expected) << c.steps << " " << c.step << " " << c.percent;
    }
}

TEST_F(CustomTaskTest, CancelThroughProgressStopsTheTaskAndStays)
{
    CopyTask task(&set);
    task.mode = CopyTask::ReportProgress;
    std::vector<int> seen;
    task.OnProgress = [&](TCustomTask *, int pct, bool &cancel) {
        seen.push_back(pct);
        cancel = pct >= 30;
    };
    EXPECT_EQ(task.DoConvert(src(), out(), nullptr), crCancel);
    // The report of 30 sets cancel and is the last one; 40 is not sent, and the file that would
    // follow the loop is not written.
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30}));
    EXPECT_TRUE(task.IsCanceled());
    EXPECT_FALSE(QFile::exists(out()));

    // A later "go on" from the event does not withdraw it.
    task.OnProgress = [](TCustomTask *, int, bool &cancel) { cancel = false; };
    bool cancel = false;
    task.DoProgress(50, cancel);
    EXPECT_TRUE(task.IsCanceled());
    // Without an event the answer is the task's state.
    task.OnProgress = nullptr;
    task.DoProgressInfo(60, "page 6", cancel);
    EXPECT_TRUE(cancel);

    CopyTask fresh(&set);
    // Starts as true to show that DoProgress overwrites the variable with the task's own state
    // instead of leaving the caller's old value.
    cancel = true;
    fresh.DoProgress(10, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_FALSE(fresh.IsCanceled());
}

TEST_F(CustomTaskTest, ChildTaskSharesControllerAndProgress)
{
    CopyTask owner(&set);
    auto controller = std::make_shared<RecordingController>();
    owner.SetController(controller);
    int calls = 0;
    owner.OnProgress = [&](TCustomTask *, int, bool &) { ++calls; };
    // Without a set of its own the child works on the owner's; a set passed in, as for child2,
    // takes its place. In both cases the child is made from an owner that already has its
    // controller and progress event.
    CopyTask child(owner, nullptr);
    EXPECT_EQ(child.Properties(), &set);
    EXPECT_EQ(child.Controller(), controller);
    bool cancel = false;
    child.DoProgress(10, cancel);
    // The child's report reached the handler that was installed on the owner.
    EXPECT_EQ(calls, 1);
    TestProperties other;
    CopyTask child2(owner, &other);
    EXPECT_EQ(child2.Properties(), &other);
}

// --- questions ---------------------------------------------------------------

TEST_F(CustomTaskTest, QuestionsWithoutControllerSkip)
{
    CopyTask task(&set);
    EXPECT_EQ(task.ShowMessage("hello", MsgDlgType::mtError), crSkip);
    EXPECT_EQ(task.ShowMessage(QByteArray("id"), "hello", MsgDlgType::mtWarning), crSkip);
    // With nobody to tell, the wrong format is written to the set's error log, together with the
    // source's path.
    EXPECT_EQ(task.ShowWrongProduct(src(), "Other"), crSkip);
    EXPECT_TRUE(set.Errors().contains(src() + ": File format not supported")) << qPrintable(set.Errors());

    GUIPDFPasswordData pdf{src(), {}};
    // Nobody answers, so the result is 0 and the data stays as the caller filled it: no password,
    // no "skip all".
    EXPECT_EQ(task.ExecuteEvent(evGUIPDFPassword, &pdf, 0), 0);
    EXPECT_TRUE(pdf.Password.isEmpty());
    GUIPasswordData check;
    EXPECT_EQ(task.ExecuteEvent(evGUIPasswordCheck, &check, 0), 0);
    EXPECT_FALSE(check.SkipAll);
}

TEST_F(CustomTaskTest, QuestionsGoToTheControllerAsNumberedEvents)
{
    CopyTask task(&set);
    auto controller = std::make_shared<RecordingController>();
    task.SetController(controller);

    controller->eventAnswer = crOK;
    EXPECT_EQ(task.ShowMessage("hello", MsgDlgType::mtError), crOK);
    EXPECT_EQ(task.ShowWrongProduct(src(), "Other"), crOK);

    struct DialogCase { int button; TConvertResult expected; };
    // Button 2 cancels the job; button 1 and no button at all skip the file, so a dialog closed
    // without a choice does not stop the rest.
    for (const DialogCase c : {DialogCase{2, crCancel}, DialogCase{1, crSkip}, DialogCase{0, crSkip}}) {
        controller->button = c.button;
        EXPECT_EQ(task.ShowMessage(QByteArray("gs"), "broken file", MsgDlgType::mtError), c.expected);
    }
    EXPECT_EQ(controller->lastDialog.Content, "broken file");
    EXPECT_EQ(controller->lastDialog.CommonButtons, 9);
    EXPECT_EQ(controller->lastDialog.Flags, 8);
    EXPECT_EQ(controller->lastDialog.DefaultButton, 1);
    EXPECT_EQ(controller->lastDialog.VerificationText, "Do not stop on this error");
    // One number for each question, in order: the plain message, the wrong format, then the three
    // dialogs from the loop. The message form that takes an id goes out as a dialog, the one
    // without as a message.
    EXPECT_EQ(controller->events, (std::vector<uint32_t>{1, 9, 10, 10, 10}));
}

// --- combining ---------------------------------------------------------------

// Sets are made with potControlCombine (the task itself then combines); the
// batch converter's own combining runs without it.
void combineInPieces(TCustomProperties &set)
{
    set.SetCombineFiles(true);
    set.SetPropertyOptions(set.PropertyOptions() & ~TCustomProperties::TPropertyOptions(TCustomProperties::potControlCombine));
}

class CombineTest : public CustomTaskTest
{
protected:
    void SetUp() override
    {
        CustomTaskTest::SetUp();
        // SetUp runs before each test, but a second registration of "PDF" would throw. The static
        // variable runs the lambda once per process.
        static const bool registered = [] {
            RegisterCombine("PDF", &CombinePDF);
            return true;
        }();
        (void)registered;
        combineInPieces(set);
        writePdf(dir.path() + "/a.pdf", "first");
        writePdf(dir.path() + "/b.pdf", "second");
        QDir().mkpath(dir.path() + "/pieces");
    }
    // Converts a.pdf and b.pdf into pieces, as the batch converter does.
    void convertBoth(CopyTask &task)
    {
        int index = 0;
        for (const char *name : {"a.pdf", "b.pdf"}) {
            // The index comes before DoConvert because the destination check depends on it. The
            // pieces are named combine0.pdf and combine1.pdf, as index is raised only after its
            // value has gone into the name.
            task.SetFileIndex(index);
            const QString piece = dir.path() + QString("/pieces/combine%1.pdf").arg(index++);
            // A failed ASSERT leaves only this helper; the test that called it goes on.
            ASSERT_EQ(task.DoConvert(dir.path() + "/" + name, piece, nullptr), crOK);
        }
    }
    static int pageCount(const QString &file)
    {
        TPdfLibrary pdf;
        const int h = pdf.DAOpenFileReadOnly(file, QString());
        // -1 marks a file that could not be opened, so it cannot be mistaken for a PDF with some
        // number of pages.
        return h > 0 ? pdf.DAGetPageCount(h) : -1;
    }
};

TEST_F(CombineTest, TwoPdfsBecomeOneAndThePiecesGo)
{
    struct Log : ITaskXMLLog {
        QStringList calls;
        void StartCombine() override { calls << "start"; }
        void AddDestination(const QString &f) override { calls << f; }
        void EndCombine() override { calls << "end"; }
    } log;
    const QString combined = dir.path() + "/all.pdf";
    {
        // The inner block destroys the task before the pieces' folder is checked. The log is
        // declared outside it, because the task holds a pointer to it and must not outlive it.
        CopyTask task(&set);
        task.SetXMLLog(&log);
        task.StartCombine(combined);
        convertBoth(task);
        ASSERT_NE(task.CombineFiles(), nullptr);
        EXPECT_EQ(task.CombineFiles()->size(), 2u);
        EXPECT_EQ(task.CombineFiles()->at(1).Source.SourceFile, dir.path() + "/b.pdf");
        EXPECT_EQ(task.EndCombine(combined), crOK);
        EXPECT_EQ(pageCount(combined), 2);
        EXPECT_TRUE(task.Destinations().contains(combined));
    }
    // The combined file is reported once, between start and end; the pieces are not reported as
    // destinations.
    EXPECT_EQ(log.calls, (QStringList{"start", combined, "end"}));
    EXPECT_TRUE(entries(dir.path() + "/pieces").isEmpty());
}

TEST_F(CombineTest, ExistingCombinedOutputIsCheckedLikeAnyOutput)
{
    const QString combined = dir.path() + "/all.pdf";
    WriteFile(combined, "old combined");
    CopyTask task(&set);
    task.StartCombine(combined);
    convertBoth(task);
    EXPECT_EQ(task.EndCombine(combined), crSkip); // ask, nobody to ask
    EXPECT_EQ(ReadFile(combined), "old combined");

    set.FCheckFileMode = TCustomProperties::cfmRename;
    // The second call works on the pieces of the first, so a skipped EndCombine must keep them.
    // Only the mode has changed: the old file stays and both pages go to "all (000).pdf".
    EXPECT_EQ(task.EndCombine(combined), crOK);
    EXPECT_EQ(ReadFile(combined), "old combined");
    EXPECT_EQ(pageCount(dir.path() + "/all (000).pdf"), 2);
}

TEST_F(CombineTest, CombiningThatWritesNothingFails)
{
    struct Case { const char *name; QByteArray convertType; bool damagePieces; };
    // Two ways to end with no output: no function is registered for "XYZ", or the function exists
    // but the pieces are damaged after conversion. Both must give crRetry, one logged error and no
    // file.
    for (const Case &c : {Case{"noCombineFunction", "XYZ", false}, Case{"piecesNotPdf", "PDF", true}}) {
        SCOPED_TRACE(c.name);
        TestProperties local;
        combineInPieces(local);
        local.ConvertType = c.convertType;
        // Made anew in each round and destroyed at its end, which has to remove its pieces. The
        // second round uses the same names, and a combine0.pdf left over would be skipped in ask
        // mode and fail convertBoth.
        CopyTask task(&local);
        const QString combined = dir.path() + "/" + c.name + ".pdf";
        convertBoth(task);
        if (c.damagePieces)
            for (const TCombineEntry &e : *task.CombineFiles())
                WriteFile(e.FileName, "not a pdf");
        EXPECT_EQ(task.EndCombine(combined), crRetry);
        EXPECT_FALSE(QFile::exists(combined));
        EXPECT_EQ(local.LogCount(liError), 1) << qPrintable(local.Errors());
    }
}

TEST_F(CombineTest, OneEntrySurvivesClearing)
{
    CopyTask task(&set);
    task.DoConvert(dir.path() + "/a.pdf", dir.path() + "/pieces/only.pdf", nullptr);
    // With a single entry there is nothing to join, so its piece may be the result itself;
    // clearing the list must not delete the file.
    task.ClearCombineFiles();
    EXPECT_TRUE(task.IsNeedCombine());
    EXPECT_TRUE(QFile::exists(dir.path() + "/pieces/only.pdf"));
}

TEST_F(CombineTest, ControlledCombiningKeepsTheTasksOwnOutput)
{
    // The task appends every source to the one destination itself.
    set.SetPropertyOptions(TCustomProperties::potControlCombine);
    // With replacing allowed, an ordinary destination check in EndCombine would delete the file
    // the task has just written. The page count at the end shows that it is still there.
    set.FCheckFileMode = TCustomProperties::cfmOverwrite;
    const QString combined = dir.path() + "/all.pdf";
    CopyTask task(&set);
    EXPECT_EQ(task.CombineFiles(), nullptr);
    EXPECT_FALSE(task.IsNeedCombine());
    task.StartCombine(combined);
    // There are no pieces in this mode, so EndCombine judges by the output file alone: crRetry
    // while it is absent, crOK once DoConvert has written it.
    EXPECT_EQ(task.EndCombine(combined), crRetry); // nothing written yet
    EXPECT_EQ(task.DoConvert(dir.path() + "/a.pdf", combined, nullptr), crOK);
    EXPECT_EQ(task.EndCombine(combined), crOK);
    EXPECT_EQ(pageCount(combined), 1);
}

TEST(CombineRegistry, SecondRegistrationOfOneTextFails)
{
    // The registry is shared by the whole process, so the text has to be one that no other test
    // registers.
    RegisterCombine("Twice", &CombinePDF);
    EXPECT_THROW(RegisterCombine("Twice", &CombinePDF), TaskException);
    EXPECT_EQ(FindCombine("twice"), nullptr); // texts compare with case
    EXPECT_EQ(FindCombine("Twice"), &CombinePDF);
}

// --- file helpers ------------------------------------------------------------

TEST_F(CustomTaskTest, UniqueDestinationAmongOutputs)
{
    CopyTask task(&set);
    const QString a = dir.path() + "/name.ext";
    EXPECT_EQ(task.GetUniDestination(a), a);
    // The name is compared with the task's list of outputs; none of these files exists on disk.
    // name.ext and "name (1).ext" are taken, so the next free number is 2. Without an extension
    // the number goes at the very end.
    task.Destinations() << a << dir.path() + "/name (1).ext";
    EXPECT_EQ(task.GetUniDestination(a), dir.path() + "/name (2).ext");
    task.Destinations() << dir.path() + "/noext";
    EXPECT_EQ(task.GetUniDestination(dir.path() + "/noext"), dir.path() + "/noext (1)");
}

TEST_F(CustomTaskTest, SourceOfTheCurrentEntry)
{
    CopyTask task(&set);
    EXPECT_EQ(task.GetSourcePath(), src());
    // The list has one entry, so -1 and 1 lie just outside it on either side. Both give empty
    // texts instead of an error.
    for (int index : {-1, 1}) {
        task.SetFileIndex(index);
        EXPECT_TRUE(task.GetSourcePath().isEmpty());
        EXPECT_TRUE(task.GetSourceFile().isEmpty());
    }
}

TEST_F(CustomTaskTest, DateStampsAreCopiedOnlyWhenAsked)
{
    // A date far in the past cannot be confused with the time at which the test writes its files.
    const QDateTime old = QDateTime::fromString("2001-02-03T04:05:06", Qt::ISODate);
    {
        // The time can be set only on an open file; Append opens it without cutting its content.
        // The block closes it before the stamps are copied.
        QFile f(src());
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    WriteFile(out(), "output");
    CopyTask task(&set);
    task.CopyDateStamps(src(), out());
    EXPECT_NE(QFileInfo(out()).lastModified(), old);
    set.FCopyDateStamps = true;
    task.CopyDateStamps(src(), out());
    EXPECT_EQ(QFileInfo(out()).lastModified(), old);
    EXPECT_EQ(ReadFile(out()), "output");
    task.CopyDateStamps(src(), dir.path() + "/missing.pdf"); // nothing made
    EXPECT_FALSE(QFile::exists(dir.path() + "/missing.pdf"));
}

TEST_F(CustomTaskTest, ExtensionFromContent)
{
    // The 40 filler bytes put the signature at offset 40, so it has to be searched for and not
    // just expected at the start.
    QByteArray signedData(40, '\x30');
    signedData += QByteArray::fromHex("06092A864886F70D010702A0");
    signedData += QByteArray(2000, 'x');
    const QString p7 = dir.path() + "/mail.bin";
    WriteFile(p7, signedData);
    EXPECT_EQ(TCustomTask::GetExtention_ByTrID(p7), "p7m");

    // The signature must start within the first 1025 bytes.
    const QString late = dir.path() + "/late.bin";
    // The 12 signature bytes run from offset 1020 to 1031, so they are not wholly inside the first
    // 1025 bytes, and no type is found.
    WriteFile(late, QByteArray(1020, 'x') + QByteArray::fromHex("06092A864886F70D010702A0"));
    // No identification library here: no answer, no error.
    QString info = "unchanged";
    EXPECT_EQ(TCustomTask::GetExtention_ByTrID(late, info), "");
    EXPECT_EQ(info, "unchanged");
    EXPECT_EQ(TCustomTask::GetExtention_ByTrID(dir.path() + "/missing"), "");

    const QStringList tempBefore = entries(foundation::GetTempFolder());
    QBuffer stream(&signedData);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    EXPECT_EQ(TCustomTask::GetExtention_ByTrID(stream), "p7m");
    // The stream is examined without a lasting trace: the temporary folder holds the same entries
    // as before the call.
    EXPECT_EQ(entries(foundation::GetTempFolder()), tempBefore);
}

} // namespace
