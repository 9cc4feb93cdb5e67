/*
 * Checks that drawing commands recorded by TPageRecording and played back give the same picture as
 * painting directly. A script is a function that draws on whatever painter it gets, so one script
 * can run through both direct() and played(), and the two images are compared by mean pixel
 * difference. Further tests cover playing only a visible part, text, recordings that hold state
 * changes alone, and sample PDF pages. The painter on a recording is ended by an inner scope
 * before the recording is examined or played.
 */
#include "browsing/PageRecording.h"

#include "conversion/PdfLibrary.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <gtest/gtest.h>

using browsing::TPageRecording;

namespace {

using TScript = std::function<void(QPainter &)>;

QImage blank(QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

// The script painted straight onto an image at the given scale.
QImage direct(const TScript &script, QSize size, qreal scale)
{
    // The image grows with the scale while the script keeps its own coordinates: 200 x 200 at 2.5
    // is painted on 500 x 500 pixels.
    QImage img = blank(size * scale);
    QPainter p(&img);
    p.scale(scale, scale);
    script(p);
    return img;
}

// The script recorded, then played onto an image at the given scale.
QImage played(const TScript &script, QSize size, qreal scale, QRectF visible = {})
{
    // Recorded at the unscaled size; the scale enters only through the target rectangle given to
    // Play.
    TPageRecording rec(size);
    {
        QPainter p(&rec);
        script(p);
    }
    QImage img = blank(size * scale);
    QPainter p(&img);
    const QRectF target(QPointF(0, 0), QSizeF(size) * scale);
    // A null rectangle stands for the whole target. Otherwise the visible area is in target
    // pixels, not in script coordinates.
    rec.Play(p, target, visible.isNull() ? target : visible);
    return img;
}

// Mean difference per channel, 0..255.
double difference(const QImage &a, const QImage &b)
{
    // Images of different size count as the largest possible difference, so they fail the upper
    // limits used below.
    if (a.size() != b.size())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // One red pixel on a white 200 x 200 page adds 510 to the sum, giving 510 / 120000 = 0.00425.
    return sum / (3.0 * a.width() * a.height());
}

// The same after both are smoothed down by four: how glyph edges are
// rasterised no longer counts, where the ink is still does.
double coarseDifference(const QImage &a, const QImage &b)
{
    auto coarse = [](const QImage &i) {
        return i.scaled(i.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    return difference(coarse(a), coarse(b));
}

QImage checker()
{
    QImage img(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 255) : qRgb(255, 255, 0));
    return img;
}

struct TCase
{
    const char *name;
    TScript script;
};

const std::vector<TCase> &cases()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<TCase> list = {
        {"pen, brush and transforms",
         [](QPainter &p) {
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(QPen(Qt::red, 3));
             p.setBrush(Qt::green);
             p.drawRect(10, 10, 60, 40);
             p.save();
             p.translate(100, 60);
             p.rotate(30);
             p.setPen(QPen(Qt::blue, 2, Qt::DashLine));
             p.drawEllipse(QPointF(0, 0), 40, 20);
             p.restore();
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0, 0, 0, 120));
             p.drawPolygon(QPolygonF({QPointF(20, 150), QPointF(80, 100), QPointF(140, 150)}));
             p.setPen(QPen(Qt::magenta, 1));
             p.drawPolyline(QPolygonF({QPointF(150, 10), QPointF(190, 50), QPointF(150, 90)}));
         }},
        {"nested clips undone by restore",
         [](QPainter &p) {
             p.setClipRect(QRect(20, 20, 150, 150));
             p.save();
             QPainterPath circle;
             circle.addEllipse(QPointF(90, 90), 50, 50);
             p.setClipPath(circle, Qt::IntersectClip);
             p.fillRect(0, 0, 200, 200, Qt::darkGreen);
             p.restore();
             p.fillRect(0, 150, 200, 50, Qt::darkRed); // only the part within the outer clip
             p.setClipping(false);
             // This square lies outside the outer clip, so it shows only if switching clipping off
             // is played back.
             p.fillRect(0, 190, 10, 10, Qt::black);
             p.setClipping(true);
             // Switching clipping on again brings back the earlier clip, so of this square only
             // the part from 20 to 30 shows.
             p.fillRect(0, 0, 30, 30, Qt::blue);
         }},
        {"a clip replaced and a clip set under a transform",
         [](QPainter &p) {
             p.setClipRect(QRect(0, 0, 100, 100));
             p.setClipRect(QRect(100, 100, 100, 100), Qt::ReplaceClip);
             // The two clip squares do not overlap, so cyan appears only if the second replaced
             // the first; intersecting them would leave nothing.
             p.fillRect(0, 0, 200, 200, Qt::cyan);
             p.setClipping(false);
             p.translate(50, 0);
             p.scale(0.5, 1);
             // Under the transform x becomes 50 + x / 2, so the clip covers 50 to 100 across. The
             // fill below spans 0 to 200 and must be cut to that.
             p.setClipRect(QRect(0, 0, 100, 60));
             p.fillRect(-100, 0, 400, 200, Qt::darkBlue);
         }},
        {"images, opacity and composition",
         [](QPainter &p) {
             p.drawImage(QRectF(10, 10, 80, 80), checker());
             p.drawImage(QRectF(100, 10, 80, 80), checker(), QRectF(2, 2, 4, 4));
             p.setOpacity(0.5);
             p.fillRect(50, 50, 100, 100, Qt::red);
             p.setOpacity(1);
             p.setCompositionMode(QPainter::CompositionMode_Multiply);
             // Multiply depends on what is already there, so this band, which overlaps the
             // half-transparent red, also tests that the drawing order is kept.
             p.fillRect(0, 120, 200, 60, QColor(128, 200, 255));
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
             p.setBrush(QBrush(Qt::black, Qt::DiagCrossPattern));
             p.setPen(Qt::NoPen);
             // Opaque mode fills the gaps of the hatch with the background colour, so yellow shows
             // between the black lines.
             p.setBackgroundMode(Qt::OpaqueMode);
             p.setBackground(Qt::yellow);
             p.drawRect(150, 150, 40, 40);
         }},
    };
    return list;
}

} // namespace

TEST(PageRecordingTest, PlaysBackWhatWasDrawnAtEveryScale)
{
    const QSize size(200, 200);
    for (const TCase &c : cases())
        for (const qreal scale : {1.0, 2.5, 0.5}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            // At scale 1 the limit allows a channel sum below 0.05 * 120000 = 6000, about eleven
            // pixels of red against white.
            EXPECT_LT(difference(direct(c.script, size, scale), played(c.script, size, scale)), 0.05);
        }
}

TEST(PageRecordingTest, SkipsOnlyWhatLiesOutsideTheVisibleArea)
{
    const QSize size(200, 200);
    for (const TCase &c : cases()) {
        SCOPED_TRACE(c.name);
        const QImage whole = played(c.script, size, 2);
        const QRectF right(200, 0, 200, 400);
        const QImage part = played(c.script, size, 2, right);
        // Compared exactly, without tolerance: leaving out commands must not change one pixel
        // inside the visible half, including shapes that cross its edge at x = 200.
        EXPECT_EQ(whole.copy(right.toRect()), part.copy(right.toRect()));
    }
}

TEST(PageRecordingTest, TextIsKeptAsOutlinesThatNeedNoFont)
{
    const TScript text = [](QPainter &p) {
        QFont f;
        f.setPixelSize(28);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, 200, 100), Qt::AlignCenter, QStringLiteral("Quenbry"));
    };
    TPageRecording rec(QSize(200, 100));
    EXPECT_TRUE(rec.IsEmpty());
    {
        QPainter p(&rec);
        text(p);
    }
    EXPECT_FALSE(rec.IsEmpty());
    // The same ink in the same place as the text drawn directly, at 1x and 3x.
    for (const qreal scale : {1.0, 3.0}) {
        const QImage a = direct(text, QSize(200, 100), scale), b = played(text, QSize(200, 100), scale);
        EXPECT_LT(difference(a, b), 3.0) << scale;
        // Guards the check above: an empty playback could come close to a page with little ink, so
        // the played text must also differ clearly from a blank page.
        EXPECT_GT(difference(blank(a.size()), b), 5.0) << scale;
    }
}

TEST(PageRecordingTest, StateChangesAloneLeaveItEmpty)
{
    TPageRecording rec(QSize(50, 50));
    {
        QPainter p(&rec);
        p.setPen(Qt::red);
        p.translate(3, 3);
        p.setClipRect(0, 0, 10, 10);
    }
    // Emptiness is about drawing, not about the number of commands: the pen, translation and clip
    // are counted, yet nothing would be painted.
    EXPECT_TRUE(rec.IsEmpty());
    EXPECT_GT(rec.CommandCount(), 0);
    QImage img = blank(QSize(50, 50));
    QPainter p(&img);
    rec.Play(p, QRectF(0, 0, 50, 50), QRectF(0, 0, 50, 50));
    p.end();
    EXPECT_EQ(img, blank(QSize(50, 50)));
}

TEST(PageRecordingTest, APdfPageRecordedMatchesThePageDrawnDirectly)
{
    const QStringList pdfs = testsupport::samples(QStringLiteral("pdf"));
    if (pdfs.isEmpty())
        GTEST_SKIP() << "no sample PDFs";
    conversion::TPdfLibrary pdf;
    for (const QString &file : pdfs) {
        SCOPED_TRACE(file.toStdString());
        const int h = pdf.DAOpenFileReadOnly(file, QString());
        ASSERT_GT(h, 0);
        const int ref = pdf.DAFindPage(h, 1);
        // Page sizes are in points, 72 to the inch, and become pixels at 96 dpi: 612 x 792 points
        // give 816 x 1056. Fractions are cut off.
        const QSize size(int(pdf.DAGetPageWidth(h, ref) * 96 / 72), int(pdf.DAGetPageHeight(h, ref) * 96 / 72));
        // The library sets its own transforms, so the direct drawing is made
        // at the higher resolution instead of through a scaled painter.
        const TScript page = [&](QPainter &p) { ASSERT_TRUE(pdf.DARenderPageToPainter(h, ref, 96, p)); };
        const TScript finer = [&](QPainter &p) { ASSERT_TRUE(pdf.DARenderPageToPainter(h, ref, 96 * 1.5, p)); };
        const QImage once = direct(page, size, 1);
        // Glyphs drawn as outlines differ from the library's own glyphs at
        // their edges: measured against how much ink the page holds.
        const double ink = coarseDifference(once, blank(size));
        // The limit follows the page: with an ink value of 10, the difference has to stay below 2.
        EXPECT_LT(coarseDifference(once, played(page, size, 1)), ink * 0.2);
        // The recording is still made at 96 dpi and only enlarged on playback, then compared with
        // a page rendered at 144 dpi.
        EXPECT_LT(coarseDifference(direct(finer, size * 1.5, 1), played(page, size, 1.5)), ink * 0.2);
        pdf.DACloseFile(h);
    }
}
