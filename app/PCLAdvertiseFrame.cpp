/*
 * Lays out a fixed-size advertising page with a drawn product box, five feature lines and a
 * purchase button, and builds the rich-text line that invites to a trial. The pictures are painted
 * at run time in the accent colour of the view colour scheme, so that scheme has to be filled
 * before the frame is made. The button opens the purchase page, while the trial link in the
 * caption points to the product page.
 */
#include "app/PCLAdvertiseFrame.h"

#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/SystemUtils.h"
#include "widgets/GlowButton.h"
#include "widgets/ViewColors.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace app {

using foundation::Translate;

// The name is the page's title, and the two addresses are used by the caption link and the button.
const QString TPCLAdvertiseFrame::kProductName = QStringLiteral("Quenbry PCL Converter");
const QString TPCLAdvertiseFrame::kProductPage = QStringLiteral("https://www.quenbry.com/pcl-converter/");
const QString TPCLAdvertiseFrame::kPurchasePage = QStringLiteral("https://www.quenbry.com/pcl-converter/buy/");

namespace {

// The tick before each feature line.
QPixmap tick(const QColor &color)
{
    // Same size as the labels that show it, so it is not stretched.
    QPixmap pm(12, 11);
    // A new pixmap has undefined contents; without this fill the area around the tick could show
    // garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // With a pen 2 wide, the stroke reaches 1 beyond these points: 0.5 to 11.5 across and 0.5 to
    // 10 down, which stays inside 12 x 11.
    p.drawPolyline(QPolygonF({QPointF(1.5, 5.5), QPointF(4.5, 9), QPointF(10.5, 1.5)}));
    return pm;
}

// The advertised product's box: a page stack turning into a PDF page.
QPixmap productBox(const QColor &accent)
{
    // Matches the 128 x 234 label in the constructor. All coordinates below rely on this size.
    QPixmap pm(128, 234);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient side(0, 0, 128, 234);
    side.setColorAt(0, accent.lighter(120));
    side.setColorAt(1, accent.darker(160));
    p.setBrush(side);
    p.setPen(QPen(accent.darker(200), 1.5));
    p.drawRoundedRect(QRectF(8, 8, 112, 218), 6, 6);
    p.setBrush(QColor(250, 250, 250));
    p.setPen(QPen(QColor(90, 90, 90), 1));
    // Each sheet lies 6 right and 8 down from the one before and covers part of it. The last
    // starts at 36, 56 and ends at 100, 140.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(24 + i * 6, 40 + i * 8, 64, 84));
    p.setPen(QPen(QColor(120, 120, 120), 1));
    // Eight text lines, from y = 70 to 126, all within the front sheet.
    for (int y = 70; y < 130; y += 8)
        p.drawLine(QPointF(44, y), QPointF(96, y));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // Both captions stand below the front sheet's lower edge at 140, on the coloured box, where
    // white is readable.
    p.drawText(QRectF(8, 150, 112, 30), Qt::AlignCenter, QStringLiteral("PCL"));
    f.setPixelSize(14);
    p.setFont(f);
    p.drawText(QRectF(8, 180, 112, 24), Qt::AlignCenter, QStringLiteral("to PDF"));
    return pm;
}

// The parent owns the label, so callers that need no further access can ignore the result.
QLabel *label(QWidget *parent, const QString &text, const QRect &place, bool wrap)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(place);
    l->setWordWrap(wrap);
    return l;
}

} // namespace

TPCLAdvertiseFrame::TPCLAdvertiseFrame(QWidget *owner) : forms::TAdvertiseFrame(owner)
{
    resize(997, 658);
    QFont base = font();
    base.setPixelSize(foundation::ScaleDPI(17));
    // Labels without a font of their own inherit this one; the title sets its own below.
    setFont(base);
    const QColor accent = foundation::ColorToQColor(widgets::ViewColorScheme().Accent);

    auto *img1 = new QLabel(this);
    img1->setPixmap(productBox(accent));
    img1->setScaledContents(true);
    img1->setGeometry(32, 136, 128, 234);

    lbProduct = label(this, kProductName, QRect(32, 32, 520, 34), false);
    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(foundation::ScaleDPI(23));
    lbProduct->setFont(title);
    // A changed copy of the label's palette, so only the text colour differs.
    QPalette pal = lbProduct->palette();
    pal.setColor(QPalette::WindowText, accent);
    lbProduct->setPalette(pal);

    label(this, Translate("Convert print files to PDF and image formats."), QRect(32, 72, 640, 27), false);
    const QPixmap mark = tick(accent);
    // Each top centres its tick on the matching text label below. The first tick spans 144 to 155
    // and its label 132 to 167, both with their middle at 149.5. Moving a row means changing both
    // numbers.
    const int tops[] = {144, 189, 232, 276, 324};
    for (int top : tops) {
        auto *img = new QLabel(this);
        img->setPixmap(mark);
        img->setScaledContents(true);
        img->setGeometry(240, top, 12, 11);
    }
    label(this, Translate("Convert entire folders in batch"), QRect(261, 132, 556, 35), false);
    label(this, Translate("Flexible settings"), QRect(261, 174, 556, 40), true);
    label(this, Translate("User-friendly interface"), QRect(261, 220, 569, 34), true);
    label(this, Translate("Command line"), QRect(261, 260, 556, 42), true);
    label(this, Translate("Most affordable price"), QRect(261, 308, 556, 42), true);

    btnDownload = new widgets::TGlowButton(this);
    btnDownload->setText(Translate("Buy Now!"));
    // A checkable button stays down after a click, so btnDownloadClick releases it.
    btnDownload->setCheckable(true);
    btnDownload->setGeometry(261, 427, 225, 32);
    connect(btnDownload, &QToolButton::clicked, this, &TPCLAdvertiseFrame::btnDownloadClick);
    // Called once the button exists, so that it is among the frame's children. Without project
    // data the button keeps its default look.
    if (const forms::TProjectData *data = forms::ProjectData())
        data->SetButtonAppearance(this);
}

// Static, so the line can be built for a given colour without a frame. The colour and the address
// are inserted without quotation marks, so neither may contain a space.
QString TPCLAdvertiseFrame::BottomCaptionFor(std::uint32_t accent)
{
    return QStringLiteral("<font color=") + foundation::ColorToHtmlHex(accent) + QStringLiteral(">")
           + Translate("Convert PCL to PDF, TIFF, BMP?") + QStringLiteral("</font> <a href=") + kProductPage
           + QStringLiteral(">") + Translate("Free trial") + QStringLiteral("</a>");
}

// Reads the scheme at each call, so a changed accent shows the next time the caption is requested.
QString TPCLAdvertiseFrame::BottomCaption() const
{
    return BottomCaptionFor(widgets::ViewColorScheme().Accent);
}

void TPCLAdvertiseFrame::btnDownloadClick()
{
    // Emits toggled but not clicked, so this handler is not entered again.
    btnDownload->setChecked(false);
    foundation::OpenLink(kPurchasePage);
}

} // namespace app
