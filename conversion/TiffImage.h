#pragma once
// One TIFF page in memory with the parameters it is written with: the image
// writer of the print-file conversion's TIFF targets (libtiff underneath, since
// Qt's TIFF writer knows neither CCITT fax compression, nor 4-bit samples, nor
// adding pages to a file).
//
// A loaded page keeps its kind (bilevel, grey, palette, colour); the writer's
// BitsPerSample and SamplesPerPixel then decide how it is stored:
//   1 bit, 1 sample        black and white (white is zero)
//   4 or 8 bits, 1 sample  grey when the page has no colour, else a palette of
//                          16 (a fixed 16-colour palette) or 256 colours
//   8 bits, 3 samples      RGB
// CCITT fax compressions always store 1 bit; JPEG always 8 bits (grey or RGB).
//
// Threading: an object belongs to one thread; different objects and files may
// be used by different threads at the same time.
#include "options/ImageFormatProperties.h"

#include <QImage>
#include <QString>

namespace conversion {

class TTiffImage
{
public:
    using TCompression = options::TTIFFileProperties::TioTIFFCompression;

    // Loads page Index (from 0) of a TIFF file and takes over its form and
    // resolution. False (with LastError) when the file or page cannot be read.
    bool Load(const QString &FileName, int Index = 0);
    // Writes the page as the only page of FileName, through a temporary name
    // beside it: an existing file is replaced only by a complete one, and
    // keeps its mode; a new file gets 0666 less the umask.
    bool SaveToFile(const QString &FileName);
    // Inserts the page into the multi-page FileName at Index (from 0); an
    // Index at or past the end appends. A missing file is made.
    bool InsertToFile(const QString &FileName, int Index);
    // Pages of a TIFF file; 0 when it cannot be read.
    static int PageCount(const QString &FileName);
    // Rotates clockwise by Angle degrees; corners outside the page take the
    // colour of the top-left pixel.
    void Rotate(int Angle);

    QImage Image;
    TCompression Compression = options::TTIFFileProperties::ioTIFF_LZW;
    int BitsPerSample = 8;
    int SamplesPerPixel = 3;
    int DPI = 0; // 0: none stored
    QString LastError;
};

} // namespace conversion
