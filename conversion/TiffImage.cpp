/*
 * Reads one page of a TIFF file into a QImage, writes such a page back, inserts it into a
 * multi-page file and rotates it. Load records the page's compression, sample layout and
 * resolution beside the pixels, and WritePage uses them to choose the form on disk, so a page can
 * be read and written again in a like form. Saving and inserting before other pages go through
 * WriteReplacing, while adding at the end extends the file in place. Failures are reported by a
 * false result with the reason in LastError.
 */
#include "conversion/TiffImage.h"

#include "foundation/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <tiffio.h>

namespace conversion {

namespace {

using C = options::TTIFFileProperties;

// A page larger than this (pixels) is refused rather than decoded into memory.
constexpr qint64 kMaxPixels = qint64(256) * 1024 * 1024;

// Keeps the first message only, as later ones tend to follow from it; callers therefore start with
// an empty string. The text is cut to fit the buffer.
int CollectError(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto *error = static_cast<QString *>(user);
    if (error->isEmpty())
        *error = (module && *module ? QString::fromUtf8(module) + QStringLiteral(": ") : QString())
                 + QString::fromUtf8(text);
    return 1; // handled: nothing goes to stderr
}

int IgnoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Owns the handle and closes it on every return path. Close clears the pointer, so the destructor
// does not close the same handle twice.
struct TiffFile {
    TIFF *tif = nullptr;
    ~TiffFile()
    {
        if (tif)
            TIFFClose(tif);
    }
    bool Close()
    {
        // TIFFClose flushes the last directory; it reports no result.
        if (tif)
            TIFFClose(tif);
        tif = nullptr;
        return true;
    }
};

// The handle keeps the address of Error for as long as it is open, so the string has to outlive
// it. Callers declare the string before the TiffFile or pass a member.
TIFF *OpenTiff(const QString &FileName, const char *Mode, QString &Error)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, CollectError, &Error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    TIFF *tif = TIFFOpenExt(QFile::encodeName(FileName).constData(), Mode, options);
    TIFFOpenOptionsFree(options);
    if (!tif && Error.isEmpty())
        Error = QStringLiteral("%1 cannot be opened").arg(FileName);
    return tif;
}

C::TioTIFFCompression FromTag(uint16_t tag, uint32_t group3)
{
    switch (tag) {
    case COMPRESSION_NONE: return C::ioTIFF_UNCOMPRESSED;
    case COMPRESSION_CCITTRLE: return C::ioTIFF_CCITT1D;
    // Both Group 3 forms share one tag and differ only in an option bit. A file without that
    // option leaves group3 at 0 and is reported as one-dimensional.
    case COMPRESSION_CCITTFAX3: return (group3 & GROUP3OPT_2DENCODING) ? C::ioTIFF_G3FAX2D : C::ioTIFF_G3FAX1D;
    case COMPRESSION_CCITTFAX4: return C::ioTIFF_G4FAX;
    case COMPRESSION_LZW: return C::ioTIFF_LZW;
    case COMPRESSION_OJPEG: return C::ioTIFF_OLDJPEG;
    case COMPRESSION_JPEG: return C::ioTIFF_JPEG;
    case COMPRESSION_PACKBITS: return C::ioTIFF_PACKBITS;
    case COMPRESSION_ADOBE_DEFLATE: return C::ioTIFF_ZIP;
    case COMPRESSION_DEFLATE: return C::ioTIFF_DEFLATE;
    default: return C::ioTIFF_UNKNOWN;
    }
}

// The one-dimensional CCITT form is left out because ToTag writes it as LZW, which does not need
// the one-bit layout that WritePage forces for these three.
bool IsFax(C::TioTIFFCompression c)
{
    return c == C::ioTIFF_G3FAX1D || c == C::ioTIFF_G3FAX2D || c == C::ioTIFF_G4FAX;
}

// The libtiff codec that writes c. Modified Huffman (CCITT 1-D) and old-style
// JPEG have no encoder: LZW and JPEG stand in.
uint16_t ToTag(C::TioTIFFCompression c)
{
    switch (c) {
    case C::ioTIFF_CCITT1D: return COMPRESSION_LZW;
    // The two Group 3 forms become distinct again in WritePage, which sets the option bit for the
    // two-dimensional one.
    case C::ioTIFF_G3FAX1D:
    case C::ioTIFF_G3FAX2D: return COMPRESSION_CCITTFAX3;
    case C::ioTIFF_G4FAX: return COMPRESSION_CCITTFAX4;
    case C::ioTIFF_LZW: return COMPRESSION_LZW;
    case C::ioTIFF_OLDJPEG:
    case C::ioTIFF_JPEG: return COMPRESSION_JPEG;
    case C::ioTIFF_PACKBITS: return COMPRESSION_PACKBITS;
    case C::ioTIFF_ZIP: return COMPRESSION_ADOBE_DEFLATE;
    case C::ioTIFF_DEFLATE: return COMPRESSION_DEFLATE;
    default: return COMPRESSION_NONE;
    }
}

// The 16 colours of a 4-bit palette.
const QList<QRgb> &Palette16()
{
    // The position in the list is the pixel value stored in the file: value 9, for example, is
    // pure red.
    static const QList<QRgb> table = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
    };
    return table;
}

// Writes Page as the next directory of an open file.
bool WritePage(TIFF *tif, const TTiffImage &Page, QString &Error)
{
    if (Page.Image.isNull()) {
        Error = QStringLiteral("No image to write");
        return false;
    }
    const uint32_t width = uint32_t(Page.Image.width());
    const uint32_t height = uint32_t(Page.Image.height());
    C::TioTIFFCompression compression = Page.Compression;
    if (compression == C::ioTIFF_UNKNOWN)
        compression = C::ioTIFF_UNCOMPRESSED;
    const uint16_t tag = ToTag(compression);
    // The stored layout is only a wish. Fax codecs take one bit and one sample, and JPEG is
    // written with 8 bits, as gray or RGB depending on the pixels.
    int bits = Page.BitsPerSample;
    int samples = Page.SamplesPerPixel;
    const bool gray = Page.Image.allGray();
    if (IsFax(compression)) {
        bits = 1;
        samples = 1;
    } else if (tag == COMPRESSION_JPEG) {
        bits = 8;
        samples = gray ? 1 : 3;
    }
    // The order of these steps settles conflicts: one bit wins over three samples, and three
    // samples win over 4 bits. So 1 bit with 3 samples ends as 1 and 1, 4 bits with 3 samples as 8
    // and 3, and 16 bits with 4 samples as 8 and 3.
    if (bits != 1 && bits != 4 && bits != 8)
        bits = 8;
    if (bits == 1)
        samples = 1;
    if (samples != 1)
        samples = 3;
    if (samples == 3)
        bits = 8;

    // A single sample of more than one bit is stored as gray only when every pixel is gray;
    // otherwise it needs a colour map to keep its colours.
    enum { Bilevel, Gray, Palette, Rgb } form;
    if (bits == 1)
        form = Bilevel;
    else if (samples == 3)
        form = Rgb;
    else if (gray)
        form = Gray;
    else
        form = Palette;

    QImage image;
    switch (form) {
    case Bilevel:
    case Gray: image = Page.Image.convertToFormat(QImage::Format_Grayscale8); break;
    case Rgb: image = Page.Image.convertToFormat(QImage::Format_RGB888); break;
    case Palette:
        // With 4 bits the fixed table keeps each index below 16, so it fits into half a byte. With
        // 8 bits Qt chooses the table, and it is read back from the image for the colour map.
        image = bits == 4 ? Page.Image.convertToFormat(QImage::Format_Indexed8, Palette16())
                          : Page.Image.convertToFormat(QImage::Format_Indexed8);
        break;
    }
    if (image.isNull()) {
        Error = QStringLiteral("The page cannot be converted for writing");
        return false;
    }

    uint16_t photometric = PHOTOMETRIC_RGB;
    if (form == Bilevel)
        photometric = PHOTOMETRIC_MINISWHITE;
    else if (form == Gray)
        photometric = PHOTOMETRIC_MINISBLACK;
    else if (form == Palette)
        photometric = PHOTOMETRIC_PALETTE;

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The compression is set before the Group 3 options and the strip size, because libtiff knows
    // a codec's own tags only once that codec is selected, and the codec may adjust the strip
    // height.
    if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, tag)) {
        if (Error.isEmpty())
            Error = QStringLiteral("Compression %1 cannot be written").arg(tag);
        return false;
    }
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (compression == C::ioTIFF_G3FAX2D)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
    else if (compression == C::ioTIFF_G3FAX1D)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
    // A DPI of 0 means unknown and leaves the resolution tags out; Load turns their absence back
    // into 0.
    if (Page.DPI > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(Page.DPI));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(Page.DPI));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (form == Palette) {
        // libtiff reads 2 to the power of bits entries from each array, so the arrays always have
        // 16 or 256 elements, and entries without a colour stay 0. The factor 257 spreads 8 bits
        // over 16: 255 becomes 65535 and 128 becomes 32896.
        const int entries = 1 << bits;
        std::vector<uint16_t> r(std::size_t(entries), 0), g(r), b(r);
        const QList<QRgb> table = image.colorTable();
        for (int k = 0; k < entries && k < table.size(); ++k) {
            r[std::size_t(k)] = uint16_t(qRed(table.at(k)) * 257);
            g[std::size_t(k)] = uint16_t(qGreen(table.at(k)) * 257);
            b[std::size_t(k)] = uint16_t(qBlue(table.at(k)) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    // The scanline size is computed from the width, bit depth and sample count, so those tags must
    // be set by now.
    std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(tif)) + 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uchar *src = image.constScanLine(int(y));
        // The one-bit and 4-bit branches only add bits with OR, so anything left from the previous
        // row would show through.
        std::fill(row.begin(), row.end(), 0);
        if (form == Bilevel) {
            // Pixels are packed from the high bit down: a dark pixel at x = 10 sets 0x20 in byte
            // 1. The cut is a plain threshold at 128, without dithering.
            for (uint32_t x = 0; x < width; ++x)
                if (src[x] < 128) // white is zero: a set bit is black
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (bits == 4) {
            for (uint32_t x = 0; x < width; ++x) {
                // Two pixels share a byte, the even one in the upper half: x = 4 and x = 5 both go
                // to byte 2. Gray keeps its upper four bits, so 200 becomes 12.
                const uint8_t v = form == Gray ? uint8_t(src[x] >> 4) : uint8_t(src[x] & 0x0F);
                row[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
            }
        } else {
            const std::size_t bytes = std::size_t(width) * std::size_t(samples);
            std::copy(src, src + bytes, row.begin());
        }
        // Rows are written from top to bottom without gaps, since compressed strips can only be
        // filled in sequence.
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            if (Error.isEmpty())
                Error = QStringLiteral("Row %1 cannot be written").arg(y);
            return false;
        }
    }
    // This ends the page and leaves the handle ready for the next one, which lets InsertToFile
    // call WritePage repeatedly on one handle.
    if (!TIFFWriteDirectory(tif)) {
        if (Error.isEmpty())
            Error = QStringLiteral("The page cannot be written");
        return false;
    }
    return true;
}

} // namespace

// Index counts from 0, while the messages count pages from 1. The image and its properties are
// assigned only after the pixels have been read, so a failed load leaves the earlier page in place
// and changes LastError alone.
bool TTiffImage::Load(const QString &FileName, int Index)
{
    LastError.clear();
    TiffFile f;
    f.tif = OpenTiff(FileName, "r", LastError);
    if (!f.tif)
        return false;
    if (Index < 0 || !TIFFSetDirectory(f.tif, tdir_t(Index))) {
        LastError = QStringLiteral("%1 has no page %2").arg(FileName).arg(Index + 1);
        return false;
    }
    uint32_t width = 0, height = 0;
    // TIFFGetField leaves its variable alone when a tag is missing, so these starting values are
    // what such a file gets.
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, tag = COMPRESSION_NONE, unit = RESUNIT_INCH;
    uint32_t group3 = 0;
    float xres = 0;
    TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(f.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_COMPRESSION, &tag);
    TIFFGetField(f.tif, TIFFTAG_GROUP3OPTIONS, &group3);
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // The product is formed in 64 bits because two 32-bit sizes can overflow. The check has to
    // come before the raster is allocated, which takes 4 bytes for each pixel.
    if (width == 0 || height == 0 || qint64(width) * qint64(height) > kMaxPixels) {
        LastError = QStringLiteral("%1: page %2 has an unusable size").arg(FileName).arg(Index + 1);
        return false;
    }
    std::vector<uint32_t> raster(std::size_t(width) * height);
    // libtiff expands any photometric form to RGBA here and turns the rows so that the first is
    // the top one. The final 0 tells it to carry on after a decoding error instead of stopping at
    // the first.
    if (!TIFFReadRGBAImageOriented(f.tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        if (LastError.isEmpty())
            LastError = QStringLiteral("%1: page %2 cannot be read").arg(FileName).arg(Index + 1);
        return false;
    }
    // The raster holds R, G, B, A bytes in memory order.
    QImage rgba(int(width), int(height), QImage::Format_RGBA8888);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(rgba.scanLine(int(y)), raster.data() + std::size_t(y) * width, std::size_t(width) * 4);

    // The layout is reduced to what WritePage can produce: 2 bits become 4, 16 bits become 8, and
    // several samples become 3 of 8 bits. Palette pages are held as RGB so that their colours
    // survive, and a new palette is made on writing.
    if (samples == 1 && bits == 1) {
        BitsPerSample = 1;
        SamplesPerPixel = 1;
        Image = rgba.convertToFormat(QImage::Format_Grayscale8);
    } else if (samples == 1 && photometric != PHOTOMETRIC_PALETTE) {
        BitsPerSample = bits <= 4 ? 4 : 8;
        SamplesPerPixel = 1;
        Image = rgba.convertToFormat(QImage::Format_Grayscale8);
    } else if (samples == 1) {
        BitsPerSample = bits <= 4 ? 4 : 8;
        SamplesPerPixel = 1;
        Image = rgba.convertToFormat(QImage::Format_RGB32);
    } else {
        BitsPerSample = 8;
        SamplesPerPixel = 3;
        Image = rgba.convertToFormat(QImage::Format_RGB32);
    }
    Compression = FromTag(tag, group3);
    DPI = 0;
    // A resolution per centimetre is converted to inches: 118 gives 299.72, which is rounded to
    // 300. Without a unit the number is only an aspect ratio, so DPI stays 0.
    if (TIFFGetField(f.tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0 && unit != RESUNIT_NONE)
        DPI = int(std::lround(unit == RESUNIT_CENTIMETER ? xres * 2.54 : xres));
    return true;
}

int TTiffImage::PageCount(const QString &FileName)
{
    QString error;
    TiffFile f;
    f.tif = OpenTiff(FileName, "r", error);
    return f.tif ? int(TIFFNumberOfDirectories(f.tif)) : 0;
}

// Writes FileName through a sibling temporary file renamed over it, so a
// failed write never leaves a half file under the name. A new file gets
// 0666 less the umask, as every file the user saves; one replaced keeps its
// mode.
static bool WriteReplacing(const QString &FileName, QString &LastError, const std::function<bool(TIFF *)> &Write)
{
    try {
        foundation::TReplaceFile file(FileName);
        bool ok;
        {
            // The inner block makes sure the TIFF is closed before Commit, also when Write fails,
            // so the rename never moves a file that still has an open handle.
            TiffFile f;
            f.tif = OpenTiff(file.Path(), "w", LastError);
            ok = f.tif && Write(f.tif) && f.Close();
        }
        if (ok)
            file.Commit();
        return ok;
    } catch (const std::runtime_error &e) {
        LastError = QString::fromUtf8(e.what());
        return false;
    }
}

// The result holds this page alone; other pages in an existing file of that name are gone
// afterwards.
bool TTiffImage::SaveToFile(const QString &FileName)
{
    LastError.clear();
    return WriteReplacing(FileName, LastError, [this](TIFF *tif) { return WritePage(tif, *this, LastError); });
}

bool TTiffImage::InsertToFile(const QString &FileName, int Index)
{
    LastError.clear();
    if (!QFileInfo::exists(FileName))
        return SaveToFile(FileName);
    const int count = PageCount(FileName);
    if (count < 1) {
        // Never written over: whatever it is, it is not ours to replace.
        LastError = QStringLiteral("%1 is not a TIFF file that pages can be added to").arg(FileName);
        return false;
    }
    // A negative index also means the end: with 3 pages, the indexes 3, 7 and -1 all make this the
    // fourth page.
    if (Index >= count || Index < 0) {
        // libtiff appends the new page after the last one and links it in
        // only once it is complete.
        TiffFile f;
        f.tif = OpenTiff(FileName, "a", LastError);
        return f.tif && WritePage(f.tif, *this, LastError) && f.Close();
    }
    // A page before others: the file is written anew, the old pages keep
    // their form and compression.
    return WriteReplacing(FileName, LastError, [&](TIFF *tif) {
        // The new page goes in just before old page Index: with 3 pages and index 1 the order is
        // old 0, new, old 1, old 2.
        for (int k = 0; k < count; ++k) {
            if (k == Index && !WritePage(tif, *this, LastError))
                return false;
            // Each old page is decoded and encoded again, not copied. FileName can still be read
            // meanwhile, since the output goes to the temporary file until the commit.
            TTiffImage old;
            if (!old.Load(FileName, k)) {
                LastError = old.LastError;
                return false;
            }
            if (!WritePage(tif, old, LastError))
                return false;
        }
        return true;
    });
}

void TTiffImage::Rotate(int Angle)
{
    // Brings the angle into 0 to 359, since % keeps the sign in C++: -90 becomes 270 and 450
    // becomes 90.
    const int angle = ((Angle % 360) + 360) % 360;
    if (angle == 0 || Image.isNull())
        return;
    const QTransform turn = QTransform().rotate(angle);
    // Quarter turns map pixels one to one and leave no empty corners, so no background is needed.
    if (angle % 90 == 0) {
        Image = Image.transformed(turn);
        return;
    }
    const QImage::Format format = Image.format();
    // The top left pixel stands for the paper colour and fills the corners that a slanted page
    // leaves open. The turn is done with an alpha channel so that those corners are transparent
    // when drawn over it.
    const QRgb background = Image.pixel(0, 0);
    const QImage turned = Image.convertToFormat(QImage::Format_ARGB32).transformed(turn, Qt::FastTransformation);
    QImage out(turned.size(), QImage::Format_RGB32);
    out.fill(background);
    {
        QPainter painter(&out);
        painter.drawImage(0, 0, turned);
    }
    // Going back to the earlier format keeps, for example, a grayscale page in grayscale.
    Image = out.convertToFormat(format);
}

} // namespace conversion
