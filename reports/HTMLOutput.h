#pragma once
// The HTML writer: the workbook as one HTML table (every text escaped,
// links as file addresses), its pictures as PNG files in a folder named
// after the report without its extension plus "_Images". That folder is
// marked as a report's and replaced by the next report of that name; a
// folder of that name that no report made (the user's own, or a link) is
// never touched: the pictures then go into "_Images2", "_Images3", ...
#include "reports/ExcelOutput.h"

namespace reports {

class THTMLOutput : public TExcelOutput
{
public:
    // "<folder>/<name without extension>_Images", the name the pictures
    // take unless something else has it.
    static QString ImagesFolder(const QString &FileName);

protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
