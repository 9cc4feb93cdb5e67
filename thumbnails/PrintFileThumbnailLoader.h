#pragma once
// The product's thumbnails: page 1 of a print file, scaled into the box.
//
// A PDF's first page is drawn at 36 dpi by the sandboxed page renderer;
// every other print file is converted to a JPEG of page 1 by the
// print-file conversion.
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailLoader.h"

#include <mutex>

namespace pdf {
class TxPDF;
}
namespace conversion {
class TPDFConvertImageGhost;
}
namespace interpreters {
class TResidentSet;
}

namespace thumbnails {

class TPCLThumbnail : public TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    TxThumbnailLoaderClass LoaderClass() const override;
};

class TPCLThumbnailLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    // Worker thread: tsLoaded with the image handed over, or tsError. The
    // temporary JPEG never outlives the call.
    void Load(TThumbnailWorkerControl &Task) override;
    // Any thread: kills a running interpreter or stops the page renderer;
    // Load then ends in tsError.
    void Cancel() override;

private:
    // The picture of page 1; a null one with Reason when none could be made,
    // or with Stopped when the render was stopped or could not start.
    QImage LoadPdf(QString &Reason, bool &Stopped);
    // Through the worker's resident interpreters when it has them.
    QImage LoadPrintFile(QString &Reason, interpreters::TResidentSet *Residents);

    std::mutex FLock;
    conversion::TPDFConvertImageGhost *FConversion = nullptr; // guarded by FLock
    pdf::TxPDF *FPdf = nullptr;                               // guarded by FLock
    bool FCancelled = false;                                  // guarded by FLock
};

// An image larger than the box in either direction, shrunk to fit it
// keeping its aspect ratio; a smaller one as it is.
QImage FitThumbnailToBox(const QImage &Image, int Width, int Height);

// The thumbnail class and ratio (width over height) the product declares.
ThumbnailAttribute PCLThumbnailAttribute();

} // namespace thumbnails
