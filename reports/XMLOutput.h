#pragma once
// The Excel 2003 XML writer ("XML Spreadsheet 2003"): the workbook as one
// worksheet of SpreadsheetML, with the header, folder, number, date and
// wrapped-text formats, the fitted column widths, the row heights and the
// links of the names. The format holds no pictures: icons and thumbnails
// are left out.
#include "reports/ExcelOutput.h"

namespace reports {

class TXMLOutput : public TExcelOutput
{
protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
