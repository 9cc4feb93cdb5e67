/*
 * Hands out a thumbnail's picture lazily: one held in memory is returned as it is, a missing one
 * is requested from the owner's pool, at once or in the background. Folder thumbnails bypass the
 * pool, and a replaceable factory picks their class.
 */
#include "thumbnails/Thumbnail.h"

#include "foundation/FileUtils.h"
#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/Thumbnails.h"

namespace thumbnails {

TxThumbnail::TxThumbnail(TxThumbnails *Owner, const QString &FileName) : FFileName(FileName), FOwner(Owner) {}

TxThumbnail::~TxThumbnail() = default;

QDateTime TxThumbnail::GetDate() const
{
    return foundation::GetFileModified(FFileName);
}

QImage TxThumbnail::GetImage()
{
    // Row id 0 withholds even an image already in memory.
    if (FID == 0)
        return QImage();
    // If FImage is still null afterwards, the next call asks the pool again.
    if (FImage.isNull() && FOwner)
        FOwner->Pool().GetImage(*this);
    return FImage;
}

QImage TxThumbnail::ImageAhead()
{
    // In the remaining cases GetImage has nothing to read from the database, so painting does not
    // wait.
    if (FImage.isNull() && FID != 0 && FOwner && !IsFolder()) {
        FOwner->Pool().Request(*this);
        return QImage();
    }
    return GetImage();
}

QImage TxFolderThumbnail::GetImage()
{
    return ImageRef();
}

TxThumbnailLoaderClass TxFolderThumbnail::LoaderClass() const
{
    return [](TxThumbnailTask *Run, const QString &FileName) -> std::unique_ptr<TxThumbnailLoader> {
        return std::make_unique<TxFolderThumbnailLoader>(Run, FileName);
    };
}

namespace {
TxThumbnailClass &folderClass()
{
    // Set once at start-up in the main thread, read afterwards.
    static TxThumbnailClass value = ThumbnailClassOf<TxFolderThumbnail>();
    return value;
}
} // namespace

TxThumbnailClass FolderThumbnailClass()
{
    return folderClass();
}

void SetFolderThumbnailClass(TxThumbnailClass Value)
{
    // Copies handed out earlier by FolderThumbnailClass keep making the previous class.
    folderClass() = std::move(Value);
}

} // namespace thumbnails
