/*
 * Runs the batch converter over small files in a temporary folder and checks what it leaves
 * behind: outputs, moved sources, log lines, counts and crash data. The converter gets its task
 * from the shared ConverterManager, so tests steer that task through static scripts keyed by
 * source file name. The fixture supplies a fresh folder and set; a typical test fills the list
 * with source(), changes settings, calls Execute and then looks at the disk and the log. The
 * destination rules are checked through GetDestination alone, without converting.
 */
#include "conversion/CustomConverter.h"

#include "conversion/ConverterManager.h"
#include "foundation/FileUtils.h"
#include "foundation/XMLLog.h"
#include "foundation/XmlTree.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <map>

using namespace options;
using namespace conversion;
using foundation::liError;
using foundation::liSuccess;
using foundation::liWarning;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The number that ties TestSet to ScriptTask: the set returns it as its convert type and the suite
// registers the task under it. kOrigin + 1 is left unregistered and serves as the unknown type
// further down.
constexpr int kOrigin = 200;



// Sorting by name makes the result independent of the order in which the file system lists files,
// so it can be compared with a fixed list. Subfolders are left out; hidden files are included, so
// a hidden leftover would show.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A set whose task is the test task and whose outputs end in ".out".
class TestSet : public TCustomProperties
{
public:
    TestSet() { DefaultExt = QStringLiteral("out"); }
    int ConvertTypeOrigin() override { return kOrigin; }
    QByteArray GetConvertTypeCmd() const override { return "TST"; }
};

// Writes "converted:" + the source's bytes, unless the test's script for
// the source's name says otherwise.
class ScriptTask : public TCustomTask
{
public:
    using TCustomTask::TCustomTask;
    using Script = std::function<TConvertResult(ScriptTask &, const QString &Source, const QString &Dest)>;
    // Static because the converter creates the task itself during Execute, which leaves a test no
    // instance to configure beforehand. Both members outlive the task and the test, so SetUp has
    // to empty them.
    static inline std::map<QString, Script> scripts;
    static inline QStringList seen;

    TConvertResult Convert(const QString &Source, const QString &Dest, foundation::PCustomInfo) override
    {
        // Recorded before the script runs, so entries that are skipped, cancelled or end in an
        // exception count as seen too. The size of this list tells how far the converter's loop
        // got.
        seen.append(Source);
        auto it = scripts.find(QFileInfo(Source).fileName());
        if (it != scripts.end())
            return it->second(*this, Source, Dest);
        QFile out(Dest);
        // Append keeps what Dest already holds. Had an old output been left in place, its bytes
        // would stand before "converted:" and the exact comparisons in the tests would fail.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
            return crRetry;
        out.write("converted:" + ReadFile(Source));
        return crOK;
    }
};

// Joins the pieces in the order of the task's list and puts "|" after each one, so both the order
// and the number of pieces can be read from the result: sources A and B give
// "converted:A|converted:B|".
TConvertResult concatenate(TCustomTask *Task, const QString &Dest)
{
    QFile out(Dest);
    if (!out.open(QIODevice::WriteOnly))
        return crRetry;
    for (const TCombineEntry &e : *Task->CombineFiles())
        out.write(ReadFile(e.FileName) + "|");
    return crOK;
}

class CustomConverterTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The registrations cannot move to SetUp, which
    // runs for each test: the shared manager throws TaskException when a number or text is already
    // taken.
    static void SetUpTestSuite()
    {
        ConverterManager().SetTask(kOrigin, [](TCustomProperties *p) { return std::make_unique<ScriptTask>(p); });
        ConverterManager().RegisterCombine("TST", &concatenate);
    }

    void SetUp() override
    {
        ScriptTask::scripts.clear();
        ScriptTask::seen.clear();
        in = dir.path() + QStringLiteral("/in/");
        out = dir.path() + QStringLiteral("/out/");
        QDir().mkpath(in);
        set.SetLogFileName(dir.path() + QStringLiteral("/job.log"));
        set.SetLogVerbosity(foundation::lvDebug);
    }

    // Writes the file and also appends it to the set's list, so the order of the calls is the
    // order of conversion. Tests that need a file on disk but not in the list use WriteFile
    // directly.
    QString source(const QString &name, const QByteArray &data = "x")
    {
        const QString path = in + name;
        WriteFile(path, data);
        set.List.Add(path);
        return path;
    }

    QString log() const { return QString::fromUtf8(ReadFile(dir.path() + QStringLiteral("/job.log"))); }

    // Declared before set and therefore destroyed after it: the folder with the job's log and XML
    // file still exists while the set is being torn down.
    QTemporaryDir dir;
    QString in, out;
    TestSet set;
};

TEST_F(CustomConverterTest, ConvertsEveryEntryAndMovesConvertedSources)
{
    source(QStringLiteral("a.pcl"), "A");
    source(QStringLiteral("b.pcl"), "B");
    set.SetDestination(out);
    set.ProcessedFiles()->FSuccessFolder = dir.path() + QStringLiteral("/done");
    set.SetXMLLogFileName(dir.path() + QStringLiteral("/job.xml"));
    // The query belongs to the class and not to this converter, so it would stay active for later
    // tests. It is reset further down; the EXPECT checks in between do not end the test when they
    // fail, so the reset is still reached.
    TCustomConverter::SetCommandKeysQuery([] { return true; });
    TCustomConverter converter(&set);
    QStringList completed;
    converter.OnComplete = [&](TCustomConverter *, const QString &f) { completed.append(f); };

    EXPECT_TRUE(converter.Execute());
    EXPECT_EQ(converter.ConvertedCount(), 2);
    EXPECT_EQ(ReadFile(out + "a.out"), "converted:A");
    EXPECT_EQ(ReadFile(out + "b.out"), "converted:B");
    EXPECT_EQ(completed, (QStringList{out + "a.out", out + "b.out"}));
    EXPECT_EQ(entries(dir.path() + "/done"), (QStringList{"a.pcl", "b.pcl"}));
    EXPECT_EQ(set.LogCount(liSuccess), 2);
    EXPECT_TRUE(log().contains("2 files have been converted.")) << qPrintable(log());
    // The task lives only as long as the run; after Execute the pointer must not lead to a
    // destroyed task.
    EXPECT_EQ(converter.Task, nullptr);
    EXPECT_TRUE(log().contains("\"Properties\"\t\"Convert to: TST\"")) << qPrintable(log());
    TCustomConverter::SetCommandKeysQuery(nullptr);

    // The XML log is written out on request here, so the file is read only after this call.
    set.XMLLog()->Write();
    const QString xml = QString::fromUtf8(ReadFile(dir.path() + "/job.xml"));
    EXPECT_TRUE(xml.contains("path=\"" + in + "a.pcl\"")) << qPrintable(xml);
    EXPECT_TRUE(xml.contains("destination=\"" + out + "b.out\"")) << qPrintable(xml);
    EXPECT_TRUE(xml.contains("result=\"success\"")) << qPrintable(xml);
}

TEST_F(CustomConverterTest, CountsConvertedFilesOnlyAndKeepsSameNamedFilesInTheFolders)
{
    source(QStringLiteral("a.pcl"), "A");
    source(QStringLiteral("bad.pcl"), "B");
    source(QStringLiteral("c.pcl"), "C");
    // crRetry fails this one entry and not the job. c.pcl is still converted and Execute still
    // returns true, so three entries give a count of 2 and one warning, and bad.pcl goes to the
    // error folder.
    ScriptTask::scripts[QStringLiteral("bad.pcl")] = [](ScriptTask &, const QString &, const QString &) { return crRetry; };
    set.SetDestination(out);
    const QString errors = dir.path() + QStringLiteral("/errors/");
    const QString done = dir.path() + QStringLiteral("/done/");
    WriteFile(errors + "bad.pcl", "older failure");
    WriteFile(done + "a.pcl", "older success");
    set.ProcessedFiles()->FErrorFolder = errors;
    set.ProcessedFiles()->FSuccessFolder = done;

    TCustomConverter converter(&set);
    EXPECT_TRUE(converter.Execute());
    EXPECT_EQ(converter.ConvertedCount(), 2);
    EXPECT_TRUE(log().contains("2 files have been converted.")) << qPrintable(log());
    EXPECT_EQ(set.LogCount(liWarning), 1); // "skipped"
    // Nothing is replaced: the moved sources take numbered names.
    EXPECT_EQ(ReadFile(errors + "bad.pcl"), "older failure");
    EXPECT_EQ(ReadFile(errors + "bad (000).pcl"), "B");
    EXPECT_EQ(ReadFile(done + "a.pcl"), "older success");
    EXPECT_EQ(ReadFile(done + "a (000).pcl"), "A");
    EXPECT_EQ(ReadFile(done + "c.pcl"), "C");
    EXPECT_TRUE(entries(in).isEmpty());
}

TEST_F(CustomConverterTest, CancelledEntryEndsTheJobWithoutCombineOrCommit)
{
    source(QStringLiteral("a.pcl"));
    source(QStringLiteral("stop.pcl"));
    source(QStringLiteral("c.pcl"));
    ScriptTask::scripts[QStringLiteral("stop.pcl")] = [](ScriptTask &, const QString &, const QString &) { return crCancel; };
    set.SetCombineFiles(true);
    // Without potControlCombine the converter writes one piece per entry and joins them after the
    // loop. Moves to the success folder wait for that step, so a job that stops early leaves its
    // finished sources where they were.
    set.SetPropertyOptions(set.PropertyOptions() & ~TCustomProperties::potControlCombine);
    set.SetDestination(out + "all.out");
    set.ProcessedFiles()->FSuccessFolder = dir.path() + QStringLiteral("/done");
    set.ProcessedFiles()->FErrorFolder = dir.path() + QStringLiteral("/errors");

    TCustomConverter converter(&set);
    EXPECT_FALSE(converter.Execute());
    // a.pcl and stop.pcl were handed to the task; the cancel ended the loop before c.pcl.
    EXPECT_EQ(ScriptTask::seen.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(out + "all.out"));
    EXPECT_TRUE(log().contains("operation cancelled"));
    // The shortened text matches the "combine complete" line that a finished combine writes, so
    // its absence shows that the joining step did not get to its end.
    EXPECT_FALSE(log().contains("combine c")) << qPrintable(log());
    // The cancelled source went to the error folder; the delayed success move
    // of a.pcl was not committed.
    EXPECT_EQ(entries(dir.path() + "/errors"), QStringList{"stop.pcl"});
    EXPECT_TRUE(entries(dir.path() + "/done").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(in + "a.pcl"));
}

TEST_F(CustomConverterTest, InputOutputErrorEndsTheJobAsAFailure)
{
    source(QStringLiteral("a.pcl"));
    source(QStringLiteral("disk.pcl"));
    source(QStringLiteral("c.pcl"));
    ScriptTask::scripts[QStringLiteral("disk.pcl")] = [](ScriptTask &, const QString &, const QString &) -> TConvertResult {
        // An EInOutError is caught by Execute, logged together with the source and turned into a
        // false result. It also ends the loop, unlike crRetry, which lets the next entry run.
        throw EInOutError(QStringLiteral("No space left on device"), 28);
    };
    set.SetCombineFiles(true);
    set.SetPropertyOptions(set.PropertyOptions() & ~TCustomProperties::potControlCombine);
    set.SetDestination(out + "all.out");
    set.ProcessedFiles()->FSuccessFolder = dir.path() + QStringLiteral("/done");
    // Switched on so that the missing all.zip below means something: with packing off there would
    // be no archive in any case.
    set.FPackAfterConvert = true;

    TCustomConverter converter(&set);
    EXPECT_FALSE(converter.Execute());
    EXPECT_EQ(ScriptTask::seen.size(), 2);
    EXPECT_TRUE(log().contains("No space left on device"));
    EXPECT_TRUE(log().contains("Source=" + in + "disk.pcl")) << qPrintable(log());
    // No combine, no committed moves, no packing after a failed job.
    EXPECT_FALSE(QFileInfo::exists(out + "all.out"));
    EXPECT_FALSE(QFileInfo::exists(out + "all.zip"));
    EXPECT_TRUE(entries(dir.path() + "/done").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(in + "a.pcl"));
}

TEST_F(CustomConverterTest, UnexpectedErrorIsLoggedDumpedAndPassedOn)
{
    source(QStringLiteral("a.pcl"));
    source(QStringLiteral("bug.pcl"));
    ScriptTask::scripts[QStringLiteral("bug.pcl")] = [](ScriptTask &, const QString &, const QString &) -> TConvertResult {
        throw std::logic_error("broken state");
    };
    set.SetDestination(out);
    // The crash data is shared by all converters and taking it empties it. This call drops what
    // earlier tests may have left, so that the lines compared below come from this run alone.
    TakeConverterCrashData();

    TCustomConverter converter(&set);
    // An exception of a type the converter does not expect reaches the caller, unlike EInOutError.
    // The task pointer is cleared and the log and crash data are filled on the way out, as the
    // next checks show.
    EXPECT_THROW(converter.Execute(), std::logic_error);
    EXPECT_EQ(converter.Task, nullptr);
    EXPECT_TRUE(log().contains("broken state"));
    const QStringList lines = TakeConverterCrashData();
    EXPECT_EQ(lines, (QStringList{"Source = " + in + "bug.pcl", "Destination = " + out + "bug.out"}));
    EXPECT_TRUE(TakeConverterCrashData().isEmpty());
    // Taking the lines does not clear the crash source: it still names the source file and the log
    // after both calls to TakeConverterCrashData.
    EXPECT_TRUE(ConverterCrashSource().contains(in + "bug.pcl"));
    EXPECT_TRUE(ConverterCrashSource().contains(set.LogFileName()));
    const QStringList attachments = ConverterCrashAttachments();
    ASSERT_FALSE(attachments.isEmpty());
    EXPECT_TRUE(attachments.last().endsWith("Properties.xml"));
    EXPECT_TRUE(attachments.contains(in + "bug.pcl"));

    // The scripts are unchanged, so bug.pcl would still raise std::logic_error. The exception type
    // tells the two apart: EAccessViolation comes from this switch.
    set.FDoAccessViolation = true;
    TCustomConverter again(&set);
    EXPECT_THROW(again.Execute(), EAccessViolation);
}

TEST_F(CustomConverterTest, LimitStopsTheLoopAndSkippedEntriesCount)
{
    for (const char *n : {"1.pcl", "2.pcl", "3.pcl", "4.pcl", "5.pcl"})
        source(QLatin1String(n));
    // A skipped entry uses up the limit but is not counted as converted. With a limit of 2, 1.pcl
    // is skipped and 2.pcl converted; then the loop stops, so two entries were seen, one was
    // converted, and 3.pcl to 5.pcl are not touched.
    ScriptTask::scripts[QStringLiteral("1.pcl")] = [](ScriptTask &, const QString &, const QString &) { return crSkip; };
    set.SetDestination(out);
    set.FLimitCount = 2;
    struct Limited : TCustomConverter {
        using TCustomConverter::TCustomConverter;
        // Counts the calls, because the hook has to fire once when the limit is met and not again
        // for the entries that are left.
        int reached = 0;
        void LimitReached() override { ++reached; }
    } converter(&set);

    converter.Execute();
    EXPECT_EQ(ScriptTask::seen.size(), 2);
    EXPECT_EQ(converter.ConvertedCount(), 1);
    EXPECT_EQ(converter.reached, 1);
}

TEST_F(CustomConverterTest, ProgressEventCancelsBeforeTheNextFile)
{
    source(QStringLiteral("a.pcl"));
    source(QStringLiteral("b.pcl"));
    set.SetDestination(out);
    TCustomConverter converter(&set);
    // current counts from 1 and the event comes before the entry is converted. For a.pcl it is 1
    // and cancel stays false; for b.pcl it is 2, so the job ends with one file seen and b.pcl
    // still in its place.
    converter.OnProgress = [](TCustomConverter *, int current, int total, bool &cancel) {
        EXPECT_EQ(total, 2);
        cancel = current == 2;
    };
    EXPECT_FALSE(converter.Execute());
    EXPECT_EQ(ScriptTask::seen.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(in + "b.pcl"));
}

TEST_F(CustomConverterTest, NoTaskForTheConvertTypeIsAnError)
{
    // Returns 201, for which no task is registered. a.pcl is listed but not written to disk, and
    // still the one error logged is about the missing task class.
    struct Unknown : TestSet {
        int ConvertTypeOrigin() override { return kOrigin + 1; }
    } unknown;
    unknown.List.Add(in + "a.pcl");
    TCustomConverter converter(&unknown);
    EXPECT_FALSE(converter.Execute());
    EXPECT_EQ(unknown.LogCount(liError), 1);
    EXPECT_TRUE(unknown.Errors().startsWith("Task Class not found: Convert to: TST"));
}

TEST_F(CustomConverterTest, CombinesPiecesFromAPrivateFolderAndCommitsDelayedMoves)
{
    source(QStringLiteral("a.pcl"), "A");
    source(QStringLiteral("b.pcl"), "B");
    set.SetCombineFiles(true);
    set.SetPropertyOptions(set.PropertyOptions() & ~TCustomProperties::potControlCombine);
    set.SetDestination(out + "all.out");
    set.ProcessedFiles()->FSuccessFolder = dir.path() + QStringLiteral("/done");

    TCustomConverter converter(&set);
    // Entry numbers start at 0, so the second entry's piece is combine1.out. The path is asked for
    // before Execute and kept, because the last check uses it to show that the pieces' folder was
    // removed.
    const QString piece = converter.GetDestination(1);
    EXPECT_TRUE(piece.endsWith("/combine1.out")) << qPrintable(piece);
    EXPECT_TRUE(piece.startsWith(foundation::GetTempFolder())) << qPrintable(piece);
    EXPECT_TRUE(converter.Execute()) << qPrintable(log());
    EXPECT_EQ(ReadFile(out + "all.out"), "converted:A|converted:B|");
    EXPECT_TRUE(log().contains("combine complete"));
    EXPECT_EQ(entries(dir.path() + "/done"), (QStringList{"a.pcl", "b.pcl"}));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(piece).path())); // the pieces' folder is gone
}

TEST_F(CustomConverterTest, PacksOutputsOnlyOnceTheArchiveIsWritten)
{
    source(QStringLiteral("a.pcl"), "A");
    source(QStringLiteral("b.pcl"), "B");
    set.SetDestination(out);
    // A relative archive name is taken from the destination folder: out is dir/out/, so
    // "../bundle.zip" becomes dir/bundle.zip, the path opened below.
    set.SetPackFileName(QStringLiteral("../bundle.zip"));

    TCustomConverter converter(&set);
    EXPECT_TRUE(converter.Execute());
    // Once packed, the loose output is removed and remains only inside the archive.
    EXPECT_FALSE(QFileInfo::exists(out + "a.out"));
    QStringList names;
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    ASSERT_EQ(archive_read_open_filename(a, QFile::encodeName(dir.path() + "/bundle.zip").constData(), 4096), ARCHIVE_OK);
    archive_entry *e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK)
        names.append(QString::fromUtf8(archive_entry_pathname(e)));
    archive_read_free(a);
    // The archive holds bare file names without the destination folder, in the order of the list.
    EXPECT_EQ(names, (QStringList{"a.out", "b.out"}));

    // A zip that cannot be written leaves every output where it is.
    TestSet second;
    second.DefaultExt = QStringLiteral("out");
    WriteFile(in + "c.pcl", "C");
    second.List.Add(in + "c.pcl");
    // a.pcl can be used again because no success folder was set and the first job left it in
    // place. Its output went into the archive, so a.out does not exist and causes no conflict.
    second.List.Add(in + "a.pcl");
    second.SetDestination(out);
    // The folder does not exist, so both conversions succeed and only the packing fails. That
    // alone makes Execute return false, and the outputs must not have been deleted by then.
    second.SetPackFileName(dir.path() + QStringLiteral("/no/such/folder/x.zip"));
    TCustomConverter failing(&second);
    EXPECT_FALSE(failing.Execute());
    EXPECT_EQ(ReadFile(out + "c.out"), "converted:C");
    EXPECT_GE(second.LogCount(liError), 1);
}

TEST_F(CustomConverterTest, ArchivesInTheListAreUnpackedFirst)
{
    source(QStringLiteral("a.pcl"), "A");
    const QString zip = in + "more.zip";
    archive *w = archive_write_new();
    archive_write_set_format_zip(w);
    ASSERT_EQ(archive_write_open_filename(w, QFile::encodeName(zip).constData()), ARCHIVE_OK);
    for (const char *name : {"docs/x.pcl", "y.pcl"}) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size is part of the entry's header, so it is set before the header is written. It
        // has to match the single byte of data that follows.
        archive_entry_set_size(e, 1);
        archive_write_header(w, e);
        // Picks the content by the first letter of the name: "docs/x.pcl" gets X and "y.pcl" gets
        // Y, so each output can be traced back to its entry.
        archive_write_data(w, name[0] == 'd' ? "X" : "Y", 1);
        archive_entry_free(e);
    }
    archive_write_close(w);
    archive_write_free(w);
    set.List.Add(zip);
    set.SetDestination(out);

    TCustomConverter converter(&set);
    EXPECT_TRUE(converter.Execute());
    // One plain file and two from the archive; the archive itself is replaced by its contents and
    // not counted. The folder inside it is not carried over: docs/x.pcl becomes out/x.out.
    EXPECT_EQ(converter.ConvertedCount(), 3);
    EXPECT_EQ(ReadFile(out + "x.out"), "converted:X");
    EXPECT_EQ(ReadFile(out + "y.out"), "converted:Y");
    EXPECT_FALSE(QFileInfo::exists(out + "more.out"));
}

TEST_F(CustomConverterTest, SourceWithoutExtensionIsConvertedFromACopyNamedByItsFormat)
{
    // With no extension to go by, the format is found from the content, here the "%PDF" at the
    // start. The task then gets a temporary copy ending in ".pdf", while the output is still named
    // after the original, scan.out.
    source(QStringLiteral("scan"), "%PDF-1.4\n%%EOF\n");
    set.SetDestination(out);
    set.ProcessedFiles()->FMakeReadOnly = true;
    TCustomConverter converter(&set);
    EXPECT_TRUE(converter.Execute());
    ASSERT_EQ(ScriptTask::seen.size(), 1);
    EXPECT_TRUE(ScriptTask::seen.first().endsWith(".pdf")) << qPrintable(ScriptTask::seen.first());
    EXPECT_FALSE(QFileInfo::exists(ScriptTask::seen.first())); // the copy is gone
    EXPECT_TRUE(QFileInfo::exists(in + "scan"));
    // Masks out the owner's write permission; 0 means that FMakeReadOnly took it away from the
    // output.
    EXPECT_EQ(QFileInfo(out + "scan.out").permissions() & QFileDevice::WriteOwner, 0);
}

TEST_F(CustomConverterTest, ConvertingAFileToItself)
{
    const QString x = source(QStringLiteral("x.out"), "X");
    set.SetDestination(x);
    TCustomConverter refused(&set);
    EXPECT_FALSE(refused.Execute()); // no controller: the message skips the file
    EXPECT_TRUE(ScriptTask::seen.isEmpty());

    // With this option the conflict is solved by a numbered name instead of a question: x.out is
    // read, "x (000).out" is written beside it, and the source keeps its bytes.
    set.SetPropertyOptions(set.PropertyOptions() | TCustomProperties::potAutoRenameIfExists);
    TCustomConverter renamed(&set);
    EXPECT_TRUE(renamed.Execute());
    EXPECT_EQ(ReadFile(in + "x (000).out"), "converted:X");
    EXPECT_EQ(ReadFile(x), "X");
}

TEST_F(CustomConverterTest, DestinationRules)
{
    // Makes a new converter for each call, so that a setting changed between two calls takes
    // effect. Only names are worked out, which is why most of the sources below need not exist.
    auto dests = [&](TCustomProperties &s) {
        TCustomConverter c(&s);
        QStringList d;
        for (int i = 0; i < s.List.Count(); ++i)
            d.append(c.GetDestination(i));
        return d;
    };
    {   // one entry: the set's file, or a folder with the entry's name, or "*."
        TestSet s;
        s.List.Add(in + "f.pcl");
        EXPECT_EQ(dests(s), QStringList{in + "f.out"});
        QDir().mkpath(in + "f.out");
        EXPECT_EQ(dests(s), QStringList{in + "f0.out"}); // the name is a folder: numbered
        // The star stands for the entry's name and the extension after it wins over DefaultExt:
        // f.pcl becomes f.pdf, not f.out.
        s.SetDestination(out + "*.pdf");
        EXPECT_EQ(dests(s), QStringList{out + "f.pdf"});
        s.SetDestination(out);
        EXPECT_EQ(dests(s), QStringList{out + "f.out"});
    }
    {   // kept folder structure below the list's base path, and folder levels
        TestSet s;
        s.List.Add(in + "sub/f.pcl");
        s.List.Add(in + "g.pcl");
        // What remains of a source path after the base path is repeated below the destination:
        // in/sub/f.pcl leaves sub/f.pcl and gives out/sub/f.out. With FKeepFolderStructure off,
        // the same file lands directly in out.
        s.List.SetBasePath(in);
        s.SetDestination(out);
        EXPECT_EQ(dests(s), (QStringList{out + "sub/f.out", out + "g.out"}));
        s.FKeepFolderStructure = false;
        EXPECT_EQ(dests(s), (QStringList{out + "f.out", out + "g.out"}));
    }
    {
        TestSet s;
        s.List.Add(QStringLiteral("/a/b/c/f.pcl"));
        s.List.Add(QStringLiteral("/a/b/c/g.pcl"));
        s.List.SetBasePath(QStringLiteral("/"));
        s.SetDestination(out);
        // Folders are kept from the top of the path, and in these two cases one fewer than the
        // level says. For /a/b/c/f.pcl, level 2 keeps a and level 3 keeps a/b.
        s.FKeepFolderLevel = 2;
        EXPECT_EQ(dests(s).first(), out + "a/f.out");
        s.FKeepFolderLevel = 3;
        EXPECT_EQ(dests(s).first(), out + "a/b/f.out");
    }
    {   // web sources: the name after ">" or the address's name; never a path
        TestSet s;
        s.List.Add(QStringLiteral("https://example.org/report?id=1>Invoice"));
        s.List.Add(QStringLiteral("https://example.org/report?id=1"));
        s.List.Add(QStringLiteral("https://example.org/x>../../etc/passwd"));
        s.SetDestination(out);
        // "?" cannot stay in the file name and becomes "_", so report?id=1 gives report_id=1.out.
        // For the third source the destination is cut off and the rest searched for a slash, which
        // shows that "../../" has lost its power to change folders.
        const QStringList d = dests(s);
        EXPECT_EQ(d.at(0), out + "Invoice.out");
        EXPECT_EQ(d.at(1), out + "report_id=1.out");
        EXPECT_TRUE(d.at(2).startsWith(out) && !d.at(2).mid(out.size()).contains(u'/')) << qPrintable(d.at(2));
    }
    {   // a relative part that climbs out of the destination stays inside
        TestSet s;
        s.List.Add(QStringLiteral("../escape.pcl"));
        s.List.Add(in + "g.pcl");
        s.SetDestination(out);
        EXPECT_EQ(dests(s).first(), out + "escape.out");
    }
}

TEST_F(CustomConverterTest, UncreatableProcessedFolderIsLoggedAndNotUsed)
{
    // A plain file stands where a parent folder would be needed, so creating blocker/errors has to
    // fail. The job then leaves the source where it is instead of moving it.
    WriteFile(dir.path() + "/blocker", "file");
    source(QStringLiteral("bad.pcl"));
    ScriptTask::scripts[QStringLiteral("bad.pcl")] = [](ScriptTask &, const QString &, const QString &) { return crSkip; };
    set.SetDestination(out);
    set.ProcessedFiles()->FErrorFolder = dir.path() + "/blocker/errors";
    TCustomConverter converter(&set);
    converter.Execute();
    EXPECT_TRUE(log().contains("can not create folder"));
    EXPECT_TRUE(QFileInfo::exists(in + "bad.pcl"));
    EXPECT_EQ(set.ProcessedFiles()->FErrorFolder, dir.path() + "/blocker/errors"); // the setting stays
}

TEST(ProgressProperties, LoadsFromTheScheme)
{
    foundation::TxmlNode scheme("scheme");
    foundation::TxmlNode *converters = scheme.Add("converters");
    converters->SetValues("progress", "Working");
    foundation::TxmlNode *pdf = converters->Add("converter")->Add("convert");
    pdf->SetValues("value", "PDF");
    pdf->SetValues("progressname", "pdfbar");
    pdf->SetValues("progresstype", "Single");

    TProgressProperties p;
    // TIFF has no entry of its own in the tree: the caption comes from the converters node and the
    // style is psDouble. The PDF entry, found by its value attribute, then supplies a name and
    // psSingle to the same object.
    p.Load(QStringLiteral("TIFF"), &scheme);
    EXPECT_EQ(p.Caption, "Working");
    EXPECT_EQ(p.Style, psDouble);
    p.Load(QStringLiteral("PDF"), &scheme);
    EXPECT_EQ(p.Name, "pdfbar");
    EXPECT_EQ(p.Style, psSingle);
}

} // namespace
