#pragma once
// Draws the pages of one PDF document at a time for the page preview, in
// background threads, through the sandboxed page renderer (each worker has
// one renderer process of its own, which opens the document from a file
// descriptor as soon as it is chosen, so the pages still draw when the file
// is deleted or moved while it is shown).
//
// A page is drawn as a picture fitting a box of pixels: the preview asks
// for the size it shows, and asks again after a zoom. At a high zoom only
// the part of the page around what is seen is drawn, as a view shows it,
// and the preview asks again when the view moves past it. A page asked for
// at a new size while it is being drawn at the old one is drawn again; a
// page that could not be drawn is not tried again for the document, and
// says why. Pages that leave the view are dropped from the queue and
// stopped while they are drawn (Retain); they are drawn again when asked
// again.
//
// Threads: every member is called on the main thread, and the callbacks run
// there, only for the document opened last and never after the renderer is
// destroyed. Nothing here waits for a page being drawn: destroying the
// renderer stops its renderer processes, and the workers end by themselves
// at once; the program waits for them, within a bound, when it quits
// (WaitForRetiredWorkers).
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace pdf {

// What opening a document found.
struct TPageRendererOpenResult
{
    int PageCount = 0;
    // 0, or why the document could not be opened (pdf::PdfError:
    // 404 it needs a password, 411 no such file, 409 unreadable, 601 the
    // renderer failed on it, with ErrorText saying how).
    int Error = 0;
    QString ErrorText;
    // The file ends before its end-of-file marker: it was cut short.
    bool Damaged = false;
};

// One page as drawn.
struct TPageRendererPicture
{
    QImage Image;  // null when the page could not be drawn
    QSize Box;     // the box it was drawn to fit
    QRect Picture; // where the whole page lies in the box
    QRect Area;    // the part of it Image holds (empty: all of it)
    QString Error; // why it could not be drawn
};

class TPageRenderer : public QObject
{
    Q_OBJECT
public:
    explicit TPageRenderer(int workers = 2, QObject *parent = nullptr);
    ~TPageRenderer() override;

    // Forgets the document before and opens fileName; OnOpened reports the
    // outcome.
    void Open(const QString &fileName);
    // Forgets the document; nothing more is reported for it.
    void Close();
    // Asks for a page (0-based) drawn to fit box (device pixels), seen being
    // the part of the box in view, unless what was asked for already holds
    // it; OnPageReady answers, first asked first served.
    void Request(int page, const QSize &box, const QRect &seen = QRect());
    // Drops the pages asked for outside first..last and stops those being
    // drawn, so that a quick scroll leaves no queue of pages no longer seen.
    void Retain(int first, int last);
    // Pages asked for and not yet answered.
    int Pending() const;

    std::function<void(const TPageRendererOpenResult &result)> OnOpened;
    std::function<void(int page, const TPageRendererPicture &picture)> OnPageReady;

    // The size of the picture of a page of points (as shown) fitting box:
    // one side the box's, the other in proportion.
    static QSize FittedSize(const QSizeF &points, const QSize &box);
    // The part of picture (in box pixels) to draw when seen of it is in
    // view: all of it when it is not much larger than what is seen, else
    // what is seen and a margin around it for scrolling.
    static QRect AreaToDraw(const QRect &picture, const QRect &seen);

    // Waits up to ms milliseconds for the workers of renderers destroyed
    // while drawing; true when none is left.
    static bool WaitForRetiredWorkers(int ms);

    struct TShared;

private:
    void Deliver(quint64 generation, const std::function<void()> &call);

    std::shared_ptr<TShared> FShared;
    std::vector<std::thread> FThreads;
    quint64 FGeneration = 0;
};

} // namespace pdf
