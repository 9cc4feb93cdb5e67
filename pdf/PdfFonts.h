#pragma once
// Fonts added to a PDF document through qpdf's object interface: a standard
// font is a plain font dictionary (every reader has its metrics), a TrueType
// font is embedded whole as FontFile2 with WinAnsi widths and a descriptor
// read by FreeType. Installed fonts are found by name through fontconfig.
//
// Threading: any thread; each call uses its own FreeType object. A qpdf
// document belongs to one thread at a time.
#include <QByteArray>
#include <QString>

#include <qpdf/qpdf-c.h>

namespace pdf {

// The standard font number of Courier (0), Helvetica (4), Symbol (12) or
// ZapfDingbats (13), names compared without case; -1 for any other name.
int PdfStandardFontNumber(const QString &Name);

// The TrueType file of the installed font whose full name ("Liberation Sans
// Bold") or family ("Liberation Sans", regular style first) is Name, without
// case; empty when no TrueType font has that name.
QString FindTrueTypeFont(const QString &Name);

// A new indirect font dictionary of standard font Number (see above).
qpdf_oh MakeStandardFont(qpdf_data Pdf, int Number);

// A new indirect TrueType font dictionary with FileName embedded; 0 with
// Error set when the file is no TrueType font that may be embedded (a
// collection, outlines that are not TrueType, or a licence that forbids
// embedding).
qpdf_oh MakeTrueTypeFont(qpdf_data Pdf, const QString &FileName, QString &Error);

// Adds Font to the font resources of every page under a name no page uses
// yet ("/QF1", "/QF2", ...); the name, or empty when the page tree cannot be
// changed.
QByteArray AddFontToPages(qpdf_data Pdf, qpdf_oh Font);

} // namespace pdf
