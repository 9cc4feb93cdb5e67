/*
 * Paints a tool button by hand. A paint asks CurrentColors for one of the five colour sets in
 * FAppearance, fills and outlines the rounded body with it, then places icon, caption and focus
 * mark inside. The button stores nothing but the appearance: enabled, down, hover and checked are
 * read from the widget at each paint, so a change of state needs only a repaint.
 */
#include "widgets/GlowButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>

namespace widgets {

namespace {

TGlowStateColors colors(const char *color, const char *colorTo, const char *mirror, const char *mirrorTo,
                        const char *border, const char *text)
{
    return {QColor(color), QColor(colorTo), QColor(mirror), QColor(mirrorTo), QColor(border), QColor(text)};
}

// The gradient is tied to the top and bottom of r itself, so each half runs through its own pair
// of colours in full.
void fillHalf(QPainter &p, const QRectF &r, const QColor &from, const QColor &to)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(r, g);
}

} // namespace

TGlowButtonAppearance TGlowButtonAppearance::Default()
{
    TGlowButtonAppearance a;
    a.Normal = colors("#4a4d52", "#404347", "#383b3f", "#3f4246", "#5d6166", "#e8e8e8");
    a.Hot = colors("#5a5e63", "#505458", "#484b50", "#505458", "#73787e", "#ffffff");
    // Here, as in Checked, the lower half is the upper one reversed, so the two meet in one
    // colour; Normal and Hot jump in the middle instead.
    a.Down = colors("#303236", "#34373a", "#34373a", "#303236", "#5d6166", "#ffffff");
    a.Checked = colors("#2f3134", "#36393c", "#36393c", "#2f3134", "#73787e", "#ffffff");
    a.Disabled = colors("#3a3c3f", "#35373a", "#313336", "#35373a", "#4a4c50", "#7d8084");
    return a;
}

TGlowButton::TGlowButton(QWidget *parent) : QToolButton(parent), FAppearance(TGlowButtonAppearance::Default())
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TGlowButton::SetAppearance(const TGlowButtonAppearance &value)
{
    FAppearance = value;
    update();
}

const TGlowStateColors &TGlowButton::CurrentColors() const
{
    // The order decides which state wins: a checked button under the mouse is painted Hot and gets
    // Checked back once the mouse leaves.
    if (!isEnabled())
        return FAppearance.Disabled;
    if (isDown())
        return FAppearance.Down;
    if (underMouse())
        return FAppearance.Hot;
    if (isChecked())
        return FAppearance.Checked;
    return FAppearance.Normal;
}

void TGlowButton::paintEvent(QPaintEvent *)
{
    const TGlowStateColors &c = CurrentColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel outline on pixel centres, where antialiasing
    // keeps it crisp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(r, 3, 3);

    // The clip rounds the corners of the two fills. It is undone before the outline is drawn,
    // since it would cut away the outer half of that line.
    p.save();
    p.setClipPath(outline);
    const QRectF upper(r.left(), r.top(), r.width(), r.height() / 2);
    fillHalf(p, upper, c.Color, c.ColorTo);
    fillHalf(p, QRectF(r.left(), upper.bottom(), r.width(), r.bottom() - upper.bottom()), c.ColorMirror,
             c.ColorMirrorTo);
    p.restore();
    p.setPen(c.BorderColor);
    p.drawPath(outline);
    p.setRenderHint(QPainter::Antialiasing, false);

    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    QRect area = rect().adjusted(4, 2, -4, -2);
    // A caption without an icon is shown whatever the button style says.
    const bool showIcon = !opt.icon.isNull() && toolButtonStyle() != Qt::ToolButtonTextOnly;
    const bool showText = !opt.text.isEmpty() && (toolButtonStyle() != Qt::ToolButtonIconOnly || !showIcon);
    const QSize iconSize = opt.iconSize;
    QRect textArea = area;
    if (showIcon) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        const QIcon::State state = isChecked() ? QIcon::On : QIcon::Off;
        QRect iconRect(QPoint(), iconSize);
        if (!showText) {
            iconRect.moveCenter(area.center());
        } else if (toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
            iconRect.moveCenter(QPoint(area.center().x(), area.top() + iconSize.height() / 2 + 2));
            textArea.setTop(iconRect.bottom() + 2);
        } else {
            // With a 16 pixel icon and area.left() at 4 the centre is 4 + 8 + 2 = 14, so the icon
            // covers 7 to 22 and the caption starts at 27.
            iconRect.moveCenter(QPoint(area.left() + iconSize.width() / 2 + 2, area.center().y()));
            textArea.setLeft(iconRect.right() + 5);
        }
        opt.icon.paint(&p, iconRect, Qt::AlignCenter, mode, state);
    }
    if (showText) {
        p.setPen(c.TextColor);
        p.setFont(font());
        const int align = Qt::AlignVCenter | Qt::TextShowMnemonic
                          | (showIcon && toolButtonStyle() != Qt::ToolButtonTextUnderIcon ? Qt::AlignLeft
                                                                                           : Qt::AlignHCenter);
        // Elided by width; the mnemonic marker does not count as a character.
        const QString shown = fontMetrics().elidedText(opt.text, Qt::ElideRight, textArea.width(), Qt::TextShowMnemonic);
        p.drawText(textArea, align, shown);
    }
    if (hasFocus()) {
        QPen pen(c.TextColor, 1, Qt::DotLine);
        p.setPen(pen);
        // drawRect reaches one pixel past the rectangle's width and height, so -3 leaves the same
        // two-pixel gap as the 2 on the other sides.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}

void TGlowButton::enterEvent(QEnterEvent *event)
{
    // CurrentColors reads underMouse(), so entering and leaving must each ask for a repaint.
    QToolButton::enterEvent(event);
    update();
}

void TGlowButton::leaveEvent(QEvent *event)
{
    QToolButton::leaveEvent(event);
    update();
}

} // namespace widgets
