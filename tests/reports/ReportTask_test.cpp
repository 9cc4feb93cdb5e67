/*
 * Runs report tasks from start to end over real files in a temporary folder. The project's file
 * list supplies the rows, the convert type selects the writer, and a finished report is passed to
 * the shell's open program. That program is replaced by a small script that logs its argument, so
 * the tests can see which reports were opened and which were not. The remaining tests cover
 * cancelling, failures, registration with the converter manager and the life of a temporary
 * database.
 */
#include "reports/ReportTask.h"

#include "conversion/ConverterManager.h"
#include "files/FileList.h"
#include "foundation/FileUtils.h"
#include "foundation/ProcessUtils.h"
#include "foundation/SQLiteDatabase.h"
#include "reports/CSVOutput.h"
#include "reports/ReportFixture.h"
#include "reports/ReportOutput.h"
#include "support/TestProjectData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace reports;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty. waitForOpened needs this, since the log does
    // not exist before the script's first run.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recorder's log once it holds Count lines.
QStringList waitForOpened(const QString &log, int Count)
{
    // After 20 seconds the lines found so far are returned, so a report that was not opened shows
    // up as a failed comparison in the caller and not as an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QStringList lines;
    while (std::chrono::steady_clock::now() < deadline) {
        lines = QString::fromUtf8(readAll(log)).split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() >= Count)
            break;
        std::this_thread::yield();
    }
    return lines;
}

class ReportTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = forms::TProjectData::Create<testsupport::TTestProjectData>();
        RegisterReports();
        ReleaseReportColumns();
        files = dir.filePath(QStringLiteral("in"));
        out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(files);
        QDir().mkpath(out);
        // Each name is awkward for some format: comma and quotes for CSV, markup for HTML, and
        // letters outside Latin-1 for encodings and links. The page count of 3 and the 3000 bytes
        // below are looked for again in the written reports.
        reportstest::WriteTestPdf(files + QStringLiteral("/a,b \"q\".pdf"), 3, "Quoted");
        reportstest::WriteTestPdf(files + QStringLiteral("/<img src=x onerror=alert(1)>.pdf"), 1, "Markup");
        QFile pcl(files + QStringLiteral("/\u00dcbersicht \u65e5\u672c.pcl"));
        pcl.open(QIODevice::WriteOnly);
        pcl.write(QByteArray(3000, 'x'));
        pcl.close();
        for (const QString &name : QDir(files).entryList(QDir::Files, QDir::Name))
            data->Files()->Add(files + u'/' + name);

        log = dir.filePath(QStringLiteral("opened.log"));
        const QString opener = dir.filePath(QStringLiteral("opener"));
        QFile script(opener);
        script.open(QIODevice::WriteOnly);
        // The doubled backslash leaves \n for the shell's printf, which ends each entry with a
        // line break. Quoting "$1" keeps a path with spaces in one piece, and >> lets several runs
        // add to the same log.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(log) + "\"\n");
        // Closed before use, because Linux refuses to run a file that is still open for writing.
        script.close();
        // The shell has to read the script as well as execute it, so both rights are needed.
        QFile::setPermissions(opener, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        foundation::SetShellOpenProgram(opener);
    }
    // The open program is a setting of the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { foundation::SetShellOpenProgram(QStringLiteral("xdg-open")); }

    QTemporaryDir dir;
    QString files, out, log;
    // Declared after dir, so the project data is destroyed before the folder with its files is
    // removed.
    std::unique_ptr<testsupport::TTestProjectData> data;
};

TEST_F(ReportTaskTest, EveryFormatWritesTheFileListAndOpensIt)
{
    TKVReportProperties report;
    ASSERT_TRUE(TKVReportProperties::CheckReportCorrect());
    report.Vars.RootFolder = files + u'/';
    QStringList written;
    for (int type = kFirstReportType; type <= kLastReportType; ++type) {
        report.SetConvertType(type);
        const QString dest = out + QStringLiteral("/list.") + TKVReportProperties::ReportExtension(type);
        TReportTask task(&report);
        QList<int> percents;
        // The cancel flag is left untouched, so this callback only records.
        task.OnProgress = [&](conversion::TCustomTask *, int percent, bool &) { percents << percent; };
        // The source name is empty because the rows come from the project's file list and not from
        // one input file.
        ASSERT_EQ(task.DoConvert(QString(), dest, nullptr), conversion::crOK) << type;
        EXPECT_TRUE(QFileInfo(dest).size() > 0) << type;
        EXPECT_EQ(task.Destinations(), QStringList{dest});
        EXPECT_FALSE(percents.isEmpty());
        // The copy carries the grouping fields first, filled from the files.
        stores::TMemData *rows = task.ReportData();
        ASSERT_EQ(rows->RecordCount(), 3);
        EXPECT_EQ(rows->Field(0)->FieldName(), QStringLiteral("id"));
        EXPECT_FALSE(rows->Field(1)->Visible());
        // The path column holds the folder with its closing slash, without the file name.
        EXPECT_EQ(rows->FieldByName(QStringLiteral("path"))->ValueAt(1).toString(), files + u'/');
        EXPECT_EQ(rows->FieldByName(QStringLiteral("name"))->ValueAt(1).toString(),
                  rows->FieldByName(QStringLiteral("FileName"))->ValueAt(1).toString());
        written << dest;
    }
    // The opener runs apart from the program: any order.
    QStringList opened = waitForOpened(log, 5);
    opened.sort();
    written.sort();
    EXPECT_EQ(opened, written);

    // Read back: the same names in every format; the size as on screen
    // where a format prints display texts.
    const QString quoted = QStringLiteral("a,b \"q\".pdf");
    const QString markup = QStringLiteral("<img src=x onerror=alert(1)>.pdf");
    const QString unicode = QStringLiteral("\u00dcbersicht \u65e5\u672c.pcl");
    const QString text = QString::fromUtf8(readAll(out + QStringLiteral("/list.txt")));
    const QString html = QString::fromUtf8(readAll(out + QStringLiteral("/list.html")));
    const QString pdf = reportstest::PdfText(out + QStringLiteral("/list.pdf"));
    const reportstest::Sheet xlsx = reportstest::ReadXlsx(out + QStringLiteral("/list.xlsx"));
    std::vector<QStringList> csv;
    ASSERT_TRUE(reportstest::ParseCsv(QString::fromUtf8(readAll(out + QStringLiteral("/list.csv"))), csv));
    // One heading line and three files. The quoted name has a comma in it, so a wrong split would
    // show in the first column.
    ASSERT_EQ(csv.size(), 4u);
    for (const QString &name : {quoted, markup, unicode}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(text.contains(name));
        EXPECT_TRUE(html.contains(name.toHtmlEscaped()));
        // Nine characters of the third name are just its first word, which ends before the space
        // and the characters without glyphs.
        EXPECT_TRUE(pdf.contains(name.left(9))); // the fonts here have no CJK glyphs
        // Name cells in the sheet are indented by four spaces.
        EXPECT_TRUE(xlsx.Cells.values().contains(QStringLiteral("    ") + name));
        EXPECT_TRUE(std::any_of(csv.begin(), csv.end(), [&](const QStringList &r) { return r.value(0) == name; }));
    }
    // The escaped form was found above; the raw tag must not appear anywhere in the page.
    EXPECT_FALSE(html.contains(markup));
    // Page counts from the files' own information.
    EXPECT_TRUE(std::any_of(csv.begin(), csv.end(), [](const QStringList &r) { return r.contains(QStringLiteral("3")); }));
    EXPECT_EQ(csv[0].first(), QStringLiteral("File name"));
    const QString size = foundation::FormatFileSize(3000, true);
    EXPECT_TRUE(std::any_of(csv.begin(), csv.end(), [&](const QStringList &r) { return r.contains(size); }));
    EXPECT_TRUE(pdf.contains(size));
    EXPECT_TRUE(xlsx.Links.values().contains(
        QString::fromLatin1(QUrl::fromLocalFile(files + u'/' + unicode).toEncoded())));
}

TEST_F(ReportTaskTest, EmptyListsCancelsAndFailures)
{
    TKVReportProperties report;
    report.SetConvertType(TKVReportProperties::rtCSV);
    // An empty list still gives a report.
    data->Files()->Clear();
    {
        TReportTask task(&report);
        ASSERT_EQ(task.DoConvert(QString(), out + QStringLiteral("/empty.csv"), nullptr), conversion::crOK);
        // The heading line is written even when there are no rows.
        EXPECT_TRUE(readAll(out + QStringLiteral("/empty.csv")).startsWith("\"File name\""));
    }
    for (const QString &name : QDir(files).entryList(QDir::Files, QDir::Name))
        data->Files()->Add(files + u'/' + name);
    // Cancelled while loading (the first call), and while writing (after
    // the three calls of loading): nothing written, nothing opened.
    for (int lastAllowed : {0, 3}) {
        TReportTask task(&report);
        int calls = 0;
        // With 0 the first call cancels; with 3 the calls 1 to 3 pass and the fourth cancels.
        task.OnProgress = [&](conversion::TCustomTask *, int, bool &cancel) { cancel = ++calls > lastAllowed; };
        EXPECT_EQ(task.DoConvert(QString(), out + QStringLiteral("/cancelled.csv"), nullptr), conversion::crCancel);
        // The count stops at the cancelling call, so the task does not ask again after it.
        EXPECT_EQ(calls, lastAllowed + 1);
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/cancelled.csv")));
    }
    // A destination that cannot be written is a failure.
    {
        TReportTask task(&report);
        // The failure reaches the caller as an exception, not as a result code.
        EXPECT_THROW(task.DoConvert(QString(), out + QStringLiteral("/missing/x.csv"), nullptr), EReportOutput);
    }
    // No writer for another type; a set of another class.
    report.SetConvertType(50);
    {
        // Construction accepts the unknown type; the error comes from DoConvert, when a writer is
        // needed.
        TReportTask task(&report);
        EXPECT_THROW(task.DoConvert(QString(), out + QStringLiteral("/x.bin"), nullptr), std::runtime_error);
    }
    options::TCustomProperties other;
    // Any property set can be handed to the constructor as well; DoConvert is where the wrong
    // class is noticed.
    TReportTask wrong(&other);
    EXPECT_THROW(wrong.DoConvert(QString(), out + QStringLiteral("/x.csv"), nullptr), std::bad_cast);
    // The report of the empty list is the one run here that succeeded, so its path is the only one
    // expected in the log.
    EXPECT_EQ(waitForOpened(log, 1), QStringList{out + QStringLiteral("/empty.csv")});
}

TEST_F(ReportTaskTest, RegisteredForTheReportTypes)
{
    // SetUp has already registered the types once.
    RegisterReports(); // a second time changes nothing
    TKVReportProperties report;
    for (int type = kFirstReportType; type <= kLastReportType; ++type) {
        const conversion::TCustomTaskClass taskClass = conversion::ConverterManager().GetTask(type);
        ASSERT_TRUE(taskClass) << type;
        EXPECT_TRUE(dynamic_cast<TReportTask *>(taskClass(&report).get())) << type;
    }
    // The types next to either end of the range have no task.
    EXPECT_FALSE(conversion::ConverterManager().GetTask(kFirstReportType - 1));
    EXPECT_FALSE(conversion::ConverterManager().GetTask(kLastReportType + 1));
}

TEST_F(ReportTaskTest, ATemporaryDefaultDatabaseGoesWithTheTask)
{
    TKVReportProperties report;
    // Kept so that the default can be put back at the end; it is shared by the whole process.
    foundation::TxSQLiteDatabase *productDb = foundation::DefaultDatabase();
    {
        TReportTask task(&report);
        EXPECT_EQ(foundation::DefaultDatabase(), productDb); // the data module's stays in use
    }
    foundation::SetDefaultDatabase(nullptr);
    QString made;
    {
        TReportTask task(&report);
        ASSERT_NE(foundation::DefaultDatabase(), nullptr);
        // The name has to be read while the task lives, because the database goes with it.
        made = foundation::DefaultDatabase()->FileName();
        EXPECT_TRUE(made.endsWith(QStringLiteral(".sqb")));
        EXPECT_TRUE(QFileInfo::exists(made));
    }
    EXPECT_EQ(foundation::DefaultDatabase(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(made));
    // The temporary folder is searched too, so a second database file under another name would
    // also be noticed.
    EXPECT_TRUE(QDir(foundation::GetTempFolder()).entryList({QStringLiteral("*.sqb")}).isEmpty());
    foundation::SetDefaultDatabase(productDb);
}

} // namespace
