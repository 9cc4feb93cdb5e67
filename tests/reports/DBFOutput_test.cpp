/*
 * Writes DBF tables from the shared rows and reads them back, checking field names, field types,
 * contents and the cutting of long texts. Field naming is tested alone through a static call,
 * while the other tests go through Process and then ReadDbf. The reader's Ok flag is asserted
 * before any field or record is touched. Failed and cancelled runs come last, and the folder is
 * then listed to see that they left nothing.
 */
#include "reports/DBFOutput.h"

#include "reports/ReportFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace reports;

namespace {

// Adds a fresh temporary folder to each test. The rows and their source come from the base class.
class DBFOutputTest : public reportstest::HostileRowsTest
{
protected:
    QTemporaryDir dir;
};

TEST(DBFOutput, FieldNames)
{
    // Names are upper case and at most ten characters, other characters become underscores, and a
    // leading digit gets an F in front. When the cut name VERY_LONG_ is taken, its last character
    // gives way to a number: VERY_LONG1, then VERY_LONG2. The sharp s turns into SS in upper case,
    // hence GR_SSE.
    struct Case {
        const char *Column;
        QList<QByteArray> Taken;
        QByteArray Name;
    } cases[] = {
        {"FileName", {}, "FILENAME"},
        {"ModifyDate", {}, "MODIFYDATE"},
        {"Very long name", {}, "VERY_LONG_"},
        {"Very long name 2", {"VERY_LONG_"}, "VERY_LONG1"},
        {"Very long name 3", {"VERY_LONG_", "VERY_LONG1"}, "VERY_LONG2"},
        {"1st", {}, "F1ST"},
        {"", {}, "F"},
        {"Gr\u00f6\u00dfe", {}, "GR_SSE"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TDBFOutput::FieldName(QString::fromUtf8(c.Column), c.Taken), c.Name) << c.Column;
}

TEST_F(DBFOutputTest, ReadsBackAsATable)
{
    auto report = reportstest::ReportOf({QStringLiteral("LineNo"), QStringLiteral("FileIcon"), QStringLiteral("FileName"),
                                         QStringLiteral("FileSize"), QStringLiteral("ModifyDate"), QStringLiteral("Flag"),
                                         QStringLiteral("Notes"), QStringLiteral("Thumbnail")});
    const QString file = dir.filePath(QStringLiteral("list.dbf"));
    TDBFOutput out;
    out.RecordCount = rows->RecordCount();
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, source.get()));
    const reportstest::DbfTable dbf = reportstest::ReadDbf(reportstest::ReadFileBytes(file));
    ASSERT_TRUE(dbf.Ok);
    // No icon or thumbnail fields; numbers, flags and texts.
    QStringList fields;
    for (const reportstest::DbfTable::Field &f : dbf.Fields)
        fields << QString::fromLatin1(f.Name) + u':' + QLatin1Char(f.Type);
    // Size and date are character fields because they carry the display text, such as 1205 KB, and
    // not the bare value.
    EXPECT_EQ(fields, (QStringList{QStringLiteral("LINENO:N"), QStringLiteral("FILENAME:C"), QStringLiteral("FILESIZE:C"),
                                   QStringLiteral("MODIFYDATE:C"), QStringLiteral("FLAG:L"), QStringLiteral("NOTES:C")}));
    ASSERT_EQ(dbf.Records.size(), 3);
    // DBF fields have a fixed width and are padded with blanks, which must go before comparing.
    // The record is passed by value, so the table keeps its padding.
    auto trimmed = [](QStringList record) {
        for (QString &f : record)
            f = f.trimmed();
        return record;
    };
    EXPECT_EQ(trimmed(dbf.Records[0]), (QStringList{QStringLiteral("1"), QStringLiteral("a,b \"q\".pdf"),
                                                     QStringLiteral("1205 KB"), dbf.Records[0][3].trimmed(),
                                                     QStringLiteral("T"), QStringLiteral("first\nsecond\nthird")}));
    // The date was compared with its own text above, so this is the line that requires it to be
    // filled.
    EXPECT_FALSE(dbf.Records[0][3].trimmed().isEmpty());
    EXPECT_EQ(trimmed(dbf.Records[1])[4], QStringLiteral("F"));
    EXPECT_EQ(trimmed(dbf.Records[1])[5], QString());
    EXPECT_EQ(trimmed(dbf.Records[2])[1], QStringLiteral("\u00dcn\u00efcode \u00d7 \u65e5\u672c.ps"));
    EXPECT_EQ(trimmed(dbf.Records[2])[3], QString()); // no date
    // Unlike in the CSV export, the text is stored without an apostrophe in front.
    EXPECT_EQ(trimmed(dbf.Records[2])[5], QStringLiteral("=HYPERLINK(\"x\")"));
}

TEST_F(DBFOutputTest, LongTextsAreCutAtACharacter)
{
    std::vector<reportstest::Row> data = reportstest::HostileRows();
    data[0].Notes = QString(300, QChar(0x65e5)); // three bytes each
    UseRows(data);
    auto report = reportstest::ReportOf({QStringLiteral("Notes")});
    const QString file = dir.filePath(QStringLiteral("long.dbf"));
    TDBFOutput out;
    ASSERT_TRUE(out.Process(file, *report, nullptr, *rows, nullptr));
    const reportstest::DbfTable dbf = reportstest::ReadDbf(reportstest::ReadFileBytes(file));
    ASSERT_TRUE(dbf.Ok);
    // A character field holds at most 254 bytes. At three bytes each, 84 characters take 252 bytes
    // and an 85th would need 255, so the cut falls at 252 and no character is split.
    EXPECT_EQ(dbf.Fields[0].Length, 252);
    EXPECT_EQ(dbf.Records[0][0], QString(84, QChar(0x65e5)));

    EXPECT_THROW(out.Process(dir.filePath(QStringLiteral("none/x.dbf")), *report, nullptr, *rows, nullptr), EReportOutput);
    out.OnProgress = [](void *, int, bool &cancel) { cancel = true; };
    // A cancel is reported by returning false, not by an exception, and the same output object
    // still works after the failed run before it.
    EXPECT_FALSE(out.Process(dir.filePath(QStringLiteral("cancelled.dbf")), *report, nullptr, *rows, nullptr));
    // Hidden files are listed as well, so a leftover working file would also fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("long.dbf")});
}

} // namespace
