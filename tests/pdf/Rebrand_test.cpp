/*
 * Checks how the name of the producing program is replaced in finished output files: as text in
 * PCL XL, PostScript, SVG, DXF and HTML, in the document information of a PDF, and in the Software
 * tag of JPEG and TIFF images. Inputs come from Ghostscript and Qt or are put together byte by
 * byte; the results are compared as bytes or read back through Poppler, Qt and the file program.
 * The functions under test answer true when they changed a file and false when they left it as it
 * was. The programs gs and file must be installed.
 */
#include "pdf/Rebrand.h"

#include "pdf/PdfEngine.h"
#include "support/TestSupport.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>
#include <sys/stat.h>

using namespace pdf;

namespace {

QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeAll(const QString &Path, const QByteArray &Data)
{
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Data);
}

// A file replaced by renaming a new one over it gets another inode number, which shows a
// replacement even when the content is the same. Stays 0 if the file cannot be examined.
ino_t inodeOf(const QString &Path)
{
    struct stat st {};
    ::stat(QFile::encodeName(Path).constData(), &st);
    return st.st_ino;
}

// Runs a real program; its standard output.
QByteArray run(const QString &Program, const QStringList &Args)
{
    QProcess p;
    p.start(Program, Args);
    EXPECT_TRUE(p.waitForFinished(120000)) << Program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << Program.toStdString() << " " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

QByteArray gs(const QString &Device, const QString &Source, const QString &Output, const QStringList &Extra = {})
{
    // Ghostscript works through its arguments in order, so Extra has to stand before the source.
    // Without -dBATCH and -dNOPAUSE it would wait for input and run into the time limit.
    return run(QStringLiteral("gs"), QStringList{QStringLiteral("-q"), QStringLiteral("-dSAFER"),
                                                 QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                                                 QStringLiteral("-sDEVICE=") + Device}
                                         + Extra + QStringList{QStringLiteral("-sOutputFile=") + Output, Source});
}

// What file(1) says about the file, e.g. "... software=Varnholt ...".
QByteArray describe(const QString &Path)
{
    return run(QStringLiteral("file"), {QStringLiteral("-b"), Path});
}

// The entries of a TIFF's first directory: tag -> (type, count, value or offset).
struct TiffEntry {
    int type;
    // value is the raw four-byte field. A 16-bit value of 6 in a big-endian file therefore reads
    // as 0x00060000, which does for comparing two directories of the same byte order.
    quint32 count, value;
};
std::map<int, TiffEntry> firstDirectory(const QByteArray &T)
{
    // "II" means little-endian; anything else is taken as big-endian. T has to be a complete TIFF,
    // since offsets are followed as they stand.
    const bool le = T.startsWith("II");
    auto u16 = [&](qint64 o) {
        const auto *b = reinterpret_cast<const uchar *>(T.constData()) + o;
        return le ? quint32(b[0] | b[1] << 8) : quint32(b[0] << 8 | b[1]);
    };
    auto u32 = [&](qint64 o) { return le ? (u16(o + 2) << 16 | u16(o)) : (u16(o) << 16 | u16(o + 2)); };
    std::map<int, TiffEntry> out;
    const qint64 ifd = u32(4);
    // A directory is a 16-bit count followed by 12-byte entries with tag, type, count and value at
    // bytes 0, 2, 4 and 8. The third entry starts at ifd + 2 + 24.
    for (quint32 i = 0, n = u16(ifd); i < n; ++i) {
        const qint64 e = ifd + 2 + i * 12;
        out[int(u16(e))] = TiffEntry{int(u16(e + 2)), u32(e + 4), u32(e + 8)};
    }
    return out;
}

QString softwareOf(const QByteArray &T)
{
    const auto d = firstDirectory(T);
    const auto it = d.find(305);
    if (it == d.end())
        return {};
    // The count includes the closing NUL, which is cut off. The field is an offset just for texts
    // longer than four bytes with the NUL; a shorter one would sit in the field itself.
    return QString::fromLatin1(T.mid(it->second.value, it->second.count).chopped(1));
}

// The size as shown, with the EXIF orientation applied.
QSize turnedSize(const QString &Path)
{
    QImageReader r(Path);
    // Off by default; without it an image stored as 40 x 20 keeps that size whatever its
    // orientation says.
    r.setAutoTransform(true);
    return r.read().size();
}

bool samePixels(const QImage &A, const QImage &B)
{
    if (A.size() != B.size())
        return false;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x)
            if (A.pixel(x, y) != B.pixel(x, y))
                return false;
    return true;
}

class RebrandTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &Name) const { return dir.filePath(Name); }
    // Hidden files are listed as well, so a temporary file with a leading dot would be found.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

} // namespace

TEST_F(RebrandTest, PclXlKeepsItsLength)
{
    const QString pxl = path(QStringLiteral("out.pxl"));
    gs(QStringLiteral("pxlcolor"), testsupport::samplesDir() + QStringLiteral("/ps/alphabet.ps"), pxl);
    const QByteArray before = readAll(pxl);
    const qsizetype at = before.indexOf("Artifex");
    ASSERT_GT(at, 0);
    ASSERT_TRUE(RebrandPclFile(pxl));
    QByteArray expected = before;
    // Both words have seven letters, so the lengths and positions recorded in the binary stream
    // still hold.
    expected.replace(at, 7, "Quenbry");
    EXPECT_EQ(readAll(pxl), expected); // same length, every other byte the same
    EXPECT_EQ(files(), QStringList{QStringLiteral("out.pxl")});
}

TEST_F(RebrandTest, PostScriptCreatorLine)
{
    const QString ps = path(QStringLiteral("out.ps"));
    gs(QStringLiteral("ps2write"), testsupport::samplesDir() + QStringLiteral("/ps/colorcir.ps"), ps);
    const QByteArray before = readAll(ps);
    ASSERT_TRUE(before.contains("%%Creator: GPL Ghostscript"));
    ASSERT_TRUE(RebrandPsFile(ps));
    QByteArray expected = before;
    // 15 characters give way to 7, so the file shrinks by 8 bytes; the rest of the line stays.
    expected.replace(before.indexOf("GPL Ghostscript"), 15, "Quenbry");
    EXPECT_EQ(readAll(ps), expected);
    // A file without the text is not rewritten.
    writeAll(path(QStringLiteral("plain.ps")), "%!PS\nshowpage\n");
    EXPECT_FALSE(RebrandPsFile(path(QStringLiteral("plain.ps"))));
    EXPECT_FALSE(RebrandPclFile(path(QStringLiteral("missing.pxl"))));
}

TEST_F(RebrandTest, TextOutputsByExtension)
{
    struct Case {
        const char *name;
        QByteArray before, after; // after empty: left alone
    };
    // Nine lines, so what follows stands on the tenth, beyond the part of the file that is
    // searched.
    const QByteArray tenLines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    // Moves the DXF text to byte 4 + 300 + 1 = 305, too far in to be replaced.
    const QByteArray pad(300, ' ');
    // Of two matching lines in trace.svg the first is changed. In cad.svg the long name goes
    // together with the blank after it, and the short one is found in lower case too. CR LF
    // endings are kept. In word.htm the o and w namespaces and the unindented meta lines go, while
    // the v namespace stays. In tidy.html the tool's lines before the head tag stay and the one
    // after it goes, as does the quoted generator line, while the unquoted, indented one stays.
    const Case cases[] = {
        {"trace.svg",
         "<?xml version=\"1.0\"?>\n<svg>\n<metadata>\nCreated by potrace 1.16, written by Peter Selinger "
         "2001-2019\nCreated by potrace again\n</metadata>\n",
         "<?xml version=\"1.0\"?>\n<svg>\n<metadata>\nCreated by Quenbry\nCreated by potrace again\n</metadata>\n"},
        {"cad.svg", "<svg>\r\n<!-- WoutWare ww.CAD 2 and woutware -->\r\n</svg>\r\n",
         "<svg>\r\n<!-- Quenbry2 and Quenbry -->\r\n</svg>\r\n"},
        {"late.svg", tenLines + "Created by potrace\n", {}},
        {"trace.dxf", "999\r\nDXF output from potrace 1.16, written by Peter Selinger 2001-2019\r\n0\r\nSECTION\r\n",
         "999\r\nCreated by Quenbry\r\n0\r\nSECTION\r\n"},
        {"late.dxf", "999\n" + pad + "\nPeter Selinger\n", {}},
        {"trace.eps",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: potrace 1.16, written by Peter Selinger 2001-2019\n%%Pages: 1\n",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Quenbry 2000-2024\n%%Pages: 1\n"},
        {"trace.ps", "%!PS-Adobe-3.0\r\n%%Creator: Peter Selinger\r\nshowpage", "%!PS-Adobe-3.0\r\n%%Creator: Quenbry "
                                                                              "2000-2024\r\nshowpage"},
        // The binary header records the PostScript part's length.
        {"preview.eps", QByteArray("\xC5\xD0\xD3\xC6", 4) + "\n%%Creator: Peter Selinger\n", {}},
        {"word.htm",
         "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\nxmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
         "xmlns:w=\"urn:schemas-microsoft-com:office:word\"\nxmlns=\"http://www.w3.org/TR/REC-html40\">\n<head>\n"
         "<meta name=ProgId content=Word.Document>\n<meta name=Generator content=\"Microsoft Word 15\">\n"
         "<meta name=Originator content=\"Microsoft Word 15\">\n</head>\n",
         "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"\nxmlns=\"http://www.w3.org/TR/REC-html40\">\n<head>\n"
         "</head>\n"},
        {"tidy.html",
         "<meta content=\"HTML Tidy for HTML5 for Windows version 5.6\">\n<p>HTML Tidy for HTML5 for Windows "
         "version</p>\n<head>\n  <meta name=\"generator\" content=\"x\">\n<p>HTML Tidy for HTML5 for Windows "
         "version 5</p>\n  <meta name=Generator content=\"indented, kept\">\n",
         "<meta content=\"HTML Tidy for HTML5 for Windows version 5.6\">\n<p>HTML Tidy for HTML5 for Windows "
         "version</p>\n<head>\n  <meta name=Generator content=\"indented, kept\">\n"},
        {"plain.xhtml", "<html><body>Hello</body></html>\n", {}},
        {"notes.txt", "Created by potrace\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QLatin1String(c.name));
        writeAll(file, c.before);
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        const QFileInfo was(file);
        const ino_t inode = inodeOf(file);
        EXPECT_EQ(RebrandOutputFile(file), !c.after.isEmpty());
        EXPECT_EQ(readAll(file), c.after.isEmpty() ? c.before : c.after);
        const QFileInfo now(file);
        EXPECT_EQ(now.permissions(), was.permissions());
        if (c.after.isEmpty()) {
            EXPECT_EQ(inodeOf(file), inode); // not even rewritten
        }
    }
    // Nothing beside the files.
    EXPECT_EQ(files().size(), qsizetype(std::size(cases)));
    EXPECT_FALSE(RebrandOutputFile(path(QStringLiteral("missing.svg"))));
}

TEST_F(RebrandTest, PdfOutputsUpToTwoMegabytes)
{
    auto makePdf = [](const QString &File, int Pages) {
        QPdfWriter w(File);
        w.setCreator(QStringLiteral("Writer"));
        QPainter p(&w);
        for (int i = 1; i < Pages; ++i)
            w.newPage();
    };
    const QString small = path(QStringLiteral("small.pdf"));
    makePdf(small, 1);
    ASSERT_TRUE(RebrandOutputFile(small));
    auto doc = Poppler::Document::load(small);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info(QStringLiteral("Producer")), kCompanyName);

    // Above 2 MiB: left as it is.
    const QString big = path(QStringLiteral("big.PDF"));
    QByteArray padding = "%PDF-1.4\n";
    // Comment lines mean nothing to a PDF reader, so they add size alone: a little over 3 MiB
    // against the limit of 2.
    while (padding.size() < 3 * 1024 * 1024)
        padding += "% padding comment line of a large document .......................\n";
    makePdf(big, 1);
    const QByteArray real = readAll(big);
    // The real header line is dropped in favour of the one in padding. The cross-reference offsets
    // no longer fit after that, so Poppler has to rebuild the table; the check below confirms that
    // the file still opens.
    writeAll(big, padding + real.mid(real.indexOf('\n') + 1));
    const QByteArray bigBytes = readAll(big);
    ASSERT_TRUE(Poppler::Document::load(big));
    EXPECT_FALSE(RebrandOutputFile(big));
    EXPECT_EQ(readAll(big), bigBytes);
}

TEST_F(RebrandTest, APdfGetsItsMarkWithItsStreamsAsTheyWere)
{
    // A plain content stream stays plain: the mark is a change of the
    // document information only, nothing of the pages is written anew.
    const QByteArray content = "BT /F1 24 Tf 72 720 Td (Plain stream) Tj ET";
    const QString file = testsupport::WritePdf(
        path(QStringLiteral("plain.pdf")),
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    ASSERT_TRUE(RebrandOutputFile(file));
    EXPECT_TRUE(readAll(file).contains(content));
    auto doc = Poppler::Document::load(file);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->info(QStringLiteral("Producer")), kCompanyName);
    EXPECT_TRUE(doc->page(0)->text(QRectF()).contains(QStringLiteral("Plain stream")));
}

TEST_F(RebrandTest, JpegGetsSoftwareTagWithoutRecompressing)
{
    QImage img(64, 48, QImage::Format_RGB32);
    // The factors keep red and green within a byte, 63 * 4 = 252 and 47 * 5 = 235; the product is
    // masked because it can reach 2961.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xFF));
    img.setColorSpace(QColorSpace::SRgb);
    const QString jpg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(img.save(jpg, "jpeg", 80));
    // JPEG at quality 80 loses detail, so the pixels afterwards must be compared with this decoded
    // copy and not with img.
    const QImage decoded = QImage(jpg);
    ASSERT_TRUE(decoded.colorSpace().isValid()); // the writer embedded a profile

    ASSERT_TRUE(RebrandOutputFile(jpg));
    const QImage after(jpg);
    EXPECT_FALSE(after.colorSpace().isValid());
    EXPECT_TRUE(samePixels(after, decoded));
    EXPECT_TRUE(describe(jpg).contains("software=Varnholt")) << describe(jpg).toStdString();
    // Done once is done.
    const QByteArray once = readAll(jpg);
    EXPECT_FALSE(RebrandImageFile(jpg));
    EXPECT_EQ(readAll(jpg), once);
}

TEST_F(RebrandTest, JpegKeepsItsOwnExif)
{
    // An EXIF block with Orientation 6 (turned 90 degrees) and a Software tag.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    auto be16 = [&](int v) { tiff.append(char(v >> 8)).append(char(v & 0xFF)); };
    auto be32 = [&](quint32 v) { be16(int(v >> 16)); be16(int(v & 0xFFFF)); };
    be16(2);
    // A 16-bit value fills the first half of its four-byte field, hence 6 and then 0.
    be16(274), be16(3), be32(1), be16(6), be16(0);
    // The text lies behind the 8-byte header, the 2-byte count, two 12-byte entries and the 4-byte
    // link to a next directory: offset 38. Its 10 bytes are eight characters and two NULs.
    be16(305), be16(2), be32(10), be32(8 + 2 + 24 + 4);
    be32(0);
    tiff.append("Camera 1\0\0", 10);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const QByteArray app1 = QByteArray("\xFF\xE1", 2) + char((payload.size() + 2) >> 8)
                            + char((payload.size() + 2) & 0xFF) + payload;
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString jpg = path(QStringLiteral("turned.jpg"));
    ASSERT_TRUE(img.save(jpg, "jpeg"));
    QByteArray bytes = readAll(jpg);
    bytes.insert(2, app1); // before the JFIF header: readers cope, we keep the order
    writeAll(jpg, bytes);
    // Shows that the handmade block is understood before it is put to the test: 40 x 20 appears as
    // 20 x 40.
    ASSERT_EQ(turnedSize(jpg), QSize(20, 40));

    ASSERT_TRUE(RebrandImageFile(jpg));
    EXPECT_EQ(turnedSize(jpg), QSize(20, 40));
    const QByteArray d = describe(jpg);
    EXPECT_TRUE(d.contains("software=Varnholt")) << d.toStdString();
    EXPECT_TRUE(d.contains("big-endian")) << d.toStdString();
}

TEST_F(RebrandTest, TiffLosesProfileAndGetsSoftware)
{
    // Ghostscript's TIFF writer embeds its colour profile and names itself.
    const QString tif = path(QStringLiteral("page.tif"));
    gs(QStringLiteral("tiff24nc"), testsupport::samplesDir() + QStringLiteral("/eps/golfer.eps"), tif,
       {QStringLiteral("-r20")});
    const QByteArray before = readAll(tif);
    ASSERT_TRUE(firstDirectory(before).count(34675));
    ASSERT_TRUE(softwareOf(before).contains(QStringLiteral("Ghostscript")));

    ASSERT_TRUE(RebrandOutputFile(tif));
    const QByteArray after = readAll(tif);
    const auto was = firstDirectory(before);
    const auto now = firstDirectory(after);
    EXPECT_FALSE(now.count(34675));
    EXPECT_EQ(softwareOf(after), kCompanyName);
    // Every other entry as it was, so the strips are read where they were.
    for (const auto &[tag, e] : was) {
        if (tag == 34675 || tag == 305)
            continue;
        ASSERT_TRUE(now.count(tag)) << tag;
        // Strip offsets are positions in the file, so the same values mean that the pixel data has
        // not moved.
        EXPECT_EQ(now.at(tag).value, e.value) << tag;
    }
    // The first 8 bytes are left out because the header's directory offset now points to a new
    // directory at the end.
    EXPECT_EQ(after.left(before.size()).mid(8), before.mid(8)); // only added to
    EXPECT_FALSE(RebrandImageFile(tif));
}

TEST_F(RebrandTest, DamagedOrOtherImagesAreLeftAlone)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path(QStringLiteral("full.jpg")), "jpeg"));
    ASSERT_TRUE(img.save(path(QStringLiteral("image.png")), "png"));
    const QByteArray jpeg = readAll(path(QStringLiteral("full.jpg")));
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    ASSERT_GT(sos, 0);
    // Sizes are given because the literals contain NUL bytes. "Exif" begins a literal of its own,
    // or its E would be read as part of the hex escape before it. The length 0x000A is right for
    // that segment, 2 + 6 + 2, so what is cut short is the TIFF block inside: two bytes of it.
    const QList<QByteArray> inputs = {
        jpeg.left(sos - 3),                              // cut inside the headers
        jpeg.left(2) + QByteArray("\xFF\xE1\x00\x01", 4), // a length below 2
        jpeg.left(2) + QByteArray("\xFF\xE1\x00\x0A" "Exif\0\0II", 12) + jpeg.mid(2), // EXIF cut short
        QByteArray("II*\0\xFF\xFF\xFF\x7F", 8),          // directory far past the end
        QByteArray("MM\0+\0\0\0\x08", 8),               // BigTIFF
        readAll(path(QStringLiteral("image.png"))),
        QByteArray(),
    };
    for (int i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray data = inputs[i];
        EXPECT_FALSE(RebrandImageBytes(data));
        // RebrandImageBytes works on data in place, so a refusal must also leave the bytes
        // untouched.
        EXPECT_EQ(data, inputs[i]);
        const QString file = path(QStringLiteral("bad%1.tif").arg(i));
        writeAll(file, inputs[i]);
        EXPECT_FALSE(RebrandOutputFile(file));
        EXPECT_EQ(readAll(file), inputs[i]);
    }
}
