/*
 * Encodes a picture as a one-frame GIF in memory. WriteGif turns the pixels into palette indexes,
 * exactly through exactPalette when the colours fit, otherwise through giflib's quantizer, then
 * has giflib write the screen descriptor, the image descriptor and the rows in that order. giflib
 * hands its output to appendBytes, which collects it in a local buffer that reaches the caller
 * after a clean close.
 */
#include "reports/GifImage.h"

#include <QHash>

#include <gif_lib.h>

#include <vector>

namespace reports {

namespace {

// giflib's write callback: UserData is the byte array given to EGifOpen, and a returned count
// other than Length would count as a failed write.
int appendBytes(GifFileType *Gif, const GifByteType *Data, int Length)
{
    static_cast<QByteArray *>(Gif->UserData)->append(reinterpret_cast<const char *>(Data), Length);
    return Length;
}

// A picture of at most 256 colours keeps them exactly; false for more.
bool exactPalette(const QImage &Rgb, std::vector<GifColorType> &Palette, std::vector<GifByteType> &Indexes)
{
    QHash<QRgb, int> seen;
    const int width = Rgb.width();
    for (int y = 0; y < Rgb.height(); ++y) {
        // Rows are fetched one by one because QImage pads them to 4 bytes: 5 pixels take 15 bytes
        // but occupy 16.
        const uchar *line = Rgb.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const QRgb c = qRgb(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
            auto it = seen.constFind(c);
            if (it == seen.constEnd()) {
                // Tested before inserting, so the 256th colour still gets index 255 and a 257th
                // gives up, leaving both outputs partly filled.
                if (seen.size() == 256)
                    return false;
                it = seen.insert(c, int(seen.size()));
                Palette[size_t(it.value())] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
            }
            Indexes[size_t(y) * size_t(width) + size_t(x)] = GifByteType(it.value());
        }
    }
    return true;
}

QString gifError(int Code)
{
    const char *text = GifErrorString(Code);
    return text ? QString::fromUtf8(text) : QStringLiteral("GIF error %1").arg(Code);
}

} // namespace

bool WriteGif(const QImage &Image, QByteArray &Bytes, QString &Error)
{
    // GIF stores width and height in 16 bits each.
    if (Image.isNull() || Image.width() > 65535 || Image.height() > 65535) {
        Error = QStringLiteral("the picture does not fit a GIF file");
        return false;
    }
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB888);
    const int width = rgb.width(), height = rgb.height();
    const size_t pixels = size_t(width) * size_t(height);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indexes(pixels);
    for (int y = 0; y < height; ++y) {
        const uchar *line = rgb.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            red[at] = line[3 * x];
            green[at] = line[3 * x + 1];
            blue[at] = line[3 * x + 2];
        }
    }
    int colours = 256;
    std::vector<GifColorType> palette(256);
    if (!exactPalette(rgb, palette, indexes)) {
        // Overwrites the indexes and palette entries that exactPalette left behind.
        if (GifQuantizeBuffer(unsigned(width), unsigned(height), &colours, red.data(), green.data(), blue.data(),
                              indexes.data(), palette.data())
            == GIF_ERROR) {
            Error = QStringLiteral("the colours cannot be reduced to 256");
            return false;
        }
        // The quantizer works with 5 bits a colour (white comes out 248):
        // its table is stretched back to the full range.
        for (GifColorType &c : palette) {
            // Adding 124, half of 248, rounds to nearest: 124 becomes 31744 / 248 = 128, and 248
            // becomes 255.
            c.Red = GifByteType(qMin(255, (c.Red * 255 + 124) / 248));
            c.Green = GifByteType(qMin(255, (c.Green * 255 + 124) / 248));
            c.Blue = GifByteType(qMin(255, (c.Blue * 255 + 124) / 248));
        }
    }
    // The table's size must be a power of two; unused entries stay black.
    ColorMapObject *map = GifMakeMapObject(256, palette.data());
    if (!map) {
        Error = QStringLiteral("out of memory");
        return false;
    }
    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendBytes, &error);
    if (!gif) {
        GifFreeMapObject(map);
        Error = gifError(error);
        return false;
    }
    // The image descriptor has no colour table of its own, so the indexes refer to the screen's.
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, indexes.data() + size_t(y) * size_t(width), width) == GIF_OK;
    // Read before closing, which frees gif.
    if (!ok)
        error = gif->Error;
    int closeError = 0;
    // Closing writes the trailer and can fail too; an earlier error takes precedence.
    if (EGifCloseFile(gif, &closeError) != GIF_OK && ok) {
        ok = false;
        error = closeError;
    }
    GifFreeMapObject(map);
    if (!ok) {
        Error = gifError(error);
        return false;
    }
    // On failure Bytes keeps its previous content.
    Bytes = out;
    return true;
}

} // namespace reports
