/*
 * Exports the shared rows to xlsx workbooks, then unpacks them and checks the cells, links,
 * styles, row heights and pictures inside. The tests change the rows first if they need to, build
 * a report from column names, and write through one helper. The sheet is examined by cell address,
 * so expected addresses shift by one letter when an icon column is present. The last test covers
 * runs that fail or are cancelled, where an existing file has to survive.
 */
#include "reports/ExcelOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class ExcelOutputTest : public reportstest::HostileRowsTest
{
protected:
    // Takes the record count from the current rows at each call, so a test that swaps the rows
    // with UseRows must do so before writing.
    bool write(TExcelOutput &out, TKVReportProperties &report, const QString &file)
    {
        out.RecordCount = rows->RecordCount();
        return out.Process(file, report, nullptr, *rows, source.get());
    }

    QTemporaryDir dir;
};

TEST_F(ExcelOutputTest, NamesLinksNumbersDatesAndFlags)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName"), QStringLiteral("FileSize"),
                                         QStringLiteral("ModifyDate"), QStringLiteral("Duration"), QStringLiteral("Flag"),
                                         QStringLiteral("Notes"), QStringLiteral("Ratio")});
    const QString file = dir.filePath(QStringLiteral("list.xlsx"));
    TExcelOutput out;
    ASSERT_TRUE(write(out, *report, file));
    const reportstest::Sheet s = reportstest::ReadXlsx(file);

    // Without an icon column the names are in column A.
    EXPECT_EQ(s.Cells.value(QStringLiteral("A1")), QStringLiteral("File name"));
    const QStringList captions = {QStringLiteral("File size"), QStringLiteral("Modify date"), QStringLiteral("Duration"),
                                  QStringLiteral("Flag"), QStringLiteral("Notes"), QStringLiteral("Ratio")};
    // Captions run from column B on: index 0 is B1 and index 5 is G1.
    for (int i = 0; i < captions.size(); ++i)
        EXPECT_EQ(s.Cells.value(QString(QChar(u'B' + i)) + u'1'), captions[i]);
    // Names start with four blanks in the cell, while the link to the file does not contain them.
    EXPECT_EQ(s.Cells.value(QStringLiteral("A2")), QStringLiteral("    a,b \"q\".pdf"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("A3")), QStringLiteral("    <img src=x onerror=alert(1)>.pcl"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("A4")), QStringLiteral("    \u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"));
    // Each name links to its file.
    EXPECT_EQ(s.Links.value(QStringLiteral("A2")), QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    EXPECT_TRUE(s.Links.value(QStringLiteral("A4")).startsWith(QStringLiteral("file:///data/in/%C3%9Cn")));
    // Sizes are numbers (the integer format), not the screen's text.
    EXPECT_EQ(s.Cells.value(QStringLiteral("B2")), QStringLiteral("1234567"));
    // A cell without a type attribute is a number in xlsx, so the empty string here is the proof
    // that the size was not stored as text.
    EXPECT_EQ(s.Types.value(QStringLiteral("B2")), QString());
    EXPECT_TRUE(s.Styles.contains(QStringLiteral("formatCode=\"## ### ### ##0\"")));
    EXPECT_TRUE(s.Styles.contains(QStringLiteral("formatCode=\"m/d/yy h:mm\"")));
    EXPECT_TRUE(s.Styles.contains(QStringLiteral("formatCode=\"h:mm\"")));
    EXPECT_TRUE(s.Styles.contains(QStringLiteral("FF00008B")));
    // Dates as serials; a missing date stays empty.
    EXPECT_NEAR(s.Cells.value(QStringLiteral("C2")).toDouble(), 45356 + (14 * 60 + 7) / 1440.0, 1e-6);
    // The cell is left out altogether, not written with an empty value or a zero, which a date
    // format would show as a day.
    EXPECT_FALSE(s.Cells.contains(QStringLiteral("C4")));
    // One day counts as 1 in these cells. The time 14:07 above is 847 of 1440 minutes, about
    // 0.588, and this duration of an hour and a half is 0.0625.
    EXPECT_NEAR(s.Cells.value(QStringLiteral("D2")).toDouble(), 1.5 / 24, 1e-9);
    // -1 is true; 0 and 1 are false.
    EXPECT_EQ(s.Cells.value(QStringLiteral("E2")), QStringLiteral("True"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("E3")), QStringLiteral("False"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("E4")), QStringLiteral("False"));
    // Three lines make the row 45 points high; one line leaves it alone.
    EXPECT_EQ(s.Cells.value(QStringLiteral("F2")), QStringLiteral("first\nsecond\nthird"));
    // Three lines at 15 points each.
    EXPECT_EQ(s.Rows.value(QStringLiteral("2")), QStringLiteral("45"));
    // The reader lists only rows that state a height, so absence means the default height is kept.
    EXPECT_FALSE(s.Rows.contains(QStringLiteral("3")));
    EXPECT_EQ(s.Cells.value(QStringLiteral("G3")), QStringLiteral("0.5"));
    // A text that reads as a formula is a string, never a formula.
    EXPECT_EQ(s.Cells.value(QStringLiteral("F4")), QStringLiteral("=HYPERLINK(\"x\")"));
    // The type s marks a shared string, so the cell shows the text and computes nothing.
    EXPECT_EQ(s.Types.value(QStringLiteral("F4")), QStringLiteral("s"));
    EXPECT_FALSE(testsupport::Unzip(file).value(QStringLiteral("xl/worksheets/sheet1.xml")).contains("<f>"));
    // The report has no picture columns, so the workbook must hold no media files.
    EXPECT_TRUE(s.Media.isEmpty());
    // Nothing beside the report but the report.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xlsx")});
}

TEST_F(ExcelOutputTest, IconsTakeTheFirstColumn)
{
    // Row 1 has an icon, row 2 a thumbnail (which replaces its icon).
    std::vector<reportstest::Row> data = reportstest::HostileRows();
    data[0].Icon = true;
    data[1].Icon = data[1].Thumb = true;
    // The flags only count once the changed rows are loaded, so this comes before the report is
    // written.
    UseRows(data);
    auto report = reportstest::ReportOf(
        {QStringLiteral("FileIcon"), QStringLiteral("FileName"), QStringLiteral("Thumbnail"), QStringLiteral("FileSize")});
    const QString file = dir.filePath(QStringLiteral("icons.xlsx"));
    TExcelOutput out;
    ASSERT_TRUE(write(out, *report, file));
    EXPECT_EQ(out.DefCellSize(), QPoint(42, 42));
    const reportstest::Sheet s = reportstest::ReadXlsx(file);
    EXPECT_EQ(s.Cells.value(QStringLiteral("B1")), QStringLiteral("File name"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("C1")), QStringLiteral("Preview"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("D1")), QStringLiteral("File size"));
    EXPECT_EQ(s.Cells.value(QStringLiteral("B2")), QStringLiteral("    a,b \"q\".pdf"));
    // The icon is stored as a picture, so the cell beneath it has no content of its own.
    EXPECT_FALSE(s.Cells.contains(QStringLiteral("A2")));
    // One icon and one thumbnail; the thumbnail row is 42 pixels high.
    EXPECT_EQ(s.Media.size(), 2);
    // Sheet row 3 is the second data row. At 96 pixels to the inch, 42 pixels are 42 * 72 / 96 =
    // 31.5 points.
    EXPECT_EQ(s.Rows.value(QStringLiteral("3")), QStringLiteral("31.5"));
}

TEST_F(ExcelOutputTest, FailuresAndCancelsLeaveNoFile)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName")});
    TExcelOutput out;
    // The missing folder raises an exception, and the same output object is used again below for
    // the cancelled run.
    EXPECT_THROW(write(out, *report, dir.filePath(QStringLiteral("missing/list.xlsx"))), EReportOutput);

    const QString file = dir.filePath(QStringLiteral("kept.xlsx"));
    // An older report already lies at the target path, so the cancelled run has something it could
    // damage.
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the report of last week");
    old.close();
    out.OnProgress = [](void *, int, bool &cancel) { cancel = true; };
    // The callback cancels as soon as it is called, and the export answers with false.
    EXPECT_FALSE(write(out, *report, file));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old content must be intact to the byte, so the target may not be emptied or overwritten
    // before the export has succeeded.
    EXPECT_EQ(old.readAll(), QByteArray("the report of last week"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.xlsx")});
}

} // namespace
