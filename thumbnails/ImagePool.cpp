/*
 * Brings thumbnail images from the cache to their thumbnails, either at once with GetImage or
 * through decoder threads. Request queues a ticket, decode reads the image with FQueueLock
 * released, and deliver attaches it in the main thread and then calls OnUpdate. FPending and the
 * pool list rely on the owner lock, while FQueueLock guards the queue and the finished images.
 * Request takes FQueueLock with the owner lock already held, so deliver releases FQueueLock before
 * it asks for the owner lock; the opposite order could deadlock.
 */
#include "thumbnails/ImagePool.h"

#include "thumbnails/ThumbnailCache.h"
#include "thumbnails/Thumbnails.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <exception>

namespace thumbnails {

TxThumbnailPool::TxThumbnailPool(TxThumbnails *Owner, TxThumbnailDBConnect *Connect)
    : FOwner(Owner), FConnect(Connect), FReceiver(std::make_unique<QObject>())
{
}

TxThumbnailPool::~TxThumbnailPool()
{
    {
        std::lock_guard g(FQueueLock);
        FStopping = true;
        FQueue.clear();
    }
    FWake.notify_all();
    // A decoder finishes the one image it reads; it posts nothing after this.
    for (std::thread &t : FDecoders)
        t.join();
    FReceiver.reset();
}

void TxThumbnailPool::GetImage(TxThumbnail &Thumb)
{
    // Closes an open request, so that a background image arriving later is dropped instead of
    // joining a second time.
    FPending.erase(&Thumb);
    QImage bitmap;
    TThumbnailState state = Thumb.State();
    bool found = false;
    try {
        found = FConnect->GetImage(Thumb, bitmap, state);
    } catch (const std::exception &e) {
        // Called while painting: an exception must not leave the paint event.
        qWarning("Thumbnail image of %s cannot be read: %s", qPrintable(Thumb.FileName()), e.what());
        return;
    }
    if (found)
        take(Thumb, bitmap, state);
}

void TxThumbnailPool::take(TxThumbnail &Thumb, const QImage &Image, TThumbnailState State)
{
    Thumb.ImageRef() = Image;
    Thumb.SetState(State);
    // A null image still sets the state but takes no place in the pool.
    if (Image.isNull())
        return;
    FPool.push_back(&Thumb);
    // The order is that of joining, not of use: the 501st entry costs the front thumbnail its
    // image.
    if (FPool.size() > kMaxImages) {
        TxThumbnail *oldest = FPool.front();
        FPool.pop_front();
        oldest->ImageRef() = QImage();
    }
}

void TxThumbnailPool::Request(TxThumbnail &Thumb)
{
    if (Thumb.ID() == 0 || !Thumb.ImageRef().isNull() || FPending.count(&Thumb))
        return;
    const quint64 ticket = ++FTickets;
    FPending.emplace(&Thumb, ticket);
    {
        std::lock_guard g(FQueueLock);
        FQueue.push_front({&Thumb, ticket, Thumb.ID()});
        while (FQueue.size() > kMaxQueued) {
            // The request is closed along with its queue entry; left open, it would make later
            // calls for this thumbnail return early.
            FPending.erase(FQueue.back().Thumb);
            FQueue.pop_back();
        }
        // Threads start on demand: the first request starts one, and a second one starts only when
        // at least two requests are waiting.
        if (FDecoders.size() < std::size_t(kDecoders) && FDecoders.size() < FQueue.size())
            FDecoders.emplace_back([this] { decode(); });
    }
    FWake.notify_one();
}

void TxThumbnailPool::decode()
{
    std::unique_lock g(FQueueLock);
    for (;;) {
        FWake.wait(g, [this] { return FStopping || !FQueue.empty(); });
        if (FStopping)
            return;
        const TRequest r = FQueue.front();
        FQueue.pop_front();
        g.unlock();
        // Found stays false when the read throws, and the record is still delivered so that the
        // request gets closed.
        TDecoded d{r.Thumb, r.Ticket, false, QImage(), tsLoaded};
        try {
            d.Found = FConnect->ReadImage(r.ID, d.Image, d.State);
        } catch (const std::exception &e) {
            // The cell asks again when it is drawn again.
            qWarning("Thumbnail image %lld cannot be read: %s", r.ID, e.what());
        }
        g.lock();
        if (FStopping)
            return;
        FDone.push_back(std::move(d));
        // One call takes every image decoded by then.
        if (FDone.size() == 1)
            QMetaObject::invokeMethod(FReceiver.get(), [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void TxThumbnailPool::deliver()
{
    std::vector<TDecoded> done;
    {
        std::lock_guard g(FQueueLock);
        done.swap(FDone);
    }
    auto list = std::make_shared<TThumbnailList>();
    {
        std::lock_guard owner(FOwner->OwnerLock());
        for (TDecoded &d : done) {
            // A thumbnail removed, cleared or read again since it was asked
            // for has no open request of this ticket.
            const auto it = FPending.find(d.Thumb);
            // The pointer serves as a mere key until the ticket matches, so a removed thumbnail is
            // not dereferenced, and a new one at the same address has another ticket.
            if (it == FPending.end() || it->second != d.Ticket)
                continue;
            FPending.erase(it);
            if (!d.Found || !d.Thumb->ImageRef().isNull())
                continue;
            take(*d.Thumb, d.Image, d.State);
            list->Add(d.Thumb);
        }
    }
    // The owner lock is released by now, so the handler can take it.
    if (list->Count() > 0 && FOwner->OnUpdate)
        FOwner->OnUpdate(FOwner, list);
}

void TxThumbnailPool::Remove(TxThumbnail &Thumb)
{
    FPending.erase(&Thumb);
    const auto it = std::find(FPool.begin(), FPool.end(), &Thumb);
    if (it != FPool.end())
        FPool.erase(it);
    Thumb.ImageRef() = QImage();
}

void TxThumbnailPool::Clear()
{
    CancelRequests();
    FPool.clear();
}

void TxThumbnailPool::CancelRequests()
{
    // An image being decoded cannot be called back; without a pending entry, deliver discards it.
    FPending.clear();
    std::lock_guard g(FQueueLock);
    FQueue.clear();
}

} // namespace thumbnails
