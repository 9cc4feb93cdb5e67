/*
 * Checks the RTF output at two levels: the escaping of single texts, and a whole table that is
 * written to a file and parsed again by the fixture's ReadRtf. The table is written twice under
 * one name, first plain and then with an icon and a thumbnail, and the icon is decoded from the
 * file's hex digits.
 */
#include "reports/RTFOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

class RTFOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
};

// Escaped needs neither an object nor rows, so this test does without the fixture. Its suite has a
// name of its own because GoogleTest does not let TEST and TEST_F share one.
TEST(RTFOutput, Escapes)
{
    struct Case {
        QString Text;
        QByteArray Rtf;
    } cases[] = {
        {QStringLiteral("plain text"), "plain text"},
        {QStringLiteral("a\\b{c}d"), "a\\\\b\\{c\\}d"},
        {QStringLiteral("one\ntwo\r\nthree\rfour"), "one\\line two\\line three\\line four"},
        {QStringLiteral("a\tb"), "a\\tab b"},
        {QStringLiteral("\u00fc\u65e5"), "\\u252?\\u26085?"},
        {QStringLiteral("\uffe9"), "\\u-23?"},                      // above 32767: negative
        {QString::fromUtf8("\xf0\x9f\x93\x84"), "\\u-10179?\\u-9020?"}, // a surrogate pair
        {QStringLiteral("\x01"), "\\u1?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TRTFOutput::Escaped(c.Text), c.Rtf) << c.Text.toStdString();
}

TEST_F(RTFOutputTest, ATableWithTheTextsLinksAndPictures)
{
    auto report = reportstest::ReportOf(reportstest::SheetColumns());
    const QString file = dir.filePath(QStringLiteral("list.rtf"));
    TRTFOutput out;
    ASSERT_TRUE(Write(out, *report, file));
    const QByteArray bytes = reportstest::ReadFileBytes(file);
    // Plain 7-bit text, whatever the names hold.
    for (const char c : bytes)
        ASSERT_TRUE(uchar(c) < 0x80) << int(uchar(c));
    const reportstest::RtfTable rtf = reportstest::ReadRtf(bytes);
    ASSERT_TRUE(rtf.Ok);
    EXPECT_EQ(rtf.Rows, reportstest::SheetRows());
    ASSERT_EQ(rtf.Links.size(), 3);
    EXPECT_EQ(rtf.Links[0], QStringLiteral("file:///data/in/a,b%20%22q%22.pdf"));
    EXPECT_TRUE(bytes.contains("\\trhdr")); // the header row repeats on every page
    EXPECT_EQ(rtf.Pictures, 0);

    auto icons = UseIconRows();
    ASSERT_TRUE(Write(out, *icons, file));
    const QByteArray withIcons = reportstest::ReadFileBytes(file);
    const reportstest::RtfTable iconTable = reportstest::ReadRtf(withIcons);
    ASSERT_TRUE(iconTable.Ok);
    EXPECT_EQ(iconTable.Pictures, 2);
    EXPECT_EQ(iconTable.Rows[1][1], QStringLiteral("    a,b \"q\".pdf"));
    // The pictures are the PNG files of the icon and the thumbnail.
    const qsizetype pict = withIcons.indexOf("\\pngblip");
    ASSERT_GE(pict, 0);
    // The hex digits start on the line after the one with \pngblip and run to the group's closing
    // brace. Their line breaks are taken out before decoding.
    const qsizetype hexStart = withIcons.indexOf('\n', pict) + 1;
    const QByteArray hex = withIcons.mid(hexStart, withIcons.indexOf('}', hexStart) - hexStart).replace("\n", "");
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(QByteArray::fromHex(hex), "PNG"));
    // The first picture in the file is the icon, whose row comes before the thumbnail's.
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("list.rtf")});
}

} // namespace
