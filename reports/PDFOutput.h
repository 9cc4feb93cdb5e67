#pragma once
// The PDF writer: the report data module builds and lays out the report,
// QPdfWriter draws it, and the document information is then set with the
// PDF library: title and subject the translated "Report", author, creator
// and producer "Varnholt".
#include "reports/ReportOutput.h"

namespace reports {

class TFRXData;

class TPDFOutput : public TReportOutput
{
public:
    bool Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                 stores::TMemData &Qr, stores::TMemData *Original) override;
    // The company name written as author, creator and producer.
    static QString CompanyName() { return QStringLiteral("Varnholt"); }
    // Writes the prepared pages of Module as FileName, with the document
    // information above. False when OnProgress cancelled (nothing written);
    // throws EReportOutput.
    static bool WritePrepared(TFRXData &Module, const QString &FileName, const TReportProgressEvent &OnProgress);
};

} // namespace reports
