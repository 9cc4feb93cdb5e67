#pragma once
// What an interpreter left behind, judged the same way on every route:
// whether a page it wrote holds any marks, and the words of its failure.
//
// An interpreter that cannot read its input often still writes a page: the
// PDF writer closes a job without pages with one empty page, and a page
// asked for past the end of an unreadable document comes out white. Such a
// page is blank by what it holds, whatever its size in bytes.
//
// Threading: free of state; any thread.
#include <QByteArray>
#include <QString>

namespace pdf {

class TPdfLibrary;

// True when page Page (from 1) of the document Handle of Pdf draws nothing:
// no text, and a render that is white all over (a page with no content
// renders so). A page that cannot be read or rendered is not taken for blank.
bool IsBlankPdfPage(TPdfLibrary &Pdf, int Handle, int Page = 1);

// What the first page of a PDF our interpreters wrote draws, told from its
// content without drawing it: Marks when it paints (fills, strokes, shows
// text, images or shadings, or carries annotations), NoMarks when it paints
// nothing at all (what the PDF writer closes a job without pages with),
// Unknown when the file or its content cannot be read this way (then only
// a render tells). Pages: the page count, 0 when unknown. For the small
// files of a clean run; a page that paints only in white counts as marked.
enum class TPageMarks { Marks, NoMarks, Unknown };
TPageMarks FirstPageMarks(const QString &File, int &Pages);

// Whether the page file File holds marks. PDF: blank when it has no page or
// every page is blank; a single page whose content paints nothing is blank
// without a render. Pictures (JPEG, PNG, TIFF, BMP): blank when every
// pixel is white, allowing for compression noise. Other formats cannot be
// judged and count as marked; so does a file that cannot be read.
bool IsBlankPageFile(const QString &File);
// IsBlankPageFile told in three: NoMarks when blank, Marks when not, and
// Unknown, with Why, when the answer needs a render and the page renderer
// cannot be had (none can be started, or it does not answer): a PDF whose
// content does not tell. A PDF whose first page paints counts as marked
// then.
TPageMarks PageFileMarks(const QString &File, QString *Why = nullptr);

// The interpreter's output Output told as a failure text of at most Room
// characters: its first error line ("Error: /undefined in ..."), then its
// last lines where there is room, joined by " | ". Without an error line,
// the last lines alone.
QString InterpreterErrorText(const QByteArray &Output, int Room = 500);

} // namespace pdf
