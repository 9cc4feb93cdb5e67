#include "pdf/OutputCheck.h"

#include "pdf/PdfLibrary.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QStringList>

#include <memory>

namespace pdf {

namespace {

// Fine enough that a hairline or one small character leaves a pixel.
constexpr double kBlankCheckDpi = 36;
// JPEG noise around white stays above this in every channel.
constexpr int kNearWhite = 245;

bool IsWhite(const QImage &Image, int Floor)
{
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = line[x];
            if (qRed(p) < Floor || qGreen(p) < Floor || qBlue(p) < Floor)
                return false;
        }
    }
    return true;
}

} // namespace

bool IsBlankPdfPage(TPdfLibrary &Pdf, int Handle, int Page)
{
    if (Page < 1 || Page > Pdf.DAGetPageCount(Handle))
        return false;
    if (Pdf.DAPageHasText(Handle, Page) != 0)
        return false;
    // The renderer smooths, so a line thinner than a pixel turns grey
    // instead of vanishing.
    const QImage image = Pdf.DARenderPageToImage(Handle, Page, kBlankCheckDpi);
    if (image.isNull())
        return false;
    return IsWhite(image, 255);
}

bool IsBlankPageFile(const QString &File)
{
    const QString ext = QFileInfo(File).suffix().toLower();
    if (ext == QLatin1String("pdf")) {
        TPdfLibrary pdf;
        const int h = pdf.DAOpenFileReadOnly(File, QString());
        if (!h)
            return false;
        const int pages = pdf.DAGetPageCount(h);
        for (int i = 1; i <= pages; ++i) {
            if (!IsBlankPdfPage(pdf, h, i))
                return false;
        }
        return true;
    }
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp")};
    if (!pictures.contains(ext))
        return false;
    QImageReader reader(File);
    const QImage image = reader.read();
    return !image.isNull() && IsWhite(image, kNearWhite);
}

QString InterpreterErrorText(const QByteArray &Output, int Room)
{
    QStringList lines;
    for (const QByteArray &l : Output.split('\n')) {
        const QByteArray t = l.trimmed();
        if (!t.isEmpty())
            lines << QString::fromUtf8(t);
    }
    qsizetype key = -1;
    for (qsizetype i = 0; i < lines.size() && key < 0; ++i) {
        if (lines.at(i).contains(QLatin1String("error"), Qt::CaseInsensitive))
            key = i;
    }
    QString text = key >= 0 ? lines.at(key) : QString();
    // The interpreter's last words say most about how it ended.
    QStringList tail;
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 3); i < lines.size(); ++i) {
        if (i != key)
            tail << lines.at(i);
    }
    for (const QString &t : std::as_const(tail)) {
        const QString next = text.isEmpty() ? t : text + QStringLiteral(" | ") + t;
        if (next.size() > Room && !text.isEmpty())
            break;
        text = next;
    }
    return text.left(Room);
}

} // namespace pdf
