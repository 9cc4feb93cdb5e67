/*
 * Renders document pages in worker threads, each with its own PDF library object and its own
 * handle on the document, and delivers the results in the renderer's thread. Open starts a new
 * generation, which makes the workers reopen the file; Request queues pages, a free worker takes
 * the front one, and its result is posted back and passed on only if its generation is still
 * current. Queue, bookkeeping and the pointer to the renderer are shared under one lock, while
 * opening and drawing run outside it. Workers still busy when the renderer goes are kept in a list
 * and joined later.
 */
#include "browsing/PageRenderer.h"

#include "conversion/PdfEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace browsing {

Q_LOGGING_CATEGORY(lcPageRenderer, "tolvreth.pagerenderer", QtWarningMsg)

namespace {

enum TAsked : char { askQueued, askRunning, askAnswered };

// The largest side of a page picture; a page drawn as a picture never needs
// more than the preview's largest zoom shows.
constexpr int kMaxPictureSide = 4096;

// Looks for the end marker of a PDF in the last 1024 bytes, or in the whole of a shorter file. A
// file that can't be opened or sought isn't reported as cut short.
bool cutShort(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    if (!f.seek(std::max<qint64>(0, size - 1024)))
        return false;
    return !f.read(1024).contains("%%EOF");
}

// Tries a recording first and falls back to a picture when the drawing failed or left nothing.
// Pages count from 0 here and from 1 in the library. Null means the page couldn't be rendered.
PPageStream renderPage(conversion::TxPDF &pdf, int handle, int page, double dpi)
{
    const int ref = pdf.DAFindPage(handle, page + 1);
    if (!ref)
        return nullptr;
    double w = pdf.DAGetPageWidth(handle, ref), h = pdf.DAGetPageHeight(handle, ref);
    const int rotation = pdf.DAPageRotation(handle, ref);
    // A quarter turn makes the shown page as wide as the stored one is high.
    if (rotation == 90 || rotation == 270)
        std::swap(w, h);
    if (!(w > 0 && h > 0))
        return nullptr;
    // Page sizes are in points, 72 to the inch: 612 by 792 at 96 dpi gives 816 by 1056 pixels. A
    // tiny page still gets one pixel each way.
    const QSize px(std::max(1, int(std::lround(w * dpi / 72))), std::max(1, int(std::lround(h * dpi / 72))));
    auto recording = std::make_shared<TPageRecording>(px, int(std::lround(dpi)));
    bool recorded = false;
    {
        QPainter painter(recording.get());
        recorded = pdf.DARenderPageToPainter(handle, ref, dpi, painter);
    }
    auto stream = std::make_unique<TPageStream>();
    if (recorded && !recording->IsEmpty()) {
        stream->Recording = std::move(recording);
        return stream;
    }
    recording.reset();
    // Lowers the resolution only for an oversized page: a longer side of 8192 gives 0.5, while one
    // of 1056 stays at 1.
    const double scale = std::min(1.0, double(kMaxPictureSide) / std::max(px.width(), px.height()));
    stream->Image = pdf.DARenderPageToImage(handle, ref, dpi * scale);
    if (stream->Image.isNull())
        return nullptr;
    return stream;
}

// Workers of renderers that went away while rendering, joined once they end
// and at the latest when the application quits.
struct TRetired
{
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
};

std::mutex gRetiredLock;
std::condition_variable gRetiredEnded;
std::vector<TRetired> gRetired;

// Needs gRetiredLock held. The join is short, as a worker sets its flag under that same lock when
// its work is over.
void joinFinishedLocked()
{
    for (auto it = gRetired.begin(); it != gRetired.end();) {
        if (it->Finished->load()) {
            it->Thread.join();
            it = gRetired.erase(it);
        } else {
            ++it;
        }
    }
}

void joinAllRetired()
{
    TPageRenderer::WaitForRetiredWorkers(-1);
}

} // namespace

// Held by shared_ptr from the renderer and from each worker, so a worker that outlives the
// renderer still finds its lock and queue.
struct TPageRenderer::TShared
{
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    quint64 Generation = 0;
    QString File;
    double Dpi = 96;
    // Each worker opens the document for itself; the first to finish reports and sets this, so at
    // most one result goes out per Open.
    bool Reported = false;
    bool Unreadable = false; // reported as not openable: nothing to ask for
    std::deque<int> Queue;
    // Answered pages stay here too, so a page is not rendered twice within one generation.
    std::unordered_map<int, TAsked> Asked;
    // The renderer while it exists; results are posted to it under Lock.
    TPageRenderer *Receiver = nullptr;
    std::vector<std::shared_ptr<std::atomic<bool>>> Finished;

    // Under Lock: hands call to the main thread unless the renderer is gone
    // (a call posted to it before it went is dropped with it). Posting under
    // the lock is what keeps the renderer from going meanwhile; it only
    // queues an event and never calls back into us, so it cannot deadlock.
    void Post(quint64 generation, std::function<void()> call)
    {
        if (!Receiver)
            return;
        TPageRenderer *r = Receiver;
        QMetaObject::invokeMethod(
            r, [r, generation, call = std::move(call)] { r->Deliver(generation, call); }, Qt::QueuedConnection);
    }
};

namespace {

void workerMain(std::shared_ptr<TPageRenderer::TShared> s, std::shared_ptr<std::atomic<bool>> finished)
{
    try {
        conversion::TxPDF pdf;
        int handle = 0;
        quint64 docGeneration = 0;
        bool idle = false; // this worker could not open the document
        std::unique_lock lock(s->Lock);
        for (;;) {
            s->Wake.wait(lock, [&] {
                // A worker without an open document ignores the queue and wakes just for a stop or
                // a new generation.
                return s->Stop || s->Generation != docGeneration || (!idle && handle && !s->Queue.empty());
            });
            if (s->Stop)
                break;
            if (s->Generation != docGeneration) {
                docGeneration = s->Generation;
                const QString file = s->File;
                lock.unlock();
                if (handle)
                    pdf.DACloseFile(handle);
                handle = 0;
                TPageRendererOpenResult result;
                if (!file.isEmpty()) {
                    handle = pdf.DAOpenFileReadOnly(file, QString());
                    if (handle) {
                        result.PageCount = std::max(0, pdf.DAGetPageCount(handle));
                        result.Damaged = cutShort(file);
                    } else {
                        result.Error = pdf.LastErrorCode() ? pdf.LastErrorCode() : conversion::pdfErrOpenInput;
                    }
                }
                lock.lock();
                idle = !handle;
                // Another Open may have come while the lock was free; then this result is stale
                // and the next turn of the loop opens the newer file.
                if (docGeneration == s->Generation && !file.isEmpty() && !s->Reported) {
                    s->Reported = true;
                    s->Unreadable = !handle;
                    if (s->Unreadable) {
                        s->Queue.clear();
                        s->Asked.clear();
                    }
                    s->Post(docGeneration, [r = s->Receiver, result] {
                        if (r->OnOpened)
                            r->OnOpened(result);
                    });
                }
                continue;
            }
            const int page = s->Queue.front();
            s->Queue.pop_front();
            // The page stays in Asked while it renders: Request won't queue it again, and Retain,
            // which looks only at the queue, can't withdraw it.
            s->Asked[page] = askRunning;
            const double dpi = s->Dpi;
            lock.unlock();
            PPageStream stream;
            try {
                stream = renderPage(pdf, handle, page, dpi);
            } catch (const std::exception &e) {
                qCWarning(lcPageRenderer) << "Page" << page + 1 << "failed:" << e.what();
            } catch (...) {
                qCWarning(lcPageRenderer) << "Page" << page + 1 << "failed";
            }
            lock.lock();
            if (docGeneration != s->Generation)
                continue; // a page of a document no longer shown
            s->Asked[page] = askAnswered;
            // A std::function must be copyable, so the stream travels in a shared holder and is
            // moved out on delivery. A failed page arrives as an empty stream.
            auto holder = std::make_shared<PPageStream>(std::move(stream));
            s->Post(docGeneration, [r = s->Receiver, page, holder] {
                if (r->OnPageReady)
                    r->OnPageReady(page, std::move(*holder));
            });
        }
        lock.unlock();
        if (handle)
            pdf.DACloseFile(handle);
    } catch (...) {
        // A worker never takes the process down; its pages stay blank.
        qCWarning(lcPageRenderer) << "A page worker stopped";
    }
    // Under the lock, so whoever sees the flag set joins a thread that no
    // longer needs the lock.
    const std::lock_guard g(gRetiredLock);
    finished->store(true);
    gRetiredEnded.notify_all();
}

} // namespace

TPageRenderer::TPageRenderer(int workers, QObject *parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    FShared->Receiver = this;
    workers = std::clamp(workers, 1, 8);
    for (int i = 0; i < workers; ++i) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        FShared->Finished.push_back(finished);
        FThreads.emplace_back(workerMain, FShared, finished);
    }
}

TPageRenderer::~TPageRenderer()
{
    {
        const std::lock_guard g(FShared->Lock);
        FShared->Stop = true;
        // After this no worker can post to the renderer; a Post already under way has finished, as
        // it runs under the same lock.
        FShared->Receiver = nullptr;
        FShared->Queue.clear();
    }
    FShared->Wake.notify_all();
    bool handedOver = false;
    {
        // Idle workers end at once; one busy with a page is left to finish it.
        std::unique_lock g(gRetiredLock);
        gRetiredEnded.wait_for(g, std::chrono::milliseconds(10), [&] {
            return std::all_of(FShared->Finished.begin(), FShared->Finished.end(),
                               [](const auto &f) { return f->load(); });
        });
        joinFinishedLocked();
        for (std::size_t i = 0; i < FThreads.size(); ++i) {
            if (FShared->Finished[i]->load()) {
                FThreads[i].join();
            } else {
                gRetired.push_back(TRetired{std::move(FThreads[i]), FShared->Finished[i]});
                handedOver = true;
            }
        }
    }
    // Done after gRetiredLock is released, as waiting takes it again. With an application the join
    // is left to its shutdown, registered once; without one the wait happens here.
    if (handedOver) {
        static std::once_flag once;
        if (QCoreApplication::instance())
            std::call_once(once, [] { qAddPostRoutine(joinAllRetired); });
        else
            WaitForRetiredWorkers(-1);
    }
}

void TPageRenderer::Open(const QString &fileName, double dpi)
{
    {
        const std::lock_guard g(FShared->Lock);
        // Results already queued to this thread carry the old number and are dropped by Deliver,
        // even when the same file is opened again.
        FGeneration = ++FShared->Generation;
        FShared->File = fileName;
        FShared->Dpi = dpi > 0 ? dpi : 96;
        FShared->Reported = false;
        FShared->Unreadable = false;
        FShared->Queue.clear();
        FShared->Asked.clear();
    }
    FShared->Wake.notify_all();
}

void TPageRenderer::Close()
{
    // An empty name makes the workers close their document and report nothing.
    Open(QString(), 96);
}

void TPageRenderer::Request(int page)
{
    {
        const std::lock_guard g(FShared->Lock);
        if (page < 0 || FShared->File.isEmpty() || FShared->Unreadable || FShared->Asked.count(page))
            return;
        FShared->Asked.emplace(page, askQueued);
        FShared->Queue.push_back(page);
    }
    // All: a worker that could not open the document would take the wake-up
    // and go back to sleep.
    FShared->Wake.notify_all();
}

void TPageRenderer::Retain(int first, int last)
{
    const std::lock_guard g(FShared->Lock);
    auto &q = FShared->Queue;
    q.erase(std::remove_if(q.begin(), q.end(),
                           [&](int page) {
                               if (page >= first && page <= last)
                                   return false;
                               // Forgotten entirely, so the page can be requested again later.
                               // With 0 to 9 queued, keeping 3 to 5 drops the other seven.
                               FShared->Asked.erase(page);
                               return true;
                           }),
            q.end());
}

int TPageRenderer::Pending() const
{
    const std::lock_guard g(FShared->Lock);
    return int(std::count_if(FShared->Asked.begin(), FShared->Asked.end(),
                             [](const auto &a) { return a.second != askAnswered; }));
}

void TPageRenderer::Deliver(quint64 generation, const std::function<void()> &call)
{
    if (generation == FGeneration)
        call();
}

// A negative ms waits without limit, and zero just joins what has already ended; true means no
// retired worker is left.
bool TPageRenderer::WaitForRetiredWorkers(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
    std::unique_lock lock(gRetiredLock);
    for (;;) {
        joinFinishedLocked();
        if (gRetired.empty())
            return true;
        if (ms < 0)
            gRetiredEnded.wait(lock);
        else if (gRetiredEnded.wait_until(lock, deadline) == std::cv_status::timeout) {
            joinFinishedLocked();
            return gRetired.empty();
        }
    }
}

} // namespace browsing
