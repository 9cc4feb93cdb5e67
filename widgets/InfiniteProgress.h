#pragma once
// The endless spinner: twelve rounded bars arranged like clock hours whose
// colours fade one after another, drawn anti-aliased. Segment 0 stands at
// twelve o'clock, the others follow clockwise at 30 degree steps. Each tick
// the current segment takes its next blend step; once its fade is over the
// next segment starts, and after the last one the direction turns (fading in
// towards ActiveFinish, then out towards Disabled).
//
// Main thread only, like every widget.
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;

namespace widgets {

// Windows' MulDiv: a * b / c rounded to the nearest integer, halves away
// from zero.
int MulDiv(int a, int b, int c);

// ARGB colours by index.
class TProgressColors
{
public:
    enum TIndex { Disabled = 0, ActiveStart = 1, ActiveFinish = 2 };
    QRgb Color(TIndex index) const { return FColors[index]; }
    void SetColor(TIndex index, QRgb value) { FColors[index] = value; }

private:
    std::array<QRgb, 3> FColors{0xFFC0C0C0u, 0xFFC0C0C0u, 0xFF0000FFu};
};

class TxInfiniteProgress;

class TSegment
{
public:
    TSegment() = default;
    explicit TSegment(TxInfiniteProgress *owner) : FOwner(owner) {}
    // Takes the colour of the current step on the way ActiveStart ->
    // ActiveFinish (dir +1) or ActiveFinish -> Disabled (otherwise), then
    // moves to the next step. False once the fade is over (after step 6; the
    // step is 0 again).
    bool StepIt(int dir);
    QRgb Color() const { return FColor; }
    void SetColor(QRgb value) { FColor = value; }
    int Step() const { return FStep; }

private:
    QRgb FColor = 0;
    TxInfiniteProgress *FOwner = nullptr;
    int FStep = 0;
};

class TxInfiniteProgress : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSegmentCount = 12;
    // The divisor of the bar width; this constant, not pi.
    static constexpr double kWidthDivisor = 3.1459155902616462;

    explicit TxInfiniteProgress(QWidget *owner = nullptr);

    // Whether the timer runs. Setting it stops the timer, gives every
    // segment ActiveStart (activating) or Disabled, repaints and, when
    // activating, starts the timer again. Position, direction and steps stay.
    bool Active() const { return FTimer.isActive(); }
    void SetActive(bool value);
    // The timer runs every Interval / 6 milliseconds (64: 10 ms).
    int Interval() const { return FInterval; }
    void SetInterval(int value);
    TProgressColors &Colors() { return FColors; }
    const TProgressColors &Colors() const { return FColors; }
    // The plain background, used when OnDrawBackground is empty.
    QColor Color() const { return FColor; }
    void SetColor(const QColor &value);
    // Paints the background instead of the plain colour.
    std::function<void(TxInfiniteProgress *sender, QPainter &canvas, const QRect &rect)> OnDrawBackground;

    // One timer step (the tick's work; tests drive the spinner with it).
    void Tick();

    const TSegment &Segment(int index) const { return FSegments[size_t(index)]; }
    int CurSegment() const { return FCurSegment; }
    int Dir() const { return FDir; }
    // Bar width (even, at least 2) and bar length, from the client size.
    QSize SegSize() const { return FSegSize; }
    // Distance of a bar's inner end from the centre.
    double Radius() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void paintBitmap();

    std::array<TSegment, kSegmentCount> FSegments;
    int FCurSegment = 0;
    QSize FSegSize;
    int FInterval = 0;
    int FDir = 1;
    QTimer FTimer;
    TProgressColors FColors;
    QImage FBmp;
    QColor FColor;
};

} // namespace widgets
