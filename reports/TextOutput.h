#pragma once
// The text writer: the workbook as fixed-width plain text in UTF-8, one
// line per row, each column as wide as its fitted width; the first column
// one character wider than its longest text (at least 3).
#include "reports/ExcelOutput.h"

namespace reports {

class TTextOutput : public TExcelOutput
{
protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
