#pragma once
// The OpenDocument spreadsheet writer (ODS): the workbook as one table, with
// the header, folder, number, date and wrapped-text styles, the fitted
// column widths, the row heights and the links of the names. Icons and
// thumbnails are left out.
//
// The package is a zip file whose first entry is the uncompressed
// "mimetype", so that the file is recognised by its first bytes.
#include "reports/ExcelOutput.h"

namespace reports {

class TODSOutput : public TExcelOutput
{
public:
    // A zip package of Entries (name, bytes) in order; "mimetype" is stored,
    // every other entry deflated.
    static QByteArray ZipPackage(const std::vector<std::pair<QString, QByteArray>> &Entries);

protected:
    void SaveToFile(const QString &FileName) override;
};

} // namespace reports
