#pragma once
// The dBASE table writer (DBF, dBASE III): one record per row, one field per
// layout column but the icon and thumbnail columns, in layout order. Plain
// integers are numeric fields, Booleans (and columns the catalogue marks
// Boolean) logical fields, everything else character fields holding the
// text the report shows (a zero date empty). Field names are the column
// names in capitals, at most 10 characters, made unique. Texts are UTF-8,
// cut to 254 bytes at a character boundary.
#include "reports/ReportOutput.h"

namespace reports {

class TDBFOutput : public TReportOutput
{
public:
    bool Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                 stores::TMemData &Qr, stores::TMemData *Original) override;
    // The field name of a column name (see above), unique among Taken.
    static QByteArray FieldName(const QString &Column, const QList<QByteArray> &Taken);
};

} // namespace reports
