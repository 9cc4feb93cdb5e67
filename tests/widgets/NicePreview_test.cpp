/*
 * Checks a scrolling page preview on two levels: the layout arithmetic alone, and the widget
 * driven by scroll bars, mouse, wheel and repaints. The layout turns page count, zoom and client
 * size into columns, rows, offsets and scroll limits; the widget paints by these and asks
 * OnPageRequest for the pictures of pages in view. A page without a picture is a placeholder. The
 * expected numbers rest on a letter sheet of 816 x 1056 pixels with gaps of 10, so at actual size
 * a page takes up 826 x 1066.
 */
#include "widgets/NicePreview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace widgets;

namespace {

// Fills in the inputs only; Compute() has to run before any derived field is read. The scroll bar
// sizes are fixed at 17 so that the results do not depend on the desktop style.
TPreviewLayout letterPages(int count, TZoomMode zoom, int w, int h)
{
    TPreviewLayout l;
    l.PageCount = count;
    l.LastZoom = zoom;
    l.ClientWidth = w;
    l.ClientHeight = h;
    l.ScrollBarWidth = 17;
    l.ScrollBarHeight = 17;
    return l;
}

// A page whose picture is one colour all over, drawn for box (none: for
// every zoom).
PPageStream solidPage(const QColor &color, QSize size = QSize(816, 1056), QSize box = QSize())
{
    auto s = std::make_unique<TPageStream>();
    s->Image = QImage(size, QImage::Format_RGB32);
    s->Image.fill(color);
    s->Box = box;
    return s;
}

// A preview of count placeholders, shown at the given size.
struct TShownPreview
{
    TShownPreview(int count, QSize size)
    {
        view.resize(size);
        view.BeginUpdate();
        for (int i = 0; i < count; ++i) {
            view.BeginPage();
            // A null stream makes the page a placeholder, which is asked for when it is painted.
            view.SetStream(nullptr);
            view.EndPage();
        }
        view.EndUpdate();
        view.show();
        // The tests look at painted pages and visible scroll bars, so the window has to be on
        // screen before they start.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    TNicePreview view;
};

// Sends a wheel turn to the middle of the widget. The delta is in eighths of a degree: 120 is one
// notch, and a negative value scrolls down.
void wheel(QWidget *w, int delta)
{
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(NicePreviewLayoutTest, ColumnsRowsAndCentring)
{
    // Two columns fit in 1700 pixels: 1700 - 836 = 864 > 826, 864 - 826 = 38 is not.
    TPreviewLayout l = letterPages(10, zmActualSize, 1700, 800);
    l.Compute();
    ASSERT_TRUE(l.Laid);
    // Each column takes 816 + 10 and one more gap closes the row, so two need 2 * 826 + 10 = 1662.
    EXPECT_EQ(l.PageCol, 2);
    EXPECT_EQ(l.PageRow, 5);
    EXPECT_EQ(l.DeltaX, 19); // (1700 - 1662) / 2
    EXPECT_FALSE(l.ShowHorz);
    EXPECT_TRUE(l.ShowVert);
    EXPECT_EQ(l.MaxHScroll, 0);
    // Five rows of 1066 and the closing gap make 5340, less the 800 that the window shows: 4540.
    EXPECT_EQ(l.MaxVScroll, 5 * 1066 + 10 - 800);

    l.IsWholePage = true; // whole page keeps one column
    l.Compute();
    EXPECT_EQ(l.PageCol, 1);
    EXPECT_EQ(l.PageRow, 10);

    // An anchor in the middle of page 1's second row keeps that point in the
    // middle of the window.
    l = letterPages(4, zmCustom, 400, 300);
    // At this zoom a page is 1632 x 2112 and a row takes 2122. The anchor holds a page index and a
    // point in unscaled page pixels, so (408, 528) becomes (816, 1056).
    l.Magnification = 2.0f;
    l.Anchor = {2, 408, 528};
    l.Compute();
    EXPECT_EQ(l.PageCol, 1);
    // The scaled point plus the left gap, less half the window width: 816 + 10 - 200 = 626.
    EXPECT_EQ(l.HorzOffset, 816 + 0 - 200 + 10);
    // Two whole rows lie above the page with index 2: 4244 + 1056 + 10 - 150 = 5160.
    EXPECT_EQ(l.VertOffset, 1056 + 2 * 2122 - 150 + 10);
}

TEST(NicePreviewLayoutTest, ZoomFactorsOfTheModes)
{
    struct Row
    {
        TZoomMode mode;
        int w, h;
        double factor;
    };
    // Each mode takes off the 17 pixel bar and the gaps around its pages: 20 for one page, 30 for
    // two and 50 for four side by side. A whole page uses the smaller of the two ratios: at 1000 x
    // 700 the height limits it to 663 / 1056, at 500 x 2000 the width to 463 / 816. The custom
    // mode gives 1.0, since the caller's own magnification is not among the arguments.
    const Row rows[] = {
        {zmFitToWidth, 1000, 700, (1000 - 17 - 20) / 816.0},
        {zmWholePage, 1000, 700, (700 - 17 - 20) / 1056.0},
        {zmWholePage, 500, 2000, (500 - 17 - 20) / 816.0},
        {zmTwoPages, 1000, 700, (1000 - 17 - 30) / 2.0 / 816},
        {zmFourPages, 1000, 700, (1000 - 17 - 50) / 4.0 / 816},
        {zmActualSize, 1000, 700, 1.0},
        {zmCustom, 1000, 700, 1.0},
    };
    for (const Row &r : rows)
        EXPECT_DOUBLE_EQ(ZoomFactor(r.mode, r.w, r.h, 17, 17, 816, 1056), r.factor) << r.mode;
    EXPECT_NEAR(ZoomFactor(zmFitToWidth, 1000, 700, 17, 17, 816, 1056), 1.1801, 1e-4);
}

TEST(NicePreviewLayoutTest, NoPagesOrATooNarrowWindowLayNothingOut)
{
    TPreviewLayout l = letterPages(0, zmFitToWidth, 800, 600);
    l.Compute();
    EXPECT_FALSE(l.Laid);

    l = letterPages(3, zmFitToWidth, 30, 600); // 30 - 17 - 20 < 0
    l.Compute();
    EXPECT_FALSE(l.Laid);
    // The negative factor, -7 / 816, is left in place, so Laid has to be looked at before any size
    // is used.
    EXPECT_LT(l.Magnification, 0);
}

TEST(NicePreviewLayoutTest, AHugeDocumentStaysWithinTheScrollRange)
{
    TPreviewLayout l = letterPages(5'000'000, zmCustom, 800, 600);
    // A row is about 5184 pixels high here, so five million of them come to some 26 thousand
    // million, far past INT_MAX.
    l.Magnification = 4.9f;
    l.Compute();
    ASSERT_TRUE(l.Laid);
    EXPECT_GT(l.MaxVScroll, 0);
    EXPECT_LE(l.MaxVScroll, INT_MAX / 2);
}

TEST(NicePreviewLayoutTest, EveryPageOfAHugeDocumentCanBeReached)
{
    // Ten million letter pages at 4.9: far past what an int holds.
    TPreviewLayout l = letterPages(10'000'000, zmCustom, 800, 600);
    l.Magnification = 4.9f;
    l.Compute();
    ASSERT_TRUE(l.Laid);
    // Taken from the layout, because 1056 * 4.9 = 5174.4 is not whole and the rounding must agree.
    // Being 64 bits wide, it also keeps the product below from overflowing.
    const qint64 ph = l.ScaledHeight();
    EXPECT_EQ(l.MaxVOffset, 10'000'000 * (ph + 10) + 10 - 600);
    EXPECT_LE(l.MaxVScroll, INT_MAX / 2);
    // The bar's ends are the layout's, and its positions go in proportion.
    struct Row
    {
        qint64 offset;
        double barShare; // of MaxVScroll
    };
    for (const Row &r : {Row{0, 0}, Row{l.MaxVOffset / 4, 0.25}, Row{l.MaxVOffset / 2, 0.5}, Row{l.MaxVOffset, 1}}) {
        l.VertOffset = r.offset;
        const int bar = l.VertBarValue();
        EXPECT_NEAR(bar, r.barShare * l.MaxVScroll, 1) << r.offset;
        // One step of the bar stands for MaxVOffset / MaxVScroll pixels, at least 48 here, so an
        // offset that goes to the bar and back may be off by that much.
        EXPECT_NEAR(double(l.VertOffsetAt(bar)), double(r.offset), double(l.MaxVOffset) / l.MaxVScroll) << r.offset;
    }
    // The ends have to be exact, or the last pixels of the document could not be scrolled to.
    EXPECT_EQ(l.VertOffsetAt(l.MaxVScroll), l.MaxVOffset);
    EXPECT_EQ(l.VertOffsetAt(0), 0);

    // Where the int range suffices, a bar position is a pixel.
    l = letterPages(10, zmActualSize, 1700, 800);
    l.Compute();
    EXPECT_EQ(l.MaxVOffset, l.MaxVScroll);
    l.VertOffset = 123;
    EXPECT_EQ(l.VertBarValue(), 123);
    EXPECT_EQ(l.VertOffsetAt(456), 456);
}

TEST(NicePreviewTest, TenMillionPagesCostNoMoreThanTen)
{
    // The resident memory of this process, in kB.
    auto residentKb = [] {
        // This file exists on Linux. Where it cannot be read both readings are -1, so their
        // difference is 0.
        QFile f(QStringLiteral("/proc/self/status"));
        if (!f.open(QIODevice::ReadOnly))
            return qint64(-1);
        // The line holds the label, blanks, a number and a unit. Cutting off the six characters of
        // the label and collapsing the blanks leaves the number as the first word.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).simplified().split(' ').value(0).toLongLong();
        return qint64(-1);
    };
    for (const int count : {10, 10'000'000}) {
        SCOPED_TRACE(count);
        const qint64 before = residentKb();
        QElapsedTimer t;
        t.start();
        // Held by pointer so that the destruction can be set off inside the measured stretch.
        auto v = std::make_unique<TNicePreview>();
        v->resize(600, 500);
        std::set<int> asked;
        // A set, so a page that is asked for again still counts once.
        v->OnPageRequest = [&](TNicePreview *, int page, PPageStream &obj) {
            asked.insert(page);
            obj = solidPage(Qt::red, QSize(102, 132));
        };
        v->BeginUpdate();
        // Adds the placeholders in one call, where TShownPreview goes page by page.
        v->AddPages(count);
        v->EndUpdate();
        v->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        EXPECT_EQ(v->PageCount(), count);

        // Every page can be gone to, by number and by the scroll bar, and is
        // then the one in view.
        for (const int page : {count - 1, count / 2, 1}) {
            v->SetPageIndex(page);
            // Paints at once and not later from the event loop, so the pages in view are asked for
            // before the checks.
            v->viewport()->repaint();
            EXPECT_EQ(v->FirstVisiblePage(), page);
            EXPECT_EQ(v->PageIndex(), page);
        }
        QScrollBar *bar = v->verticalScrollBar();
        // Moves the bar as a user would, through its action, so the way from bar position to
        // offset is covered too.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        v->viewport()->repaint();
        EXPECT_EQ(v->LastVisiblePage(), count - 1);
        EXPECT_EQ(v->VertOffset(), v->Layout().MaxVOffset);
        bar->setValue(bar->maximum() / 2);
        // The middle of the bar need not fall on a page start, so the result may differ by 2 pages
        // out of ten, or by 10000 out of ten million.
        EXPECT_NEAR(v->FirstVisiblePage(), count / 2, std::max(2, count / 1000));
        wheel(v->viewport(), -120);
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        v->viewport()->repaint();
        EXPECT_EQ(v->FirstVisiblePage(), 0);
        EXPECT_EQ(v->VertOffset(), 0);

        // Only the pages seen were asked for, and only they have pictures.
        EXPECT_LE(asked.size(), 40u);
        // Each request was answered with a picture of 102 * 132 * 4 = 53856 bytes, so the two
        // counts agree as long as none has been dropped.
        EXPECT_EQ(v->PicturesKept(), int(asked.size()));
        v.reset();
        EXPECT_LT(t.elapsed(), 5000); // a hang, not a figure: see bench_preview
        EXPECT_LT(residentKb() - before, 16 * 1024);
    }
}

TEST(NicePreviewTest, ClearedPagesStartAtTheTopOfTheFirst)
{
    TShownPreview s(10, QSize(400, 300));
    TNicePreview &v = s.view;
    v.ViewActualSize();
    v.SetPageIndex(6);
    // PageRect() is in document coordinates; adding the centring margin and taking off the scroll
    // offsets gives the place in the viewport.
    const QRect seventh = v.PageRect(6).translated(v.DeltaX() - v.HorzOffset(), -int(v.VertOffset()));
    // Clicks the middle of the part that shows, since the centre of the whole page may lie outside
    // the window.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, (seventh & v.viewport()->rect()).center());
    ASSERT_EQ(v.PageAnchor().Page, 6);
    // Zooming in with an anchor set leaves both offsets above zero, so there is something for
    // Clear() to reset.
    v.SetLastZoom(zmCustom);
    v.SetMagnification(1.5f);
    ASSERT_GT(v.VertOffset(), 0);
    ASSERT_GT(v.HorzOffset(), 0);

    v.BeginUpdate();
    v.Clear();
    v.AddPages(2);
    v.EndUpdate();
    v.SetPageIndex(0);
    v.viewport()->repaint();
    // The old anchor named the page with index 6, which a document of two pages does not have.
    EXPECT_EQ(v.PageAnchor(), TPageAnchor{});
    EXPECT_EQ(v.VertOffset(), 0);
    EXPECT_EQ(v.HorzOffset(), 0);
    EXPECT_EQ(v.PageIndex(), 0);
    EXPECT_EQ(v.verticalScrollBar()->value(), 0);
}

TEST(NicePreviewTest, MagnificationStaysWithinItsBounds)
{
    TShownPreview s(3, QSize(400, 300));
    TNicePreview &v = s.view;
    // The custom mode comes first, so that the magnifications set below are the ones in force.
    v.SetLastZoom(zmCustom);
    v.SetMagnification(4.95f);
    EXPECT_FLOAT_EQ(v.Magnification(), 4.95f);
    // 4.95 + 0.1 is cut to 5.0. The upper bound is exclusive, and a refused value leaves the old
    // one standing instead of being clamped.
    v.SetMagnification(float(std::min(double(v.Magnification()) + 0.1, 5.0))); // 5.0 is refused
    EXPECT_FLOAT_EQ(v.Magnification(), 4.95f);
    v.SetMagnification(0.15f);
    // 0.15 - 0.1 is raised to 0.1, which is accepted: the lower bound is inclusive.
    v.SetMagnification(float(std::max(double(v.Magnification()) - 0.1, 0.1)));
    EXPECT_FLOAT_EQ(v.Magnification(), 0.1f);
    v.SetMagnification(float(std::max(double(v.Magnification()) - 0.1, 0.1)));
    EXPECT_FLOAT_EQ(v.Magnification(), 0.1f);
    v.SetMagnification(0.09f);
    EXPECT_FLOAT_EQ(v.Magnification(), 0.1f);
}

TEST(NicePreviewTest, AnEmptyPreviewHidesItsScrollBarsAndHasNoPage)
{
    TShownPreview s(20, QSize(400, 300));
    TNicePreview &v = s.view;
    // Twenty pages overflow the window, so the bar is there for Clear() to hide.
    EXPECT_TRUE(v.verticalScrollBar()->isVisible());
    v.Clear();
    // With no pages the index is -1.
    EXPECT_EQ(v.PageIndex(), -1);
    EXPECT_FALSE(v.verticalScrollBar()->isVisible());
    EXPECT_FALSE(v.horizontalScrollBar()->isVisible());

    // Going to "page 1" of no pages: nothing to divide by, nothing drawn.
    QSignalSpy changed(&v, &TNicePreview::Changed);
    // Index 0 is taken even without pages, and Changed is raised once for it.
    v.SetPageIndex(0);
    EXPECT_EQ(v.PageIndex(), 0);
    EXPECT_EQ(changed.count(), 1);
    v.viewport()->repaint();
    v.SetNotice(QStringLiteral("Nothing to show"));
    EXPECT_FALSE(v.grab().isNull());
}

TEST(NicePreviewTest, PagesAreAskedForWhenSeenAndKeptOnceSupplied)
{
    TShownPreview s(10, QSize(400, 1200));
    TNicePreview &v = s.view;
    // A multiset, so a page asked for twice in one repaint would show up as a count of 2.
    std::multiset<int> asked;
    v.OnPageRequest = [&](TNicePreview *, int page, PPageStream &obj) {
        // Pages other than 0 leave obj as it came, so they remain placeholders.
        asked.insert(page);
        if (page == 0)
            obj = solidPage(Qt::red); // supplied at once
    };
    v.viewport()->repaint();
    const int last = v.LastVisiblePage();
    EXPECT_EQ(v.FirstVisiblePage(), 0);
    ASSERT_GE(last, 0);
    EXPECT_LT(last, 9);
    for (int i = 0; i <= last; ++i)
        EXPECT_EQ(asked.count(i), 1u) << i;
    EXPECT_EQ(asked.size(), std::size_t(last + 1)); // nothing out of view

    // The page supplied is kept; the placeholders are asked for again.
    asked.clear();
    v.viewport()->repaint();
    EXPECT_EQ(asked.count(0), 0u);
    ASSERT_GE(last, 1);
    EXPECT_EQ(asked.count(1), 1u);

    // Zooming draws the kept page again without asking.
    v.SetLastZoom(zmCustom);
    // The kept picture has an empty box, which suits every zoom, so the new size gives no reason
    // to ask.
    v.SetMagnification(2.0f);
    asked.clear();
    v.viewport()->repaint();
    EXPECT_EQ(asked.count(0), 0u);
    EXPECT_TRUE(v.HasPageStream(0));
}

TEST(NicePreviewTest, DrawsTheSheetShadowFrameAndPage)
{
    TShownPreview s(1, QSize(500, 500));
    TNicePreview &v = s.view;
    v.SetColor(QColor(0x40, 0x40, 0x40));
    v.SetLastZoom(zmCustom);
    v.SetMagnification(0.25f); // 204 x 264
    // The picture is twice the size of the sheet, so it has to be scaled down to fill it.
    v.SetPageStream(0, solidPage(Qt::red, QSize(408, 528)));
    const QImage img = v.viewport()->grab().toImage();
    // The single page fits in the window, so nothing is scrolled and the centring margin is the
    // only shift.
    const QRect r = v.PageRect(0).translated(v.DeltaX(), 0);
    EXPECT_EQ(r.size(), QSize(204, 264));
    EXPECT_EQ(img.pixelColor(r.center()), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(r.topLeft()), QColor(0x80, 0x80, 0x80));          // frame
    EXPECT_EQ(img.pixelColor(r.right() + 2, r.center().y()), QColor(Qt::black)); // shadow right
    EXPECT_EQ(img.pixelColor(r.center().x(), r.bottom() + 2), QColor(Qt::black)); // shadow below
    EXPECT_EQ(img.pixelColor(r.right() + 2, r.top() + 1), QColor(0x40, 0x40, 0x40)); // shadow starts 4 lower
    EXPECT_EQ(img.pixelColor(2, 2), QColor(0x40, 0x40, 0x40));

    // A page of another shape is fitted in, centred, on white.
    v.SetPageStream(0, solidPage(Qt::blue, QSize(800, 200)));
    const QImage wide = v.viewport()->grab().toImage();
    EXPECT_EQ(wide.pixelColor(r.center()), QColor(Qt::blue));
    EXPECT_EQ(wide.pixelColor(r.center().x(), r.top() + 5), QColor(Qt::white));
}

TEST(NicePreviewTest, APictureForTheZoomShownIsDrawnPixelForPixelAndAskedAgainAfterAZoom)
{
    TShownPreview s(1, QSize(500, 500));
    TNicePreview &v = s.view;
    v.SetLastZoom(zmCustom);
    v.SetMagnification(0.25f); // 204 x 264
    ASSERT_EQ(v.PageBox(), QSize(204, 264));
    std::vector<QSize> asked;
    // Records the box wanted and supplies nothing, so the picture set below stays the one shown.
    v.OnPageRequest = [&](TNicePreview *view, int, PPageStream &) { asked.push_back(view->PageBox()); };

    // A picture with a pattern no scaling keeps: a checkerboard of pixels,
    // narrower than the box (an A4 page on the letter sheet).
    QImage checker(186, 264, QImage::Format_RGB32);
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.setPixel(x, y, (x + y) % 2 ? 0xff000000 : 0xffffffff);
    auto sharp = std::make_unique<TPageStream>();
    sharp->Image = checker;
    // Sharpness is judged by this box and not by the size of the image, which is 18 pixels
    // narrower.
    sharp->Box = v.PageBox();
    v.SetPageStream(0, std::move(sharp));
    // Forgets what was asked for before the picture was in place.
    asked.clear();
    const QImage shown = v.viewport()->grab().toImage();
    EXPECT_TRUE(asked.empty()); // sharp at this zoom: not asked again
    const QRect r = v.PageRect(0).translated(v.DeltaX(), 0);
    // The 18 spare pixels are split evenly, 9 on each side.
    const QPoint origin = r.topLeft() + QPoint((204 - 186) / 2, 0);
    // Inside the sheet's frame, which is drawn over the top and bottom rows.
    int differing = 0;
    for (int y = 1; y < checker.height() - 1; ++y)
        for (int x = 0; x < checker.width(); ++x)
            differing += shown.pixel(origin + QPoint(x, y)) != checker.pixel(x, y);
    EXPECT_EQ(differing, 0);

    // After a zoom the picture shows scaled at once, and is asked for at the new box.
    v.SetMagnification(0.5f);
    const QImage scaled = v.viewport()->grab().toImage();
    ASSERT_FALSE(asked.empty());
    // 816 * 0.5 by 1056 * 0.5.
    EXPECT_EQ(asked.back(), QSize(408, 528));
    // At 528 pixels the page is now taller than the window, so the scroll offsets have to be taken
    // off as well.
    const QRect big = v.PageRect(0).translated(v.DeltaX() - v.HorzOffset(), -v.VertOffset());
    const QColor mid = scaled.pixelColor(big.center());
    EXPECT_GT(mid.red(), 40); // the checkerboard smoothed to grey, not a blank sheet
    EXPECT_LT(mid.red(), 215);
}

TEST(NicePreviewTest, APictureOfPartOfThePageIsDrawnWhereItLiesAndAskedAgainWhenTheViewMovesPast)
{
    TShownPreview s(1, QSize(400, 300));
    TNicePreview &v = s.view;
    v.ViewActualSize(); // the page is larger than the window
    int asked = 0;
    v.OnPageRequest = [&](TNicePreview *, int, PPageStream &) { ++asked; };
    // The visible part of the page in the page's own scaled pixels, counted from its top left
    // corner.
    const QRect seen = v.SeenPart(0);
    ASSERT_FALSE(seen.isEmpty());
    auto part = solidPage(Qt::red, QSize(300, 250), v.PageBox());
    // Picture is the place of the complete picture in the page box, and Area the piece of it that
    // this image covers, in the same coordinates.
    part->Picture = QRect(QPoint(0, 0), v.PageBox());
    // The shift leaves strips along the left and top of the visible part uncovered; these must
    // show the sheet and cause a new request.
    part->Area = QRect(seen.topLeft(), QSize(300, 250)).translated(20, 10);
    v.SetPageStream(0, std::move(part));
    asked = 0;
    const QImage shown = v.viewport()->grab().toImage();
    const QRect cell = v.PageRect(0).translated(v.DeltaX() - v.HorzOffset(), -v.VertOffset());
    const QPoint corner = cell.topLeft() + seen.topLeft() + QPoint(20, 10);
    EXPECT_EQ(shown.pixelColor(corner + QPoint(5, 5)), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(corner + QPoint(-5, 5)), QColor(Qt::white)); // outside it the sheet
    EXPECT_GT(asked, 0) << "what is seen is not all in it";
    // The box matches the zoom, but a page counts as sharp only if the picture also covers what is
    // seen.
    EXPECT_FALSE(v.IsPageSharp(0));
}

TEST(NicePreviewTest, PicturesOutOfViewGoPastTheBudget)
{
    constexpr int count = 100;
    TShownPreview s(count, QSize(400, 300));
    TNicePreview &v = s.view;
    v.ViewActualSize();
    const QSize box = v.PageBox();
    // Four bytes a pixel: 816 * 1056 * 4 = 3446784.
    const qint64 each = qint64(box.width()) * box.height() * 4;
    // Without this the hundred pictures would all fit and nothing would have to go.
    ASSERT_LT(TNicePreview::kPictureBudget / each, count);
    // Stored in page order while the window stays at the top, so page 0 is in view throughout and
    // page 1 is the oldest that is not.
    for (int i = 0; i < count; ++i)
        v.SetPageStream(i, solidPage(Qt::red, box, box));
    EXPECT_LE(v.PictureBytes(), TNicePreview::kPictureBudget);
    // The page in view stays; the oldest out of view went first.
    EXPECT_TRUE(v.HasPageStream(0));
    EXPECT_FALSE(v.HasPageStream(1));
    EXPECT_TRUE(v.HasPageStream(count - 1));
}

TEST(NicePreviewTest, ClicksSetTheAnchorOnlyOnAPage)
{
    TShownPreview s(10, QSize(1720, 700));
    TNicePreview &v = s.view;
    v.ViewActualSize();
    ASSERT_EQ(v.Layout().PageCol, 2);
    v.viewport()->repaint();
    ASSERT_EQ(v.PageIndex(), 0);

    // The gap between the two columns.
    const QRect first = v.PageRect(0).translated(v.DeltaX(), -v.VertOffset());
    // Five pixels into the gap of 10.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, QPoint(first.right() + 5, first.top() + 50));
    EXPECT_EQ(v.PageAnchor(), (TPageAnchor{-1, -1, -1}));
    EXPECT_EQ(v.PageIndex(), 0);
    // Right of the last column is no page either.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {},
                      QPoint(v.DeltaX() + v.Layout().PageCol * 826 + 5, first.top() + 50));
    EXPECT_EQ(v.PageAnchor().Page, -1);

    // On page 2, 30 pixels in and 40 down.
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, QPoint(first.right() + 11 + 30, first.top() + 40));
    // right() is the last pixel inside the first page, so 11 further is the first pixel of the
    // next one. The anchor counts pages from 0, hence 1 for the second page.
    EXPECT_EQ(v.PageAnchor(), (TPageAnchor{1, 30, 40}));
    EXPECT_EQ(v.PageIndex(), 1);
    EXPECT_TRUE(v.hasFocus());

    // The page chosen stays current although page 1 begins its row.
    v.viewport()->repaint();
    // A repaint works out the current page from what is in view, and that must not override the
    // click.
    EXPECT_EQ(v.PageIndex(), 1);
}

TEST(NicePreviewTest, VerticalScrollingRaisesChangeHorizontalDoesNot)
{
    TShownPreview s(10, QSize(400, 300));
    TNicePreview &v = s.view;
    v.SetLastZoom(zmCustom);
    // A page is now 1224 x 1584, larger than the window both ways, and a row takes 1594.
    v.SetMagnification(1.5f);
    ASSERT_TRUE(v.horizontalScrollBar()->isVisible());
    ASSERT_TRUE(v.verticalScrollBar()->isVisible());
    QSignalSpy changed(&v, &TNicePreview::Changed);

    v.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // A single step is 5 pixels. Moving sideways does not alter which page is current, so no
    // signal is raised.
    EXPECT_EQ(v.HorzOffset(), 5);
    EXPECT_EQ(changed.count(), 0);

    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step of the bar is 20 pixels, not a window height.
    EXPECT_EQ(v.VertOffset(), 20);
    EXPECT_EQ(changed.count(), 1);

    wheel(v.viewport(), -120);
    // One notch moves as many pixels as its delta: 20 + 120 = 140.
    EXPECT_EQ(v.VertOffset(), 140);
    EXPECT_EQ(changed.count(), 2);
    wheel(v.viewport(), 1200); // clamped at the top
    EXPECT_EQ(v.VertOffset(), 0);

    // Scrolling far enough makes the page in view current.
    v.Scroll(3 * 1594 - 100); // page 3's last 100 pixels still show
    EXPECT_EQ(v.PageIndex(), 2);
    // The page step, the two wheel turns and this scroll raise one signal each.
    EXPECT_EQ(changed.count(), 4);
}

TEST(NicePreviewTest, ZoomToolsAndDragging)
{
    TShownPreview s(3, QSize(400, 300));
    TNicePreview &v = s.view;
    v.ViewActualSize();
    QSignalSpy changed(&v, &TNicePreview::Changed);
    v.SetPreviewMode(pmZoomIn);
    // Choosing the tool already leaves the actual-size mode, before any click has changed the
    // magnification.
    EXPECT_EQ(v.LastZoom(), zmCustom);
    EXPECT_EQ(changed.count(), 1);
    const QRect page = v.PageRect(0).translated(v.DeltaX() - v.HorzOffset(), -v.VertOffset());
    QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, page.topLeft() + QPoint(50, 50));
    // One click adds 0.1 to the 1.0 of actual size.
    EXPECT_FLOAT_EQ(v.Magnification(), 1.1f);

    v.SetPreviewMode(pmDrag);
    // Read only now, because the zooming click may have moved the view.
    const int h = v.HorzOffset(), vert = v.VertOffset();
    const QPoint start = v.PageRect(0).translated(v.DeltaX() - h, -vert).topLeft() + QPoint(60, 60);
    QTest::mousePress(v.viewport(), Qt::LeftButton, {}, start);
    // The page follows the pointer, so going 30 left and 40 up raises the offsets by the same
    // amounts.
    QTest::mouseMove(v.viewport(), start - QPoint(30, 40));
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, start - QPoint(30, 40));
    EXPECT_EQ(v.HorzOffset(), h + 30);
    EXPECT_EQ(v.VertOffset(), vert + 40);
}
