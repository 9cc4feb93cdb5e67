/*
 * Covers the watermark settings, their bracketed command forms, the caption used in file names,
 * and the painting itself. The painting tests draw onto a white page and then measure the
 * rectangle of pixels that are no longer white, so they check position, size and colour without
 * comparing against stored pictures. Margins are given as left, top, right, bottom, and the
 * watermark is placed inside the bounds reduced by them. Text, image and metafile output are
 * tested separately.
 */
#include "options/PDFConvertProperties.h"
#include "options/WatermarkProperties.h"

#include <gtest/gtest.h>

#include "foundation/Geometry.h"
#include "foundation/RangeSplit.h"

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QTemporaryDir>

using namespace options;

namespace {

TEST(Watermark, DefaultsVisibilityAndCommandForms)
{
    TWatermarkProperties w(nullptr);
    EXPECT_EQ(w.MarginsCmd(), "[10,10,10,10]");
    EXPECT_EQ(w.FHorizPos, TWatermarkProperties::whpLeft);
    EXPECT_EQ(w.FVertPos, TWatermarkProperties::wvpTop);
    EXPECT_EQ(w.Font()->FColor, 0);
    EXPECT_FALSE(w.Visible()); // stored flag set, but nothing to draw
    // An image path without a file behind it does not count as something to draw.
    w.FImageFile = "/nonexistent.png";
    EXPECT_FALSE(w.Visible());
    w.FText = "Draft";
    EXPECT_TRUE(w.Visible());
    w.SetVisible(false);
    EXPECT_FALSE(w.Visible());
    // IsWatermarked looks at the content and not at the visible flag, so a hidden watermark still
    // answers true.
    EXPECT_TRUE(w.IsWatermarked());

    // Values missing at the end keep what they were: the last two stay 10.
    w.SetMarginsCmd("[5,6]");
    EXPECT_EQ(w.MarginsCmd(), "[5,6,10,10]");
    // An unreadable value is skipped on its own: the left margin keeps 5 while the other three are
    // taken.
    w.SetMarginsCmd("[a,7,8,9]");
    EXPECT_EQ(w.MarginsCmd(), "[5,7,8,9]");
    // Unreadable text leaves the margin unchanged and does not throw, unlike the paper size text.
    w.SetLeftMarginStr("x");
    EXPECT_EQ(w.LeftMarginStr(), "5");

    // A colour other than black, so that the next command, which names none, is seen to reset it
    // to black.
    w.Font()->FColor = 0xFF;
    w.SetFontCmd("[Arial,20]");
    EXPECT_EQ(w.FontCmd(), "[Arial,20,black]");
    // The bad size keeps 20, and the colour after it is still read.
    w.SetFontCmd("[Arial,x,#00FF00]");
    EXPECT_EQ(w.Font()->Size(), 20);
    EXPECT_EQ(w.Font()->FColor, 0x00FF00);
}

TEST(Watermark, CaptionIsSafeForFileNames)
{
    TWatermarkProperties w(nullptr);
    struct Row
    {
        const char *text;
        const char *expected;
    };
    // For /docs/report.pcl the file caption is the path without its extension, and its slashes
    // turn into underscores. The colon of a plain text is replaced likewise, and an unknown tag
    // leaves nothing behind.
    for (const Row &r : {Row{"[file caption]", "_docs_report"}, Row{"[file name]", "report.pcl"},
                         Row{"Draft: 1", "Draft_ 1"}, Row{"[other]x", "x"}}) {
        w.FText = QLatin1String(r.text);
        EXPECT_EQ(w.Caption("/docs/report.pcl"), QLatin1String(r.expected)) << r.text;
    }
    // The slashes come from the date pattern here, so the replacement has to run after the tags
    // are expanded.
    w.FText = "[date:dd/mm/yyyy]";
    EXPECT_FALSE(w.Caption("/a.pcl").contains(u'/'));
}

TEST(WatermarkWizard, ShownForPdfAndRasterOutputs)
{
    TPDFConvertProperties set;
    set.List.Add(QStringLiteral("/d/a.ps"));
    for (auto [type, shown] : {std::pair{TPDFConvertProperties::pdtPDF, true}, {TPDFConvertProperties::pdtTIF, true},
                               {TPDFConvertProperties::pdtJPG, true}, {TPDFConvertProperties::pdtPNG, false}}) {
        set.SetConvertType(type);
        EXPECT_EQ(set.Watermark()->ShowWizardPage("Watermark", &set), shown) << int(type);
    }
}

// The bounding rectangle of every pixel that is not white; empty when none.
QRect inkRect(const QImage &img)
{
    // Uniting with a null rectangle gives the other one, so the first pixel found starts the
    // result.
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                r |= QRect(x, y, 1, 1);
    return r;
}

QImage whitePage(int w = 400, int h = 300)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// The page is taken by value, so the caller's image stays unpainted and can be compared with the
// result.
QImage paint(TWatermarkProperties &w, QImage img, const QRect &bounds)
{
    QPainter p(&img);
    w.PaintTo(p, bounds, "/docs/report.pcl");
    return img;
}

TEST(WatermarkPaint, OutlineFontSizeFollowsTheBox)
{
    EXPECT_EQ(TWatermarkProperties::OutlineFontSize(12, 100, 50), 8);
    // The size grows with the box: 1200 x 900 takes 12 to 18, a factor of 1.5, and 400 x 300, a
    // third of that per side, takes 72 to 36, a factor of 0.5. The 100 x 50 box above ends at 8,
    // more than that proportion would give.
    EXPECT_EQ(TWatermarkProperties::OutlineFontSize(12, 1200, 900), 18);
    EXPECT_EQ(TWatermarkProperties::OutlineFontSize(72, 400, 300), 36);
}

// The text sits against the edges its position names, inside the margins.
TEST(WatermarkPaint, TextPositionsInsideTheBox)
{
    using W = TWatermarkProperties;
    struct Row
    {
        W::TWatermarkHorizontalPosition h;
        W::TWatermarkVerticalPosition v;
    };
    const QRect bounds(0, 0, 400, 300);
    // The four margins differ, so a mix-up of sides moves the box: it starts at 20,30 and is 340 x
    // 220.
    const QRect box(20, 30, 400 - 20 - 40, 300 - 30 - 50);
    for (const Row &r : {Row{W::whpLeft, W::wvpTop}, Row{W::whpCenter, W::wvpCenter}, Row{W::whpRight, W::wvpBottom}}) {
        W w(nullptr);
        w.FText = "DRAFT";
        w.Font()->SetSize(72);
        w.Font()->FColor = 0x0000FF; // red
        w.SetMarginsCmd("[20,30,40,50]");
        w.FHorizPos = r.h;
        w.FVertPos = r.v;
        const QRect ink = inkRect(paint(w, whitePage(), bounds));
        SCOPED_TRACE(testing::Message() << r.h << "/" << r.v << " ink " << ink.x() << "," << ink.y() << " "
                                        << ink.width() << "x" << ink.height());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(box.contains(ink));
        // Keeps a tiny text from passing: the ink has to be wider than 340 / 4 = 85 pixels.
        EXPECT_GT(ink.width(), box.width() / 4);
        if (r.h == W::whpLeft) {
            EXPECT_LE(ink.left() - box.left(), 2);
        }
        if (r.h == W::whpRight) {
            // QRect::right() is the last column inside the rectangle on both sides, so 0 means
            // that the ink touches the edge.
            EXPECT_LE(box.right() - ink.right(), 2);
        }
        if (r.h == W::whpCenter) {
            EXPECT_NEAR(ink.center().x(), box.center().x(), 3);
        }
        if (r.v == W::wvpTop) {
            EXPECT_LE(ink.top() - box.top(), 2);
        }
        if (r.v == W::wvpBottom) {
            EXPECT_LE(box.bottom() - ink.bottom(), 2);
        }
        if (r.v == W::wvpCenter) {
            EXPECT_NEAR(ink.center().y(), box.center().y(), 3);
        }
    }
}

TEST(WatermarkPaint, RotationTurnsTheText)
{
    TWatermarkProperties w(nullptr);
    w.FText = "WATERMARK";
    w.Font()->SetSize(60);
    w.FRotate = 90;
    const QRect ink = inkRect(paint(w, whitePage(300, 400), QRect(0, 0, 300, 400)));
    ASSERT_FALSE(ink.isEmpty());
    // Unturned, the word is far wider than high, so this ratio holds only if the text was rotated.
    EXPECT_GT(ink.height(), 2 * ink.width());
}

// Transparency t paints the colour with alpha 255 - t * 255 / 100.
TEST(WatermarkPaint, OpacityFollowsTransparency)
{
    struct Row
    {
        int transparency;
        int green; // of the most covered pixel of a red text on white
    };
    // For 50 the alpha is 255 - 127 = 128, which leaves 127 of the white page's green, within the
    // tolerance of 128.
    for (const Row &r : {Row{0, 0}, Row{50, 128}, Row{100, 255}}) {
        TWatermarkProperties w(nullptr);
        w.FText = "MMMM";
        // Large letters have strokes wide enough to hold fully covered pixels.
        w.Font()->SetSize(120);
        w.Font()->FColor = 0x0000FF;
        w.SetTransparency(r.transparency);
        const QImage img = paint(w, whitePage(), QRect(0, 0, 400, 300));
        int minGreen = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = img.pixel(x, y);
                // Pure red over white changes green and blue only, at whatever opacity.
                EXPECT_EQ(qRed(px), 255) << x << "," << y;
                // Softened edges are paler than the strokes, so the lowest green belongs to a
                // fully covered pixel.
                minGreen = std::min(minGreen, qGreen(px));
            }
        EXPECT_NEAR(minGreen, r.green, 2) << r.transparency;
    }
}

TEST(WatermarkPaint, NothingWhenInvisibleOrTheBoxIsEmpty)
{
    TWatermarkProperties w(nullptr);
    const QImage blank = whitePage();
    EXPECT_EQ(paint(w, blank, QRect(0, 0, 400, 300)), blank); // no text, no image
    w.FText = "DRAFT";
    w.SetVisible(false);
    EXPECT_EQ(paint(w, blank, QRect(0, 0, 400, 300)), blank);
    w.SetVisible(true);
    // Left and right margins of 200 use up the 400 pixels of width, so no box is left.
    w.SetMarginsCmd("[200,10,200,10]");
    EXPECT_EQ(paint(w, blank, QRect(0, 0, 400, 300)), blank);
}

TEST(WatermarkPaint, ImageAtItsPlaceWithOpacity)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("mark.png");
    QImage mark(40, 20, QImage::Format_RGB32);
    mark.fill(Qt::blue);
    ASSERT_TRUE(mark.save(file));
    using W = TWatermarkProperties;
    struct Row
    {
        W::TWatermarkHorizontalPosition h;
        W::TWatermarkVerticalPosition v;
        int transparency;
        QRect expected;
    };
    // Bounds (50,40) 300x200, margins 10.
    for (const Row &r : {Row{W::whpLeft, W::wvpTop, 0, QRect(60, 50, 40, 20)},
                         Row{W::whpCenter, W::wvpCenter, 0, QRect(180, 130, 40, 20)},
                         Row{W::whpRight, W::wvpBottom, 50, QRect(300, 210, 40, 20)}}) {
        W w(nullptr);
        w.FImageFile = file;
        w.FHorizPos = r.h;
        w.FVertPos = r.v;
        w.SetTransparency(r.transparency);
        // The margins leave a box at 60,50 of 280 x 180, and the image keeps its 40 x 20. Centred
        // it starts at 60 + (280 - 40) / 2 = 180 and 50 + (180 - 20) / 2 = 130; at the bottom
        // right it starts at 60 + 280 - 40 = 300 and 50 + 180 - 20 = 210.
        const QImage img = paint(w, whitePage(), QRect(50, 40, 300, 200));
        EXPECT_EQ(inkRect(img), r.expected);
        const QRgb px = img.pixel(r.expected.center());
        EXPECT_EQ(qBlue(px), 255);
        // Blue over white leaves blue full, so red shows the opacity: 0 when opaque, 127 at half.
        EXPECT_NEAR(qRed(px), r.transparency * 255 / 100, 2);
    }
    W w(nullptr);
    // A file that exists but cannot be decoded throws on painting, whereas a missing one only
    // makes the watermark invisible.
    w.FImageFile = dir.filePath("broken.png");
    QFile broken(w.FImageFile);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    broken.close();
    QImage img = whitePage();
    QPainter p(&img);
    EXPECT_THROW(w.PaintTo(p, QRect(0, 0, 400, 300), "a.pcl"), foundation::EConvertError);
}

// On a metafile the text is written with the font, turned about its start.
TEST(WatermarkPaint, MetafileTextStartsInsideTheBox)
{
    struct Row
    {
        int rotate;
        bool tall;
    };
    for (const Row &r : {Row{0, false}, Row{90, true}}) {
        TWatermarkProperties w(nullptr);
        w.FText = "METAFILE";
        w.Font()->SetSize(20);
        w.FRotate = r.rotate;
        QPicture pic;
        {
            // The painter must end before the recording is replayed, hence the inner block; the
            // second block does the same for the image before its pixels are read.
            QPainter p(&pic);
            w.PaintTo(p, QRect(0, 0, 400, 300), "a.pcl");
        }
        QImage img = whitePage();
        {
            QPainter p(&img);
            p.drawPicture(0, 0, pic);
        }
        const QRect ink = inkRect(img);
        SCOPED_TRACE(r.rotate);
        ASSERT_FALSE(ink.isEmpty());
        // The default margins of 10 leave this box on a 400 x 300 page.
        EXPECT_TRUE(QRect(10, 10, 380, 280).contains(ink));
        EXPECT_LE(ink.left(), 16);
        EXPECT_LE(ink.top(), 20);
        EXPECT_EQ(ink.height() > ink.width(), r.tall);
    }
}

} // namespace
