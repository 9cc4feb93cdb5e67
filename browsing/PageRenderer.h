#pragma once
// Opens one PDF document at a time and records its pages in background
// threads, so that neither opening a document nor drawing a large page holds
// up the main thread. Each worker opens the document read-only through a PDF
// engine object of its own as soon as it is chosen, so the pages still
// render when the file is deleted or moved while it is shown.
//
// A page is recorded as drawing commands at the given resolution; a page
// that cannot be recorded becomes a picture at that resolution (smaller for
// a page so large that its picture would not fit in memory). Each page is
// rendered once per document: a page that failed is not tried again.
//
// Threads: every member is called on the main thread, and the callbacks run
// there, only for the document opened last and never after the renderer is
// destroyed. Destroying it does not wait for a page being rendered: that
// worker drops its page and ends by itself, and the application waits for
// such workers when it quits (WaitForRetiredWorkers).
#include "browsing/NicePreview.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace browsing {

// What opening a document found.
struct TPageRendererOpenResult
{
    int PageCount = 0;
    // 0, or why the document could not be opened (conversion::PdfError:
    // 404 it needs a password, 411 no such file, 409 or 401 unreadable).
    int Error = 0;
    // The file ends before its end-of-file marker: it was cut short.
    bool Damaged = false;
};

class TPageRenderer : public QObject
{
    Q_OBJECT
public:
    explicit TPageRenderer(int workers = 2, QObject *parent = nullptr);
    ~TPageRenderer() override;

    // Forgets the document before and opens fileName, pages at dpi dots per
    // inch; OnOpened reports the outcome.
    void Open(const QString &fileName, double dpi);
    // Forgets the document; nothing more is reported for it.
    void Close();
    // Asks for a page (0-based) unless it was asked for already; OnPageReady
    // answers, first asked first served.
    void Request(int page);
    // Drops the pages asked for and not yet started outside first..last, so
    // that a quick scroll does not leave a queue of pages no longer seen.
    void Retain(int first, int last);
    // Pages asked for and not yet answered.
    int Pending() const;

    std::function<void(const TPageRendererOpenResult &result)> OnOpened;
    // stream is nullptr when the page could not be rendered.
    std::function<void(int page, PPageStream stream)> OnPageReady;

    // Waits up to ms milliseconds (-1: without limit) for the workers of
    // renderers destroyed while rendering; true when none is left.
    static bool WaitForRetiredWorkers(int ms);

    struct TShared;

private:
    void Deliver(quint64 generation, const std::function<void()> &call);

    std::shared_ptr<TShared> FShared;
    std::vector<std::thread> FThreads;
    quint64 FGeneration = 0;
};

} // namespace browsing
