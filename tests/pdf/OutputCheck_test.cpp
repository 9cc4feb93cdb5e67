// What an interpreter left: blank pages told by what they hold, failure
// texts that lead with the interpreter's error line, and the conversions
// that depend on both (through the real interpreters).
#include "pdf/OutputCheck.h"

#include "conversion/ConversionFixture.h"
#include "conversion/PDFConvertImageGhost.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <functional>
#include <memory>

using namespace pdf;
using namespace conversion;
using testsupport::WriteFile;

namespace {

// Ghostscript's words for a PostScript error, as it prints them.
const QByteArray kStackDump = "Error: /undefined in garbage\n"
                              "Operand stack:\n"
                              "\n"
                              "Execution stack:\n"
                              "   %interp_exit   .runexec2   --nostringval--   --nostringval--   2   %stopped_push\n"
                              "Dictionary stack:\n"
                              "   --dict:768/1123(ro)(G)--   --dict:0/20(G)--   --dict:75/200(L)--\n"
                              "Current allocation mode is local\n"
                              "Current file position is 8\n"
                              "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1\n";

// The first line that reports an error leads, followed by the last three lines that are not empty,
// joined by " | ". In the stack dump those are the allocation mode, the file position and the
// closing line, so the stacks themselves drop out.
TEST(InterpreterErrorText, LeadsWithTheFirstErrorLine)
{
    struct Case {
        const char *what;
        QByteArray output;
        // The most characters the result may have. With 70 the error line, 28, plus a separator,
        // 3, plus the allocation line, 32, make 63; the next piece would bring it to 92 and is
        // left out whole. Only the leading line is cut in the middle, as with 12.
        int room;
        // When the error line is itself among the last three, it moves to the front and is not
        // repeated: b, error, c becomes error, b, c. Without an error line the last three stand
        // alone, and output of blank lines gives an empty text.
        QString expected;
    } cases[] = {
        {"stack dump", kStackDump, 500,
         QStringLiteral("Error: /undefined in garbage | Current allocation mode is local | Current file position is 8 | "
                        "GPL Ghostscript 10.00.0: Unrecoverable error, exit code 1")},
        {"little room: the error line first", kStackDump, 70,
         QStringLiteral("Error: /undefined in garbage | Current allocation mode is local")},
        {"less room than the error line", kStackDump, 12, QStringLiteral("Error: /unde")},
        {"no error line: the last lines", "one\ntwo\n\nthree\nfour\n", 500, QStringLiteral("two | three | four")},
        {"error among the last lines", "a\nb\n  **** Error: cannot find trailer\nc\n", 500,
         QStringLiteral("**** Error: cannot find trailer | b | c")},
        {"nothing said", "\n  \n", 500, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(InterpreterErrorText(c.output, c.room), c.expected) << c.what;
}

class BlankPages : public ::testing::Test
{
protected:
    // A letter-size PDF; Draw paints page I (from 0) of Pages.
    QString Pdf(const QString &Name, int Pages, const std::function<void(QPainter &, int)> &Draw)
    {
        const QString path = dir.filePath(Name);
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        // At 72 dots per inch one painter unit is one point, so the coordinates in the drawing
        // functions are points on the page.
        writer.setResolution(72);
        // Declared after the writer and so destroyed before it: the document is finished by the
        // time the caller gets the path.
        QPainter painter(&writer);
        for (int i = 0; i < Pages; ++i) {
            // The writer starts on its first page, so a new one is needed only between pages;
            // otherwise the file would open with an extra empty page.
            if (i > 0)
                writer.newPage();
            Draw(painter, i);
        }
        return path;
    }
    // Saves a white picture of 200 x 260 after Draw has changed it; the extension in Name picks
    // the format.
    QString Picture(const QString &Name, const std::function<void(QImage &)> &Draw)
    {
        QImage image(200, 260, QImage::Format_RGB32);
        image.fill(Qt::white);
        Draw(image);
        const QString path = dir.filePath(Name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(BlankPages, ToldByWhatThePageHolds)
{
    const auto nothing = [](QPainter &, int) {};
    const auto line = [](QPainter &p, int) { p.drawText(72, 72, QStringLiteral("Page one")); };
    const auto hairline = [](QPainter &p, int) {
        // Width 0 gives Qt's cosmetic pen, the thinnest line it draws. A page with nothing but
        // such a line still has content.
        p.setPen(QPen(Qt::black, 0));
        p.drawLine(100, 300, 400, 300);
    };
    // Leaves the first page empty: a document is blank only if none of its pages holds anything.
    const auto secondOnly = [](QPainter &p, int i) {
        if (i == 1)
            p.drawText(72, 72, QStringLiteral("Page two"));
    };
    // A dark square of 3 x 3, 9 of 52000 pixels. It has to count in the JPEG as well, where
    // compression blurs it.
    const auto dot = [](QImage &image) {
        for (int y = 100; y < 103; ++y)
            for (int x = 50; x < 53; ++x)
                image.setPixel(x, y, qRgb(40, 40, 40));
    };
    WriteFile(dir.filePath(QStringLiteral("broken.pdf")), "%PDF-1.4\nnot really\n");
    WriteFile(dir.filePath(QStringLiteral("page.ps")), "%!PS\nshowpage\n");
    // A file that cannot be read is not called blank, and neither is the PostScript file, although
    // its page would come out empty. Blank is the answer only where the content was examined and
    // found empty.
    struct Case {
        QString file;
        bool blank;
    } cases[] = {
        {Pdf(QStringLiteral("empty.pdf"), 1, nothing), true},
        {Pdf(QStringLiteral("two-empty.pdf"), 2, nothing), true},
        {Pdf(QStringLiteral("line.pdf"), 1, line), false},
        {Pdf(QStringLiteral("hairline.pdf"), 1, hairline), false},
        {Pdf(QStringLiteral("second.pdf"), 2, secondOnly), false},
        {Picture(QStringLiteral("white.jpg"), [](QImage &) {}), true},
        {Picture(QStringLiteral("white.png"), [](QImage &) {}), true},
        {Picture(QStringLiteral("dot.jpg"), dot), false},
        {Picture(QStringLiteral("dot.png"), dot), false},
        {dir.filePath(QStringLiteral("broken.pdf")), false},
        {dir.filePath(QStringLiteral("missing.png")), false},
        {dir.filePath(QStringLiteral("page.ps")), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsBlankPageFile(c.file), c.blank) << qPrintable(QFileInfo(c.file).fileName());
}

// Told from the content: painting operators mark a page; strings, names
// and comments that spell them do not; what cannot be read is left to a
// render.
TEST(FirstPageMarks, ToldByThePaintingOperators)
{
    QTemporaryDir dir;
    // Builds a minimal PDF around one content stream. Object 1 is the catalog, 2 the page tree,
    // the pages follow from 3, and the stream comes last, shared by the pages. With three pages
    // these are 3, 4 and 5, and the stream is 6.
    auto pdf = [&](const QByteArray &Content, const QByteArray &PageExtra = {}, int Pages = 1) {
        // The files are all written before the loop below reads them, so each call needs a name of
        // its own.
        static int n = 0;
        QByteArray kids;
        // The empty second entry holds the place of the page tree, which can be written only when
        // its kids are known.
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
        for (int i = 0; i < Pages; ++i) {
            kids += QByteArray::number(3 + i) + " 0 R ";
            objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(3 + Pages)
                           + " 0 R " + PageExtra + " >>";
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(Pages) + " >>";
        // The length counts the content alone, without the line break before endstream.
        objects << "<< /Length " + QByteArray::number(Content.size()) + " >>\nstream\n" + Content + "\nendstream";
        return testsupport::WritePdf(dir.filePath(QStringLiteral("p%1.pdf").arg(++n)), objects);
    };
    WriteFile(dir.filePath(QStringLiteral("broken.pdf")), "%PDF-1.4\nnot really\n");
    // A path ended by n paints nothing, and operators inside a string, a name, a hex string or a
    // comment are not operators. A fill in white still counts, because colour is not judged, and
    // so do an annotation on an empty page and a Do whose image is not defined. The escaped
    // bracket in (a\) f) must not end the string early. A string that never ends makes the content
    // Unknown, though the page count is still given.
    struct Case {
        QString file;
        TPageMarks marks;
        int pages;
    } cases[] = {
        // What the PDF writer closes a job without pages with.
        {pdf("q 0.1 0 0 0.1 0 0 cm\nQ\n"), TPageMarks::NoMarks, 1},
        {pdf("0 0 m 100 100 l n"), TPageMarks::NoMarks, 1},
        {pdf("q (f S Tj) pop % f Do\n/Do /f <6620> Q"), TPageMarks::NoMarks, 1},
        {pdf(""), TPageMarks::NoMarks, 1},
        {pdf("10 10 100 100 re f"), TPageMarks::Marks, 1},
        {pdf("1 1 1 rg 0 0 612 792 re f*"), TPageMarks::Marks, 1},
        {pdf("0 0 m 100 100 l S"), TPageMarks::Marks, 1},
        {pdf("BT /F1 12 Tf 72 700 Td (a\\) f) Tj ET"), TPageMarks::Marks, 1},
        {pdf("BT [(a)] TJ ET"), TPageMarks::Marks, 1},
        {pdf("q /Im1 Do Q"), TPageMarks::Marks, 1},
        {pdf("/Sh1 sh"), TPageMarks::Marks, 1},
        {pdf("BI /W 1 /H 1 /BPC 8 /CS /G ID x EI"), TPageMarks::Marks, 1},
        {pdf("q Q", "/Annots [<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] >>]"), TPageMarks::Marks, 1},
        {pdf("q Q", {}, 3), TPageMarks::NoMarks, 3},
        {pdf("q (never ends Q"), TPageMarks::Unknown, 1},
        {dir.filePath(QStringLiteral("broken.pdf")), TPageMarks::Unknown, 0},
        {dir.filePath(QStringLiteral("missing.pdf")), TPageMarks::Unknown, 0},
    };
    for (const Case &c : cases) {
        // Starts at a value that no case expects, so a call that leaves the count untouched fails
        // even where 0 is right.
        int pages = -1;
        EXPECT_EQ(FirstPageMarks(c.file, pages), c.marks) << qPrintable(testsupport::ReadFile(c.file).left(400));
        EXPECT_EQ(pages, c.pages) << qPrintable(c.file);
    }
}

// Without a page renderer a page file is told by its content where that
// tells, and is Unknown, with the reason, where only a render could.
TEST(PageFileMarks, WithoutAPageRendererTheContentTells)
{
    QTemporaryDir dir;
    // The same object layout as in the test above, but with a name given by the caller, since the
    // trace in the loop shows the file name.
    auto pdf = [&](const char *Name, const QByteArray &Content, int Pages = 1) {
        QByteArray kids;
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
        for (int i = 0; i < Pages; ++i) {
            kids += QByteArray::number(3 + i) + " 0 R ";
            objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(3 + Pages)
                           + " 0 R >>";
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(Pages) + " >>";
        objects << "<< /Length " + QByteArray::number(Content.size()) + " >>\nstream\n" + Content + "\nendstream";
        return testsupport::WritePdf(dir.filePath(QLatin1String(Name)), objects);
    };
    QImage white(20, 20, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(dir.filePath(QStringLiteral("white.png"))));
    // The copy shares its pixels only until setPixel changes one, so white itself is not altered.
    QImage dot = white;
    dot.setPixel(5, 5, qRgb(0, 0, 0));
    ASSERT_TRUE(dot.save(dir.filePath(QStringLiteral("dot.png"))));
    WriteFile(dir.filePath(QStringLiteral("page.ps")), "%!PS\nshowpage\n");
    // Content is read for the first page only. A mark there settles the matter for
    // two-squares.pdf, but an empty first page says nothing about the second, so two-empty.pdf is
    // Unknown while the one-page empty.pdf is NoMarks. Pictures need no page renderer, and the
    // PostScript file counts as marked without being rendered.
    struct Case {
        QString file;
        TPageMarks marks;
    } cases[] = {
        {pdf("empty.pdf", "q 0.1 0 0 0.1 0 0 cm\nQ\n"), TPageMarks::NoMarks},
        {pdf("square.pdf", "10 10 100 100 re f"), TPageMarks::Marks},
        {pdf("unreadable.pdf", "q (never ends Q"), TPageMarks::Unknown},
        {pdf("two-empty.pdf", "q Q", 2), TPageMarks::Unknown},
        {pdf("two-squares.pdf", "10 10 100 100 re f", 2), TPageMarks::Marks},
        {dir.filePath(QStringLiteral("white.png")), TPageMarks::NoMarks},
        {dir.filePath(QStringLiteral("dot.png")), TPageMarks::Marks},
        {dir.filePath(QStringLiteral("page.ps")), TPageMarks::Marks},
    };
    // Not used by name: its lifetime covers the loop, so it has to be declared before the first
    // check and stay in this scope.
    const TNoPageRenderer none;
    for (const Case &c : cases) {
        SCOPED_TRACE(QFileInfo(c.file).fileName().toStdString());
        QString why;
        EXPECT_EQ(PageFileMarks(c.file, &why), c.marks);
        // The reason is checked only where no answer was possible; it has to name the missing
        // renderer and not the file's content.
        if (c.marks == TPageMarks::Unknown)
            EXPECT_TRUE(why.startsWith(QLatin1String("The page renderer cannot be started"))) << why.toStdString();
        // Unknown counts as not blank, so doubt never turns a page into a blank one.
        EXPECT_EQ(IsBlankPageFile(c.file), c.marks == TPageMarks::NoMarks);
    }
}

// Conversions through the real interpreters.
class ConversionOutput : public ConversionFixture
{
protected:
    // Plain files only, sorted by name; the tests use it to show that a failed conversion left
    // nothing behind.
    QStringList Outputs() const { return QDir(out).entryList(QDir::Files); }
};

// Index counts from 0, and the empty rectangle asks for the text of the whole page.
QString PageText(const QString &Pdf, int Index)
{
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(Pdf);
    // A document that does not load, or is too short, gives a marker text, so the comparison in
    // the test fails with a readable message and no null page is touched.
    if (!doc || Index >= doc->numPages())
        return QStringLiteral("<no page %1>").arg(Index);
    return doc->page(Index)->text(QRectF()).trimmed();
}

// A PDF cut off before its pages: the interpreter makes empty pages of it, which
// is a failure with a reason on every route and in every mode, never a blank
// page called success, and never a page file for each of 9999 pages.
TEST_F(ConversionOutput, UnreadablePdfFailsWithAReason)
{
    const QString pdf = testsupport::WritePagesPdf(dir.filePath(QStringLiteral("whole.pdf")), 3);
    const QByteArray bytes = testsupport::ReadFile(pdf);
    // The search text also matches the start of "/Type /Pages", so the cut falls before whichever
    // comes first, page tree or page, and the rest of the file goes with it.
    const qsizetype cut = bytes.indexOf("/Type /Page");
    // If the marker were not found, the shortened file would not be the case this test is about.
    ASSERT_GT(cut, 0);
    const QString cutShort = dir.filePath(QStringLiteral("cut.pdf"));
    WriteFile(cutShort, bytes.left(cut));
    // One PDF for the whole job, one PDF per page, and one JPEG per page: the page-by-page modes
    // are those that would go on asking for further pages.
    struct Case {
        Props::TPDFConvertType type;
        bool single;
        const char *dest;
    } cases[] = {{Props::pdtPDF, true, "x.pdf"}, {Props::pdtPDF, false, "x.pdf"}, {Props::pdtJPG, false, "x.jpg"}};
    for (const Case &c : cases) {
        auto set = MakeSet(c.type);
        set->SetSingleImage(c.single);
        // The task gets a bare pointer while the settings stay owned here, so they are declared
        // first and outlive it.
        TPDFConvertImageGhost task(set.get());
        // Before the loop stopped at a blank page this took minutes.
        task.TimeOut = 20000;
        // An unreadable source is reported as crRetry with a reason, and not as crOK with an empty
        // page.
        EXPECT_EQ(task.Convert(cutShort, out + QLatin1Char('/') + QLatin1String(c.dest), nullptr), crRetry)
            << c.dest << " single " << c.single;
        EXPECT_TRUE(task.LastError().startsWith(QStringLiteral("The interpreter found no page in the file")))
            << c.dest << " single " << c.single << ": " << qPrintable(task.LastError());
        // Pages made before the failure was noticed have to be removed again.
        EXPECT_EQ(Outputs(), QStringList()) << c.dest << " single " << c.single;
    }
}

// A short PostScript print file whose "%!" follows a newline: two pages of
// one line each, both kept, in both modes.
TEST_F(ConversionOutput, SmallPostScriptPagesAreKept)
{
    const QString prn = dir.filePath(QStringLiteral("short.prn"));
    WriteFile(prn, "\n%!\n/Courier findfont 12 scalefont setfont 72 700 moveto (Page one) show showpage\n"
                   "/Courier findfont 12 scalefont setfont 72 700 moveto (Page two) show showpage\n");
    {
        // Single image is not switched on here, so each page becomes its own PDF.
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        ASSERT_EQ(task.Convert(prn, out + QStringLiteral("/short.pdf"), nullptr), crOK) << qPrintable(task.LastError());
        // Stops the test on a wrong count, because the next lines index the list directly.
        ASSERT_EQ(task.FileList.size(), 2) << qPrintable(Outputs().join(QLatin1Char(' ')));
        EXPECT_EQ(PageText(task.FileList.at(0), 0), QStringLiteral("Page one"));
        EXPECT_EQ(PageText(task.FileList.at(1), 0), QStringLiteral("Page two"));
        // The folder holds the two listed files and no leftover third page.
        EXPECT_EQ(Outputs().size(), 2);
    }
    // Empties the folder so that the second mode does not start among the files of the first. The
    // list is read once, before the first removal.
    for (const QString &f : Outputs())
        QFile::remove(out + QLatin1Char('/') + f);
    auto set = MakeSet(Props::pdtPDF);
    set->SetSingleImage(true);
    TPDFConvertImageGhost task(set.get());
    const QString single = out + QStringLiteral("/single.pdf");
    ASSERT_EQ(task.Convert(prn, single, nullptr), crOK) << qPrintable(task.LastError());
    // In this mode both pages are in one file, so they are told apart by page index and not by
    // file.
    EXPECT_EQ(PageText(single, 0), QStringLiteral("Page one"));
    EXPECT_EQ(PageText(single, 1), QStringLiteral("Page two"));
}

// A file named as PDF or PostScript that holds neither: the failure text
// carries the interpreter's error line, not the end of its stack dump.
TEST_F(ConversionOutput, FailureTextCarriesTheErrorLine)
{
    // The same content under both extensions: the name alone sends it to the interpreter as PDF or
    // as PostScript, and both have to end in the same error line.
    for (const char *name : {"garbage.pdf", "garbage.ps"}) {
        const QString src = dir.filePath(QLatin1String(name));
        // The interpreter takes the first word for an operator it does not know, which gives
        // "/undefined in garbage".
        WriteFile(src, "garbage not a pdf\n/foo bar baz\n");
        auto set = MakeSet(Props::pdtPDF);
        TPDFConvertImageGhost task(set.get());
        EXPECT_EQ(task.Convert(src, out + QStringLiteral("/garbage.pdf"), nullptr), crRetry) << name;
        // The colon before "Error" belongs to the expected text: the interpreter's line follows an
        // introduction and does not stand alone.
        EXPECT_TRUE(task.LastError().contains(QStringLiteral(": Error: /undefined in garbage")))
            << name << ": " << qPrintable(task.LastError());
        EXPECT_EQ(Outputs(), QStringList()) << name;
    }
}

} // namespace
