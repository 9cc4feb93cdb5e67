#pragma once
// A page recorded as drawing commands and played back at any scale without
// going back to the document: the preview's stand-in for a page's EMF+
// stream. The PDF library's QPainter backend draws a page into it (in a
// worker thread); the preview plays it at the current zoom.
//
// Why not QPicture: playing a QPicture re-creates every embedded font and
// path from its byte stream each time, 10 to 30 ms for a page of text,
// which is over the budget of one zoom step. A recording keeps the objects
// as they were drawn and skips what lies outside the area being painted.
//
// Text is kept as glyph outlines (the paint engine's own fallback), so a
// recording never needs the fonts it was drawn with.
//
// Threads: one thread records through one QPainter at a time. Once that
// painter has ended, the recording is read-only and may be played from any
// thread, by several at once.
#include <QPaintDevice>
#include <QRectF>
#include <QSize>

#include <memory>

class QPainter;

namespace browsing {

class TPageRecordingEngine;

class TPageRecording : public QPaintDevice
{
public:
    // A page of size pixels drawn at dpi dots per inch.
    explicit TPageRecording(const QSize &size, int dpi = 96);
    ~TPageRecording() override;
    TPageRecording(const TPageRecording &) = delete;
    TPageRecording &operator=(const TPageRecording &) = delete;

    QSize Size() const { return FSize; }
    // True while nothing has been drawn (state changes alone do not count).
    bool IsEmpty() const;
    // The commands held, state changes included.
    int CommandCount() const;
    // A rough count of the memory the commands hold, in bytes.
    qint64 ByteSize() const;

    // Draws the page scaled onto target (its full size maps onto target),
    // clipped to target. Commands that fall wholly outside visible (in the
    // painter's coordinates) are skipped; everything inside is drawn exactly
    // as recorded. The painter's state is the same afterwards; its own clip
    // is replaced by target while the page plays.
    void Play(QPainter &painter, const QRectF &target, const QRectF &visible) const;

    QPaintEngine *paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize FSize;
    int FDpi;
    std::unique_ptr<TPageRecordingEngine> FEngine;
};

} // namespace browsing
