/*
 * Runs the CSV export on prepared tables and checks what lands on disk. The larger tests follow
 * one path: a source table is copied into rows, a report names the columns, Process writes a file
 * in a temporary folder, and the file is parsed back into records to compare field by field.
 * Reading back proves that quoting and line breaks survive, while a few checks on the raw bytes
 * cover what a parser would hide. UseCatalogue is called before the report is built, and the
 * expected captions are the display texts, not the column names.
 */
#include "reports/CSVOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a missing report
// shows up as a failed comparison in the caller.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CSVOutput, FieldsQuotedAsTheStandardWants)
{
    struct Row
    {
        const char *text;
        bool quote;
        const char *field;
    };
    // The flag forces quotes. Without it a field is quoted only for a comma, a quote or a line
    // break, and inner quotes are doubled. A forced empty text becomes two quotes.
    for (const Row &r : {Row{"plain", false, "plain"}, Row{"plain", true, "\"plain\""}, Row{"a,b", false, "\"a,b\""},
                         Row{"say \"hi\"", false, "\"say \"\"hi\"\"\""}, Row{"two\r\nlines", false, "\"two\r\nlines\""},
                         Row{"", true, "\"\""}})
        EXPECT_EQ(TCSVOutput::Field(QString::fromUtf8(r.text), r.quote), QString::fromUtf8(r.field));
}

TEST(CSVOutput, EveryRowReadsBack)
{
    reportstest::UseCatalogue();
    // A default-built QLocale copies the current default, so comparing with it at the end shows
    // whether the export changed that default.
    const QLocale before;
    auto source = reportstest::SourceTable(reportstest::HostileRows());
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileIcon"), QStringLiteral("FileName"), QStringLiteral("FileSize"),
                                         QStringLiteral("ModifyDate"), QStringLiteral("LineNo"), QStringLiteral("Notes"),
                                         QStringLiteral("Ratio"), QStringLiteral("Thumbnail")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.csv"));
    TCSVOutput out;
    out.RecordCount = rows->RecordCount();
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));

    const QByteArray bytes = readBytes(file);
    // The file must not begin with the UTF-8 byte order mark.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    std::vector<QStringList> records;
    ASSERT_TRUE(reportstest::ParseCsv(QString::fromUtf8(bytes), records)) << bytes.constData();
    // One header and three rows. The line breaks inside the first row's notes are quoted, so they
    // must not add records.
    ASSERT_EQ(records.size(), 4u);
    // No icon or thumbnail column.
    EXPECT_EQ(records[0], (QStringList{QStringLiteral("File name"), QStringLiteral("File size"),
                                       QStringLiteral("Modify date"), QStringLiteral("No."), QStringLiteral("Notes"),
                                       QStringLiteral("Ratio")}));
    EXPECT_EQ(records[1][0], QStringLiteral("a,b \"q\".pdf"));
    // The row's 1234567 bytes divided by 1024 give 1205.6, and the display text drops the
    // fraction.
    EXPECT_EQ(records[1][1], QStringLiteral("1205 KB")); // as on screen
    EXPECT_EQ(records[1][2], rows->FieldByName(QStringLiteral("ModifyDate"))->DisplayTextAt(1));
    EXPECT_EQ(records[1][3], QStringLiteral("1"));
    EXPECT_EQ(records[1][4], QStringLiteral("first\nsecond\nthird"));
    EXPECT_EQ(records[2][0], QStringLiteral("<img src=x onerror=alert(1)>.pcl"));
    EXPECT_EQ(records[2][5], QStringLiteral("0.5"));
    // A missing date is an empty field.
    EXPECT_EQ(records[3][2], QString());
    // The leading equals sign gets an apostrophe in front, so a spreadsheet takes the field as
    // text.
    EXPECT_EQ(records[3][4], QStringLiteral("'=HYPERLINK(\"x\")"));
    // Numbers without grouping, and the program's number format untouched.
    EXPECT_TRUE(bytes.contains(",1,\"first"));
    EXPECT_EQ(QLocale(), before);
}

// File names a spreadsheet would run as formulas arrive as text.
TEST(CSVOutput, NamesThatReadAsFormulasStayText)
{
    reportstest::UseCatalogue();
    const QStringList names{QStringLiteral("=cmd|' -C calc'!A0.pcl"), QStringLiteral("+1+1.pcl"),
                            QStringLiteral("-2+3.pcl"), QStringLiteral("@SUM(A1).pcl"), QStringLiteral("\t=1.pcl"),
                            QStringLiteral("\r=1.pcl"), QStringLiteral("a=b.pcl")};
    std::vector<reportstest::Row> data;
    // The name goes in twice, as the last part of the path and as the notes, so both a file name
    // column and a plain text column are checked.
    for (const QString &name : names)
        data.push_back({QStringLiteral("/data/in/") + name, 1, QDateTime(), 0, name});
    auto source = reportstest::SourceTable(data);
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("Notes")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("list.csv"));
    TCSVOutput out;
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));
    std::vector<QStringList> records;
    ASSERT_TRUE(reportstest::ParseCsv(QString::fromUtf8(readBytes(file)), records));
    ASSERT_EQ(records.size(), size_t(names.size() + 1));
    for (int i = 0; i < names.size(); ++i) {
        // Every name but the last begins with a character that needs the apostrophe. In a=b.pcl
        // the equals sign is not first, so that name must come back unchanged.
        const QString want = i + 1 < names.size() ? u'\'' + names[i] : names[i];
        EXPECT_EQ(records[size_t(i + 1)], (QStringList{want, want})) << names[i].toStdString();
    }
}

TEST(CSVOutput, AnEmptyListStillHasItsHeader)
{
    reportstest::UseCatalogue();
    auto source = reportstest::SourceTable({});
    auto rows = TReportTask::CopyData(*source);
    auto report = reportstest::ReportOf({QStringLiteral("FileName")});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("empty.csv"));
    TCSVOutput out;
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));
    // Comparing whole bytes fixes the quotes around the caption and the CR LF ending, which the
    // parsed records would not show.
    EXPECT_EQ(readBytes(file), QByteArray("\"File name\"\r\n"));
    // A folder that does not exist raises an exception and does not merely return false.
    EXPECT_THROW(out.Process(dir.filePath(QStringLiteral("no/such/folder.csv")), *report, nullptr, *rows, nullptr),
                 EReportOutput);
}

} // namespace
