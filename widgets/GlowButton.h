#pragma once
// The glow button: a tool button painted with a two-part vertical gradient (a
// top half and its "mirror" below) and a border, in colours that depend on
// its state (normal, hot under the mouse, down, checked, disabled).
//
// Every glow button owned by a form or by the browse and advertising frames
// takes the project's shared appearance (TProjectData::SetButtonAppearance);
// one that nobody gives it keeps the default appearance.
//
// Main thread only, like every widget.
#include <QColor>
#include <QToolButton>

namespace widgets {

// The colours of one state. Both halves run from top to bottom.
struct TGlowStateColors {
    QColor Color;         // top of the upper half
    QColor ColorTo;       // bottom of the upper half
    QColor ColorMirror;   // top of the lower half
    QColor ColorMirrorTo; // bottom of the lower half
    QColor BorderColor;
    QColor TextColor;
    friend bool operator==(const TGlowStateColors &, const TGlowStateColors &) = default;
};

struct TGlowButtonAppearance {
    TGlowStateColors Normal;
    TGlowStateColors Hot;
    TGlowStateColors Down;
    TGlowStateColors Checked;
    TGlowStateColors Disabled;
    friend bool operator==(const TGlowButtonAppearance &, const TGlowButtonAppearance &) = default;

    // The look of a glow button nobody gave an appearance: greys that fit
    // the dark "Carbon" style.
    static TGlowButtonAppearance Default();
};

class TGlowButton : public QToolButton
{
    Q_OBJECT
public:
    explicit TGlowButton(QWidget *parent = nullptr);

    const TGlowButtonAppearance &Appearance() const { return FAppearance; }
    // Copies the appearance into the button's own and repaints it.
    void SetAppearance(const TGlowButtonAppearance &value);
    // The colours the button paints with now.
    const TGlowStateColors &CurrentColors() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TGlowButtonAppearance FAppearance;
};

} // namespace widgets
