#pragma once
// The base of the report wizard's pages, whose property set is a report's
// (TKVReportProperties), and what the report wizard installs at start-up:
// its pages "ReportType" and "ReportColumns" in the wizard page registry,
// and its definition "REPORTWIZARDXML" among the resources (report type,
// columns, then the file page "SelectFile"). Nothing in the viewer opens it.
//
// Main thread only.
#include "foundation/XmlTree.h"
#include "wizard/CommonWizardFrame.h"

#include <QPixmap>

#include <memory>

namespace reports {

class TKVReportProperties;

class TCommonWizardReportFrame : public wizard::TCommonWizardFrame
{
    Q_OBJECT
public:
    using TCommonWizardFrame::TCommonWizardFrame;

    // The wizard's set as a report's; throws std::bad_cast for a set of
    // another class (a programming error) or without a wizard.
    TKVReportProperties &ReportProperties() const;

protected:
    // The header picture of a report page: a report sheet, with its
    // columns marked or with lines of text.
    static QPixmap ReportPicture(bool columns);
};

// Registers the report pages with the wizard page registry.
void RegisterReportWizardPages();
// The report wizard's definition, read from the resources.
std::unique_ptr<foundation::TxmlNode> ReportWizardDefinition();

} // namespace reports
