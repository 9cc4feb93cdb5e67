#pragma once
// Output files made by other makers' libraries carry those makers' marks
// (Ghostscript's producer line, the tracing library's comment, an HTML
// generator tag); these helpers put ours in their place.
//
// Every rewrite goes to a new file beside the original, which then replaces
// it in one rename: a failure at any point leaves the original as it was.
// Each answers whether the file was rewritten. No event loop runs here; the
// helpers are called from conversion workers.
#include <QByteArray>
#include <QString>

namespace pdf {

// The brand written into rebranded files.
inline constexpr char kBrandName[] = "Quenbry";
// The mark the tracing library (potrace) writes into its SVG, EPS and DXF
// comments: "... written by Peter Selinger 2001-2019".
inline constexpr char kTracerAuthorMark[] = "Peter Selinger";
// What replaces the tracing library's comment line in PS and EPS files.
inline constexpr char kEpsCreatorLine[] = "%%Creator: Quenbry 2000-2024";

// By extension: "pdf" creator and producer (files up to 2 MiB only), "svg",
// "dxf", "eps"/"ps", "html"/"htm"/"xhtml"/"xhtm", "tif"/"tiff"/"jpg". A
// missing file or another extension is left alone.
bool RebrandOutputFile(const QString &FileName);

// "Artifex" becomes "Quenbry" in the first line holding it. PCL XL data is
// length-prefixed, so the two texts have the same length.
bool RebrandPclFile(const QString &FileName);
// "GPL Ghostscript" becomes "Quenbry" in the first line holding it.
bool RebrandPsFile(const QString &FileName);
// Among the first 9 lines: the first line holding "Created by potrace"
// becomes "Created by Quenbry"; in any line holding "woutware" (any case),
// that word becomes "Quenbry" and " WW.Cad " (any case) goes.
bool RebrandSvgFile(const QString &FileName);
// When the tracing library's mark is in the first 255 bytes, line 2 (the
// value of the leading 999 comment) becomes "Created by Quenbry".
bool RebrandDxfFile(const QString &FileName);
// The first of the first 9 lines holding the tracing library's mark becomes
// kEpsCreatorLine. An EPS with a binary preview header is left alone: its
// header records the length of the PostScript part.
bool RebrandEpsFile(const QString &FileName);
// JPEG and TIFF: the EXIF/TIFF Software tag becomes "Varnholt" and the
// embedded colour profile goes. The pixel data is copied, never re-encoded.
// Other formats are left alone.
bool RebrandImageFile(const QString &FileName);
// Waits until the file's size is stable (checked every 200 ms, at most 256
// times; a plain sleep, no event loop), then removes, among the first 256
// lines, generator meta tags, Word's ProgId and Originator tags, the Office
// namespace lines (xmlns:o=, xmlns:w=), and from line 3 on every line naming
// "HTML Tidy for HTML5 for Windows version".
bool CleanHtmlOutput(const QString &FileName);

// The in-memory step of RebrandImageFile: edits a JPEG or TIFF file's bytes.
// True when Data changed; false (Data untouched) when it needs no change, is
// neither format, or is malformed.
bool RebrandImageBytes(QByteArray &Data);

} // namespace pdf
