/*
 * Follows page headers and footers from their option strings to ink on a page. Text is set on a
 * header or footer, Caption expands its macros from the page number, page count, file path and
 * numeration, IsPrint decides whether the page gets it, and PaintTo draws the caption at the
 * target resolution. The tests that check page numbers call NextPage on the numeration before they
 * ask for a caption. Painting is judged by the pixels left on a white image or by the text Poppler
 * finds in a PDF, so no reference pictures are needed.
 */
#include "foundation/Geometry.h"
#include "foundation/RangeSplit.h"
#include "foundation/Template.h"
#include "options/PDFConvertProperties.h"
#include "options/PageTitle.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <poppler-qt6.h>

using namespace options;

namespace {

TEST(PageTitleDefaults, NewTitle)
{
    TPageTitle title;
    TCommentProperties *h = title.Header();
    EXPECT_EQ(h->FPosition, TCommentProperties::cpCenter);
    EXPECT_EQ(h->FPrintMode, TCommentProperties::hfAll);
    EXPECT_EQ(h->GetTextOptions(), TCommentProperties::TCommentTextOptions(TCommentProperties::ctoWordWrap));
    EXPECT_EQ(h->MarginsStr(), "0.2x0.2");
    EXPECT_EQ(h->Font()->Name(), "Tahoma");
    EXPECT_EQ(h->Font()->Size(), 10);
    // Default name and size do not count as a font that was set; the flag turns true once
    // SetFontCmd has been given a font.
    EXPECT_FALSE(h->Font()->FIsSetup);
    EXPECT_EQ(title.Numeration()->Start(), 1);
    EXPECT_EQ(title.Numeration()->Len(), 1);
    EXPECT_EQ(title.Numeration()->FStartFileIndex, 1);
    EXPECT_TRUE(h->Image()->FEnabled);
    // This counts the pieces between newlines, so an empty piece after a final newline would count
    // too.
    EXPECT_EQ(title.MacroList().split(u'\n').size(), 13);
    EXPECT_TRUE(title.MacroList().contains("[File Name] \n"));
}

TEST(PageTitleCaption, Macros)
{
    TPageTitle title;
    TCommentProperties *h = title.Header();
    // The length pads the page number only: page 2 becomes 002, while the page count 10 stays as
    // it is.
    title.Numeration()->SetLen(3);
    title.Numeration()->NextPage(2);
    struct Row
    {
        const char *text;
        const char *expected;
    };
    title.Numeration()->FFileIndex = 3;
    // The handler supplies values for names that are not built in, such as [x]. Its "E:" prefix
    // would show up in the other rows if it had provided their values too.
    title.OnGetMacro = [](QObject *, foundation::TMacro &m, const QString &, int, int) { m.Value = "E:" + m.Name; };
    // Case matters for the counter macros: with FFileIndex at 3 and FStartFileIndex at its default
    // of 1, [nn] gives 04 with two digits, but [NN] gives a plain 4.
    for (const Row &r : {Row{"Page [page] of [pages]", "Page 002 of 10"}, Row{"[nn]", "04"}, Row{"[n]", "4"},
                         Row{"[NN]", "4"}, Row{"[File Name]", "report.pcl"}, Row{"[File caption]", "report"},
                         Row{"[File Path]", "/docs/report.pcl"}, Row{"[x]", "E:x"}, Row{"a[lf]b", "a\rb"}}) {
        SCOPED_TRACE(r.text);
        h->SetText(QLatin1String(r.text));
        EXPECT_EQ(h->Caption(2, 10, "/docs/report.pcl"), QLatin1String(r.expected));
    }
    // Both checks after the loop depend on the last row, "a[lf]b": its line break makes the header
    // multiline, and its text is what the log shows. A row added at the end would change them.
    EXPECT_TRUE(h->Multiline);
    EXPECT_TRUE(title.Log().startsWith("\r\n\tHeader: a"));
}

TEST(PageTitleOptions, FontCommentAndNumbering)
{
    TPageTitle title;
    TFontProperties *f = title.Header()->Font();
    // Brackets are optional on input, but the text read back has them either way.
    for (const char *text : {"Arial,12,red", "[Arial,12,red]"}) {
        f->SetFontCmd(QLatin1String(text));
        EXPECT_EQ(f->FontCmd(), "[Arial,12,red]");
    }
    EXPECT_TRUE(f->FIsSetup);
    // "big" is no size, so 12 stays, and since the command names no colour the earlier red stays
    // as well.
    f->SetFontCmd("[Arial,big]");
    EXPECT_EQ(f->Size(), 12);
    EXPECT_EQ(f->FontCmd(), "[Arial,12,red]"); // colour kept

    TCommentProperties *h = title.Header();
    h->SetText("   ");
    EXPECT_FALSE(h->IsComment());
    EXPECT_FALSE(h->IsCmdKeyVisible("Text"));
    // An explicit switch-off outlasts a later SetText: giving the header text does not make it
    // visible again.
    h->SetVisibleOFF(true);
    h->SetText("x");
    EXPECT_FALSE(h->FVisible);
    // The two halves are read separately: 0.5 is taken, while "abc" leaves the second margin at
    // its default of 0.2.
    h->SetMarginsStr("0.5xabc");
    EXPECT_EQ(h->MarginsStr(), "0.5x0.2");
    h->Image()->SetSizeStr("(1.5;2)");
    EXPECT_EQ(h->Image()->SizeStr(), "1.5,2");

    TPageNumeration *n = title.Numeration();
    // TotalPages holds the last number used, so starting at 5 sets it to 4. Two pages bring it to
    // 6, and with FContinuePrevDoc on, SaveAfterConvert moves the start to 7 for the next
    // document.
    n->SetStart(5);
    EXPECT_EQ(n->TotalPages, 4);
    n->FContinuePrevDoc = true;
    n->NextPage(1);
    n->NextPage(2);
    EXPECT_EQ(n->TotalPages, 6);
    EXPECT_TRUE(title.SaveAfterConvert());
    EXPECT_EQ(n->Start(), 7);
    EXPECT_THROW(n->SetLen(-1), foundation::EConvertError);
}

// Keys are looked up by dotted path from the top object down. A blank header hides its own text
// key and the font keys below it; setting text reveals the font keys, but the image keys also need
// an image file.
TEST(PageTitleKeys, BlankHeaderHidesItsKeys)
{
    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Text"));
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Font.Name"));
    set.Title()->Header()->SetText("x");
    EXPECT_TRUE(set.IsCmdKeyVisible("Title.Header.Font.Name"));
    EXPECT_FALSE(set.IsCmdKeyVisible("Title.Header.Image.FileName")); // no image file
}

using CP = TCommentProperties;

TEST(PageTitlePrint, PageRules)
{
    struct Row
    {
        CP::TCommenPrintMode mode;
        int pageCount;
        const char *printed; // pages 1..4, "1" printed
    };
    // The length of the expected string sets how many pages are tried. In a one-page document page
    // 1 is also the last, so hfLast prints it and hfNotLast does not.
    for (const Row &r : {Row{CP::hfAll, 3, "111"}, Row{CP::hfNotFirst, 3, "011"}, Row{CP::hfFirst, 3, "100"},
                         Row{CP::hfLast, 3, "001"}, Row{CP::hfNotLast, 3, "110"}, Row{CP::hfLast, 1, "1"},
                         Row{CP::hfNotLast, 1, "0"},
                         // Page count unknown: what the page number alone tells.
                         Row{CP::hfLast, 0, "111"}, Row{CP::hfNotLast, 0, "111"}, Row{CP::hfFirst, 0, "100"}}) {
        TPageTitle title;
        title.Header()->FPrintMode = r.mode;
        const QString expected = QLatin1String(r.printed);
        for (int page = 1; page <= expected.size(); ++page)
            EXPECT_EQ(title.Header()->IsPrint(page, r.pageCount), expected.at(page - 1) == u'1')
                << r.mode << " page " << page << " of " << r.pageCount;
    }
}

// Gives the bounding box of all pixels that are not pure white, including the pale edges of
// smoothed glyphs. An all-white image leaves the rectangle null, which callers test with isEmpty.
QRect inkRect(const QImage &img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                r |= QRect(x, y, 1, 1);
    return r;
}

class CommentPaint : public testing::Test
{
protected:
    // The override is shared by the whole process, so it is fixed at 96 for each painting test and
    // put back to 0 afterwards; otherwise it would carry over into tests outside this fixture.
    void SetUp() override { foundation::SetScaleDPIOverride(96); }
    void TearDown() override { foundation::SetScaleDPIOverride(0); }

    // The caption is made for page 1 of 1 and painted without asking IsPrint, so the print mode
    // has no effect here. The white fill is needed because a new QImage has undefined pixels.
    QImage paintPage(CP *comment, bool isHeader, int dpi = 96)
    {
        QImage img(600, 800, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        comment->PaintTo(p, dpi, QRect(0, 0, 600, 800), comment->Caption(1, 1, "/a/b.pcl"), isHeader);
        return img;
    }
};

TEST_F(CommentPaint, HeaderAndFooterAtTheirMargins)
{
    struct Row
    {
        bool header;
        CP::TCommentPosition pos;
    };
    for (const Row &r : {Row{true, CP::cpLeft}, Row{true, CP::cpCenter}, Row{true, CP::cpRight},
                         Row{false, CP::cpLeft}, Row{false, CP::cpRight}}) {
        TPageTitle title;
        CP *c = r.header ? title.Header() : title.Footer();
        c->SetText("Confidential [file name]");
        c->SetMarginsStr("40x30");
        c->FPosition = r.pos;
        c->Font()->SetSize(20);
        // The colour value keeps blue in its high byte and red in its low byte, the reverse of
        // Qt's RGB order, in which the same number would be red.
        c->Font()->SetColor(0xFF0000); // blue
        const QImage img = paintPage(c, r.header);
        const QRect ink = inkRect(img);
        SCOPED_TRACE(testing::Message() << r.header << " " << r.pos << " ink " << ink.x() << "," << ink.y() << " "
                                        << ink.width() << "x" << ink.height());
        ASSERT_FALSE(ink.isEmpty());
        // 20 points at 96 dpi are about 27 pixels, so a second line would push the ink past 40.
        EXPECT_LT(ink.height(), 40); // one line of 20 points at 96 dpi
        if (r.header) {
            EXPECT_GE(ink.top(), 30);
            EXPECT_LT(ink.top(), 45);
        } else {
            // The footer mirrors the header: its lowest ink must fall between 756 and 770, just
            // above the bottom margin of 30.
            EXPECT_LE(ink.bottom(), 800 - 30);
            EXPECT_GT(ink.bottom(), 800 - 45);
        }
        if (r.pos == CP::cpLeft) {
            EXPECT_NEAR(ink.left(), 40, 4);
        }
        if (r.pos == CP::cpRight) {
            EXPECT_NEAR(ink.right(), 600 - 40, 4);
        }
        if (r.pos == CP::cpCenter) {
            EXPECT_NEAR(ink.center().x(), 300, 4);
        }
        int reddish = 0;
        // Blue text blended into white never has more red than blue, so one redder pixel is enough
        // to show a wrong colour.
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x)
                reddish += qRed(img.pixel(x, y)) > qBlue(img.pixel(x, y));
        EXPECT_EQ(reddish, 0) << "drawn in the font colour (blue)";
    }
}

TEST_F(CommentPaint, FontScalesWithTheTargetResolution)
{
    TPageTitle title;
    title.Header()->SetText("Scale");
    title.Header()->Font()->SetSize(12);
    // 12 points are 16 pixels at 96 dpi and 32 at 192, so the ink should double in height; the
    // tolerance of 3 allows for rounding of the glyphs.
    const int h96 = inkRect(paintPage(title.Header(), true, 96)).height();
    const int h192 = inkRect(paintPage(title.Header(), true, 192)).height();
    EXPECT_NEAR(h192, 2 * h96, 3);
}

// A blank comment paints nothing; the page rules choose the pages.
TEST_F(CommentPaint, OnlyOnThePagesTheRuleNames)
{
    TPageTitle title;
    title.Header()->SetText("   ");
    // IsPrint is not consulted on this path, so PaintTo itself must draw nothing for blank text.
    EXPECT_TRUE(inkRect(paintPage(title.Header(), true)).isEmpty());
    struct Row
    {
        CP::TCommenPrintMode mode;
        const char *inked; // pages 1..3
    };
    for (const Row &r : {Row{CP::hfFirst, "100"}, Row{CP::hfLast, "001"}, Row{CP::hfNotLast, "110"},
                         Row{CP::hfNotFirst, "011"}}) {
        title.Header()->SetText("Page [page] of [pages]");
        title.Header()->FPrintMode = r.mode;
        for (int page = 1; page <= 3; ++page) {
            QImage img(600, 800, QImage::Format_RGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            if (title.Header()->IsPrint(page, 3))
                title.Header()->PaintTo(p, 96, img.rect(), title.Header()->Caption(page, 3, "a.pcl"), true);
            // Painting must be finished before the pixels are read.
            p.end();
            const QRect ink = inkRect(img);
            EXPECT_EQ(!ink.isEmpty(), r.inked[page - 1] == '1') << r.mode << " page " << page;
            if (!ink.isEmpty()) {
                EXPECT_LT(ink.bottom(), 100) << "only in the top band";
            }
        }
    }
}

TEST_F(CommentPaint, PdfPagesCarryTheExpandedHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("titled.pdf");
    TPageTitle title;
    title.Header()->SetText("Page [page] of [pages] - [file name]");
    title.Header()->FPrintMode = CP::hfNotFirst;
    title.Footer()->SetText("Footer [n]");
    {
        // The enclosing block ends the painter and then the writer, which completes the PDF before
        // Poppler loads it.
        QPdfWriter writer(path);
        QPainter p(&writer);
        // The painter's origin is the corner of the printable area, not of the paper, so the
        // bounds take only the size of the paint rectangle and start at 0,0.
        const QRect bounds(QPoint(0, 0), writer.pageLayout().paintRectPixels(writer.resolution()).size());
        for (int page = 1; page <= 2; ++page) {
            // The writer already starts with one page; calling newPage for page 1 as well would
            // leave a blank sheet in front and make three pages.
            if (page > 1)
                writer.newPage();
            title.Numeration()->NextPage(page);
            for (auto [c, isHeader] : {std::pair{title.Header(), true}, std::pair{title.Footer(), false}})
                if (c->IsPrint(page, 2))
                    c->PaintTo(p, writer.resolution(), bounds, c->Caption(page, 2, "/docs/report.pcl"), isHeader);
        }
    }
    auto doc = Poppler::Document::load(path);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->numPages(), 2);
    // An empty rectangle asks for the text of the whole page, and simplified turns line breaks and
    // runs of spaces into single spaces so that phrases can be matched.
    const QString first = doc->page(0)->text(QRectF()).simplified();
    const QString second = doc->page(1)->text(QRectF()).simplified();
    EXPECT_FALSE(first.contains("Page")) << first.toStdString();
    EXPECT_TRUE(first.contains("Footer 1")) << first.toStdString();
    EXPECT_TRUE(second.contains("Page 2 of 2 - report.pcl")) << second.toStdString();
    // The header sits in the top part of the page, the footer at the bottom.
    const auto boxes = doc->page(1)->textList();
    ASSERT_FALSE(boxes.empty());
    const double height = doc->page(1)->pageSizeF().height();
    // Poppler returns one box per word, measured from the top of the page, so the words are
    // compared whole and the positions as eighths of the page height.
    for (const auto &box : boxes) {
        if (box->text() == "Page") {
            EXPECT_LT(box->boundingBox().top(), height / 8);
        }
        if (box->text() == "Footer") {
            EXPECT_GT(box->boundingBox().bottom(), height * 7 / 8);
        }
    }
}

} // namespace
