/*
 * Runs a spinner from a timer. Each Tick sends one segment through StepIt, which blends its next
 * colour from the owner's colour table, and asks for a repaint; paintEvent then draws every bar
 * into FBmp and copies that to the window. The bar size is set in resizeEvent, and both Radius and
 * paintBitmap build on it.
 */
#include "widgets/InfiniteProgress.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace widgets {

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const long long num = static_cast<long long>(a) * b;
    long long q = num / c;
    const long long rem = num % c;
    // The division has cut toward zero, so a remainder of at least half of c moves q one away from
    // zero: 5 * 3 / 2 gives 7, remainder 1, hence 8.
    if (2 * std::llabs(rem) >= std::llabs(static_cast<long long>(c)))
        q += ((num < 0) != (c < 0)) ? -1 : 1;
    return static_cast<int>(q);
}

namespace {

QRgb blend(QRgb from, QRgb to, int step)
{
    // Step 0 yields from and step 6 yields to; t - f may be negative. From 192 to 255 at step 3:
    // 63 * 3 / 6 = 31.5, rounded to 32, gives 224.
    const auto channel = [step](int f, int t) { return f + MulDiv(t - f, step, 6); };
    return qRgba(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)),
                 channel(qBlue(from), qBlue(to)), 255);
}

} // namespace

bool TSegment::StepIt(int dir)
{
    const TProgressColors &c = FOwner->Colors();
    FColor = dir == 1 ? blend(c.Color(TProgressColors::ActiveStart), c.Color(TProgressColors::ActiveFinish), FStep)
                      : blend(c.Color(TProgressColors::ActiveFinish), c.Color(TProgressColors::Disabled), FStep);
    // Steps 0 to 6 all show a colour, so one fade takes seven calls.
    if (++FStep > 6) {
        FStep = 0;
        return false;
    }
    return true;
}

TxInfiniteProgress::TxInfiniteProgress(QWidget *owner) : QWidget(owner), FColor(palette().color(QPalette::Window))
{
    for (TSegment &s : FSegments)
        s = TSegment(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&FTimer, &QTimer::timeout, this, &TxInfiniteProgress::Tick);
    SetInterval(64);
}

void TxInfiniteProgress::SetActive(bool value)
{
    FTimer.stop();
    const QRgb c = FColors.Color(value ? TProgressColors::ActiveStart : TProgressColors::Disabled);
    for (TSegment &s : FSegments)
        s.SetColor(c);
    update();
    if (value)
        FTimer.start();
}

void TxInfiniteProgress::SetInterval(int value)
{
    FInterval = value;
    // Whole milliseconds only: an interval of 64 gives 10.
    FTimer.setInterval(value / 6);
}

void TxInfiniteProgress::SetColor(const QColor &value)
{
    FColor = value;
    update();
}

void TxInfiniteProgress::Tick()
{
    if (!FSegments[size_t(FCurSegment)].StepIt(FDir)) {
        // One pass over the ring takes 12 * 7 = 84 ticks before the direction turns.
        if (++FCurSegment >= kSegmentCount) {
            FDir = -FDir;
            FCurSegment = 0;
        }
    }
    update();
}

double TxInfiniteProgress::Radius() const
{
    // The circle's circumference is twelve bars of 1.2 widths each, which leaves gaps between
    // them: a width of 10 gives 144 / (2 * pi), about 22.9.
    return FSegSize.width() * 1.2 * kSegmentCount / std::numbers::pi / 2;
}

void TxInfiniteProgress::resizeEvent(QResizeEvent *event)
{
    const QSize s = event->size();
    FBmp = QImage(s, QImage::Format_ARGB32_Premultiplied);
    // Delphi's Round: halves to even, as nearbyint does by default.
    int w = int(std::nearbyint(std::min(s.width(), s.height()) / kWidthDivisor / 3));
    // A 100 x 80 client gives 80 / 3.1459 / 3 = 8.48, so a width of 8 and a length of 12.
    if (w <= 2)
        w = 2;
    if (w % 2 != 0)
        --w;
    FSegSize = QSize(w, MulDiv(w, 3, 2));
    QWidget::resizeEvent(event);
}

void TxInfiniteProgress::paintBitmap()
{
    if (FBmp.size() != size())
        FBmp = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (FBmp.isNull())
        return;
    QPainter p(&FBmp);
    const QRect r = FBmp.rect();
    // FBmp still holds the previous frame here, so a handler has to cover all of r.
    if (OnDrawBackground) {
        OnDrawBackground(this, p, r);
    } else {
        QColor bg = FColor;
        bg.setAlpha(255);
        p.fillRect(r, bg);
    }
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const double w = FSegSize.width();
    const double l = FSegSize.height();
    const double radius = Radius();
    // A bar from radius to radius + length above the centre, with a half
    // circle of the bar's width closing each end.
    QPainterPath bar;
    // The rectangle is w / 2 longer than the bar at both ends, which is the room the half circles
    // take.
    bar.addRoundedRect(QRectF(-w / 2, -(radius + l) - w / 2, w, l + w), w / 2, w / 2);
    p.translate(r.width() / 2.0, r.height() / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kSegmentCount; ++i) {
        p.save();
        p.rotate(30.0 * i);
        p.fillPath(bar, QColor::fromRgba(FSegments[size_t(i)].Color()));
        p.restore();
    }
}

void TxInfiniteProgress::paintEvent(QPaintEvent *)
{
    paintBitmap();
    QPainter p(this);
    p.drawImage(0, 0, FBmp);
}

} // namespace widgets
