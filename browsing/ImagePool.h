#pragma once
// The decoded images of the most recently read thumbnails. The pool holds
// references only: each image belongs to its thumbnail. Main thread and
// workers use it only under the engine's owner lock.
#include <cstddef>
#include <list>

namespace browsing {

class TxThumbnail;
class TxThumbnails;
class TxThumbnailDBConnect;

class TxThumbnailPool {
public:
    static constexpr std::size_t kMaxImages = 500;

    TxThumbnailPool(TxThumbnails *Owner, TxThumbnailDBConnect *Connect) : FOwner(Owner), FConnect(Connect) {}

    // Reads the thumbnail's image and state from the cache. A thumbnail that
    // got an image joins the pool; past kMaxImages the one that joined first
    // loses its image (it keeps its row id and reads it again when drawn).
    void GetImage(TxThumbnail &Thumb);
    // Takes the thumbnail out of the pool and frees its image.
    void Remove(TxThumbnail &Thumb);
    // Forgets every entry; the images stay with their thumbnails.
    void Clear() { FPool.clear(); }
    std::size_t Count() const { return FPool.size(); }
    TxThumbnail *First() const { return FPool.empty() ? nullptr : FPool.front(); }
    TxThumbnails *Owner() const { return FOwner; }

private:
    TxThumbnails *FOwner;
    TxThumbnailDBConnect *FConnect;
    std::list<TxThumbnail *> FPool;
};

} // namespace browsing
