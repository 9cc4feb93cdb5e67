/*
 * Exercises the file type detectors and the label bitmap converter with small inputs built as byte
 * arrays. Inputs are written into a per-test temporary directory, and most functions receive the
 * resulting path; IsTsplFile takes the header text directly. Much of the work is table-driven: a
 * row pairs input with the expected result, and a loop runs the function and compares. Many rows
 * come in near-identical pairs, one just inside a rule and one just outside, so changing a count
 * or byte in a row can move it across the boundary it pins.
 */
#include "conversion/FileTypeTests.h"
#include "conversion/CompoundFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace conversion;
using fixture::writeBytes;

namespace {

// Prefixes the little-endian byte order mark and follows each byte with a zero, so "Ab" becomes FF
// FE 41 00 62 00. This is correct only for ASCII input, because bytes are widened rather than
// decoded.
QByteArray utf16le(const QByteArray &Ascii)
{
    QByteArray out("\xFF\xFE", 2);
    for (char c : Ascii) {
        out.append(c);
        out.append('\0');
    }
    return out;
}

// Every copy ends in CR LF, including the last; N of 0 gives an empty array.
QByteArray lines(int N, const QByteArray &Line)
{
    QByteArray out;
    for (int i = 0; i < N; ++i)
        out += Line + "\r\n";
    return out;
}

// GoogleTest constructs a new fixture for each test, so every test starts with its own empty
// directory, which QTemporaryDir removes on destruction. Files do persist between the steps of one
// test.
class FileTypeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const char *Name, const QByteArray &Bytes) const
    {
        return writeBytes(dir.filePath(QLatin1String(Name)), Bytes);
    }
};

} // namespace

TEST_F(FileTypeTest, TextReports)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ruler;
        bool report;
    };
    // Three filler lines bring a row with a one-line heading to four lines. The first row below
    // has a matching heading but only three lines in total, and is expected to fail.
    const QByteArray body = lines(3, "some words");
    // The box drawing rows fix a limit: 70 bytes of C4 count as a ruler, 69 do not. The row
    // without a mark uses mid(2) to cut off FF FE, leaving only the zero bytes as a hint of
    // UTF-16. The row with embedded NULs passes length 6 explicitly, since the array would
    // otherwise end at the first NUL.
    const QList<Case> cases = {
        {"too few lines", "List of things\r\nb\r\nc", true, false},
        {"List of, capital L", "List of goods\r\n" + body, true, true},
        {"list of, lower case", "list of goods\r\n" + body, true, true},
        {"markers only with the ruler test", "Invoice 12\r\n" + body, false, false},
        {"dashes and amount", QByteArray(61, '-') + "\r\nAmount\r\n" + body, false, true},
        {"escape and ruler", "\x1b(s0B\r\n" + QByteArray(47, '*') + "\r\n" + body, false, true},
        {"table frame", QByteArray(33, '-') + QByteArray(17, '+') + QByteArray(17, '|') + "\r\n" + body, false, true},
        {"box drawing in a Western code page", QByteArray(70, '\xC4') + "\r\n" + body, true, true},
        {"box drawing too short", QByteArray(69, '\xC4') + "\r\n" + body, true, false},
        {"utf-16 report", utf16le("Statement of account\r\n" + body), true, true},
        {"utf-16 report without mark, ruler", utf16le(QByteArray(72, '_') + "\r\n" + lines(80, "row")).mid(2), true, true},
        {"utf-8 report with mark", "\xEF\xBB\xBF" + QByteArray(47, '=') + QByteArray(16, '=') + "\r\n" + body, true, true},
        {"nul characters ignored", QByteArray("a\0b\0c\0", 6) + "List of x", true, true},
        {"mail", "x\r\ny\r\nOriginal-Message-ID: <1@x>\r\nz\r\n", true, true},
    };
    for (const Case &c : cases) {
        // Rows share the file name r.txt, so the trace is what identifies a failing one.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTextReport(file("r.txt", c.bytes), c.ruler), c.report);
    }
    EXPECT_FALSE(IsTextReport(dir.filePath(QStringLiteral("missing.txt")), true));
}

TEST_F(FileTypeTest, DelimitedText)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool delimited;
        char delimiter;
        const char *ext;
    };
    // Here the name is also the file name, and its extension affects the outcome: the same three
    // tab-separated lines are rejected as tsv3.txt but accepted as tsv3.csv. Two lines are too few
    // even for a .csv name. In d.txt the second line has one comma where the others have two,
    // which is enough to reject it.
    const QList<Case> cases = {
        {"a.csv", lines(10, "alpha,beta,gamma,delta"), true, ',', ".csv"},
        {"b.txt", lines(10, "alpha;beta;gamma;delta"), true, ';', ".csv"},
        {"c.txt", lines(10, "alpha^beta^gamma^delta"), true, '^', ".tds"},
        {"d.txt", "alpha,beta,gamma\r\nabc,d\r\n" + lines(8, "alpha,beta,gamma"), false, 0, ""},
        {"tsv3.txt", lines(3, "one_column\tsecond_col"), false, 0, ""},
        {"tsv3.csv", lines(3, "one_column\tsecond_col"), true, '\t', ".csv"},
        {"two.csv", lines(2, "a,b,c,d,e,f,g,h"), false, 0, ""},
        {"prose.txt", lines(10, "just some words here"), true, ' ', ".csv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QChar delim;
        QString ext;
        EXPECT_EQ(DetectCsvDelimiter(file(c.name, c.bytes), false, delim, ext), c.delimited);
        // The delimiter and extension are compared only after a positive answer; their values
        // after a rejection are left open.
        if (c.delimited) {
            EXPECT_EQ(delim, QLatin1Char(c.delimiter));
            EXPECT_EQ(ext, QLatin1String(c.ext));
        }
    }
}

TEST_F(FileTypeTest, LabelPrinterBitmaps)
{
    struct Case {
        const char *head;
        bool tspl;
    };
    // A BITMAP command alone is not enough; the accepted rows have SIZE, DIRECTION or N before the
    // bitmap command.
    const Case cases[] = {
        {"SIZE 4,2\r\nBITMAP 10,20,2,3,0,xxxxxx\r\n", true},
        {"DIRECTION 1\r\nBITMAP 1,1,1,1,0,x", true},
        {"BITMAP 10,20,2,3,0,xxxxxx\r\n", false},
        {"N\r\nGW10,20,2,3,abcdef\r\n", true},
        {"GW10,20,2\r\n", false},
        {"%!PS\r\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsTsplFile(QString::fromLatin1(c.head)), c.tspl) << c.head;

    // 2 bytes by 3 rows; the data holds CR and LF bytes, read by length.
    const QByteArray bits("\xFF\x00\x0A\x0D\x81\x01", 6);
    const QString src = file("label.prn", "SIZE 4,2\r\nBITMAP 10,20,2,3,0," + bits + "\r\nPRINT 1\r\n");
    const QString bmp = dir.filePath(QStringLiteral("label.bmp"));
    ConvertTsplBitmap(src, bmp);
    const QImage img(bmp);
    // The third header number is a width in bytes and the fourth a height in rows, so 2,3 gives 16
    // by 3 pixels. The assertion stops the test before pixels are read from an image of another
    // size.
    ASSERT_EQ(img.size(), QSize(16, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 16; ++x) {
            // The leftmost pixel is the highest bit, and a set bit prints black. For x = 4, y = 1
            // the byte is bits[2] = 0x0A; shifted right by 3 it gives 1, so that pixel is black.
            const bool set = (static_cast<unsigned char>(bits[y * 2 + x / 8]) >> (7 - x % 8)) & 1;
            EXPECT_EQ(img.pixelColor(x, y) == QColor(Qt::black), set) << x << "," << y;
        }
    // A short file is padded with white; GW headers work the same way.
    ConvertTsplBitmap(file("gw.prn", "GW0,0,1,2,\x80"), bmp);
    // The header asks for two one-byte rows but only 0x80 follows, so the second row comes
    // entirely from padding.
    const QImage gw(bmp);
    ASSERT_EQ(gw.size(), QSize(8, 2));
    EXPECT_EQ(gw.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(gw.pixelColor(0, 1), QColor(Qt::white));

    struct Bad {
        const char *name;
        QByteArray bytes;
        const char *message;
    };
    const QList<Bad> bad = {
        {"none.prn", "SIZE 4,2\r\nPRINT 1\r\n", "No BITMAP found in the file."},
        {"short.prn", "BITMAP 10,20\r\n", "Invalid BITMAP header"},
        {"huge.prn", "BITMAP 1,1,99999,99999,0,x", "Invalid BITMAP header"},
        {"nonnumeric.prn", "BITMAP a,b,c,d,e,x", "Invalid BITMAP header"},
        // 18 bytes declaring a white label of 256 MiB.
        {"tiny-huge.prn", "GW0,0,8192,32768,\n",
         "The BITMAP of 65536 x 32768 dots is larger than the limit of 16777216 dots"},
    };
    // The previous conversion left its output at this path, which would make the existence check
    // in the loop fail.
    QFile::remove(bmp);
    for (const Bad &b : bad) {
        try {
            ConvertTsplBitmap(file(b.name, b.bytes), bmp);
            // Reached only if the conversion returns without throwing; the loop then carries on
            // with the remaining rows.
            ADD_FAILURE() << b.name;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), b.message) << b.name;
        }
        // A rejected label must leave no output file behind.
        EXPECT_FALSE(QFileInfo::exists(bmp)) << b.name;
    }
}

TEST_F(FileTypeTest, SmallSignatureTests)
{
    EXPECT_TRUE(IsZipFile(file("z.bin", "PK\x03\x04rest")));
    EXPECT_FALSE(IsZipFile(file("y.bin", "PK\x05\x06")));
    EXPECT_FALSE(IsZipFile(dir.filePath(QStringLiteral("missing"))));
    // Four lines are accepted and three are not, although both inputs begin with the same
    // PostScript header.
    EXPECT_TRUE(IsPostScriptText(file("p.ps", "%!PS-Adobe-3.0\n1\n2\n3\n")));
    EXPECT_FALSE(IsPostScriptText(file("q.ps", "%!PS-Adobe-3.0\n1\n2\n")));
    EXPECT_TRUE(IsMhtmlFile(file("m.mht", "From: <Saved by Blink>\r\nSubject: x\r\n")));
    EXPECT_TRUE(IsMhtmlFile(file("n.mht", "x\r\nContent-ID: <frame-1@mhtml.blink>\r\n")));
    EXPECT_FALSE(IsMhtmlFile(file("o.mht", "From: someone\r\n")));

    // The order matters: with only the 4-byte doc.docx present the answer is false, and adding a
    // 101-byte doc.doc turns it true. For out.pdf, the match is a name with .zip appended, and
    // out.pdf itself is never created.
    file("doc.docx", "tiny");
    EXPECT_FALSE(ExistsWithSiblingExt(dir.filePath(QStringLiteral("doc.docx"))));
    file("doc.doc", QByteArray(101, 'x'));
    EXPECT_TRUE(ExistsWithSiblingExt(dir.filePath(QStringLiteral("doc.docx"))));
    file("out.pdf.zip", QByteArray(101, 'x'));
    EXPECT_TRUE(ExistsWithSiblingExt(dir.filePath(QStringLiteral("out.pdf"))));
}

TEST_F(FileTypeTest, Json)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool json;
        const char *kind;
    };
    QByteArray bigArray = "[";
    for (int i = 0; i < 20000; ++i)
        bigArray += "{\"k\":1,\"v\":\"abc\"},\n";
    // The closing empty object follows the last comma, keeping the array valid JSON. The text
    // comes to 20000 * 19 + 4 = 380004 bytes.
    bigArray += "{}]";
    // The second row is accepted as jsonl although its last line is cut off. An empty kind does
    // not mean rejection: the pretty-printed and large inputs are JSON with no kind set.
    const QList<Case> cases = {
        {"one line", "{\"a\":1}", true, "json"},
        {"lines of objects", "{\"a\":1}\n{\"a\":2}\n{\"a\":", true, "jsonl"},
        {"pretty", "{\n  \"a\": [1, 2]\n}\n", true, ""},
        {"broken", "{\n  \"a\": [1, 2\n", false, ""},
        {"large by counting", bigArray, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString kind;
        EXPECT_EQ(DetectJson(file("j.json", c.bytes), kind, false), c.json);
        EXPECT_EQ(kind, QLatin1String(c.kind));
    }
    EXPECT_FALSE(IsJsonText(file("x.json", "<{\"a\":1}"), false));
}

TEST_F(FileTypeTest, CompoundDocuments)
{
    using fixture::CompoundEntry;
    struct Case {
        const char *name;
        QList<CompoundEntry> entries;
        const char *ext;
    };
    // The CompObj literal is split because C is a hex digit and would be absorbed into the \x01
    // escape. In b.bin, Book wins over WordDocument. The two .wpd rows share a stream name, so
    // only the stream's content separates .wb3 from .wpd.
    const QList<Case> cases = {
        {"w.bin", {{QStringLiteral("\x01" "CompObj"), 2, "x"}, {QStringLiteral("WordDocument"), 2, "x"}}, ".doc"},
        {"b.bin", {{QStringLiteral("WordDocument"), 2, "x"}, {QStringLiteral("Book"), 2, "x"}}, ".xls"},
        {"e.bin", {{QStringLiteral("EncryptedPackage"), 2, "x"}}, ".pass"},
        {"p.bin", {{QStringLiteral("PowerPoint Document"), 2, "x"}}, ".ppt"},
        {"h.bin", {{QStringLiteral("\x05HwpSummaryInformation"), 2, "x"}}, ".hwp"},
        {"q.wpd", {{QStringLiteral("PerfectOffice_MAIN"), 2, QByteArray("\0\0\2\0", 4)}}, ".wb3"},
        {"r.wpd", {{QStringLiteral("PerfectOffice_MAIN"), 2, "abcd"}}, ".wpd"},
        {"n.bin", {{QStringLiteral("Other"), 2, "x"}}, "unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The placeholder shows whether the detector left ext alone, as it must for an
        // unrecognised stream name.
        QString ext = QStringLiteral("unchanged");
        DetectOle2Type(file(c.name, fixture::compoundFile(c.entries)), ext);
        EXPECT_EQ(ext, QLatin1String(c.ext));
    }
    QString ext = QStringLiteral("unchanged");
    QByteArray corrupt = fixture::compoundFile({{QStringLiteral("WordDocument"), 2, "x"}});
    // Offset 0x30 holds the low byte of the first directory sector number in a compound file
    // header, so the directory now appears to start at sector 112 or later.
    corrupt[0x30] = 0x70; // directory beyond the end of the file
    DetectOle2Type(file("c.bin", corrupt), ext);
    EXPECT_EQ(ext, QStringLiteral(".corrupted"));
    // Reset needed because the corrupt file changed ext; plain text must leave it untouched rather
    // than report corruption.
    ext = QStringLiteral("unchanged");
    DetectOle2Type(file("t.txt", "not a compound file"), ext);
    EXPECT_EQ(ext, QStringLiteral("unchanged"));

    QString err;
    // Both messages carry the same property stream; the attachment entry alone changes the answer
    // to true.
    EXPECT_TRUE(MsgHasContent(file("m.msg", fixture::compoundFile({{QStringLiteral("__substg1.0_0037001F"), 2, "s"},
                                                                   {QStringLiteral("__attach_version1.0_#00000000"), 1, {}}})),
                              err));
    EXPECT_FALSE(MsgHasContent(file("n.msg", fixture::compoundFile({{QStringLiteral("__substg1.0_0037001F"), 2, "s"}})),
                               err));
    EXPECT_FALSE(MsgHasContent(file("o.msg", "plain"), err));
    EXPECT_FALSE(err.isEmpty());
}
