#pragma once
// The report wizard's page "ReportColumns": one check box per column of the
// report column catalogue, checked when the report's layout holds the
// column. Saving rebuilds the layout from the checked boxes, in their order,
// with the catalogue's widths and captions.
//
// Main thread only.
#include "reports/CommonWizardReport.h"

#include <QList>

class QCheckBox;
class QGroupBox;

namespace reports {

class TWizardReportColumnsFrame : public TCommonWizardReportFrame
{
    Q_OBJECT
public:
    explicit TWizardReportColumnsFrame(QWidget *owner = nullptr);

    void Load() override;
    void Save() override;

    QGroupBox *gbColumns;
    // The boxes in the group box's order; each names its catalogue column
    // in its "column" property.
    QList<QCheckBox *> Boxes() const { return FBoxes; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void BuildBoxes();

    QList<QCheckBox *> FBoxes;
};

} // namespace reports
