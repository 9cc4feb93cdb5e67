/*
 * Checks the spreadsheet writer from two sides. The first test writes the fixture's rows as an
 * .ods file and has ReadBack return it as JSON, which describes both the zip package and the
 * cells, so shown texts, typed values, styles and links can be compared separately. The second
 * calls ZipPackage directly with entries at the extremes and unpacks the result.
 */
#include "reports/ODSOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class ODSOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
};

TEST_F(ODSOutputTest, ReadsBackWithTypesStylesAndLinks)
{
    auto report = reportstest::ReportOf(reportstest::SheetColumns());
    const QString file = dir.filePath(QStringLiteral("list.ods"));
    TODSOutput out;
    ASSERT_TRUE(Write(out, *report, file));

    const QJsonObject read = reportstest::ReadBack(QStringLiteral("ods"), file);
    // The package: "mimetype" first, stored, without extra fields.
    const QJsonObject zip = read.value(QStringLiteral("zip")).toObject();
    EXPECT_EQ(zip.value(QStringLiteral("first")).toString(), QStringLiteral("mimetype"));
    EXPECT_TRUE(zip.value(QStringLiteral("first_stored")).toBool());
    EXPECT_EQ(zip.value(QStringLiteral("first_extra")).toInt(), 0);
    EXPECT_EQ(zip.value(QStringLiteral("first_data")).toString(),
              QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"));
    EXPECT_TRUE(zip.value(QStringLiteral("names")).toArray().contains(QStringLiteral("META-INF/manifest.xml")));
    // A local zip header takes 30 bytes and the name follows it. With no extra field and no
    // compression, the content comes straight after the eight letters of "mimetype", at offset 38,
    // where the file type can be recognised without unpacking.
    EXPECT_TRUE(reportstest::ReadFileBytes(file).mid(30).startsWith("mimetypeapplication/vnd.oasis.opendocument"));

    // The texts as the spreadsheet shows them.
    EXPECT_EQ(reportstest::Rows(read), reportstest::SheetRows());
    // The values behind them.
    const QJsonArray cells = read.value(QStringLiteral("cells")).toArray();
    // Both indexes count from zero and row 0 is the heading row, so record n is at row n + 1.
    auto cell = [&](int row, int col) { return cells[row].toArray()[col].toObject(); };
    auto type = [&](int row, int col) { return cell(row, col).value(QStringLiteral("type")).toString(); };
    auto value = [&](int row, int col) { return cell(row, col).value(QStringLiteral("value")).toString(); };
    EXPECT_EQ(cell(0, 0).value(QStringLiteral("style")).toString(), QStringLiteral("ceH"));
    EXPECT_EQ(type(1, 1), QStringLiteral("float"));
    EXPECT_EQ(value(1, 1), QStringLiteral("1234567"));
    EXPECT_EQ(type(1, 2), QStringLiteral("date"));
    EXPECT_EQ(value(1, 2), QStringLiteral("2024-03-05T14:07:00"));
    EXPECT_EQ(type(1, 3), QStringLiteral("time"));
    // A duration in ISO 8601 form: one hour, thirty minutes, no seconds.
    EXPECT_EQ(value(1, 3), QStringLiteral("PT1H30M0S"));
    // Stored as a string so that a spreadsheet shows the note and does not calculate it.
    EXPECT_EQ(type(3, 5), QStringLiteral("string")); // the formula-like note
    EXPECT_EQ(type(2, 6), QStringLiteral("float"));
    EXPECT_EQ(value(2, 6), QStringLiteral("0.5"));
    // A missing JSON key reads as an empty string, so this expects a cell without a type.
    EXPECT_EQ(type(2, 5), QString()); // no notes
    EXPECT_EQ(cell(1, 0).value(QStringLiteral("href")).toString(), QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    // Hidden files are included, so a leftover temporary file would fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.ods")});
}

TEST_F(ODSOutputTest, ZipPackagesReadBack)
{
    // Empty entries, a name beyond ASCII and a large entry.
    QByteArray big;
    // Seven letters repeated over 200000 bytes compress very well, so the size limit below fails
    // if the entry is merely stored.
    for (int i = 0; i < 200000; ++i)
        big += char('a' + i % 7);
    const QByteArray zip = TODSOutput::ZipPackage({{QStringLiteral("mimetype"), QByteArray("text/x")},
                                                   {QStringLiteral("empty"), QByteArray()},
                                                   {QStringLiteral("d/\u00fc.txt"), big}});
    ASSERT_FALSE(zip.isEmpty());
    EXPECT_LT(zip.size(), 10000); // deflated
    const QString file = dir.filePath(QStringLiteral("p.zip"));
    testsupport::WriteFile(file, zip);
    const QMap<QString, QByteArray> entries = testsupport::Unzip(file);
    // QMap sorts its keys, so this is alphabetical order and not the order in the package.
    EXPECT_EQ(entries.keys(), (QStringList{QStringLiteral("d/\u00fc.txt"), QStringLiteral("empty"), QStringLiteral("mimetype")}));
    EXPECT_EQ(entries.value(QStringLiteral("mimetype")), QByteArray("text/x"));
    // value() is also empty for an absent key; the comparison of keys above proves that the entry
    // exists.
    EXPECT_TRUE(entries.value(QStringLiteral("empty")).isEmpty());
    EXPECT_TRUE(entries.value(QStringLiteral("d/\u00fc.txt")) == big);
}

} // namespace
