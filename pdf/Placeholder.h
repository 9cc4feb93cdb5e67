#pragma once
// Placeholder documents: when a source cannot be converted, a document that
// says so is left at the destination, in the destination's own format. No
// window is involved, so these run in worker threads as well.
#include <QString>

namespace pdf {

inline const QString kEmptyFileMessage = QStringLiteral("This is empty file");

// Writes the placeholder chosen by Dest's extension; an empty Message becomes
// "This is empty file". Extensions without a writer write nothing. Throws
// std::runtime_error when the document cannot be written.
void WriteEmptyOutput(const QString &Dest, const QString &Message);

// A one-page PDF with Message. With AddPage and an existing FileName, the page
// is appended to that document.
void CreateEmptyPdfFile(const QString &FileName, const QString &Message, bool AddPage);
void CreateEmptyXlsFile(const QString &FileName, const QString &Message);
void CreateEmptyHtmlFile(const QString &FileName, const QString &Message);
void CreateEmptyXmlFile(const QString &FileName, const QString &Message);
// RTF for the extension "rtf", else DOCX.
void CreateEmptyRtfFile(const QString &FileName, const QString &Message);

} // namespace pdf
