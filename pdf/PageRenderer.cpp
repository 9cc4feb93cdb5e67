#include "pdf/PageRenderer.h"

#include "pdf/PageRendererProtocol.h"
#include "pdf/PdfEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

namespace pdf {

Q_LOGGING_CATEGORY(lcPageRenderer, "tolvreth.pagerenderer", QtWarningMsg)

namespace {

// Answered: posted to the main thread; delivered: handed to the owner, who
// may lose it (a picture dropped to save memory) and ask again.
enum TAsked : char { askQueued, askRunning, askAnswered, askDelivered };

struct TAsk
{
    QSize Box;
    QRect Seen;    // what was in view when asked last
    QRect Picture; // once Known: where the page lies in the box
    QRect Area;    // once Known: what is drawn of it (empty: all)
    TAsked State = askQueued;
    bool Known = false;

    // What was asked for holds what is seen now.
    bool Holds(const QRect &seen) const
    {
        if (!Known)
            return true; // drawn with the latest view when it is worked out
        return Area.isEmpty() || Area.contains(seen & Picture);
    }
};

// A page whose picture is at most this many pixels is drawn whole.
constexpr qint64 kWholePagePixels = qint64(4) << 20;

// How long quitting waits for workers whose renderer was stopped under them.
constexpr int kQuitWaitMs = 2000;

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

QString errorText(const TxPDF &pdf)
{
    return pdf.LastErrorText().isEmpty() ? pdf.LastErrorStr() : pdf.LastErrorText();
}

// Where page (0-based) lies in box, in the box's pixels; empty with Error
// when it cannot be told.
QRect pagePicture(TxPDF &pdf, int handle, int page, const QSize &box, QSizeF &points, QString &error)
{
    const int ref = pdf.DAFindPage(handle, page + 1);
    points = QSizeF(ref ? pdf.DAGetPageWidth(handle, ref) : 0, ref ? pdf.DAGetPageHeight(handle, ref) : 0);
    if (ref && pdf.DAPageRotation(handle, ref) % 180 != 0)
        points.transpose();
    const QSize size = TPageRenderer::FittedSize(points, box);
    if (size.isEmpty()) {
        error = ref ? errorText(pdf) : QStringLiteral("the document has no such page");
        return QRect();
    }
    // Centred, as the preview fits a picture into its box.
    return QRect(QPoint(box.width() / 2 - size.width() / 2, box.height() / 2 - size.height() / 2), size);
}

// Draws area (of picture, in box pixels; empty: all of it) of page (0-based)
// of points. Cancelled is set when the render was stopped rather than failed.
TPageRendererPicture drawPage(TxPDF &pdf, int handle, int page, const QSize &box,
                              const QRect &picture, const QRect &area, const QSizeF &points, bool &cancelled)
{
    TPageRendererPicture result;
    result.Box = box;
    result.Picture = picture;
    cancelled = false;
    QSize size = picture.size();
    QRect part = area.isEmpty() ? QRect(QPoint(0, 0), size) : area.translated(-picture.topLeft());
    double scale = 1;
    // A picture past what the renderer hands over is drawn smaller and shown enlarged.
    const double pixels = double(part.width()) * part.height();
    if (pixels > double(kRendererMaxPixels)) {
        scale = std::sqrt(double(kRendererMaxPixels) / pixels);
        size = QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
        part = QRect(int(part.x() * scale), int(part.y() * scale), std::max(1, int(part.width() * scale)),
                     std::max(1, int(part.height() * scale)));
    }
    const double xres = size.width() * 72.0 / points.width(), yres = size.height() * 72.0 / points.height();
    result.Image = part.topLeft().isNull() && part.size() == size
                       ? pdf.DARenderPageToImage(handle, page + 1, xres, yres, size.width(), size.height())
                       : pdf.DARenderPageRegion(handle, page + 1, xres, yres, part);
    if (!area.isEmpty())
        result.Area = area;
    if (result.Image.isNull()) {
        cancelled = pdf.LastErrorCode() == pdfErrCancelled;
        result.Error = errorText(pdf);
    }
    return result;
}

// Workers of renderers that went away while drawing, joined once they end
// and at the latest when the application quits.
struct TRetired
{
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
};

std::mutex gRetiredLock;
std::condition_variable gRetiredEnded;
std::vector<TRetired> gRetired;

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

void joinRetiredAtQuit()
{
    // Their renderers are stopped: they end within moments. One that does
    // not is left to the end of the process rather than hold the quit.
    if (!TPageRenderer::WaitForRetiredWorkers(kQuitWaitMs)) {
        const std::lock_guard g(gRetiredLock);
        qCWarning(lcPageRenderer) << "Page workers still running at quit:" << gRetired.size();
        for (TRetired &r : gRetired)
            r.Thread.detach();
        gRetired.clear();
    }
}

} // namespace

struct TPageRenderer::TShared
{
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    quint64 Generation = 0;
    QString File;
    bool Reported = false;
    bool Unreadable = false; // reported as not openable: nothing to ask for
    std::deque<int> Queue;
    std::unordered_map<int, TAsk> Asked;
    std::set<int> Failed; // pages that could not be drawn: not asked again
    // The renderer while it exists; results are posted to it under Lock.
    TPageRenderer *Receiver = nullptr;
    struct TWorker
    {
        TxPDF *Pdf = nullptr; // while the worker runs
        int Running = -1;                 // the page being drawn
    };
    std::vector<TWorker> Workers;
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

    // Under Lock: the place in the queue of the page worker Slot takes next,
    // -1 for none. A page keeps to one worker (its renderer has it parsed and
    // its pictures' memory in place), unless that worker is busy and this
    // one is not.
    qsizetype PickFor(std::size_t Slot) const
    {
        const std::size_t n = Workers.size();
        for (qsizetype i = 0; i < qsizetype(Queue.size()); ++i) {
            const std::size_t owner = std::size_t(Queue[std::size_t(i)]) % n;
            if (owner == Slot || Workers[owner].Running >= 0 || !Workers[owner].Pdf)
                return i;
        }
        return -1;
    }

    // Under Lock: stops the draws in progress (every one, or those outside
    // first..last).
    void CancelRunning(int first = INT_MAX, int last = INT_MIN)
    {
        for (TWorker &w : Workers)
            if (w.Pdf && w.Running >= 0 && (w.Running < first || w.Running > last))
                w.Pdf->CancelRender();
    }
};

namespace {

void workerMain(std::shared_ptr<TPageRenderer::TShared> s, std::size_t slot,
                std::shared_ptr<std::atomic<bool>> finished)
{
    try {
        TxPDF pdf;
        // Others reach pdf only while it is registered, under the lock.
        struct TUnregister
        {
            TPageRenderer::TShared &s;
            std::size_t slot;
            ~TUnregister()
            {
                const std::lock_guard g(s.Lock);
                s.Workers[slot].Pdf = nullptr;
            }
        } unregister{*s, slot};
        int handle = 0;
        quint64 docGeneration = 0;
        bool idle = false; // this worker could not open the document
        std::unique_lock lock(s->Lock);
        s->Workers[slot].Pdf = &pdf;
        if (s->Stop)
            pdf.Abort();
        for (;;) {
            s->Wake.wait(lock, [&] {
                return s->Stop || s->Generation != docGeneration || (!idle && handle && s->PickFor(slot) >= 0);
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
                        result.Error = pdf.LastErrorCode() ? pdf.LastErrorCode() : pdfErrOpenInput;
                        result.ErrorText = pdf.LastErrorText();
                    }
                }
                lock.lock();
                idle = !handle;
                // A document left while it opened says nothing; the next one does.
                if (docGeneration == s->Generation && !file.isEmpty() && !s->Reported
                    && result.Error != pdfErrCancelled) {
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
            const auto next = s->Queue.begin() + s->PickFor(slot);
            const int page = *next;
            s->Queue.erase(next);
            TAsk &started = s->Asked[page];
            started.State = askRunning;
            const QSize box = started.Box;
            s->Workers[slot].Running = page;
            lock.unlock();
            TPageRendererPicture picture;
            bool cancelled = false;
            QSizeF points;
            QString error;
            const QRect whole = pagePicture(pdf, handle, page, box, points, error);
            QRect area;
            lock.lock();
            {
                // What is drawn, from what is seen by now, for whoever asks
                // for the page meanwhile.
                const auto it = s->Asked.find(page);
                if (it != s->Asked.end() && it->second.State == askRunning && it->second.Box == box) {
                    TAsk &ask = it->second;
                    area = whole.isEmpty() ? QRect() : TPageRenderer::AreaToDraw(whole, ask.Seen);
                    ask.Picture = whole;
                    ask.Area = area;
                    ask.Known = true;
                }
            }
            lock.unlock();
            try {
                if (whole.isEmpty()) {
                    picture.Box = box;
                    picture.Error = error;
                    cancelled = pdf.LastErrorCode() == pdfErrCancelled;
                } else {
                    picture = drawPage(pdf, handle, page, box, whole, area, points, cancelled);
                }
            } catch (const std::exception &e) {
                picture.Error = QString::fromUtf8(e.what());
            }
            lock.lock();
            s->Workers[slot].Running = -1;
            if (docGeneration != s->Generation)
                continue; // a page of a document no longer shown
            const auto it = s->Asked.find(page);
            if (it == s->Asked.end() || it->second.State != askRunning || it->second.Box != box
                || it->second.Area != area)
                continue; // dropped, or asked again for another size or part meanwhile
            if (cancelled) {
                s->Asked.erase(it); // left the view: asked again when seen again
                continue;
            }
            it->second.State = askAnswered;
            if (picture.Image.isNull())
                s->Failed.insert(page);
            auto holder = std::make_shared<TPageRendererPicture>(std::move(picture));
            s->Post(docGeneration, [r = s->Receiver, shared = s.get(), page, holder] {
                {
                    const std::lock_guard g(shared->Lock);
                    const auto a = shared->Asked.find(page);
                    if (a != shared->Asked.end() && a->second.State == askAnswered && a->second.Box == holder->Box
                        && a->second.Area == holder->Area)
                        a->second.State = askDelivered;
                }
                if (r->OnPageReady)
                    r->OnPageReady(page, *holder);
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
    FShared->Workers.resize(std::size_t(workers));
    for (int i = 0; i < workers; ++i) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        FShared->Finished.push_back(finished);
        FThreads.emplace_back(workerMain, FShared, std::size_t(i), finished);
    }
}

TPageRenderer::~TPageRenderer()
{
    {
        const std::lock_guard g(FShared->Lock);
        FShared->Stop = true;
        FShared->Receiver = nullptr;
        FShared->Queue.clear();
        // Their renderers are stopped: a worker drawing a page ends at once.
        for (TShared::TWorker &w : FShared->Workers)
            if (w.Pdf)
                w.Pdf->Abort();
    }
    FShared->Wake.notify_all();
    bool handedOver = false;
    {
        const std::lock_guard g(gRetiredLock);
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
    if (handedOver) {
        static std::once_flag once;
        if (QCoreApplication::instance())
            std::call_once(once, [] { qAddPostRoutine(joinRetiredAtQuit); });
        else
            joinRetiredAtQuit();
    }
}

void TPageRenderer::Open(const QString &fileName)
{
    {
        const std::lock_guard g(FShared->Lock);
        FGeneration = ++FShared->Generation;
        FShared->File = fileName;
        FShared->Reported = false;
        FShared->Unreadable = false;
        FShared->Queue.clear();
        FShared->Asked.clear();
        FShared->Failed.clear();
        FShared->CancelRunning();
    }
    FShared->Wake.notify_all();
}

void TPageRenderer::Close()
{
    Open(QString());
}

void TPageRenderer::Request(int page, const QSize &box, const QRect &seen)
{
    if (box.isEmpty())
        return;
    {
        const std::lock_guard g(FShared->Lock);
        if (page < 0 || FShared->File.isEmpty() || FShared->Unreadable || FShared->Failed.count(page))
            return;
        const auto it = FShared->Asked.find(page);
        if (it != FShared->Asked.end()) {
            TAsk &ask = it->second;
            // Asked again after it was handed over: the picture was let go,
            // or the view moved past what it holds.
            if (ask.Box == box && ask.State != askDelivered && ask.Holds(seen)) {
                ask.Seen = seen;
                return;
            }
            const TAsked state = ask.State;
            ask = TAsk{box, seen, QRect(), QRect(), askQueued, false};
            if (state == askQueued)
                return; // still queued: drawn as now asked when its turn comes
            if (state == askRunning)
                for (TShared::TWorker &w : FShared->Workers)
                    if (w.Pdf && w.Running == page)
                        w.Pdf->CancelRender();
        } else {
            FShared->Asked.emplace(page, TAsk{box, seen, QRect(), QRect(), askQueued, false});
        }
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
                               FShared->Asked.erase(page);
                               return true;
                           }),
            q.end());
    FShared->CancelRunning(first, last);
}

int TPageRenderer::Pending() const
{
    const std::lock_guard g(FShared->Lock);
    return int(std::count_if(FShared->Asked.begin(), FShared->Asked.end(), [](const auto &a) {
        return a.second.State == askQueued || a.second.State == askRunning;
    }));
}

QSize TPageRenderer::FittedSize(const QSizeF &points, const QSize &box)
{
    if (box.isEmpty() || !(points.width() > 0 && points.height() > 0))
        return QSize();
    // The same proportions as the preview's fitting of a picture into its box.
    if (points.width() * box.height() >= points.height() * box.width())
        return QSize(box.width(),
                     int(std::clamp(std::round(box.width() * points.height() / points.width()), 1.0, double(box.height()))));
    return QSize(int(std::clamp(std::round(box.height() * points.width() / points.height()), 1.0, double(box.width()))),
                 box.height());
}

QRect TPageRenderer::AreaToDraw(const QRect &picture, const QRect &seen)
{
    const QRect inView = seen & picture;
    if (qint64(picture.width()) * picture.height() <= kWholePagePixels || inView.isEmpty())
        return QRect();
    // A margin of a quarter of the view on every side, so that a little
    // scrolling shows what is drawn already.
    const QRect area = inView.adjusted(-inView.width() / 4, -inView.height() / 4, inView.width() / 4, inView.height() / 4)
                       & picture;
    return area == picture ? QRect() : area;
}

void TPageRenderer::Deliver(quint64 generation, const std::function<void()> &call)
{
    if (generation == FGeneration)
        call();
}

bool TPageRenderer::WaitForRetiredWorkers(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
    std::unique_lock lock(gRetiredLock);
    for (;;) {
        joinFinishedLocked();
        if (gRetired.empty())
            return true;
        if (gRetiredEnded.wait_until(lock, deadline) == std::cv_status::timeout) {
            joinFinishedLocked();
            return gRetired.empty();
        }
    }
}

} // namespace pdf
