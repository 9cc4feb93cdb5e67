#pragma once
// The report wizard's page "ReportType": the output format of the report,
// one of Text, Excel, CSV, PDF and HTML (the convert types 100 to 104).
// Choosing one saves the page at once, which renames the destination, and
// rebuilds the wizard's page list.
//
// Main thread only.
#include "reports/CommonWizardReport.h"

namespace widgets {
class TRadioGroup;
}

namespace reports {

class TWizardReportTypeFrame : public TCommonWizardReportFrame
{
    Q_OBJECT
public:
    explicit TWizardReportTypeFrame(QWidget *owner = nullptr);

    // The format shown is the convert type - 100.
    void Load() override;
    // The convert type becomes the format + 100.
    void Save() override;
    // The chosen format takes the focus.
    void SelectFirstControl() override;

    widgets::TRadioGroup *rgFormat;
};

} // namespace reports
