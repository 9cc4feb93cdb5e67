/*
 * Writes awkward rows through TXMLOutput and reads the file back as JSON, so that values, types,
 * styles and links are compared cell by cell and not as XML text. A second test covers the two
 * ways a report can end early, an exception and a cancel, and expects the folder to stay empty
 * after both.
 */
#include "reports/XMLOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class XMLOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
};

TEST_F(XMLOutputTest, ReadsBackWithTypesStylesAndLinks)
{
    auto report = reportstest::ReportOf(reportstest::SheetColumns());
    const QString file = dir.filePath(QStringLiteral("list.xml"));
    TXMLOutput out;
    ASSERT_TRUE(Write(out, *report, file));

    const QJsonObject read = reportstest::ReadBack(QStringLiteral("xml"), file);
    const QList<QStringList> table = reportstest::Rows(read);
    // The header and three records.
    ASSERT_EQ(table.size(), 4);
    EXPECT_EQ(table[0], reportstest::SheetRows()[0]);
    // Values as values: numbers, dates as ISO date-times, texts as they are
    // (a formula-like note stays a text).
    EXPECT_EQ(table[1], (QStringList{QStringLiteral("    a,b \"q\".pdf"), QStringLiteral("1234567"),
                                     QStringLiteral("2024-03-05T14:07:00.000"), QStringLiteral("1899-12-30T01:30:00.000"),
                                     QStringLiteral("True"), QStringLiteral("first\nsecond\nthird"), QStringLiteral("0")}));
    EXPECT_EQ(table[2][0], QStringLiteral("    <img src=x onerror=alert(1)>.pcl"));
    EXPECT_EQ(table[2][5], QString()); // no notes: the cell is skipped
    EXPECT_EQ(table[2][6], QStringLiteral("0.5"));
    EXPECT_EQ(table[3][0], QStringLiteral("    \u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"));
    EXPECT_EQ(table[3][2], QString());
    EXPECT_EQ(table[3][5], QStringLiteral("=HYPERLINK(\"x\")"));

    const QJsonArray cells = read.value(QStringLiteral("cells")).toArray();
    // Row 0 is the header. Qt's JSON classes give an empty value for a missing index or key, so an
    // absent cell fails a comparison instead of crashing the test.
    auto cell = [&](int row, int col) { return cells[row].toArray()[col].toObject(); };
    EXPECT_EQ(cell(0, 0).value(QStringLiteral("style")).toString(), QStringLiteral("h"));
    EXPECT_EQ(cell(1, 1).value(QStringLiteral("type")).toString(), QStringLiteral("Number"));
    EXPECT_EQ(cell(1, 1).value(QStringLiteral("style")).toString(), QStringLiteral("i"));
    EXPECT_EQ(cell(1, 2).value(QStringLiteral("type")).toString(), QStringLiteral("DateTime"));
    EXPECT_EQ(cell(1, 2).value(QStringLiteral("style")).toString(), QStringLiteral("d"));
    EXPECT_EQ(cell(1, 3).value(QStringLiteral("style")).toString(), QStringLiteral("u"));
    EXPECT_EQ(cell(1, 5).value(QStringLiteral("style")).toString(), QStringLiteral("w"));
    EXPECT_EQ(cell(3, 5).value(QStringLiteral("type")).toString(), QStringLiteral("String"));
    // The blank becomes %20 and the quote %22, while the comma may stay as it is in a URL path.
    EXPECT_EQ(cell(1, 0).value(QStringLiteral("href")).toString(), QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    EXPECT_TRUE(cell(3, 0).value(QStringLiteral("href")).toString().startsWith(QStringLiteral("file:///data/in/%C3%9Cn")));
    // Every style a cell names is defined.
    const QJsonArray styles = read.value(QStringLiteral("styles")).toArray();
    for (const QJsonValue &row : cells)
        for (const QJsonValue &c : row.toArray()) {
            const QString style = c.toObject().value(QStringLiteral("style")).toString();
            EXPECT_TRUE(style.isEmpty() || styles.contains(style)) << style.toStdString();
        }
    // Searches the raw bytes, so the word would be found even where the reader does not report it.
    EXPECT_FALSE(reportstest::ReadFileBytes(file).contains("Formula"));
    // Hidden files are listed too, so a leftover temporary file with a dot name would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.xml")});
}

TEST_F(XMLOutputTest, FailuresLeaveNoFile)
{
    auto report = reportstest::ReportOf({QStringLiteral("FileName")});
    TXMLOutput out;
    // The folder "missing" was not made, so the file cannot be created there.
    EXPECT_THROW(out.Process(dir.filePath(QStringLiteral("missing/list.xml")), *report, nullptr, *rows, nullptr),
                 EReportOutput);
    // Cancels at the first progress call. A cancel is reported by the result false, not by an
    // exception.
    out.OnProgress = [](void *, int, bool &cancel) { cancel = true; };
    EXPECT_FALSE(out.Process(dir.filePath(QStringLiteral("list.xml")), *report, nullptr, *rows, nullptr));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
