/*
 * Exercises the PDF engine through its public calls and checks the results by reading them back
 * with a TxPDF object, with Poppler or with Poppler's command-line tools. The tests build their
 * input in a temporary folder owned by the fixture, mostly with makePdf, manyPages and
 * outlinedPdf, and change it with rotatePage or encrypt where needed. Pages are given different
 * sizes so that a width alone shows which page ended up where. Failure tests compare file bytes
 * and folder listings from before and after, so a half-written target or a leftover working file
 * shows up. Two settings reach beyond a single TxPDF object, the interpreter time limit and the
 * program folder, and the tests that change them set them again before they end.
 */
#include "pdf/PdfEngine.h"

#include "conversion/PDFConvertImageGhost.h"
#include "foundation/FileUtils.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "support/TestSupport.h"

#include <qpdf/qpdf-c.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

using namespace interpreters;
using namespace pdf;
using namespace options;
using namespace conversion;

namespace {

// A PDF whose pages have the given sizes in points, each saying "Page N".
QString makePdf(const QString &Path, const QList<QSizeF> &Sizes)
{
    QPdfWriter w(Path);
    // At 72 dots per inch one painter unit is one point, so sizes and text positions can be given
    // in points.
    w.setResolution(72);
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p;
    for (int i = 0; i < Sizes.size(); ++i) {
        // A page size applies to the page started next, so it has to be set before begin() for the
        // first page and before newPage() for the others.
        w.setPageSize(QPageSize(Sizes[i], QPageSize::Point, QString(), QPageSize::ExactMatch));
        if (i == 0)
            p.begin(&w);
        else
            w.newPage();
        p.drawText(QPointF(50, 50), QStringLiteral("Page %1").arg(i + 1));
    }
    // Ending the painter finishes the document, so the caller can open the file as soon as the
    // path is returned.
    p.end();
    return Path;
}

// Sets /Rotate on one page (1-based) with qpdf.
void rotatePage(const QString &Path, int Page, int Degrees)
{
    qpdf_data q = qpdf_init();
    qpdf_read(q, QFile::encodeName(Path).constData(), nullptr);
    // qpdf counts pages from 0, so page 2 of the caller is index 1 here.
    qpdf_oh_replace_key(q, qpdf_get_page_n(q, size_t(Page - 1)), "/Rotate", qpdf_oh_new_integer(q, Degrees));
    // The name is held in a variable because qpdf keeps only the pointer until qpdf_write; a
    // temporary would be gone by then.
    const QByteArray tmp = QFile::encodeName(Path + ".tmp");
    qpdf_init_write(q, tmp.constData());
    qpdf_write(q);
    // qpdf may still read from the source while it writes, so the result goes to a second file and
    // the source is replaced only after qpdf has let go of it.
    qpdf_cleanup(&q);
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    QFile::remove(Path);
    QFile::rename(Path + ".tmp", Path);
}

// Writes a copy of Source that needs the password User to open; Source itself stays readable. The
// owner password is fixed and every permission is granted, so the password is the one thing that
// stands in a reader's way.
QString encrypt(const QString &Source, const QString &Dest, const char *User)
{
    qpdf_data q = qpdf_init();
    qpdf_read(q, QFile::encodeName(Source).constData(), nullptr);
    // qpdf keeps the name until it writes.
    const QByteArray out = QFile::encodeName(Dest);
    qpdf_init_write(q, out.constData());
    qpdf_set_r6_encryption_parameters2(q, User, "owner", QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE,
                                       QPDF_TRUE, qpdf_r3p_full, QPDF_TRUE);
    qpdf_write(q);
    qpdf_cleanup(&q);
    return Dest;
}

// A hand-written PDF of Count empty pages; small and quick to make.
QString manyPages(const QString &Path, int Count)
{
    QByteArray out = "%PDF-1.4\n";
    // Entry i holds the byte position of object i + 1, so objects must be appended in number
    // order, each position being taken just before its object.
    QList<qint64> offsets;
    offsets << out.size();
    out += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    offsets << out.size();
    // Objects 1 and 2 are the catalog and the page tree, so page i (from 0) is object i + 3. Two
    // pages give the list "3 0 R 4 0 R ".
    QByteArray kids;
    for (int i = 0; i < Count; ++i)
        kids += QByteArray::number(i + 3) + " 0 R ";
    out += "2 0 obj << /Type /Pages /Count " + QByteArray::number(Count) + " /Kids [" + kids + "] >> endobj\n";
    for (int i = 0; i < Count; ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 3) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >> endobj\n";
    }
    // The trailer must name the place where the table starts, so the position is taken before the
    // table is added.
    const qint64 xref = out.size();
    // The table covers the pages, the catalog, the page tree and the free entry 0, which makes
    // Count + 3 entries: 10003 for 10000 pages.
    out += "xref\n0 " + QByteArray::number(Count + 3) + "\n0000000000 65535 f \n";
    // A table entry has to be exactly 20 bytes long, since readers find entry n by multiplying;
    // hence the zero padding to ten digits and the space before the line end.
    for (qint64 o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer << /Size " + QByteArray::number(Count + 3) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    // The file is closed and flushed when f goes out of scope, so the path is ready to use on
    // return.
    QFile f(Path);
    f.open(QIODevice::WriteOnly);
    f.write(out);
    return Path;
}

// Returns the raw bytes, or nothing when the file cannot be opened. A comparison with non-empty
// bytes therefore also proves that the file exists.
QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Sizes in points. The three widths 595, 612 and 600 differ, which lets the tests recognise a page
// by its width; kOdd matches no named paper size.
const QSizeF kA4(595, 842), kLetter(612, 792), kOdd(600, 800);

// A hand-written one-page PDF 1.4 with one outline entry "Chapter".
QString outlinedPdf(const QString &Path)
{
    // The references inside the objects count on numbering from 1 in list order: catalog 1, page
    // tree 2, page 3, outline root 4, entry 5. Adding an object anywhere but at the end means
    // renumbering them.
    return testsupport::WritePdf(Path, {
                                           "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                                           "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                           "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
                                           "<< /Title (Chapter) /Parent 4 0 R /Dest [3 0 R /Fit] >>",
                                       });
}

// Includes hidden entries and folders so that leftovers of either kind are noticed, and sorts by
// name so that two listings can be compared directly.
QStringList filesIn(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// googletest builds a new fixture for each test, so each one starts with an empty folder of its
// own, which is deleted with its contents when the test ends.
class PdfEngineTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char *Name) const { return dir.filePath(QLatin1String(Name)); }
};

} // namespace

TEST(TxPDFNames, PageNames)
{
    struct Case {
        double w, h;
        int units;
        const char *name;
    };
    // Points are divided by 72 and, for millimetres, multiplied by 25.4: 600 x 800 gives 211.67 x
    // 282.22 mm, and 720 x 360 gives 10 x 5 inch. Width and height may be swapped, as the second
    // A4 row shows. An unknown unit such as 7 yields zero sizes and no unit name.
    const Case cases[] = {
        {595, 842, pdfUnitMM, "A4"},
        {842, 595, pdfUnitMM, "A4"},
        {612, 792, pdfUnitInch, "Letter"},
        {1224, 792, pdfUnitMM, "Ledger"}, // Ledger comes before Tabloid in the table
        {88, 125, pdfUnitMM, "B10"},
        {600, 800, pdfUnitMM, "Custom (211.67 x 282.22 mm)"},
        {720, 360, pdfUnitInch, "Custom (10 x 5 inch)"},
        {600, 800, 7, "Custom (0 x 0 )"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TxPDF::PageName(c.w, c.h, c.units), QString::fromLatin1(c.name));
}

TEST(TxPDFNames, ErrorTexts)
{
    EXPECT_EQ(TxPDF::ErrorText(404), QStringLiteral("Invalid password"));
    EXPECT_EQ(TxPDF::ErrorText(409), QStringLiteral("Invalid file structure, file is damaged"));
    EXPECT_EQ(TxPDF::ErrorText(501), QStringLiteral("The specified FileHandle was invalid"));
    // A number without a text of its own is repeated in the answer, so the caller can still report
    // it.
    EXPECT_EQ(TxPDF::ErrorText(999), QStringLiteral("Unknown error: 999"));
}

TEST_F(PdfEngineTest, ReadsPagesSizesRotationAndInformation)
{
    const QString file = makePdf(path("doc.pdf"), {kA4, kLetter, kOdd});
    rotatePage(file, 2, 90);
    rotatePage(file, 3, 270);
    // Producer is not filled in here, yet the file is expected to carry kCompanyName in it further
    // down.
    TPDFInfoProperties info;
    // The letter outside ASCII checks that text survives being written to the file and read back.
    info.Title = QStringLiteral("Tïtle");
    info.Subject = QStringLiteral("Subject");
    ASSERT_TRUE(SetPdfDocInfo(file, &info, false, true));

    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(file, QString());
    ASSERT_GT(h, 0);
    EXPECT_EQ(pdf.DAGetPageCount(h), 3);
    // A page past the end gives 0, which is why references are tested for being greater than 0
    // before use.
    EXPECT_EQ(pdf.DAFindPage(h, 4), 0);
    struct Expect {
        int page;
        double w, h;
        int rotation;
    };
    // Sizes as stored, whatever the rotation.
    for (const Expect &e : {Expect{1, 595, 842, 0}, Expect{2, 612, 792, 90}, Expect{3, 600, 800, 270}}) {
        // The size and rotation calls take the reference found here, not the page number itself.
        const int ref = pdf.DAFindPage(h, e.page);
        ASSERT_GT(ref, 0);
        EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, ref), e.w);
        EXPECT_DOUBLE_EQ(pdf.DAGetPageHeight(h, ref), e.h);
        EXPECT_EQ(pdf.DAPageRotation(h, ref), e.rotation);
    }
    EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Title")), QStringLiteral("Tïtle"));
    EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Subject")), QStringLiteral("Subject"));
    EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Producer")), kCompanyName);
    EXPECT_EQ(pdf.DACloseFile(h), 1);
    // A closed handle no longer answers: the count is 0 and the error code tells this apart from a
    // document without pages.
    EXPECT_EQ(pdf.DAGetPageCount(h), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrHandle);
}

TEST_F(PdfEngineTest, OpenErrorsHaveCodes)
{
    const QString good = makePdf(path("good.pdf"), {kA4});
    QFile junk(path("junk.pdf"));
    junk.open(QIODevice::WriteOnly);
    junk.write("this is not a pdf at all");
    junk.close();
    QFile empty(path("empty.pdf"));
    empty.open(QIODevice::WriteOnly);
    empty.close();
    const QString locked = encrypt(good, path("locked.pdf"), "user");

    struct Case {
        QString file;
        QString password;
        int error; // 0: opens
    };
    // A file that exists but is empty counts as damaged, not as missing, and leaving the password
    // out gives the same code as a wrong one.
    const QList<Case> cases = {
        {path("missing.pdf"), {}, pdfErrFileNotFound},
        {junk.fileName(), {}, pdfErrDamaged},
        {empty.fileName(), {}, pdfErrDamaged},
        {locked, {}, pdfErrPassword},
        {locked, QStringLiteral("wrong"), pdfErrPassword},
        {locked, QStringLiteral("user"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Opening for change and opening read-only must agree on what opens and on the error code.
        for (bool forChange : {false, true}) {
            // A new object for each attempt keeps an error code from an earlier case from being
            // mistaken for this one's.
            TxPDF pdf;
            const int h = forChange ? pdf.DAOpenFile(c.file, c.password) : pdf.DAOpenFileReadOnly(c.file, c.password);
            EXPECT_EQ(h > 0, c.error == 0);
            if (c.error)
                EXPECT_EQ(pdf.LastErrorCode(), c.error);
            else
                EXPECT_EQ(pdf.DAGetPageCount(h), 1);
        }
    }
}

TEST_F(PdfEngineTest, BrokenCrossReferenceIsRepaired)
{
    const QString file = makePdf(path("broken.pdf"), {kA4, kLetter});
    QByteArray bytes = readAll(file);
    const qsizetype x = bytes.lastIndexOf("xref");
    ASSERT_GT(x, 0);
    bytes.replace(x, 4, "xxxx");
    const qsizetype s = bytes.lastIndexOf("startxref");
    bytes.replace(s + 10, 3, "999");
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(file, QString());
    ASSERT_GT(h, 0);
    // Opening is not enough: both pages must be found again and the first one must still give a
    // picture.
    EXPECT_EQ(pdf.DAGetPageCount(h), 2);
    EXPECT_FALSE(pdf.DARenderPageToImage(h, 1, 36).isNull());
}

TEST_F(PdfEngineTest, TenThousandPages)
{
    const QString file = manyPages(path("many.pdf"), 10000);
    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(file, QString());
    ASSERT_GT(h, 0);
    EXPECT_EQ(pdf.DAGetPageCount(h), 10000);
    EXPECT_GT(pdf.DAFindPage(h, 10000), 0);
    // The last page is asked for before the first, so the extraction has to reach both ends of the
    // long page tree.
    ASSERT_EQ(pdf.ExtractPages(file, QString(), {10000, 1}, path("two.pdf")), 1);
    TxPDF check;
    EXPECT_EQ(check.DAGetPageCount(check.DAOpenFileReadOnly(path("two.pdf"), QString())), 2);
}

TEST_F(PdfEngineTest, RendersPagesToImages)
{
    const QString file = makePdf(path("r.pdf"), {kA4, kLetter});
    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(file, QString());
    const QImage img = pdf.DARenderPageToImage(h, 1, 36);
    // 36 dots per inch is half of 72, so 595 x 842 points become about 297.5 x 421 pixels; the
    // tolerance of 1 leaves the rounding open.
    EXPECT_NEAR(img.width(), 298, 1);
    EXPECT_NEAR(img.height(), 421, 1);
    // At the size asked for, the stand-in for a page's metafile.
    EXPECT_EQ(pdf.DARenderPageToImage(h, 2, 96, 96, 816, 1056).size(), QSize(816, 1056));
    // The document has two pages, so page 3 yields a null image.
    EXPECT_TRUE(pdf.DARenderPageToImage(h, 3, 36).isNull());

    ASSERT_EQ(pdf.LoadFromFile(file, QString()), 1);
    EXPECT_EQ(pdf.GetVersion().left(2), QStringLiteral("1."));
    // The page number goes in front of the extension, so page.png becomes page1.png and page2.png.
    EXPECT_EQ(pdf.RenderDocumentToFile(36, 1, 2, pdfFmtPNG, path("page.png")), 1);
    EXPECT_TRUE(QFileInfo::exists(path("page1.png")));
    EXPECT_TRUE(QFileInfo::exists(path("page2.png")));
    // A range that runs past the last page is refused as a whole, not cut down to the pages that
    // exist.
    EXPECT_EQ(pdf.RenderDocumentToFile(36, 1, 3, pdfFmtPNG, path("page.png")), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrPageRange);
    // Page 1 exists, so here it is the format that makes the call fail.
    EXPECT_EQ(pdf.RenderDocumentToFile(36, 1, 1, pdfFmtEMFPlus, path("page.emf")), 0);
}

TEST_F(PdfEngineTest, PdfToImagesNamesPageFiles)
{
    const QString file = makePdf(path("s.pdf"), {kA4, kA4});
    // The folder name has a dot too. It must stay as it is, while dots in the file's base name
    // turn into underscores: x.b2 with page 1 gives x_b21.jpg.
    QDir().mkpath(path("my.docs"));
    // One page: the page file x_b21.jpg is moved to Dest.
    const QString dest = path("my.docs/x.b2.jpg");
    // The last argument picks the page, with 0 meaning all of them. The third one asks for the
    // source to be deleted; it is false here because the next call still needs the file.
    ASSERT_TRUE(PdfToImages(file, dest, false, 36, 1));
    EXPECT_TRUE(QImage(dest).width() > 0);
    EXPECT_FALSE(QFileInfo::exists(path("my.docs/x_b21.jpg")));
    // All pages: the page files stay, Dest itself is not written.
    ASSERT_TRUE(PdfToImages(file, path("all.v.png"), true, 36, 0));
    // all.v.png turns into all_v plus the page number, by the same rule as above.
    EXPECT_TRUE(QFileInfo::exists(path("all_v1.png")));
    EXPECT_TRUE(QFileInfo::exists(path("all_v2.png")));
    EXPECT_FALSE(QFileInfo::exists(file)) << "source deleted";
    EXPECT_FALSE(PdfToImages(path("missing.pdf"), path("m.jpg"), false, 36, 1));
}

TEST_F(PdfEngineTest, PdfToImagesTakesBackItsPagesWhenALaterOneFails)
{
    const QString file = makePdf(path("three.pdf"), {kA4, kA4, kA4});
    // Page 2 cannot be written: its name is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(path("out2.png")));
    // Page 1 can be written before page 2 fails, so its file has to be removed again for the
    // conversion to count as not done.
    EXPECT_FALSE(PdfToImages(file, path("out.png"), false, 36, 0));
    EXPECT_FALSE(QFileInfo::exists(path("out1.png")));
    EXPECT_FALSE(QFileInfo::exists(path("out3.png")));
    EXPECT_TRUE(QFileInfo(path("out2.png")).isDir()) << "what was there before stays";
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(PdfEngineTest, MergesAndExtracts)
{
    // Merged in this order, the pages of ab.pdf are 595, 612 and 600 points wide, which the checks
    // below use to tell them apart.
    const QString a = makePdf(path("a.pdf"), {kA4, kLetter});
    const QString b = makePdf(path("b.pdf"), {kOdd});
    ASSERT_TRUE(MergePdfFiles({a, b}, path("ab.pdf"), false));
    TxPDF pdf;
    int h = pdf.DAOpenFileReadOnly(path("ab.pdf"), QString());
    ASSERT_EQ(pdf.DAGetPageCount(h), 3);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 3), 600);
    pdf.DACloseFile(h);

    // Listed pages in list order.
    ASSERT_EQ(pdf.ExtractPages(path("ab.pdf"), QString(), {3, 1, 1}, path("ex.pdf")), 1);
    h = pdf.DAOpenFileReadOnly(path("ex.pdf"), QString());
    ASSERT_EQ(pdf.DAGetPageCount(h), 3);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 1), 600);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 2), 595);
    pdf.DACloseFile(h);
    // A listed page has to exist. Page 4 of 3 fails here, while the range text further down takes
    // a page past the end as the last one.
    EXPECT_EQ(pdf.ExtractPages(path("ab.pdf"), QString(), {4}, path("bad.pdf")), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrPageRange);
    EXPECT_FALSE(QFileInfo::exists(path("bad.pdf")));

    // A page range over the file's pages: one page per group, in page order;
    // a page past the end counts as the last; a range naming none writes
    // nothing.
    ASSERT_TRUE(pdf.ExtractFilePagesEx2(path("ab.pdf"), QString(), QStringLiteral("2,1-1,7"), path("r.pdf")));
    h = pdf.DAOpenFileReadOnly(path("r.pdf"), QString());
    // The groups 2, 1-1 and 7 stand for pages 2, 1 and 3, since 7 is past the end; in page order
    // the widths are 595, 612, 600.
    ASSERT_EQ(pdf.DAGetPageCount(h), 3);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 1), 595);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 2), 612);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 3), 600);
    pdf.DACloseFile(h);
    // Separators alone, text that is no number and an empty range all end in the same error, and
    // none of them falls back to the whole document.
    for (const char *range : {",", "x", ""}) {
        EXPECT_FALSE(pdf.ExtractFilePagesEx2(path("ab.pdf"), QString(), QLatin1String(range), path("none.pdf")))
            << range;
        EXPECT_EQ(pdf.LastErrorCode(), pdfErrPageRange) << range;
        EXPECT_FALSE(QFileInfo::exists(path("none.pdf")));
    }

    // An encrypted part stops the merge and writes nothing.
    const QString locked = encrypt(a, path("locked.pdf"), "user");
    // Files are collected under a list name and merged by that same name. The first one is
    // readable, so the locked one alone can cause the failure.
    pdf.AddToFileList(QStringLiteral("L"), a);
    pdf.AddToFileList(QStringLiteral("L"), locked);
    EXPECT_EQ(pdf.MergeFileListFast(QStringLiteral("L"), path("none.pdf")), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrInputEncrypted);
    EXPECT_FALSE(QFileInfo::exists(path("none.pdf")));

    // Parts deleted on request; one file is moved, not merged.
    ASSERT_TRUE(MergePdfFiles({a, b}, path("ab2.pdf"), true));
    // The last argument of the merge was true, so both parts are gone once the merged file exists.
    // The locked copy had to be made from a before this point.
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    // With a single input the source disappears although deleting was not asked for, because the
    // file itself becomes the target.
    ASSERT_TRUE(MergePdfFiles({path("ab2.pdf")}, path("moved.pdf"), false));
    EXPECT_FALSE(QFileInfo::exists(path("ab2.pdf")));
    EXPECT_TRUE(QFileInfo::exists(path("moved.pdf")));
}

TEST_F(PdfEngineTest, SetDocInfoNeverLosesTheOriginal)
{
    const QString file = makePdf(path("info.pdf"), {kA4});
    // Built with true, the record turns out to hold a single space for Author and Producer, which
    // the checks below expect to find in the file.
    TPDFInfoProperties keep(true);
    keep.Title = QString(); // SaveDocInfo: an empty title keeps the document's value
    {
        TxPDF pdf;
        const int h = pdf.DAOpenFile(file, QString());
        ASSERT_EQ(pdf.DASetInformation(h, QStringLiteral("Title"), QStringLiteral("Old title")), 1);
        // An unknown key is refused with its own error code and does not keep the document from
        // being saved afterwards.
        EXPECT_EQ(pdf.DASetInformation(h, QStringLiteral("Bogus"), QStringLiteral("x")), 0);
        EXPECT_EQ(pdf.LastErrorCode(), pdfErrInfoKey);
        // The target is the very file the handle was opened from. The block then ends, so the
        // object is gone before SetPdfDocInfo rewrites the file.
        ASSERT_EQ(pdf.DASaveAsFile(h, file), 1);
    }
    ASSERT_TRUE(SetPdfDocInfo(file, &keep, false, false));
    {
        TxPDF pdf;
        const int h = pdf.DAOpenFileReadOnly(file, QString());
        EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Title")), QStringLiteral("Old title"));
        // Just the empty title is passed over; a value of one space counts as a value and is
        // written.
        EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Author")), QStringLiteral(" "));
        EXPECT_EQ(pdf.DAGetInformation(h, QStringLiteral("Producer")), QStringLiteral(" "));
    }
    // A damaged file is left byte for byte as it was, with nothing beside it.
    QFile junk(path("junk.pdf"));
    junk.open(QIODevice::WriteOnly);
    junk.write("%PDF-1.4 garbage");
    junk.close();
    // Hidden files are listed as well, so a working file left beside the document would be seen
    // whatever its name.
    const auto before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(SetPdfDocInfo(junk.fileName(), nullptr, false, false));
    EXPECT_EQ(readAll(junk.fileName()), QByteArray("%PDF-1.4 garbage"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    // Large files are left alone when only small ones are asked for.
    const QString big = manyPages(path("big.pdf"), 30000);
    // Each page takes roughly 105 bytes: about 75 for its object, 10 in the page list and 20 in
    // the table. 30000 pages thus come to some 3.1 million bytes, well above the 2097152 checked
    // here.
    ASSERT_GT(QFileInfo(big).size(), 2097152);
    const QByteArray bigBytes = readAll(big);
    // The last argument limits the call to small files, so it answers false here and the bytes
    // stay the same.
    EXPECT_FALSE(SetPdfDocInfo(big, nullptr, false, true));
    EXPECT_EQ(readAll(big), bigBytes);
}

TEST_F(PdfEngineTest, ImagesToPdfSkipsRepeatedFiles)
{
    QImage red(200, 100, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save(path("1.png"));
    red.save(path("2.png")); // the same file again
    QImage blue(200, 100, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    blue.save(path("3.bmp"));
    QImage green(200, 100, QImage::Format_RGB32);
    green.fill(Qt::green);
    green.save(path("4.bmp")); // same size as 3.bmp, other content
    ASSERT_TRUE(ImagesToPdf({path("1.png"), path("2.png"), path("3.bmp"), path("4.bmp")}, path("img.pdf"),
                            QStringLiteral("Caption")));
    TxPDF pdf;
    const int h = pdf.DAOpenFileReadOnly(path("img.pdf"), QString());
    // Four files give three pages, because 2.png repeats 1.png. The two bitmaps are uncompressed
    // and equally long, so comparing sizes alone would wrongly drop the green one.
    ASSERT_EQ(pdf.DAGetPageCount(h), 3);
    // One pixel becomes one point, so a 200 x 100 image makes a 200 x 100 page.
    EXPECT_DOUBLE_EQ(pdf.DAGetPageWidth(h, 1), 200);
    EXPECT_DOUBLE_EQ(pdf.DAGetPageHeight(h, 1), 100);
}

TEST_F(PdfEngineTest, ReplaceInFirstMatchingLine)
{
    QFile f(path("in.ps"));
    f.open(QIODevice::WriteOnly);
    // The second line is the first to match, and both places in it are replaced; the third line
    // matches too but must stay. The two bytes at the end, one of them zero, check that binary
    // data after the text is copied; their length is given because a zero would end the string.
    f.write(QByteArray("%!PS\n%%Creator: GPL Ghostscript GPL Ghostscript\nGPL Ghostscript again\n")
            + QByteArray("\x00\x01", 2));
    f.close();
    ASSERT_TRUE(ReplaceInFirstMatchingLine(f.fileName(), path("out.ps"), "GPL Ghostscript", "Quenbry"));
    EXPECT_EQ(readAll(path("out.ps")),
              QByteArray("%!PS\n%%Creator: Quenbry Quenbry\nGPL Ghostscript again\n") + QByteArray("\x00\x01", 2));
}

TEST_F(PdfEngineTest, TruncatedAndRandomFilesFailCleanly)
{
    const QStringList samples = QDir(qEnvironmentVariable("TOLVRETH_SAMPLES") + QStringLiteral("/pdf"))
                                    .entryList({QStringLiteral("*.pdf")}, QDir::Files);
    // Without samples the loop would run on the made-up input alone and prove little, so an empty
    // folder is a failure.
    ASSERT_FALSE(samples.isEmpty());
    QList<QByteArray> inputs;
    for (const QString &s : samples) {
        const QByteArray all = readAll(qEnvironmentVariable("TOLVRETH_SAMPLES") + QStringLiteral("/pdf/") + s);
        // Each sample is cut twice, at half its length and after 200 bytes, so that both a long
        // and a very short remainder are tried.
        inputs << all.left(all.size() / 2) << all.left(200);
    }
    // The bytes come from a formula, not a random generator, so a failure can be repeated: the
    // first is 13, the second (7919 + 13) & 0xFF = 252.
    QByteArray random(4096, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) & 0xFF);
    // The header in front makes the bytes start like a PDF, so reading goes beyond the first line.
    inputs << "%PDF-1.4\n" + random;
    for (int i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const QString file = path("cut.pdf");
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(inputs[i]);
        f.close();
        TxPDF pdf;
        const int h = pdf.DAOpenFileReadOnly(file, QString());
        // Some cut files can be repaired and some cannot, so either outcome is accepted; rendering
        // must merely come back, and its result is not checked.
        if (h > 0) {
            // What opens renders what it can.
            if (pdf.DAGetPageCount(h) > 0)
                pdf.DARenderPageToImage(h, 1, 36);
        } else {
            // A file that does not open must be reported as damaged, not as missing or locked.
            EXPECT_EQ(pdf.LastErrorCode(), pdfErrDamaged);
        }
        // Rewriting either succeeds or leaves the file as it was.
        if (!SetPdfDocInfo(file, nullptr, false, false)) {
            EXPECT_EQ(readAll(file), inputs[i]);
        }
    }
    // All inputs used the same name, so one file is all that may be left after the whole loop.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cut.pdf")});
}

TEST_F(PdfEngineTest, SetVersionFollowsThePartAfterTheDot)
{
    struct Case {
        const char *value;
        bool set;
        const char *written;
    };
    // The digit after the dot decides: "2.6" writes 1.6. A refused value leaves the document at
    // its own 1.4, and saving still works.
    const Case cases[] = {
        {"1.5", true, "1.5"},
        {"2.6", true, "1.6"}, // always "1." + the part after "."
        {"1.4", false, "1.4"}, // the document's own version
        {"2.0", false, "1.4"},
        {"1.x", false, "1.4"},
        {"7", false, "1.4"}, // no part after "."
        {"1.12", false, "1.4"}, // no such PDF version
    };
    const QString source = outlinedPdf(path("outlined.pdf"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const QString out = path("versioned.pdf");
        {
            // The block ends the object before the saved file is opened again and before the next
            // case writes to the same name.
            TxPDF pdf;
            ASSERT_EQ(pdf.LoadFromFile(source, QString()), 1);
            ASSERT_EQ(pdf.GetVersion(), QStringLiteral("1.4"));
            EXPECT_EQ(pdf.SetVersion(QLatin1String(c.value)), c.set);
            ASSERT_EQ(pdf.SaveToFile(out), 1);
        }
        TxPDF pdf;
        ASSERT_EQ(pdf.LoadFromFile(out, QString()), 1);
        EXPECT_EQ(pdf.GetVersion(), QLatin1String(c.written));
        // The outlines come along.
        auto doc = Poppler::Document::load(out);
        ASSERT_TRUE(doc);
        // Poppler reads the saved file independently, so the outline entry is proved to be in the
        // file itself.
        const QList<Poppler::OutlineItem> outline = doc->outline();
        ASSERT_EQ(outline.size(), 1);
        EXPECT_EQ(outline[0].name(), QStringLiteral("Chapter"));
    }
    // With no document loaded there is no version to set, so even a valid value is refused.
    TxPDF none;
    EXPECT_FALSE(none.SetVersion(QStringLiteral("1.5")));
}

TEST_F(PdfEngineTest, SaveToEpsWritesOneFilePerPage)
{
    // A "%" in the folder and a leading "-" in the name reach gs unharmed.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("50%d")));
    const QString folder = path("50%d");
    const QString one = makePdf(path("one.pdf"), {kA4});
    const QString two = makePdf(path("two.pdf"), {kA4, kLetter});
    struct Case {
        QString source, target;
        QStringList written;
    };
    // A single page is written under the target name itself. With several pages the number goes in
    // front of the extension and two.eps as such is not written.
    const Case cases[] = {
        {one, folder + QStringLiteral("/-one.eps"), {QStringLiteral("-one.eps")}},
        {two, folder + QStringLiteral("/two.eps"), {QStringLiteral("two1.eps"), QStringLiteral("two2.eps")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const QStringList before = filesIn(folder);
        TxPDF pdf;
        ASSERT_EQ(pdf.LoadFromFile(c.source, QString()), 1);
        ASSERT_TRUE(pdf.SaveToEPS(c.target));
        // The listing is sorted, so the new names can only be appended if they sort after those
        // already there; "-one.eps" comes before "two1.eps", which makes the order of the cases
        // matter.
        EXPECT_EQ(filesIn(folder), QStringList(before + c.written));
        for (const QString &name : c.written) {
            const QByteArray eps = readAll(folder + u'/' + name);
            EXPECT_TRUE(eps.startsWith("%!PS-Adobe-3.0 EPSF-3.0")) << eps.left(40).toStdString();
            EXPECT_TRUE(eps.contains("%%BoundingBox:"));
        }
    }
}

TEST_F(PdfEngineTest, SaveToEpsAndXpsFailWithoutLeavingFiles)
{
    const QString two = makePdf(path("two.pdf"), {kA4, kLetter});
    // An object that never loaded a document has nothing to print, so both calls must answer
    // false.
    TxPDF empty;
    EXPECT_FALSE(empty.SaveToEPS(path("none.eps")));
    EXPECT_FALSE(empty.SaveToXPS(path("none.xps")));

    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(two, QString()), 1);
    // The folder "missing" does not exist, so the target cannot be created although the document
    // itself is fine.
    EXPECT_FALSE(pdf.SaveToEPS(path("missing/out.eps")));
    EXPECT_FALSE(pdf.SaveToXPS(path("missing/out.xps")));

    // A run stopped at the time limit leaves an existing target as it was.
    QFile keep(path("keep.xps"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("old");
    keep.close();
    const QStringList before = filesIn(dir.path());
    // The limit is shared by the whole program, so it is saved and put back; otherwise later tests
    // would run out of time. The checks in between use EXPECT because a failing ASSERT would
    // return before the limit is restored.
    const int limit = TInterpreterRun::DefaultTimeOut();
    TInterpreterRun::SetDefaultTimeOut(1);
    EXPECT_FALSE(pdf.SaveToXPS(keep.fileName()));
    EXPECT_FALSE(pdf.SaveToEPS(path("keep.eps")));
    TInterpreterRun::SetDefaultTimeOut(limit);
    EXPECT_EQ(readAll(keep.fileName()), QByteArray("old"));
    // Neither a partial keep.eps nor a numbered page file may be left behind by the stopped runs.
    EXPECT_EQ(filesIn(dir.path()), before);
}

TEST_F(PdfEngineTest, SaveToXpsWritesEveryPage)
{
    const QString two = makePdf(path("two.pdf"), {kA4, kLetter});
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(two, QString()), 1);
    ASSERT_TRUE(pdf.SaveToXPS(path("two.xps")));
    const QByteArray xps = readAll(path("two.xps"));
    // An XPS document is a ZIP package, and these four bytes open the first entry of such a
    // package.
    EXPECT_TRUE(xps.startsWith("PK\x03\x04"));
    // The package's part names are stored in the clear.
    EXPECT_TRUE(xps.contains("Pages/1.fpage"));
    EXPECT_TRUE(xps.contains("Pages/2.fpage"));
    // Two pages went in, so a third page part would mean an extra page.
    EXPECT_FALSE(xps.contains("Pages/3.fpage"));
}

TEST_F(PdfEngineTest, MakeNonSearchableLeavesPicturesOfThePages)
{
    const QString source = makePdf(path("text.pdf"), {kA4, kLetter});
    // A turned page checks that the picture shows the page as a reader sees it, not as it is
    // stored.
    rotatePage(source, 2, 90);
    const QByteArray sourceBytes = readAll(source);
    const QString temp = foundation::GetTempFolder();
    // Taken before the object exists and compared after it is destroyed, so working files may
    // exist in between but must be gone with the object.
    const QStringList tempBefore = filesIn(temp);
    {
        TxPDF pdf;
        ASSERT_EQ(pdf.LoadFromFile(source, QString()), 1);
        ASSERT_EQ(pdf.SetInformation(2, QStringLiteral("Kept title")), 1);
        ASSERT_TRUE(pdf.MakeNonSearchable());
        // Twice: the first picture document is replaced and cleaned up.
        ASSERT_TRUE(pdf.MakeNonSearchable());
        ASSERT_EQ(pdf.SaveToFile(path("flat.pdf")), 1);
        // A new document can be printed like any other.
        EXPECT_TRUE(pdf.SaveToEPS(path("flat.eps")));
    }
    // The changes were made to the loaded document and saved under another name, so the source
    // must be the same byte for byte.
    EXPECT_EQ(readAll(source), sourceBytes);
    EXPECT_EQ(filesIn(temp), tempBefore);

    auto before = Poppler::Document::load(source);
    auto after = Poppler::Document::load(path("flat.pdf"));
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->numPages(), 2);
    EXPECT_EQ(after->info(QStringLiteral("Title")), QStringLiteral("Kept title"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto was = before->page(i);
        auto now = after->page(i);
        // The source must have text to begin with, or finding none afterwards would prove nothing.
        EXPECT_FALSE(was->textList().empty());
        EXPECT_TRUE(now->textList().empty());
        // The same size as seen, the rotation drawn into the picture.
        EXPECT_NEAR(now->pageSizeF().width(), was->pageSizeF().width(), 0.5);
        EXPECT_NEAR(now->pageSizeF().height(), was->pageSizeF().height(), 0.5);
        // Portrait here means that no rotation entry is left; with one, the picture would be
        // turned a second time on display.
        EXPECT_EQ(now->orientation(), Poppler::Page::Portrait);
        // The words are still there as pixels.
        const QImage a = was->renderToImage(72, 72).convertToFormat(QImage::Format_Grayscale8);
        const QImage b = now->renderToImage(72, 72).convertToFormat(QImage::Format_Grayscale8);
        // The loops below use the size of the first image for both, so the two have to be equal
        // before any pixel is read.
        ASSERT_EQ(a.size(), b.size());
        int darkA = 0, darkB = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                darkA += qGray(a.pixel(x, y)) < 128;
                darkB += qGray(b.pixel(x, y)) < 128;
            }
        EXPECT_GT(darkA, 0);
        // Redrawing blurs thin letters, so the counts may differ by half plus 2: 40 dark pixels
        // allow 18 to 62. The check above makes sure there was something dark at all.
        EXPECT_NEAR(darkB, darkA, darkA / 2 + 2);
    }
}

namespace {

// The interpreters beside the test programs, for the PDF/A conversion.
struct TUseBinFolder {
    TUseBinFolder() { BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath()); }
    // Runs when the test's scope is left, even through a failed ASSERT, so the folder set here
    // does not carry over into other tests.
    ~TUseBinFolder() { BoxedApp::SetProgramFolder(QString()); }
};

// The output of a poppler command-line tool; empty when it fails.
QString popplerTool(const QString &Tool, const QStringList &Args)
{
    QProcess p;
    p.start(Tool, Args);
    // A tool that cannot be started also ends here, because waiting for it fails. The limit is 30
    // seconds.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// pdffonts' rows as "name type encoding emb" (two-word types joined).
QStringList pdfFonts(const QString &File, int Page = 0)
{
    QStringList args;
    // Page 0 means the whole file; otherwise the first and last page are set to the same number.
    if (Page > 0)
        args << QStringLiteral("-f") << QString::number(Page) << QStringLiteral("-l") << QString::number(Page);
    const QStringList lines = popplerTool(QStringLiteral("pdffonts"), args << File).split(u'\n', Qt::SkipEmptyParts);
    QStringList rows;
    // The first two lines are the column titles and the rule below them. Empty output leaves no
    // rows.
    for (const QString &line : lines.mid(2)) {
        QString l = line;
        // The columns are split at spaces, so a type written as two words would shift the later
        // ones. "Helvetica Type 1 WinAnsi no" becomes "Helvetica Type1 WinAnsi no".
        l.replace(QStringLiteral("Type 1"), QStringLiteral("Type1"));
        const QStringList f = l.split(u' ', Qt::SkipEmptyParts);
        if (f.size() >= 4)
            rows << f.mid(0, 4).join(u' ');
    }
    // The order in which the tool lists fonts has no meaning, so sorted rows can be compared with
    // a sorted expectation.
    rows.sort();
    return rows;
}

} // namespace

TEST_F(PdfEngineTest, AddFontPutsFontsIntoEveryPage)
{
    const QString source = makePdf(path("in.pdf"), {QSizeF(300, 300), QSizeF(300, 300)});
    // The text of the pages already uses a font, which has to be part of the expected list later
    // on.
    const QStringList before = pdfFonts(source);
    TxPDF pdf;
    EXPECT_EQ(pdf.AddFont(QStringLiteral("Helvetica")), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrHandle);
    ASSERT_EQ(pdf.LoadFromFile(source, QString()), 1);
    const int helvetica = pdf.AddFont(QStringLiteral("helvetica"));
    EXPECT_GT(helvetica, 0);
    // Upper and lower case do not matter in the name, and asking again returns the same id.
    EXPECT_EQ(pdf.AddFont(QStringLiteral("Helvetica")), helvetica);
    const int courier = pdf.AddFont(QStringLiteral("Courier"));
    EXPECT_GT(courier, 0);
    EXPECT_NE(courier, helvetica);
    EXPECT_GT(pdf.AddFont(QStringLiteral("Symbol")), 0);
    EXPECT_GT(pdf.AddFont(QStringLiteral("ZAPFDINGBATS")), 0);
    // A TrueType font answers no id.
    EXPECT_EQ(pdf.AddFont(QStringLiteral("Liberation Sans")), 0);
    // A return value of 0 is not enough to tell success from failure: here the font was added and
    // the code is pdfErrNone, while an unknown font also gives 0 but sets pdfErrFileNotFound.
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrNone);
    EXPECT_EQ(pdf.AddFont(QStringLiteral("No Such Font")), 0);
    EXPECT_EQ(pdf.LastErrorCode(), pdfErrFileNotFound);
    EXPECT_EQ(pdf.AddFont(QStringLiteral("Nimbus Sans")), 0); // not TrueType
    ASSERT_EQ(pdf.SaveToFile(path("out.pdf")), 1);

    // The four standard fonts are only named in the file ("no"), while the TrueType font is
    // embedded ("yes").
    QStringList expected = before;
    expected << QStringLiteral("Helvetica Type1 WinAnsi no") << QStringLiteral("Courier Type1 WinAnsi no")
             << QStringLiteral("Symbol Type1 Symbol no") << QStringLiteral("ZapfDingbats Type1 ZapfDingbats no")
             << QStringLiteral("LiberationSans TrueType WinAnsi yes");
    expected.sort();
    // Each page is asked on its own, since a listing of the whole file would not show a font
    // missing from one of them.
    for (int page : {1, 2})
        EXPECT_EQ(pdfFonts(path("out.pdf"), page), expected) << page;
    // The pages themselves are as they were.
    const QString text = popplerTool(QStringLiteral("pdftotext"), {path("out.pdf"), QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QLatin1String("Page 1")) && text.contains(QLatin1String("Page 2"))) << text.toStdString();
}

TEST(TxPDFModes, PdfaModeCodes)
{
    using V = TPDFFileProperties;
    // Each level has one code for a new document and one for an existing one, which differ only
    // for 3b: 301 and 302. Both must read back as 3b. pdfa_none shares code 2 with 1b, so it reads
    // back as 1b.
    struct Case {
        V::TPDFA_Ver Level;
        int New, Existing;
        V::TPDFA_Ver Written;
    } cases[] = {
        {V::pdfa_none, 2, 2, V::pdfa_1b}, {V::pdfa_1b, 2, 2, V::pdfa_1b},       {V::pdfa_2b, 201, 201, V::pdfa_2b},
        {V::pdfa_2u, 202, 202, V::pdfa_2u}, {V::pdfa_3b, 301, 302, V::pdfa_3b}, {V::pdfa_3u, 303, 303, V::pdfa_3u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TxPDF::PDFAModeCode(c.Level, true), c.New) << c.Level;
        EXPECT_EQ(TxPDF::PDFAModeCode(c.Level, false), c.Existing) << c.Level;
        EXPECT_EQ(TxPDF::PDFALevel(c.New), c.Written) << c.Level;
        EXPECT_EQ(TxPDF::PDFALevel(c.Existing), c.Written) << c.Level;
    }
    EXPECT_EQ(TxPDF::PDFAModeCode(V::TPDFA_Ver(6), true), 0); // past the last level
    EXPECT_EQ(TxPDF::PDFALevel(0), V::pdfa_none);
}

TEST_F(PdfEngineTest, APdfaModeIsAppliedWhenTheDocumentIsSaved)
{
    using V = TPDFFileProperties;
    // Kept alive for the whole test, because the saves below need the program folder; the rewrite
    // is registered before the first of them too.
    const TUseBinFolder bin;
    TPDFConvertImageGhost::RegisterPdfaRewrite();
    const QString source = makePdf(path("in.pdf"), {QSizeF(300, 300), QSizeF(400, 300)});
    const QByteArray sourceBytes = readAll(source);
    TxPDF pdf;
    // A mode belongs to a loaded document, so setting one before loading fails.
    EXPECT_FALSE(pdf.SetPDFAModeEx(V::pdfa_2b, false));
    ASSERT_EQ(pdf.LoadFromFile(source, QString()), 1);
    EXPECT_EQ(pdf.PDFAMode(), 0);
    ASSERT_EQ(pdf.SetInformation(2, QStringLiteral("Kept")), 1);
    // Every save is PDF/A, at the level last set, and the file says which.
    struct Case {
        V::TPDFA_Ver level;
        bool newDocument;
        const char *file, *part;
    } cases[] = {
        {V::pdfa_1b, false, "a1.pdf", "1"},
        {V::pdfa_none, true, "none.pdf", "1"},
        {V::pdfa_2b, false, "a2.pdf", "2"},
        {V::pdfa_3b, true, "a3.pdf", "3"},
    };
    // One object does all the saves in turn, so a level left over from the save before would show
    // up in the next file.
    for (const Case &c : cases) {
        ASSERT_TRUE(pdf.SetPDFAModeEx(c.level, c.newDocument)) << c.file;
        ASSERT_EQ(pdf.SaveToFile(path(c.file)), 1) << c.file;
    }
    EXPECT_EQ(readAll(source), sourceBytes);

    // The files are read only after the last save, so a later save that touched an earlier file
    // would be noticed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString meta = popplerTool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path(c.file)});
        // The metadata may hold the value as an element or as an attribute, so both pdfaid:part>2
        // and pdfaid:part="2" match.
        const QRegularExpression partTag(QStringLiteral("pdfaid:part(>|=['\"])%1").arg(QLatin1String(c.part)));
        const QRegularExpression levelTag(QStringLiteral("pdfaid:conformance(>|=['\"])B"));
        EXPECT_TRUE(partTag.match(meta).hasMatch()) << meta.toStdString();
        EXPECT_TRUE(levelTag.match(meta).hasMatch()) << meta.toStdString();
        const QString info = popplerTool(QStringLiteral("pdfinfo"), {path(c.file)});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Kept\\n")))) << info.toStdString();
        // PDF/A embeds every font it uses.
        for (const QString &font : pdfFonts(path(c.file)))
            EXPECT_TRUE(font.endsWith(QLatin1String(" yes"))) << font.toStdString();
    }
}

// Conformance level U cannot be written: asking for it is refused with the
// reason, and the mode stays as it was, never another level in its place.
TEST_F(PdfEngineTest, APdfaLevelThatCannotBeWrittenIsRefused)
{
    using V = TPDFFileProperties;
    const QString source = makePdf(path("in.pdf"), {QSizeF(300, 300)});
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(source, QString()), 1);
    // A level that can be written is set first, which gives the refused calls below a mode to
    // leave untouched.
    ASSERT_TRUE(pdf.SetPDFAModeEx(V::pdfa_2b, false));
    for (const V::TPDFA_Ver level : {V::pdfa_2u, V::pdfa_3u}) {
        for (const bool newDocument : {true, false}) {
            SCOPED_TRACE(testing::Message() << level << " " << newDocument);
            EXPECT_FALSE(TxPDF::CanWritePdfaLevel(level));
            EXPECT_FALSE(pdf.SetPDFAModeEx(level, newDocument));
            EXPECT_EQ(pdf.LastErrorCode(), pdfErrPdfaLevel);
            EXPECT_TRUE(pdf.LastErrorText().startsWith(level == V::pdfa_2u ? QStringLiteral("PDF/A-2u cannot be written")
                                                                           : QStringLiteral("PDF/A-3u cannot be written")))
                << pdf.LastErrorText().toStdString();
            // 201 is the code of the level 2b set before, and it must still be there after each
            // refused call.
            EXPECT_EQ(pdf.PDFAMode(), 201);
        }
    }
}

TEST_F(PdfEngineTest, AFailedPdfaSaveLeavesTheTargetAlone)
{
    const TUseBinFolder bin;
    TPDFConvertImageGhost::RegisterPdfaRewrite();
    // Ghostscript cannot read a copy locked with a user password.
    const QString locked = encrypt(makePdf(path("in.pdf"), {QSizeF(300, 300)}), path("locked.pdf"), "user");
    testsupport::WriteFile(path("out.pdf"), "old contents");
    const QStringList tempBefore = filesIn(foundation::GetTempFolder());
    TxPDF pdf;
    ASSERT_EQ(pdf.LoadFromFile(locked, QStringLiteral("user")), 1);
    // Choosing the level succeeds, since nothing is converted yet; the failure comes only with the
    // save.
    ASSERT_TRUE(pdf.SetPDFAModeEx(TPDFFileProperties::pdfa_2b, true));
    EXPECT_EQ(pdf.SaveToFile(path("out.pdf")), 0);
    EXPECT_EQ(readAll(path("out.pdf")), QByteArray("old contents"));
    EXPECT_EQ(filesIn(foundation::GetTempFolder()), tempBefore);
    // Nothing but the two inputs and the old target may be in the folder, so the failed save left
    // no partial file beside it.
    EXPECT_EQ(filesIn(dir.path()), (QStringList{QStringLiteral("in.pdf"), QStringLiteral("locked.pdf"),
                                               QStringLiteral("out.pdf")}));
}
