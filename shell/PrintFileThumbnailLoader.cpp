/*
 * Makes the thumbnail of a file's first page by rendering it to a temporary JPEG, loading that and
 * shrinking it to the box. PDF files go through PdfToImages, all others through a conversion task
 * that Cancel can stop from another thread. Load and Cancel share FConversion and FCancelled under
 * FLock.
 */
#include "shell/PrintFileThumbnailLoader.h"

#include "browsing/ThumbnailTask.h"
#include "conversion/PDFConvertImageGhost.h"
#include "conversion/PdfEngine.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <exception>

using namespace browsing;

namespace shell {

TxThumbnailLoaderClass TPCLThumbnail::LoaderClass() const
{
    return [](TxThumbnailTask *Run, const QString &FileName) -> std::unique_ptr<TxThumbnailLoader> {
        return std::make_unique<TPCLThumbnailLoader>(Run, FileName);
    };
}

QImage FitThumbnailToBox(const QImage &Image, int Width, int Height)
{
    // A 306 x 396 image in a 100 x 100 box becomes 77 x 100.
    if (Image.width() > Width || Image.height() > Height)
        return Image.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Image;
}

void TPCLThumbnailLoader::Load(TThumbnailWorkerControl &Task)
{
    QString temp;
    // Holds a reference, so it sees the name assigned later, and cleans up on every way out of
    // Load. Page 1 may lie under a name of its own, so both are removed.
    struct RemoveTemp {
        QString &name;
        ~RemoveTemp()
        {
            if (!name.isEmpty()) {
                QFile::remove(conversion::PdfPageImageName(name, 1));
                QFile::remove(name);
            }
        }
    } removeTemp{temp};

    QImage image;
    QString reason; // shown with the cell when no picture comes
    try {
        temp = foundation::GetTempFileNameExt(QStringLiteral("jpg"));
        bool rendered = false;
        if (QFileInfo(FFileName).suffix().toLower() == QLatin1String("pdf")) {
            rendered = conversion::PdfToImages(FFileName, temp, false, 36, 1);
            // A file that vanished during rendering gets no picture.
            if (!QFile::exists(FFileName))
                rendered = false;
        } else {
            conversion::TPDFConvertProperties set;
            set.FExtractPages = QStringLiteral("1");
            set.SetConvertType(conversion::TPDFConvertProperties::pdtJPG);
            // The reserved temporary name is ours to replace.
            set.FCheckFileMode = conversion::TPDFConvertProperties::cfmOverwrite;
            conversion::TPDFConvertImageGhost task(&set);
            {
                // Checking the flag and publishing the task under one lock loses no Cancel: an
                // earlier one is found in FCancelled, a later one finds FConversion.
                std::lock_guard<std::mutex> guard(FLock);
                if (FCancelled)
                    task.Cancel();
                FConversion = &task;
            }
            // Declared after the task and so destroyed before it, also on an exception; Cancel can
            // never reach a task that is gone.
            struct Forget {
                TPCLThumbnailLoader *self;
                ~Forget()
                {
                    std::lock_guard<std::mutex> guard(self->FLock);
                    self->FConversion = nullptr;
                }
            } forget{this};
            rendered = task.Convert(FFileName, temp, nullptr) == conversion::crOK;
            if (!rendered) {
                reason = task.LastError();
                qWarning("Thumbnail of %s failed: %s", qPrintable(FFileName), qPrintable(reason));
            }
        }
        if (rendered && !Task.Terminated())
            image.load(temp, "JPG");
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
        qWarning("Thumbnail of %s failed: %s", qPrintable(FFileName), e.what());
        image = QImage();
    }
    if (image.isNull()) {
        // A message from the conversion or an exception takes precedence over these general texts.
        if (reason.isEmpty())
            reason = QFileInfo(FFileName).size() == 0 ? foundation::Translate("The file is empty")
                                                      : foundation::Translate("No picture of the first page could be made.");
        SetError(reason);
        return;
    }
    const TxThumbnailOptions box = FOwner ? FOwner->Options() : TxThumbnailOptions();
    SetResult(FitThumbnailToBox(image, box.Width, box.Height), tsLoaded);
}

void TPCLThumbnailLoader::Cancel()
{
    // Only kills the child; never waits for Load.
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled = true;
    if (FConversion)
        FConversion->Cancel();
}

ThumbnailAttribute PCLThumbnailAttribute()
{
    // The ratio is about 0.77, a Letter page in portrait.
    return {ThumbnailClassOf<TPCLThumbnail>(), 8.5 / 11};
}

} // namespace shell
