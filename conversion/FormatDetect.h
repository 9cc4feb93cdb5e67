#pragma once
// Tells the real format of a source file from its content, whatever its name
// says: a short kind word, as a rule the usual extension of the format in lower
// case without a dot ("pdf", "tiff", "docx"), or empty when no test knows the
// file. The file is read as bytes (a Latin-1 view), never decoded as UTF-8.
//
// Class methods without shared state: safe to call from several threads.
#include <QString>

class QIODevice;

namespace conversion {

enum class TFileFormat { ffPDF, ffXLSX, ffDOCX, ffMovie };

struct TFileFormats {
    bool PDF = false, XLSX = false, DOCX = false, Movie = false;
    bool contains(TFileFormat F) const
    {
        switch (F) {
        case TFileFormat::ffPDF: return PDF;
        case TFileFormat::ffXLSX: return XLSX;
        case TFileFormat::ffDOCX: return DOCX;
        case TFileFormat::ffMovie: return Movie;
        }
        return false;
    }
};

class TDetectFileFormat {
public:
    // The kind word of FileName, or empty (also for a missing file).
    static QString GetFileFormat(const QString &FileName, TFileFormats IgnoreFormats = {}, bool Force = false);
    // The kind word of a stream's content; the stream is left at position 0.
    // Throws std::runtime_error when the content cannot be copied for testing.
    static QString GetFileFormat(QIODevice &Stream, bool Force = false);
    // "p7m" when Buff holds the PKCS #7 signed-data identifier, else empty.
    static QString DetectBuff(const QByteArray &Buff);
    // Kind of a ZIP-based document, "zip" for another ZIP, empty for no ZIP.
    static QString DetectDocX(const QString &FileName);
    static QString DetectDocX(const QString &FileName, bool &Pass);
    static bool IsMD(const QString &Head);
    static QString IsRIS(const QString &Head);
    static QString IsPLT(const QString &FileName, const QString &HeadUp, bool LastChance);
    static bool IsMsgSignature(const QString &FileName);
    static QString ArcHeader(const QString &Header);
    // No helper converter is configured in this product: always empty.
    static QString FindApplication(const QString &Ext);
    // Runs the helper converter on a private copy of Src; the source file is
    // never renamed. False when no helper exists or it wrote nothing.
    static bool TryConvert(const QString &Src, const QString &Dest, const QString &SrcExt);
};

} // namespace conversion
