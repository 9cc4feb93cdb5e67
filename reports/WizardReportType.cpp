/*
 * Lets the user pick the report's output format from a radio group whose item index maps directly
 * to a convert type. Load and Save convert between the two by the offset rtText.
 */
#include "reports/WizardReportType.h"

#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "reports/KVReportProperties.h"
#include "widgets/RadioGroup.h"


namespace reports {

using foundation::ScaleDPI;

TWizardReportTypeFrame::TWizardReportTypeFrame(QWidget *owner) : TCommonWizardReportFrame(owner)
{
    SetDescription(foundation::Translate("Select report file format"));
    SetPicture(ReportPicture(false));
    rgFormat = new widgets::TRadioGroup(this);
    rgFormat->setObjectName(QStringLiteral("rgFormat"));
    rgFormat->setTitle(foundation::Translate("Format"));
    // The order must follow the convert types, since only the index is stored: PDF is item 3 and
    // so type 103.
    rgFormat->SetItems({foundation::Translate("Text"), foundation::Translate("Excel"), foundation::Translate("CSV"),
                        foundation::Translate("PDF"), foundation::Translate("HTML")});
    rgFormat->setGeometry(ScaleDPI(32), ScaleDPI(80), ScaleDPI(253), ScaleDPI(173));
    // Index changes made during an update must not save the page or rebuild the page list.
    connect(rgFormat, &widgets::TRadioGroup::Clicked, this, [this] {
        if (!InUpdate())
            SaveAndRebuildPages();
    });
}

void TWizardReportTypeFrame::Load()
{
    TCommonWizardReportFrame::Load();
    rgFormat->SetItemIndex(ReportProperties().ConvertType() - TKVReportProperties::rtText);
}

void TWizardReportTypeFrame::Save()
{
    TCommonWizardReportFrame::Save();
    // With nothing selected the index is negative and the convert type stays as it was.
    if (rgFormat->ItemIndex() >= 0)
        ReportProperties().SetConvertType(rgFormat->ItemIndex() + TKVReportProperties::rtText);
}

void TWizardReportTypeFrame::SelectFirstControl()
{
    rgFormat->setFocus(Qt::TabFocusReason);
}

} // namespace reports
