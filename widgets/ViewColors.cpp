/*
 * Sets the fixed colours of the file view's cells and keeps one colour scheme for the whole
 * process. The scheme is a function-local static beside a flag: the getter fills it on first use,
 * and an explicit fill rewrites the same object, so references handed out earlier see the new
 * values.
 */
#include "widgets/ViewColors.h"

#include "foundation/Languages.h"
#include "foundation/SystemUtils.h"

#include <QApplication>
#include <QPalette>

namespace widgets {

TNewMarkColors::TNewMarkColors()
    : Bkgnd(RGBColor(253, 183, 19)), Frame(RGBColor(255, 225, 169)), Font(ARGBToColor(0xFF000000))
{
}

void TNewMarkColors::SetCaption(const QString &Value)
{
    FCaption = Value;
    // Measured with Font as it is now; assigning Font later does not measure again.
    FCaptionSize = MeasureTextGP(Value, MakeFontRec(QStringLiteral("Myriad Pro Light"), 13, Font), 0);
}

TViewColors::TViewColors()
{
    TThumbColors &n = Thumb[0];
    n.ImageBkgnd = RGBColor(50, 43, 41);
    n.Frame = {RGBColor(147, 149, 152), RGBColor(147, 149, 152)};
    n.Font = RGBColor(194, 194, 194);
    n.HotTrack = {RGBColor(255, 255, 255), RGBColor(108, 207, 246)};
    n.Thumbnail = {RGBColor(194, 194, 194), RGBColor(154, 154, 154)};
    n.Info = RGBColor(125, 125, 125);
    n.InfoFont = RGBColor(255, 255, 255);
    TThumbColors &f = Thumb[1];
    f.ImageBkgnd = RGBColor(50, 43, 41);
    f.Frame = {RGBColor(108, 207, 246), RGBColor(108, 207, 246)};
    f.Font = RGBColor(255, 255, 255);
    f.HotTrack = {RGBColor(255, 255, 255), RGBColor(255, 255, 255)};
    f.Thumbnail = {RGBColor(255, 255, 255), RGBColor(128, 202, 241)};
    f.Info = RGBColor(123, 153, 167);
    f.InfoFont = RGBColor(255, 255, 255);
    NewMark.SetCaption(foundation::Translate("New"));
}

namespace {
TViewColorScheme &scheme()
{
    static TViewColorScheme value;
    return value;
}
bool &filled()
{
    static bool value = false;
    return value;
}
} // namespace

TViewColorScheme &ViewColorScheme()
{
    if (!filled())
        FillViewColorScheme();
    return scheme();
}

void FillViewColorScheme()
{
    // Uses scheme() because ViewColorScheme() would call back into this function while the flag is
    // still false.
    TViewColorScheme &s = scheme();
    s.Background = 0;
    // Without a QApplication the background stays 0, and as the flag is set anyway, only another
    // explicit call picks up the panel colour.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QColor panel = QApplication::palette().color(QPalette::Window);
        if (panel.isValid() && panel.alpha() > 0)
            s.Background = TColor(foundation::SkinPanelColor());
    }
    s.Text = 0xFFFFFF;
    s.Accent = 0x25BAFA;
    s.Link = 0xF0CAA6;
    filled() = true;
}

} // namespace widgets
