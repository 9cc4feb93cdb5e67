/*
 * Checks that a file's format is told from its bytes, by writing small hand-made files into a
 * temporary folder and comparing the short kind name that comes back. A table row goes through
 * check(), which writes it with file() and hands the path to GetFileFormat. An empty answer means
 * that no format was recognised, while "NULL" is a separate answer for blank files. Other tests
 * call the narrower classifiers directly or run detection over the sample print files. Many rows
 * come in pairs on either side of a limit, so they pin the limit too.
 */
#include "conversion/FormatDetect.h"
#include "conversion/CompoundFixture.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace conversion;
using fixture::writeBytes;

namespace {

using ZipItems = QList<QPair<QByteArray, QByteArray>>;

QByteArray zip(const ZipItems &Items)
{
    return testsupport::Zip(Items);
}

struct Case {
    const char *name; // file name (its extension matters)
    // A plain literal converts only up to its first zero byte, so rows with embedded zeros are
    // built with an explicit length.
    QByteArray bytes;
    // Expected answer; "" also matches a null QString, because Qt compares null and empty strings
    // as equal.
    const char *kind;
};

class FormatDetectTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const char *Name, const QByteArray &Bytes) const
    {
        return writeBytes(dir.filePath(QLatin1String(Name)), Bytes);
    }
    void check(const QList<Case> &Cases, TFileFormats Ignore = {})
    {
        for (const Case &c : Cases) {
            // Names the row in a failure message; the expectation below does not stop the loop, so
            // one run reports all failing rows.
            SCOPED_TRACE(c.name);
            EXPECT_EQ(TDetectFileFormat::GetFileFormat(file(c.name, c.bytes), Ignore), QLatin1String(c.kind));
        }
    }
};

QByteArray repeat(const QByteArray &S, int N)
{
    QByteArray out;
    for (int i = 0; i < N; ++i)
        out += S;
    return out;
}

} // namespace

TEST_F(FormatDetectTest, EmptyAndBlankFiles)
{
    // Zero bytes decide for "NULL": 20000 bytes of 0xFF alone give no name, but 100 of them
    // followed by zeros count as blank.
    check({
        {"empty.prn", "", "NULL"},
        {"zeros.prn", QByteArray(30000, '\0'), "NULL"},
        {"ff.prn", QByteArray(20000, '\xFF'), ""},
        {"ff-then-zeros.prn", QByteArray(100, '\xFF') + QByteArray(20000, '\0'), "NULL"},
        // Text after a long zero head is still found.
        {"zeros-then-ps.prn", QByteArray(10241, '\0') + "%!PS-Adobe-3.0\n", "ps"},
    });
    // A file that does not exist answers empty, not "NULL", so a caller can tell it from a blank
    // one.
    EXPECT_EQ(TDetectFileFormat::GetFileFormat(dir.filePath(QStringLiteral("missing.pdf"))), QString());
}

TEST_F(FormatDetectTest, SignaturesInOrder)
{
    // The length of 10 keeps the zero at index 4; without it the array would end after four bytes.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
    // These 14 bytes follow 20 filler bytes in the table, so the mark is found at offset 20 and
    // wins over the "%PDF-1.4" that starts at offset 34.
    const QByteArray p7m = QByteArray("0\x80", 2) + QByteArray("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02\xA0", 12);
    // Several rows differ in one respect only. The same JPEG bytes are "jpg" under .jpg but
    // unnamed under .insp, and the same text is ".md" only under that extension. "%PDF-" is found
    // after 200 blanks but not after 300. Ten "@PJL" lines make "pcl" and nine do not; 41 escape
    // sequences do and 40 do not. "%!" counts at the start of a later line, but not in the middle
    // of one.
    check({
        {"cgm.bin", QByteArray("\x00\x22\x00\x00\x00", 5), "cgm"},
        {"utf16be.txt", QByteArray("\x00<\x00h", 4), ""},       // too short for the CGM test
        {"a.p7m", QByteArray(20, 'x') + p7m + "%PDF-1.4", "p7m"},
        {"README.md", "# Title\n## a\n## b\n[NOTE]\ntext", ".md"},
        {"README.txt", "# Title\n## a\n## b\n[NOTE]\ntext", ""},
        {"c.bin", "xx MSMAMARPCRYPT yy", "MSMAMARPCRYPT"},
        {"intel.tif", QByteArray("II*\0\x08\0\0\0", 8), "tiff"},
        {"motorola.tif", QByteArray("MM\0*\0\0\0\x08", 8), "tiff"},
        {"a.bz2", "BZh91AY", "bz2"},
        {"a.rar", "Rar!\x1A\x07", "rar"},
        {"a.7z", QByteArray("7z\xBC\xAF\x27\x1C\0\x04", 8), "7z"},
        {"a.xz", QByteArray("\xFD" "7zXZ\0", 6), "xz"},
        {"a.jpg", jpeg, "jpg"},
        {"a.insp", jpeg, ""},
        {"a.png", QByteArray("\x89PNG\r\n\x1A\n\0\0", 10), "png"},
        {"a.djvu", QByteArray("AT&TFORM\0\x01\x02\x03" "DJVUINFO", 16), "djvu"},
        {"a.dxf", "0\nSECTION\n2\nHEADER\n", "dxf"},
        {"a.prn", "\x1B%-12345X@PJL SET RESOLUTION=600\r\n", "pcl"},
        {"pdf-late.prn", QByteArray(200, ' ') + "%PDF-1.4\n", "pdf"},
        {"pdf-too-late.prn", QByteArray(300, ' ') + "%PDF-1.4\n", ""},
        {"four.pdf", "%PDF", ""},
        {"a.pdn", "PDN3xxxx", "pdn"},
        {"a.dwg", "AC1015xxxx", "dwg"},
        {"a.ris", "TY  - JOUR\r\nAU  - Someone\r\n", "ris"},
        {"b.ris", "TY  - MAP\r\n", ""},
        {"a.rtf", "{\\rtf1\\ansi hello}", "rtf"},
        {"one.json", "{\"a\": 1}", "json"},
        {"many.jsonl", "{\"a\": 1}\n{\"a\": 2}\n", "jsonl"},
        {"a.heic", QByteArray("\0\0\0\x18" "ftypheic", 12), "heic"},
        {"a.ps", "%!\n/x 1 def\n", "ps"},
        {"b.ps", "garbage line\n%!PS-Adobe-3.0\n", "ps"},
        {"c.ps", "garbage %! line\n", ""},
        {"pjl.prn", repeat("@PJL COMMENT x\r\n", 10), "pcl"},
        {"pjl9.prn", repeat("@PJL COMMENT x\r\n", 9), ""},
        {"esc41.prn", repeat("\x1B*p100X", 41), "pcl"},
        {"esc40.prn", repeat("\x1B*p100X", 40), ""},
        {"text.prn", "Just a plain text printout\r\n", ""},
    });
}

TEST_F(FormatDetectTest, PdfCanBeIgnoredUnlessAtTheStart)
{
    TFileFormats noPdf;
    noPdf.PDF = true;
    // Both rows run with PDF ignored: the signature at offset 0 is still reported, the one two
    // blanks further on is not.
    check({
              {"start.pdf", "%PDF-1.7\n", "pdf"},
              {"late.pdf", "  %PDF-1.7\n", ""},
          },
          noPdf);
}

TEST_F(FormatDetectTest, MailAndMarkup)
{
    // Longer than the 255 or so characters of a short head, this filler pushes what follows it,
    // such as "<html>", well into the file.
    const QByteArray pad(300, 'x');
    // Mail headers compete with markup here: two header lines before "<html>" still give "html",
    // five give "eml". The five-header row has a zero byte at index 16, which its length of 55
    // includes. A stylesheet that also contains "<html>" is "xslt", and an XML declaration
    // followed by an html root is "html".
    check({
        {"short.eml", "From: a@b\r\nTo: c@d\r\n\r\nhi", "eml"},
        {"long.eml", "From: a@b\r\nTo: c@d\r\nSubject: s\r\n\r\n" + pad, "eml"},
        {"a.p7m", "From: a@b\r\nTo: c@d\r\n", "eml"},
        {"page.html", "<!doctype html><html><body>x</body></html>", "html"},
        {"early.html", "  <html>" + pad, "html"},
        {"two-headers.html", "From: a\r\nTo: b\r\n <html>" + pad, "html"},
        {"five-headers.eml", QByteArray("From: a\r\nTo: b\r\n\0Cc: c\r\nSubject: d\r\nReceived: e\r\n<html>", 55) + pad,
         "eml"},
        {"two-headers-long.html", "From: a\r\nTo: b\r\n" + pad + "<html>", "html"},
        {"blink.mht", "From: <Saved by Blink>\r\nSnapshot\r\n" + pad + "<html>", "mht"},
        {"xsl.xsl", "<?xml version=\"1.0\"?>" + pad + "<xsl:stylesheet version=\"1.0\"><html>", "xslt"},
        {"mime.mht", QByteArray("MIME\r\nContent-Type: a\r\nContent-ID: b\r\nContent-Transfer-Encoding: c\r\n"), "eml"},
        {"tags.txt", "<div>a</div><span>b</span><table></table>", "html"},
        {"a.xml", "<?xml version=\"1.0\"?><root/>", "xml"},
        {"a.fb2", "<?xml version='1.0'?><FictionBook/>", "fb2"},
        {"xhtml.xml", "<?xml version=\"1.0\"?>\n<html xmlns=\"x\">", "html"},
        {"fattura.xml", "<p:FatturaElettronica xmlns:p=\"x\">", "xml"},
        {"angles.svg", "<svg xmlns:x=\"y\">" + repeat("<a/>", 40), "xml"},
    });
}

TEST_F(FormatDetectTest, ZipPackages)
{
    const QByteArray x("<x/>");
    // The entry names choose the kind, as their contents are the same stub: xl/vbaProject.bin
    // turns a workbook into "xlsm" and xl/workbook.bin into "xlsb". For EPUB and OpenDocument the
    // text of the mimetype entry decides. A package with none of these marks stays "zip".
    check({
        {"a.docx", zip({{"[Content_Types].xml", x}, {"_rels/.rels", x}, {"word/document.xml", x}}), "docx"},
        {"a.xlsx", zip({{"xl/workbook.xml", x}, {"xl/styles.xml", x}, {"docProps/app.xml", x}}), "xlsx"},
        {"a.xlsm", zip({{"xl/workbook.xml", x}, {"xl/vbaProject.bin", x}, {"a.xml", x}}), "xlsm"},
        {"a.xlsb", zip({{"xl/workbook.bin", x}, {"a.xml", x}, {"b.xml", x}}), "xlsb"},
        {"a.pptx", zip({{"ppt/presentation.xml", x}, {"a.xml", x}, {"b.xml", x}}), "pptx"},
        {"two.zip", zip({{"report.xml", x}, {"report.html", x}}), "tr_html"},
        {"a.epub", zip({{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", x}, {"c.html", x}}), "epub"},
        {"a.odt", zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"a.xml", x}, {"b.xml", x}}), "odt"},
        {"other.zip", zip({{"a.txt", "a"}}), "zip"},
    });
    bool pass = false;
    const QString ods = file("e.ods", zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                          {"meta.xml", "<encrypted/>"}, {"content.xml", x}}));
    // The encryption flag comes back through the second argument, which GetFileFormat does not
    // offer, so DetectDocX is called directly.
    EXPECT_EQ(TDetectFileFormat::DetectDocX(ods, pass), QStringLiteral("ods"));
    EXPECT_TRUE(pass);
    const QString plain = file("p.ods", zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                            {"meta.xml", "<office:document-meta/>"}, {"content.xml", x}}));
    // The flag enters this call still true from the one before, so the check below also proves
    // that DetectDocX clears it.
    EXPECT_EQ(TDetectFileFormat::DetectDocX(plain, pass), QStringLiteral("ods"));
    EXPECT_FALSE(pass);
    // A damaged package answers what was found so far.
    EXPECT_EQ(TDetectFileFormat::GetFileFormat(file("broken.zip", "PK\x03\x04garbage")), QStringLiteral("zip"));
    EXPECT_EQ(TDetectFileFormat::DetectDocX(file("nozip.docx", "hello")), QString());
}

TEST_F(FormatDetectTest, CompoundDocuments)
{
    using fixture::CompoundEntry;
    // The name of the entry inside the container decides the kind; a well-formed container with an
    // unknown entry gets no name.
    check({
        {"a.doc", fixture::compoundFile({{QStringLiteral("WordDocument"), 2, "x"}}), "doc"},
        {"a.xls", fixture::compoundFile({{QStringLiteral("Workbook"), 2, "x"}}), "xls"},
        {"a.msg", fixture::compoundFile({{QStringLiteral("__attach_version1.0_#00000000"), 1, {}}}), "msg"},
        {"a.bin", fixture::compoundFile({{QStringLiteral("Other"), 2, "x"}}), ""},
    });
    // This test accepts a container whose only entry is "Other", so it looks at less than the
    // detection above, which names no kind for the same content.
    EXPECT_TRUE(TDetectFileFormat::IsMsgSignature(
        file("m.msg", fixture::compoundFile({{QStringLiteral("Other"), 2, "x"}}))));
    EXPECT_FALSE(TDetectFileFormat::IsMsgSignature(file("n.msg", "nope")));
}

TEST_F(FormatDetectTest, SamplePrintFiles)
{
    // Format detection answers by content only: the extension never decides here.
    struct Kind {
        const char *folder;
        const char *kind;
    };
    const Kind kinds[] = {
        {"pdf", "pdf"}, {"ps", "ps"}, {"eps", "ps"}, {"xps", "zip"}, {"oxps", "zip"}, {"pxl", "pcl"},
    };
    for (const Kind &k : kinds) {
        const QStringList files = testsupport::samples(QLatin1String(k.folder));
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(files.isEmpty()) << k.folder;
        for (const QString &f : files)
            EXPECT_EQ(TDetectFileFormat::GetFileFormat(f), QLatin1String(k.kind)) << f.toStdString();
    }
    struct One {
        const char *file;
        const char *kind;
    };
    const One ones[] = {
        {"prn/tiger-ps.prn", "ps"},
        {"prn/alphabet-pcl.prn", "pcl"},
        {"pcl/grashopp.pcl", "pcl"},
        {"pcl/golfer-ljet4.pcl", "pcl"},
    };
    for (const One &o : ones)
        EXPECT_EQ(TDetectFileFormat::GetFileFormat(testsupport::samplesDir() + u'/' + QLatin1String(o.file)),
                  QLatin1String(o.kind))
            << o.file;

    // An EPS with a DOS binary header: the header's zero bytes end the head
    // text before "%!PS-Adobe", so no test names it.
    const QString eps = testsupport::samples(QStringLiteral("eps")).first();
    QFile in(eps);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray ps = in.readAll();
    QByteArray dos("\xC5\xD0\xD3\xC6", 4);
    // Lowest byte first, so 30 becomes 1E 00 00 00.
    auto le32 = [](quint32 v) {
        return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF) + char((v >> 16) & 0xFF) + char(v >> 24);
    };
    // Four signature bytes, six 4-byte numbers and two closing bytes make 30, which is the
    // PostScript offset stored in the first number.
    dos += le32(30) + le32(quint32(ps.size())) + le32(0) + le32(0) + le32(0) + le32(0) + QByteArray("\xFF\xFF", 2);
    EXPECT_EQ(TDetectFileFormat::GetFileFormat(file("dos.eps", dos + ps)), QString());
}

TEST_F(FormatDetectTest, StreamOverloadLeavesNoTemporaryFile)
{
    const QString tmp = foundation::GetTempFolder();
    // Taken before the call, so that files already in the shared folder do not count as leftovers.
    const auto before = QDir(tmp).entryList(QDir::Files);
    QByteArray bytes("%PDF-1.4\n%%EOF\n");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // The position is moved past "%PDF-"; detection from here would see "1.4" first, so the answer
    // "pdf" and the final position 0 show that the stream is rewound.
    buf.seek(5);
    EXPECT_EQ(TDetectFileFormat::GetFileFormat(buf), QStringLiteral("pdf"));
    EXPECT_EQ(buf.pos(), 0);
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files), before);
}

TEST(FormatDetectHelpers, SmallClassifiers)
{
    EXPECT_EQ(TDetectFileFormat::ArcHeader(QStringLiteral("BZh91")), QStringLiteral("bz2"));
    EXPECT_EQ(TDetectFileFormat::ArcHeader(QStringLiteral("MSWIMx")), QStringLiteral("wim"));
    EXPECT_EQ(TDetectFileFormat::ArcHeader(QStringLiteral("nothing")), QString());
    EXPECT_EQ(TDetectFileFormat::IsRIS(QStringLiteral("TY  - BOOK")), QStringLiteral("ris"));
    EXPECT_EQ(TDetectFileFormat::IsRIS(QStringLiteral("TX  - BOOK")), QString());
    // One AsciiDoc-like mark is not enough: ":toc:" needs "[TIP]" beside it.
    EXPECT_TRUE(TDetectFileFormat::IsMD(QStringLiteral(":toc:\n[TIP]\n")));
    EXPECT_FALSE(TDetectFileFormat::IsMD(QStringLiteral(":toc:\n")));
    EXPECT_TRUE(TDetectFileFormat::FindApplication(QStringLiteral("p7m")).isEmpty());
    EXPECT_FALSE(TDetectFileFormat::TryConvert(QStringLiteral("/x.p7m"), QStringLiteral("/y.pdf"), QStringLiteral("p7m")));
}

TEST_F(FormatDetectTest, PlotFiles)
{
    const QByteArray plot = "IN;SP1;" + repeat("PU100,100;PD200,200;", 40);
    const QString f = file("a.plt", plot);
    // The text goes in upper case in both calls, next to the path of the file it came from.
    EXPECT_EQ(TDetectFileFormat::IsPLT(f, QString::fromLatin1(plot).toUpper(), false), QStringLiteral("plt"));
    const QString t = file("t.txt", "hello world\n");
    EXPECT_EQ(TDetectFileFormat::IsPLT(t, QStringLiteral("HELLO WORLD\n"), true), QString());
}
