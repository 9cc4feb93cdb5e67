#pragma once
// The OpenDocument text writer (ODT, through Qt's ODF writer): the workbook
// as one table in a text document, the header row repeated on every page
// and shaded as in the spreadsheet, folders bold, the names linked, the
// icons and thumbnails as pictures in their cells.
#include "reports/ExcelOutput.h"

namespace reports {

class TODTOutput : public TExcelOutput
{
protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
