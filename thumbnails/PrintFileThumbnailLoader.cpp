#include "thumbnails/PrintFileThumbnailLoader.h"

#include "conversion/PDFConvertImageGhost.h"
#include "foundation/FileUtils.h"
#include "foundation/Languages.h"
#include "pdf/PdfEngine.h"
#include "thumbnails/ThumbnailTask.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <exception>

using namespace thumbnails;

namespace thumbnails {

TxThumbnailLoaderClass TPCLThumbnail::LoaderClass() const
{
    return [](TxThumbnailTask *Run, const QString &FileName) -> std::unique_ptr<TxThumbnailLoader> {
        return std::make_unique<TPCLThumbnailLoader>(Run, FileName);
    };
}

QImage FitThumbnailToBox(const QImage &Image, int Width, int Height)
{
    if (Image.width() > Width || Image.height() > Height)
        return Image.scaled(Width, Height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Image;
}

namespace {

// Registers the object a loader's Cancel reaches while it works.
template <class T>
struct TCancellable {
    std::mutex &Lock;
    T *&Slot;
    TCancellable(std::mutex &L, T *&S, T *Object, bool &Cancelled, void (T::*Stop)()) : Lock(L), Slot(S)
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Cancelled)
            (Object->*Stop)();
        Slot = Object;
    }
    ~TCancellable()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Slot = nullptr;
    }
};

// Why a PDF gave no picture of its first page, as the sentence the cell's
// tooltip shows.
QString PdfFailure(const pdf::TxPDF &Pdf)
{
    using foundation::Translate;
    switch (Pdf.LastErrorCode()) {
    case pdf::pdfErrNone: // it opened, and holds no page that can be read
        return Translate("No page of this PDF can be read; the file may be damaged or cut short.");
    case pdf::pdfErrPassword: return Translate("This PDF is protected by a password.");
    case pdf::pdfErrDamaged: return Translate("The file is damaged or is not a PDF document.");
    case pdf::pdfErrFileNotFound: return Translate("The file cannot be found.");
    default:
        // The renderer's own words say how it failed.
        return Pdf.LastErrorText().isEmpty()
                   ? Pdf.LastErrorStr() + QLatin1Char('.')
                   : Translate("The first page could not be drawn: %1.").arg(Pdf.LastErrorText());
    }
}

} // namespace

QImage TPCLThumbnailLoader::LoadPdf(QString &Reason, bool &Stopped)
{
    pdf::TxPDF pdf;
    TCancellable<pdf::TxPDF> cancellable(FLock, FPdf, &pdf, FCancelled, &pdf::TxPDF::Abort);
    const int handle = pdf.DAOpenFileReadOnly(FFileName, QString());
    QImage image = handle && pdf.DAFindPage(handle, 1) ? pdf.DARenderPageToImage(handle, 1, 36) : QImage();
    // Stopped, or no renderer on this machine: no fault of the file's.
    Stopped = image.isNull()
              && (pdf.LastErrorCode() == pdf::pdfErrCancelled
                  || pdf.LastErrorCode() == pdf::pdfErrNoRenderer);
    if (image.isNull() && !Stopped) {
        Reason = PdfFailure(pdf);
        qWarning("Thumbnail of %s failed: %s", qPrintable(FFileName), qPrintable(Reason));
    }
    // A file gone meanwhile gets no thumbnail kept for it.
    if (!QFile::exists(FFileName))
        return QImage();
    // A copy of our own: the picture came in memory the renderer handed over.
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage TPCLThumbnailLoader::LoadPrintFile(QString &Reason, interpreters::TResidentSet *Residents)
{
    QString temp;
    struct RemoveTemp {
        QString &name;
        ~RemoveTemp()
        {
            if (!name.isEmpty())
                QFile::remove(name);
        }
    } removeTemp{temp};
    temp = foundation::GetTempFileNameExt(QStringLiteral("jpg"));
    options::TPDFConvertProperties set;
    set.FExtractPages = QStringLiteral("1");
    set.SetConvertType(options::TPDFConvertProperties::pdtJPG);
    // The reserved temporary name is ours to replace.
    set.FCheckFileMode = options::TPDFConvertProperties::cfmOverwrite;
    conversion::TPDFConvertImageGhost task(&set);
    task.SetResidentSet(Residents);
    bool rendered = false;
    {
        TCancellable<conversion::TPDFConvertImageGhost> cancellable(FLock, FConversion, &task, FCancelled,
                                                                    &conversion::TPDFConvertImageGhost::Cancel);
        rendered = task.Convert(FFileName, temp, nullptr) == conversion::crOK;
    }
    if (!rendered) {
        Reason = task.LastError();
        qWarning("Thumbnail of %s failed: %s", qPrintable(FFileName), qPrintable(Reason));
        return QImage();
    }
    QImage image;
    image.load(temp, "JPG");
    return image;
}

void TPCLThumbnailLoader::Load(TThumbnailWorkerControl &Task)
{
    QImage image;
    QString reason; // shown with the cell when no picture comes
    bool stopped = false;
    try {
        if (QFileInfo(FFileName).suffix().toLower() == QLatin1String("pdf"))
            image = LoadPdf(reason, stopped);
        else
            image = LoadPrintFile(reason, Task.Residents());
        if (Task.Terminated())
            image = QImage();
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
        qWarning("Thumbnail of %s failed: %s", qPrintable(FFileName), e.what());
        image = QImage();
    }
    if (image.isNull()) {
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> guard(FLock);
            cancelled = FCancelled;
        }
        if (cancelled || stopped || Task.Terminated()) {
            SetState(tsError); // stopped: nothing to remember of the file
            return;
        }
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
    // Only kills the child or stops the renderer; never waits for Load.
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled = true;
    if (FConversion)
        FConversion->Cancel();
    if (FPdf)
        FPdf->Abort();
}

ThumbnailAttribute PCLThumbnailAttribute()
{
    return {ThumbnailClassOf<TPCLThumbnail>(), 8.5 / 11};
}

} // namespace thumbnails
