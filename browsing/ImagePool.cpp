/*
 * Loads thumbnail images on demand and keeps a bounded queue of the thumbnails holding one, in
 * order of joining, so that GetImage can free the front image when a new one goes over the limit.
 */
#include "browsing/ImagePool.h"

#include "browsing/Thumbnail.h"
#include "browsing/ThumbnailCache.h"

#include <QDebug>

#include <algorithm>
#include <exception>

namespace browsing {

void TxThumbnailPool::GetImage(TxThumbnail &Thumb)
{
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
    if (!found)
        return;
    Thumb.ImageRef() = bitmap;
    Thumb.SetState(state);
    // The state just set stays, but a thumbnail without an image takes no place in the list.
    if (bitmap.isNull())
        return;
    FPool.push_back(&Thumb);
    if (FPool.size() > kMaxImages) {
        TxThumbnail *oldest = FPool.front();
        FPool.pop_front();
        oldest->ImageRef() = QImage();
    }
}

void TxThumbnailPool::Remove(TxThumbnail &Thumb)
{
    const auto it = std::find(FPool.begin(), FPool.end(), &Thumb);
    if (it != FPool.end())
        FPool.erase(it);
    // A thumbnail not in the list loses its image too.
    Thumb.ImageRef() = QImage();
}

} // namespace browsing
