/*
 * Writes a report as an OpenDocument text file and reads it back as JSON, with the zip's entry
 * names, the table rows and details of single cells. One output object and one file name serve
 * twice: first for a plain sheet, then for rows with icons and thumbnails, so the second write
 * also has to replace the first file.
 */
#include "reports/ODTOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class ODTOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
};

TEST_F(ODTOutputTest, ATableWithTheTextsLinksAndPictures)
{
    auto report = reportstest::ReportOf(reportstest::SheetColumns());
    const QString file = dir.filePath(QStringLiteral("list.odt"));
    TODTOutput out;
    ASSERT_TRUE(Write(out, *report, file));
    const QJsonObject read = reportstest::ReadBack(QStringLiteral("odt"), file);
    EXPECT_EQ(read.value(QStringLiteral("zip")).toObject().value(QStringLiteral("first")).toString(),
              QStringLiteral("mimetype"));
    EXPECT_EQ(reportstest::Rows(read), reportstest::SheetRows());
    const QJsonArray cells = read.value(QStringLiteral("cells")).toArray();
    // Row 0 is the header and carries no link; row 1 is the first record. In the link the space
    // becomes %20 and the quote %22, while the comma stays.
    EXPECT_EQ(cells[1].toArray()[0].toObject().value(QStringLiteral("href")).toString(),
              QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    EXPECT_EQ(cells[0].toArray()[0].toObject().value(QStringLiteral("href")).toString(), QString());

    // Icons and thumbnails go into their cells as pictures.
    auto icons = UseIconRows();
    ASSERT_TRUE(Write(out, *icons, file));
    const QJsonObject withIcons = reportstest::ReadBack(QStringLiteral("odt"), file);
    const QJsonArray iconCells = withIcons.value(QStringLiteral("cells")).toArray();
    auto pictures = [&](int row, int col) {
        return iconCells[row].toArray()[col].toObject().value(QStringLiteral("pictures")).toInt();
    };
    EXPECT_EQ(pictures(1, 0), 1); // the icon
    EXPECT_EQ(pictures(2, 2), 1); // the thumbnail, in place of its icon
    EXPECT_EQ(pictures(2, 0), 0);
    EXPECT_EQ(reportstest::Rows(withIcons)[1][1], QStringLiteral("    a,b \"q\".pdf"));
    int stored = 0;
    for (const QJsonValue &name : withIcons.value(QStringLiteral("zip")).toObject().value(QStringLiteral("names")).toArray())
        stored += name.toString().startsWith(QLatin1String("Pictures/"));
    // One icon and one thumbnail, the two counted in their cells above.
    EXPECT_EQ(stored, 2);
    // Hidden files are listed too, so a left-over temporary file with a leading dot would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.odt")});
}

} // namespace
