#pragma once
// The RTF writer: the workbook as one table in a rich-text document, the
// header row repeated on every page, bold white on dark blue; folders bold;
// the names linked (HYPERLINK fields); the icons and thumbnails as PNG
// pictures in their cells. Texts beyond 7-bit ASCII are written as \u
// characters, so any reader shows them whatever its code page.
#include "reports/ExcelOutput.h"

namespace reports {

class TRTFOutput : public TExcelOutput
{
public:
    // Text as RTF: "\", "{" and "}" escaped, line breaks as \line, tabs as
    // \tab, other characters beyond ASCII (and control characters) as
    // \uN? with N the signed 16-bit UTF-16 unit.
    static QByteArray Escaped(const QString &Text);

protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
