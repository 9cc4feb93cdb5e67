/*
 * Gives the report wizard's pages typed access to their property set and a header picture drawn in
 * code, and connects the two pages and the wizard's definition to the wizard library. Both free
 * functions register the embedded resources themselves, so neither depends on the other having run
 * first.
 */
#include "reports/CommonWizardReport.h"

#include "foundation/Geometry.h"
#include "reports/KVReportProperties.h"
#include "reports/WizardReportColumns.h"
#include "reports/WizardReportType.h"
#include "wizard/WizardManager.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <typeinfo>

// The wizard definitions live in the reports library's own resource file; a
// static library keeps it only when asked for it by name.
static void initWizardResources()
{
    // The macro declares a function of its own, so it has to be used outside any namespace.
    Q_INIT_RESOURCE(wizards);
}

namespace reports {

TKVReportProperties &TCommonWizardReportFrame::ReportProperties() const
{
    // qobject_cast gives null both for a null pointer and for an object of another class, so the
    // one test below covers both cases.
    auto *set = qobject_cast<TKVReportProperties *>(Properties());
    if (!set)
        throw std::bad_cast();
    return *set;
}

QPixmap TCommonWizardReportFrame::ReportPicture(bool columns)
{
    const int size = foundation::ScaleDPI(48);
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in a 48-unit square; at a size of 72 pixels one unit is 1.5
    // pixels.
    p.scale(size / 48.0, size / 48.0);
    // A sheet with a folded corner.
    const QColor paper(0xDF, 0xE1, 0xE5);
    const QColor ink(0x25, 0x5E, 0x77);
    QPainterPath sheet;
    sheet.moveTo(9, 3);
    sheet.lineTo(31, 3);
    sheet.lineTo(40, 12);
    sheet.lineTo(40, 45);
    sheet.lineTo(9, 45);
    sheet.closeSubpath();
    p.fillPath(sheet, paper);
    QPainterPath fold;
    fold.moveTo(31, 3);
    fold.lineTo(31, 12);
    fold.lineTo(40, 12);
    fold.closeSubpath();
    p.fillPath(fold, QColor(0xA8, 0xAC, 0xB3));
    // An amber title band, then the body.
    p.fillRect(QRectF(13, 8, 14, 4), QColor(0xFA, 0xBA, 0x25));
    if (columns) {
        // The last cell starts at 30, 39.5 and ends at 37, 42.5, still inside the sheet, whose
        // right and bottom edges are at 40 and 45.
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 6; ++row)
                p.fillRect(QRectF(13 + col * 8.5, 17 + row * 4.5, 7, 3), col == 1 ? ink : ink.lighter(170));
    } else {
        // Rows 2 and 5 are shorter, like the last lines of two paragraphs.
        for (int row = 0; row < 6; ++row)
            p.fillRect(QRectF(13, 17 + row * 4.5, row % 3 == 2 ? 16 : 23, 2.5), ink);
    }
    return picture;
}

void RegisterReportWizardPages()
{
    initWizardResources();
    wizard::RegisterWizardFrame(QStringLiteral("ReportColumns"), wizard::WizardFrameClassOf<TWizardReportColumnsFrame>());
    wizard::RegisterWizardFrame(QStringLiteral("ReportType"), wizard::WizardFrameClassOf<TWizardReportTypeFrame>());
}

std::unique_ptr<foundation::TxmlNode> ReportWizardDefinition()
{
    initWizardResources();
    QFile file(QStringLiteral(":/wizards/REPORTWIZARDXML"));
    if (!file.open(QIODevice::ReadOnly))
        return std::make_unique<foundation::TxmlNode>();
    return foundation::LoadXMLStream(&file);
}

} // namespace reports
