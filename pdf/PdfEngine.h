#pragma once
// The system's PDF engine object and the PDF and image helpers built on it.
// Every helper makes and frees its own objects, so helpers may run in several
// threads at once; none shows a window or runs an event loop.
#include "pdf/PdfLibrary.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>

namespace pdf {

// Units of TxPDF::PageName.
enum PdfUnits : int { pdfUnitMM = 0, pdfUnitInch = 1 };

class TxPDF : public TPdfLibrary {
public:
    TxPDF() = default;

    // The library's last error as text ("Unknown error: " + code otherwise).
    QString LastErrorStr() const;
    static QString ErrorText(int Code);
    // The standard paper name of Width by Height points in either orientation,
    // else "Custom (w x h unit)" in millimetres (0) or inches (1).
    static QString PageName(double Width, double Height, int Units);
    // Sets the selected document's creator to the program's name and its
    // producer to "Varnholt".
    void FixProducer();
    // The PDF version of the selected document ("1.7"), empty when none.
    QString GetVersion();
    // Copies the pages of SourceFile that the page range ExtractPages names
    // ("1,3-5") into DestFile, in page order (page content is copied, not
    // re-rendered). SourceFile becomes the selected document. True when
    // DestFile was written; a range naming no page of the file writes nothing.
    bool ExtractFilePagesEx2(const QString &SourceFile, const QString &Password, const QString &ExtractPages,
                             const QString &DestFile);
    ~TxPDF() override;
    // When Value's part after "." is a number other than 0 and Value differs
    // from GetVersion(), the selected document is written as version "1." +
    // that number from the next save on (outlines and pages kept as they are).
    // GetVersion() keeps answering the version read until the document is
    // saved and loaded again. True when the version was set.
    bool SetVersion(const QString &Value);
    // The selected document, with its unsaved changes, as EPS through
    // Ghostscript at 300 dpi. One page goes to FileName; with several pages,
    // page N goes to FileName's base + N + FileName's extension ("out.eps":
    // "out1.eps", "out2.eps", ...) and FileName itself is not written. Every
    // file appears complete or not at all. True when every page was written.
    bool SaveToEPS(const QString &FileName);
    // The selected document as one XPS file through Ghostscript's XPS writer.
    // True when FileName was written.
    bool SaveToXPS(const QString &FileName);
    // Replaces the selected document by a new one whose pages are 300-dpi
    // pictures of its pages, at the same page sizes, so none of its text can
    // be found or copied. The document information is carried over; a version
    // set with SetVersion before is not. The new document lives in a private
    // temporary file until this object goes; the source file is not touched.
    // True when the selected document was replaced.
    bool MakeNonSearchable();

    // Adds a font to every page's resources of the selected document, for
    // the next save. "Courier", "Helvetica", "Symbol" and "ZapfDingbats"
    // (without case) are standard fonts: the answer is the font's id (above
    // 0; the same font again answers the same id). Any other name is an
    // installed TrueType font's full or family name: the font is embedded
    // whole and the answer is 0. 0 with LastErrorCode on failure: 501 no
    // document, 411 no such TrueType font, 401 a font that cannot be
    // embedded.
    int AddFont(const QString &FontName);
    // PDF/A levels, numbered as the PDF options number them
    // (TPDFFileProperties::TPDFA_Ver).
    enum TPdfaLevel : int { pdfaNone, pdfa1b, pdfa2b, pdfa2u, pdfa3b, pdfa3u };
    // Keeps a PDF/A mode on the selected document: pdfaNone and pdfa1b 2,
    // pdfa2b 201, pdfa2u 202, pdfa3b 301 (NewDocument) or 302, pdfa3u 303.
    // Every later save of the document writes it through the registered
    // PDF/A rewrite at that level (the file is replaced only by a finished
    // rewrite). False, and the mode as it was, when no document is selected,
    // the level is unknown, or it cannot be written as asked (pdfa2u and
    // pdfa3u: LastErrorCode pdfErrPdfaLevel).
    bool SetPDFAModeEx(int PDFA_Ver, bool NewDocument);
    // Whether a PDF/A save writes Level as asked: pdfaNone (written as
    // pdfa1b), pdfa1b, pdfa2b and pdfa3b.
    static bool CanWritePdfaLevel(int Level);
    // The selected document's PDF/A mode code; 0 when none was set.
    int PDFAMode() const;
    static int PDFAModeCode(int PDFA_Ver, bool NewDocument);
    // The PDF/A level a mode code is written at; pdfaNone for no mode.
    static int PDFALevel(int Mode);
    // Rewrites the PDF FileName in place as PDF/A at Level; true when it did.
    // The print-file conversion registers its Ghostscript rewrite at start; a
    // save in a PDF/A mode fails while none is registered. Any thread.
    using TPdfaRewrite = bool (*)(const QString &FileName, int Level);
    static void SetPdfaRewrite(TPdfaRewrite Rewrite);

    int DASaveAsFile(int Handle, const QString &FileName) override;

private:
    bool runGhostscript(const QString &Device, const QString &FileName, bool PagePerFile);
    QString FOwnedFile; // a private temporary document this object made
    std::map<int, int> FPDFAModes;                 // by document handle
    std::map<std::pair<int, int>, int> FFontIds;   // (handle, standard font) -> id
    int FLastFontId = 0;
};

// Document information of the PDF-file settings.
struct TPDFInfoProperties {
    explicit TPDFInfoProperties(bool IsNull = false);
    QString Author, Creator, Keywords, Subject, Title, Producer;
    bool SaveDocInfo = true;
    bool IsInfo() const;
};

// The company name written as producer and default creator.
inline const QString kCompanyName = QStringLiteral("Varnholt");

// Renders pages 1..min(count, MaxPages) (all when MaxPages <= 0) of Source at
// DPI to image files named Dest's base ("." replaced by "_") + page number +
// Dest's extension; with MaxPages 1 the page file is then moved to Dest.
// Source is deleted afterwards when DeleteSource is set.
bool PdfToImages(const QString &Source, const QString &Dest, bool DeleteSource, int DPI, int MaxPages);
// The page files PdfToImages writes for Dest: base + page + extension.
QString PdfPageImageName(const QString &Dest, int Page);

// One page per image, sized to the image at one point per pixel; a file
// identical to the one before it is skipped. Caption, when given, is written
// on every page. True when Dest was written.
bool ImagesToPdf(const QStringList &Images, const QString &Dest, const QString &Caption = QString());

// One file is moved to Dest; several are merged in list order. With
// DeleteParts the parts are deleted after a successful merge.
bool MergePdfFiles(const QStringList &Files, const QString &Dest, bool DeleteParts);

// Writes creator and producer (and, with Info, the document information) into
// FileName. The original is never moved away: the changed document is written
// to a temporary file beside it and renamed over it only when complete. With
// OnlySmall, files above 2 MiB are left alone. Errors leave FileName as it
// was; the answer says whether it was rewritten.
bool SetPdfDocInfo(const QString &FileName, const TPDFInfoProperties *Info, bool Delay, bool OnlySmall);

// Copies Source to Dest, replacing every Old by New in the first line (lines
// end at LF) that holds Old. False when a file could not be read or written.
bool ReplaceInFirstMatchingLine(const QString &Source, const QString &Dest, const QByteArray &Old,
                                const QByteArray &New);

// Image files. A ".thm" file is read as JPEG; other formats by content.

// Loads Source and saves it as Dest (format by Dest's extension). True when
// Source loaded.
bool ConvertImageFile(const QString &Source, const QString &Dest);
// The image, reduced with a smooth filter to fit within MaxSize by MaxSize
// (aspect kept) when larger; a null image when it cannot be read.
QImage LoadImageMaxSize(const QString &FileName, int MaxSize);
// Saves the image reduced to MaxSize as Dest at JPEG quality 60, or the
// source's own higher quality for a ".jpg" source; when that fails, Dest's
// extension becomes ".jpg" and it is saved again. True when saved.
bool ResizeImageFile(const QString &Source, int MaxSize, const QString &Dest);
// The dimensions from the file's header, without decoding the pixels.
bool GetImageSize(const QString &FileName, int &Width, int &Height);
// The JPEG quality (1..100) the file was saved with, estimated from its
// luminance quantisation table; 0 when not a JPEG.
int JpegQuality(const QString &FileName);

// Stacks the images top to bottom, left aligned, on white, into a JPEG
// (quality 100) at Dest; the sources are deleted afterwards. One image is
// moved to Dest. On any failure Dest and the sources stay as they were.
bool CombineImagesVertically(const QStringList &Images, const QString &Dest);

} // namespace pdf
