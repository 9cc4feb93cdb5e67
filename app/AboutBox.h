#pragma once
// The about box: a borderless window of fixed size (not scaled with the
// screen) showing the product name, the program file's version, the maker's
// web address, a line inviting questions and two rounded glass buttons,
// "Close" and "Contact us any time". Nothing in the program opens it.
//
// The framework keeps the class of about box to make (AboutFormClass); this
// unit registers TUniAboutDlg there when the program loads it.
//
// Keys: Esc and the Close button end it with kModalResultClose; Tab moves
// between the two buttons, Space or Enter presses the focused one (Enter the
// Close button when neither has the focus).
//
// Main thread only.
#include "forms/CommonDialog.h"

#include <QColor>
#include <QImage>
#include <QPushButton>

#include <functional>

class QLabel;

namespace app {

// Modal results of the about box beyond Accepted and Rejected.
inline constexpr int kModalResultYes = 6;
inline constexpr int kModalResultClose = 8;

// Settings shown by the about box. The product name is the application's
// display name until set; the web domain and support address have neutral
// defaults a product replaces.
QString AboutProductName();
void SetAboutProductName(const QString &value);
QString MakerWebDomain();
void SetMakerWebDomain(const QString &value);
QString MakerSupportAddress();
void SetMakerSupportAddress(const QString &value);

// Whether windows can be per-pixel transparent: a compositing manager runs
// on X11, or the session is Wayland. A test replaces the probe; empty
// restores it.
bool DesktopCompositionOn();
void SetCompositionProbe(std::function<bool()> probe);

// The about box keeps its pixel size on any screen, so its point sizes shrink
// as the screen's dots per inch grow: points * 96 / ppi, rounded. Without
// ppi, the screen's (see foundation::ScaleDPI).
int UnscaledPointSize(int points, int ppi = 0);

// A rounded glass button in one colour: radius (height - 4) / 2, white bold
// "Calibri Light" text (12 points below 25 pixels high, 14 from there), a
// text shadow in the colour brightened by 1.5 and, under the mouse, the
// colour darkened to 0.8.
class TGlassButton : public QPushButton
{
    Q_OBJECT
public:
    TGlassButton(const QString &caption, const QColor &color, QWidget *parent);

    QColor Color() const { return FColor; }
    QColor ShadowColor() const;
    QColor HotColor() const;
    // The fill it paints with now.
    QColor BackgroundColor() const;
    double Radius() const { return (height() - 4) / 2.0; }
    // The caption's font for a button of this height.
    static QFont FontForHeight(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor FColor;
};

// Called when the user asks to contact the maker; captures its own user value.
using TContactCallback = std::function<void()>;

// The base of about boxes: a dialog without the OK/Cancel panel that knows
// whom to call for "contact us".
class TBaseAboutForm : public forms::TCommonDialog
{
    Q_OBJECT
public:
    explicit TBaseAboutForm(QWidget *owner = nullptr);
    void SetContactCallback(TContactCallback callback) { FContact = std::move(callback); }

protected:
    TContactCallback FContact;
};

using TAboutFormClass = std::function<TBaseAboutForm *(QWidget *owner)>;
// The class of about box Execute makes; empty until a product registers one.
const TAboutFormClass &AboutFormClass();
void SetAboutFormClass(TAboutFormClass value);

class TUniAboutDlg : public TBaseAboutForm
{
    Q_OBJECT
public:
    explicit TUniAboutDlg(QWidget *owner = nullptr);

    // Makes the registered about box as a top-level window, shows it modally
    // and frees it; when it ended with kModalResultYes (the contact button,
    // given a callback), calls contact. Answers the modal result. Throws
    // std::system_error when the program file's version information is
    // damaged.
    static int Execute(TContactCallback contact = {});

    // The program file's version, "-" when it has none.
    QString Version;
    // How far the lower elements move down.
    int FYShift = 0;
    // With composition on: per-pixel transparent and moved by dragging.
    bool FTransparent = false;

    QLabel *imgLogo;  // holds the rendered window image, filling the window
    QLabel *lbWeb;    // the maker's web address
    TGlassButton *btnClose;
    TGlassButton *btnContact;

    const QImage &WindowImage() const { return FWindowImage; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void RenderWindowImage();
    void ContactClick();

    QImage FWindowImage;
    QPoint FDragOffset;
    bool FDragging = false;
};

} // namespace app
