#pragma once
// The HTML writer: the workbook as one HTML table (every text escaped,
// links as file addresses), its pictures as PNG files in a folder named
// after the report without its extension plus "_Images".
#include "reports/ExcelOutput.h"

namespace reports {

class THTMLOutput : public TExcelOutput
{
public:
    // "<folder>/<name without extension>_Images".
    static QString ImagesFolder(const QString &FileName);

protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
