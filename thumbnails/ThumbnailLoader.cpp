/*
 * Carries a render's outcome from a worker to the thumbnail shown for the file. Load and SetResult
 * run in the worker and reach the engine only through the run's WithEngine; CopyToThumbnail later
 * hands over the loader's fields in the main thread.
 */
#include "thumbnails/ThumbnailLoader.h"

#include "thumbnails/ThumbnailCache.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"

#include <mutex>

namespace thumbnails {

void TxThumbnailLoader::CopyToThumbnail(TxThumbnail &Thumb)
{
    Thumb.SetState(FState);
    Thumb.SetID(FID);
    Thumb.SetErrorReason(FState == tsError ? FReason : QString());
}

std::unique_ptr<TxThumbnailLoader> TxThumbnailLoader::MakeCopy() const
{
    if (!FClass)
        return nullptr;
    // A first loader has pass 0, so its copy has 1, which stops the worker loop from queueing a
    // third.
    auto copy = FClass(FOwner, FFileName);
    copy->FID = FID;
    copy->FState = FState;
    copy->FPass = FPass + 1;
    copy->FClass = FClass;
    return copy;
}

void TxThumbnailLoader::SetResult(const QImage &Bitmap, TThumbnailState State)
{
    if (FOwner) {
        // Encoded before any lock: the main thread waits on the owner lock to draw.
        const QByteArray png = TxThumbnailDBConnect::EncodePng(Bitmap);
        // If the engine is cut off or the file has left the list, nothing is stored, but State is
        // still taken.
        FOwner->WithEngine([&](TxThumbnails &engine) {
            std::lock_guard owner(engine.OwnerLock());
            const int index = engine.Find(FFileName, 0);
            if (index >= 0) {
                engine.Pool().Remove(*engine.Images(index));
                engine.Connect().Post(*this, png, State);
            }
        });
    }
    FState = State;
}

void TxFolderThumbnailLoader::CopyToThumbnail(TxThumbnail &Thumb)
{
    TxThumbnailLoader::CopyToThumbnail(Thumb);
    Thumb.ImageRef() = FImage;
    FImage = QImage();
}

void TxFolderThumbnailLoader::Load(TThumbnailWorkerControl &)
{
    // A deep copy, so the worker's image shares no pixels with the engine's.
    if (FOwner)
        FOwner->WithEngine([&](TxThumbnails &engine) { FImage = engine.FolderImage().copy(); });
    SetState(tsLoaded);
}

void TxThumbnailInfoLoader::CopyToThumbnail(TxThumbnail &Thumb)
{
    // Leaves FInfo null, so this works once per LoadInfo.
    Thumb.SetInfo(std::move(FInfo));
}

} // namespace thumbnails
