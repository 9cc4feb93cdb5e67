#pragma once
// The product's thumbnails: page 1 of a print file, scaled into the box.
//
// Only PDF files are rendered so far (by the PDF library at 36 dpi); other
// print files end in the error state until the print-file conversion exists.
#include "browsing/Thumbnail.h"
#include "browsing/ThumbnailLoader.h"

namespace shell {

class TPCLThumbnail : public browsing::TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    browsing::TxThumbnailLoaderClass LoaderClass() const override;
};

class TPCLThumbnailLoader : public browsing::TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    // Worker thread: tsLoaded with the image handed over, or tsError. The
    // temporary JPEG never outlives the call.
    void Load(browsing::TThumbnailWorkerControl &Task) override;
};

// An image larger than the box in either direction, shrunk to fit it
// keeping its aspect ratio; a smaller one as it is.
QImage FitThumbnailToBox(const QImage &Image, int Width, int Height);

// The thumbnail class and ratio (width over height) the product declares.
browsing::ThumbnailAttribute PCLThumbnailAttribute();

} // namespace shell
