#pragma once
// The base of the conversion tasks whose set is a TPDFConvertProperties: the
// counter of the output-name template, page-file names, the refusal of
// sources of other document families, and plain-text print files drawn into a
// PDF by this program (a monospaced font, the paper chosen from the longest
// line).
//
// Threading: as TCustomTask; TextFileToPDF and ExpandTabs are free of state
// and callable from any thread (QPdfWriter needs no GUI thread).
#include "conversion/CustomTask.h"
#include "options/PDFConvertProperties.h"

#include <QFont>
#include <QString>

namespace conversion {

class TPDFTask : public TCustomTask
{
public:
    // Properties: not owned, never null. A negative FileNameTemplateCounter
    // starts the counter at 1 + the number of PDF files in the set's
    // destination folder (the folder of a destination that names a file).
    explicit TPDFTask(options::TPDFConvertProperties *Properties);

    options::TPDFConvertProperties *GetProperties() const { return static_cast<options::TPDFConvertProperties *>(FProperties); }

    // False (with an error entry and a message event; no window) when the
    // source belongs to another document family; images count with
    // CheckImages.
    bool CheckSourceSupported(const QString &Source, bool CheckImages);
    // Draws a plain-text or delimited-text source into Dest: a PDF, or for a
    // picture target (JPEG, PNG, BMP, TIFF, GIF) page 1 of that PDF rendered
    // at the set's picture resolution. The sibling converters for other
    // targets are not part of this system, so another target raises the
    // wrong-product event. True when Dest holds more than 32 bytes afterwards.
    bool ConvertTextSource(const QString &Source, const QString &Dest);
    // The full path of the page file of page Page of Pages: Dest itself for
    // pdtPDFDelete; the name given for the page by the "split" information
    // of the set's only file (kSplitInfo), in Dest's folder; else the
    // template's name in Dest's folder, a numbered variant when that is Source.
    // Main thread when the set's file list may change meanwhile.
    QString GetPageFileName(const QString &Dest, const QString &Source, int Page, int Pages,
                            const QString &Bookmark = QString());

    int FCurrentCounter = 1;
};

// Custom information of a file-list entry: the page-file names (without
// folder) its pages are written to, page 1 first. Data: a heap QStringList
// that the chain owns (freed when the entry's information is disposed).
inline constexpr char kSplitInfo[] = "split";

// Layout of TextFileToPDF, in points.
inline constexpr int kTextFontSize = 12;
inline constexpr int kTextLineHeight = kTextFontSize + 2;
inline constexpr int kTextMargin = 40;
inline constexpr int kTextLeft = 20;

// Draws the lines of a text file into a PDF; true when saved. Font null:
// "Courier New" 12 pt (a monospaced substitute where missing). The text is
// read as UTF-8, or as Latin-1 when it is not valid UTF-8 (DetectEncoding
// also honours a byte-order mark). Throws std::runtime_error when the file
// cannot be read or the PDF cannot be written.
bool TextFileToPDF(const QString &Source, const QString &Dest, const QFont *Font = nullptr,
                   bool DetectEncoding = false);
// Every tab becomes spaces up to the next multiple of TabWidth columns.
QString ExpandTabs(const QString &Text, int TabWidth);

} // namespace conversion
