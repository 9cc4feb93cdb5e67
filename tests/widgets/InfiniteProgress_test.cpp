/*
 * Checks a ring of twelve bars that fade one after another: the rounding helper, the bar size, the
 * colours tick by tick and the painted result. Tick() blends the current segment one step, goes on
 * to the next after seven steps, and after the twelfth reverses Dir() and starts again at segment
 * 0. The fading test calls Tick() itself, so its colours depend on the number of calls and not on
 * time.
 */
#include "widgets/InfiniteProgress.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace widgets;

TEST(InfiniteProgress, MulDivRoundsHalvesAwayFromZero)
{
    struct Case {
        int A, B, C, Expected;
    };
    // 3 * 3 / 2 is 4.5 and gives 5, the same with a minus gives -5, and -45 * 3 / 6 is -22.5 and
    // gives -23. A divisor of zero yields -1.
    for (const Case &c : {Case{14, 3, 2, 21}, Case{3, 3, 2, 5}, Case{-3, 3, 2, -5}, Case{5, 1, 2, 3}, Case{-5, 1, 2, -3},
                          Case{4, 1, 3, 1}, Case{7, 5, 6, 6}, Case{-45, 3, 6, -23}, Case{1, 1, 0, -1}})
        EXPECT_EQ(MulDiv(c.A, c.B, c.C), c.Expected) << c.A << "*" << c.B << "/" << c.C;
}

// The shorter side decides, so 326 x 130 and 130 x 326 agree. The width comes out even and at
// least 2, and the length is one and a half times the width: 14 gives 21.
TEST(InfiniteProgress, BarSizeFollowsTheClientSize)
{
    struct Case {
        int W, H, Width, Length;
    };
    // 130 / 3.1459... / 3 = 13.8 -> 14; 20 -> 2.1 -> 2; 80 -> 8.5 -> 8; 60 -> 6.4 -> 6, 50 -> 5.3 -> 5 -> 4.
    for (const Case &c : {Case{20, 20, 2, 3}, Case{326, 130, 14, 21}, Case{130, 326, 14, 21}, Case{80, 80, 8, 12},
                          Case{60, 200, 6, 9}, Case{50, 50, 4, 6}, Case{5, 5, 2, 3}}) {
        TxInfiniteProgress p;
        p.resize(c.W, c.H);
        p.show(); // delivers the resize
        EXPECT_EQ(p.SegSize(), QSize(c.Width, c.Length)) << c.W << "x" << c.H;
    }
}

TEST(InfiniteProgress, SegmentsFadeInOneAfterAnotherThenOut)
{
    TxInfiniteProgress p;
    p.Colors().SetColor(TProgressColors::Disabled, 0xFF000000u);
    p.Colors().SetColor(TProgressColors::ActiveStart, 0xFF0000FFu);
    p.Colors().SetColor(TProgressColors::ActiveFinish, 0xFFFF0000u);
    EXPECT_EQ(p.Interval(), 64);
    // Starting puts the segments at the Disabled colour. Stopping straight away lets no timer tick
    // in between, as the event loop does not run here.
    p.SetActive(true);
    EXPECT_TRUE(p.Active());
    p.SetActive(false); // the test drives the ticks itself
    for (int i = 0; i < TxInfiniteProgress::kSegmentCount; ++i)
        EXPECT_EQ(p.Segment(i).Color(), 0xFF000000u);

    // Seven blend steps per segment: red rises 0, 43, 85, 128, 170, 213, 255.
    const int reds[] = {0, 43, 85, 128, 170, 213, 255};
    for (int step = 0; step < 7; ++step) {
        EXPECT_EQ(p.CurSegment(), 0);
        p.Tick();
        EXPECT_EQ(qRed(p.Segment(0).Color()), reds[step]) << step;
        EXPECT_EQ(qBlue(p.Segment(0).Color()), 255 - reds[step]) << step;
    }
    EXPECT_EQ(p.CurSegment(), 1);
    // Seven ticks are done already, so this brings the total to 84.
    for (int i = 7; i < 12 * 7; ++i)
        p.Tick();
    // All twelve have faded in; the direction has turned.
    EXPECT_EQ(p.CurSegment(), 0);
    EXPECT_EQ(p.Dir(), -1);
    for (int i = 0; i < TxInfiniteProgress::kSegmentCount; ++i)
        EXPECT_EQ(p.Segment(i).Color(), 0xFFFF0000u) << i;
    // The next tick starts fading segment 0 out towards Disabled.
    p.Tick();
    // The first of the two ticks is step 0, which still shows the full colour; the second takes
    // the first 43 off red.
    p.Tick();
    EXPECT_EQ(p.Segment(0).Color(), qRgba(255 - 43, 0, 0, 255));
    EXPECT_EQ(p.Segment(1).Color(), 0xFFFF0000u);

    p.SetInterval(120);
    EXPECT_EQ(p.Interval(), 120);
}

TEST(InfiniteProgress, BarsAreDrawnAroundTheCentreOnTheBackground)
{
    TxInfiniteProgress p;
    p.resize(326, 130);
    p.SetColor(QColor(0x33, 0x33, 0x33));
    p.Colors().SetColor(TProgressColors::ActiveStart, 0xFFADD8E6u);
    p.SetActive(true);
    const QImage img = p.grab().toImage();
    const QSize seg = p.SegSize();
    const double r = p.Radius();
    // Segment 0 above the centre, segment 3 to its right, segment 6 below.
    const QPoint c(163, 65);
    // A bar begins at the radius and extends outwards, so its middle lies half a bar length
    // further out.
    const int mid = int(r + seg.height() / 2.0);
    EXPECT_EQ(img.pixelColor(c.x(), c.y() - mid), QColor(0xAD, 0xD8, 0xE6));
    EXPECT_EQ(img.pixelColor(c.x() + mid, c.y()), QColor(0xAD, 0xD8, 0xE6));
    EXPECT_EQ(img.pixelColor(c.x(), c.y() + mid), QColor(0xAD, 0xD8, 0xE6));
    // Nothing is drawn inside the radius, so the centre keeps the background.
    EXPECT_EQ(img.pixelColor(c), QColor(0x33, 0x33, 0x33));
    EXPECT_EQ(img.pixelColor(5, 5), QColor(0x33, 0x33, 0x33));

    // A background painter replaces the plain colour.
    p.OnDrawBackground = [](TxInfiniteProgress *, QPainter &canvas, const QRect &rect) {
        canvas.fillRect(rect, Qt::darkGreen);
    };
    EXPECT_EQ(p.grab().toImage().pixelColor(5, 5), QColor(Qt::darkGreen));
}
