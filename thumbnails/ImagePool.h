#pragma once
// The decoded images of the most recently read thumbnails. The pool holds
// references only: each image belongs to its thumbnail. Main thread and
// workers use it only under the engine's owner lock.
//
// Painting asks for images ahead (Request): decoders read and decode them
// off the main thread, newest request first; each image joins its thumbnail
// in the main thread, and the engine's OnUpdate names the thumbnails whose
// images came, so that their cells are drawn again.
#include "thumbnails/Thumbnail.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class QObject;

namespace thumbnails {

class TxThumbnails;
class TxThumbnailDBConnect;

class TxThumbnailPool {
public:
    static constexpr std::size_t kMaxImages = 500;
    // Requests waiting beyond this many: the oldest are dropped (asked again
    // when their cells are drawn again).
    static constexpr std::size_t kMaxQueued = 256;
    static constexpr int kDecoders = 2;

    TxThumbnailPool(TxThumbnails *Owner, TxThumbnailDBConnect *Connect);
    ~TxThumbnailPool();
    TxThumbnailPool(const TxThumbnailPool &) = delete;
    TxThumbnailPool &operator=(const TxThumbnailPool &) = delete;

    // Reads the thumbnail's image and state from the cache. A thumbnail that
    // got an image joins the pool; past kMaxImages the one that joined first
    // loses its image (it keeps its row id and reads it again when drawn).
    void GetImage(TxThumbnail &Thumb);
    // Main thread: has the thumbnail's image read and decoded in the
    // background unless it is asked for already.
    void Request(TxThumbnail &Thumb);
    // Takes the thumbnail out of the pool and frees its image.
    void Remove(TxThumbnail &Thumb);
    // Forgets every entry and request; the images stay with their thumbnails.
    void Clear();
    // Drops the requests (the cache table changed): their images are not taken.
    void CancelRequests();
    std::size_t Count() const { return FPool.size(); }
    // Requests whose images have not joined their thumbnails yet.
    std::size_t Pending() const { return FPending.size(); }
    TxThumbnail *First() const { return FPool.empty() ? nullptr : FPool.front(); }
    TxThumbnails *Owner() const { return FOwner; }

private:
    struct TDecoded {
        TxThumbnail *Thumb;
        quint64 Ticket;
        bool Found;
        QImage Image;
        TThumbnailState State;
    };
    struct TRequest {
        TxThumbnail *Thumb;
        quint64 Ticket;
        qint64 ID;
    };
    void take(TxThumbnail &Thumb, const QImage &Image, TThumbnailState State);
    void decode();
    void deliver();

    TxThumbnails *FOwner;
    TxThumbnailDBConnect *FConnect;
    std::list<TxThumbnail *> FPool;
    // Owner lock: the ticket of each thumbnail's open request.
    std::unordered_map<TxThumbnail *, quint64> FPending;
    quint64 FTickets = 0;
    // FQueueLock: requests (newest first) and decoded images not yet taken.
    std::mutex FQueueLock;
    std::condition_variable FWake;
    std::deque<TRequest> FQueue;
    std::vector<TDecoded> FDone;
    bool FStopping = false;
    std::vector<std::thread> FDecoders;
    // Lives in the main thread; decoders post their images to it.
    std::unique_ptr<QObject> FReceiver;
};

} // namespace thumbnails
