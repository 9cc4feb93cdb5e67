/*
 * Offers the catalogue's columns as check boxes in two columns of a group box. The boxes are built
 * on the first Load that finds a catalogue and are reused afterwards. Load and Save translate
 * between box states and the report's layout through the column name stored in each box.
 */
#include "reports/WizardReportColumns.h"

#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "reports/KVReportProperties.h"
#include "reports/ReportColumns.h"

#include <QCheckBox>
#include <QGroupBox>

namespace reports {

using foundation::ScaleDPI;

namespace {

constexpr int kLeft = 32;
constexpr int kTop = 78;
constexpr int kWidth = 553;
constexpr int kRightMargin = 15;
constexpr int kBoxStart = 15;
constexpr int kGap = 6;
constexpr int kRowsPerColumn = 9;
const char *const kColumnProperty = "column";

} // namespace

TWizardReportColumnsFrame::TWizardReportColumnsFrame(QWidget *owner) : TCommonWizardReportFrame(owner)
{
    SetDescription(foundation::Translate("Set columns to print"));
    SetPicture(ReportPicture(true));
    gbColumns = new QGroupBox(foundation::Translate("Columns"), this);
    gbColumns->setObjectName(QStringLiteral("gbColumns"));
    gbColumns->setGeometry(ScaleDPI(kLeft), ScaleDPI(kTop), ScaleDPI(kWidth), ScaleDPI(2 * kBoxStart));
}

// The width follows the page but stops at half of kWidth; the height is kept because BuildBoxes
// fits it to the boxes.
void TWizardReportColumnsFrame::resizeEvent(QResizeEvent *e)
{
    TCommonWizardReportFrame::resizeEvent(e);
    // Anchored left, top and right.
    gbColumns->resize(std::max(ScaleDPI(kWidth) / 2, width() - ScaleDPI(kLeft + kRightMargin)), gbColumns->height());
}

void TWizardReportColumnsFrame::BuildBoxes()
{
    PrepareReport();
    // Without a catalogue FBoxes stays empty, so the next Load tries again.
    const TReportColumns *catalogue = ReportColumns();
    if (!catalogue)
        return;
    const int secondColumn = gbColumns->contentsRect().width() / 2 + ScaleDPI(5);
    int x = ScaleDPI(kBoxStart);
    int y = ScaleDPI(kBoxStart);
    int lowest = y;
    for (const TReportColumnDefinition &def : *catalogue) {
        // With nine boxes made, the tenth starts the second column at the top; all later ones
        // continue below it.
        if (FBoxes.size() == kRowsPerColumn) {
            x = secondColumn;
            y = ScaleDPI(kBoxStart);
        }
        auto *box = new QCheckBox(foundation::TranslateIn(foundation::kTextDomain, def.Column.Caption), gbColumns);
        box->setObjectName(QStringLiteral("cb") + def.Column.Name);
        box->setProperty(kColumnProperty, def.Column.Name);
        box->adjustSize();
        box->move(x, y);
        box->show();
        y += box->height() + ScaleDPI(kGap);
        // QRect's bottom is top + height - 1, hence the + 1. The maximum keeps the longer column's
        // end for the final height.
        lowest = std::max(lowest, box->geometry().bottom() + 1);
        FBoxes.append(box);
    }
    gbColumns->resize(gbColumns->width(), lowest + ScaleDPI(kGap));
}

void TWizardReportColumnsFrame::Load()
{
    TCommonWizardReportFrame::Load();
    if (FBoxes.isEmpty())
        BuildBoxes();
    const TReportLayout *layout = ReportProperties().Layout();
    for (QCheckBox *box : FBoxes)
        box->setChecked(layout->Find(box->property(kColumnProperty).toString()) != nullptr);
}

void TWizardReportColumnsFrame::Save()
{
    TCommonWizardReportFrame::Save();
    TReportLayout *layout = ReportProperties().Layout();
    // Clearing first drops the unchecked columns; with no box checked the layout stays empty.
    layout->Clear();
    for (QCheckBox *box : FBoxes) {
        if (box->isChecked())
            layout->Add(box->property(kColumnProperty).toString());
    }
}

} // namespace reports
