#pragma once
// The CSV writer (RFC 4180): a header line of captions, then one line per
// row; fields separated by ",", lines ended by CR LF, UTF-8 without a byte
// order mark. Texts are quoted with inner quotes doubled; numbers are plain
// (no digit grouping); a zero date is an empty field. Every layout column
// but the icon and thumbnail columns, in layout order.
//
// A text that a spreadsheet would run as a formula (a file named
// "=cmd|...", "+1", "-1", "@SUM(...)", or beginning with a tab or CR) is
// written with a leading "'", which makes it plain text there.
#include "reports/ReportOutput.h"

namespace reports {

class TCSVOutput : public TReportOutput
{
public:
    bool Process(const QString &FileName, TReportProperties &Report, const TReportStyle *Style,
                 stores::TMemData &Qr, stores::TMemData *Original) override;
    // One field: quoted when Quote is set or when it holds ",", a quote or
    // a line break.
    static QString Field(const QString &Text, bool Quote);
    // Text with a leading "'" when a spreadsheet would read it as a formula.
    static QString Inert(const QString &Text);
};

} // namespace reports
