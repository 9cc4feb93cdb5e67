#pragma once
// Small tests that look into a file's first bytes or lines to tell what it
// really holds, whatever its extension says. Texts are read through the
// encoding-detecting loader with a byte limit. A file that cannot be read
// answers false (or leaves the out-values unchanged).
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

namespace conversion {

// FileName (or the same name with ".zip", or with the sibling Office
// extension) exists and is larger than 100 bytes.
bool ExistsWithSiblingExt(const QString &FileName);
// The first 4 bytes are "PK" 3 4.
bool IsZipFile(const QString &FileName);
// At least 4 lines in the first 32768 bytes, the first beginning with "%!".
bool IsPostScriptText(const QString &FileName);
// A printed text report (first 10240 bytes).
bool IsTextReport(const QString &FileName, bool RulerTest);
// Delimited text (first 32768 bytes): Delimiter and Ext (".tds" or ".csv").
bool DetectCsvDelimiter(const QString &FileName, bool Strict, QChar &Delimiter, QString &Ext);
// A label-printer (TSPL/EPL) bitmap command in Head.
bool IsTsplFile(const QString &Head);
// The most dots a label bitmap may declare (an 8 x 13 inch label at 400 dpi).
constexpr qint64 kMaxTsplDots = 16 * 1024 * 1024;
// Draws the first bitmap command's 1-bit image (a set bit is a black dot)
// into a BMP file. The bitmap bytes are read by their declared length and a
// short file is padded with white. Throws std::runtime_error with "Invalid
// BITMAP header", "No BITMAP found in the file." or, for more than
// kMaxTsplDots, a text naming the size and the limit.
void ConvertTsplBitmap(const QString &FileName, const QString &BmpFile);
// An Outlook message with attachments; a load error answers false with its
// text in ErrorText.
bool MsgHasContent(const QString &FileName, QString &ErrorText);
bool IsMhtmlFile(const QString &FileName);
// Kind becomes "json" or "jsonl" when the line test decides.
bool DetectJson(const QString &FileName, QString &Kind, bool Strict);
bool IsJsonText(const QString &FileName, bool Strict);
// The kind of a compound (OLE2) document by its streams: ".xls", ".doc",
// ".wb3", ".pmd", ".ppt", ".hwp", ".pass" or ".corrupted"; Ext unchanged
// for a file that is no compound document or has none of these streams.
void DetectOle2Type(const QString &FileName, QString &Ext);

// The top-level entry names of a compound file (for tests and callers that
// need more than the kind); false when the file is not a readable one.
bool ListOle2Entries(const QString &FileName, QStringList &Names);

} // namespace conversion
