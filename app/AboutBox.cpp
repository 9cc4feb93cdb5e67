/*
 * Builds and runs a modal about box whose panel, shadow, logo and fixed texts are painted once
 * into an image, with a label for the web address and two custom-painted buttons laid over it. A
 * factory stored during static initialisation makes the dialog; Execute calls it, runs the dialog
 * and acts on its result. The contact button either ends the dialog, so that Execute can run the
 * caller's callback, or opens a mail link and leaves the dialog open. Names and addresses come
 * from one settings object guarded by a mutex. The constructor reads the name and web address, so
 * those must be set earlier.
 */
#include "app/AboutBox.h"

#include "app/FileVersion.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/SystemUtils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace app {

using foundation::ColorToQColor;
using foundation::TColor;
using foundation::Translate;

namespace {

// Windows colour values (0x00BBGGRR) of the elements that have one.
constexpr TColor kWebColor = 0xF5D788;
// The bytes run blue, green, red: 0x1A9FFF is blue 1A, green 9F and red FF, which is written
// #FF9F1A in a style sheet. ColorToQColor does the conversion wherever Qt needs the colour.
constexpr TColor kContactColor = 0x1A9FFF;
constexpr TColor kCloseColor = 0x808080;
constexpr TColor kGreyText = 0x808080;
constexpr TColor kVersionColor = 0x494949;
constexpr TColor kNameColor = 0x333333;

constexpr int kWidth = 458;
constexpr int kHeight = 324;
constexpr int kPanelInset = 22;

struct Settings
{
    std::mutex Lock;
    QString ProductName;
    QString WebDomain = QStringLiteral("varnholt.example");
    QString SupportAddress = QStringLiteral("support@varnholt.example");
    std::function<bool()> CompositionProbe;
};

// A function-local static is constructed on its first use, so the settings are ready even for code
// that runs during static initialisation.
Settings &settings()
{
    static Settings s;
    return s;
}

// The member pointer selects which string to read, so one function serves each text setting. The
// result is copied while the lock is held, and the caller never keeps a reference into the shared
// object.
QString readSetting(QString Settings::*field)
{
    std::lock_guard g(settings().Lock);
    return settings().*field;
}

void writeSetting(QString Settings::*field, const QString &value)
{
    std::lock_guard g(settings().Lock);
    settings().*field = value;
}

// Whether an X11 compositing manager holds its selection on screen 0.
bool x11CompositorRunning()
{
    // Both the application object and its X11 interface can be null, for example before the
    // application exists or on another platform. Either case counts as no compositor.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    static const char name[] = "_NET_WM_CM_S0";
    // The argument 1 asks for the atom only if it already exists. If no client has ever used the
    // name, the answer is XCB_ATOM_NONE and no atom is created by asking.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    // A compositing manager announces itself by owning this selection, so an owner other than
    // XCB_WINDOW_NONE means one is running. The reply belongs to the caller and is released with
    // free, which also accepts the null of a failed request.
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool running = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return running;
}

QFont calibri(int points, bool light = false, bool bold = false)
{
    QFont f;
    // Carlito has Calibri's metrics, where Calibri itself is missing.
    f.setFamilies(light ? QStringList{QStringLiteral("Calibri Light"), QStringLiteral("Calibri"),
                                      QStringLiteral("Carlito")}
                        : QStringList{QStringLiteral("Calibri"), QStringLiteral("Carlito")});
    // The window does not grow with the screen's resolution, so the point size is reduced to keep
    // the text at the same pixel height.
    f.setPointSize(UnscaledPointSize(points));
    f.setBold(bold);
    return f;
}

// Blurs the alpha channel of an ARGB32 premultiplied image of one colour
// (three box passes each way, close to a Gaussian).
void blurAlpha(QImage &image, int radius)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[std::size_t(y) * w + x] = qAlpha(line[x]);
    }
    std::vector<int> tmp(alpha.size());
    // One box pass over all rows or all columns: count pixels per line, stride apart, with lines
    // starting lineStride apart. The sum slides along the line, so the cost per pixel does not
    // depend on the radius. Positions outside the line are clamped and repeat the edge pixel.
    auto pass = [&](int count, int stride, int lines, int lineStride) {
        for (int l = 0; l < lines; ++l) {
            const std::size_t base = std::size_t(l) * lineStride;
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += alpha[base + std::size_t(std::clamp(i, 0, count - 1)) * stride];
            for (int i = 0; i < count; ++i) {
                // With radius 5 the window holds 11 values. After writing pixel i the sum gains i
                // + 6 and loses i - 5, which leaves it covering i - 4 to i + 6, the window of
                // pixel i + 1.
                tmp[base + std::size_t(i) * stride] = sum / (2 * radius + 1);
                sum += alpha[base + std::size_t(std::min(i + radius + 1, count - 1)) * stride];
                sum -= alpha[base + std::size_t(std::max(i - radius, 0)) * stride];
            }
        }
        // The result becomes the input of the next pass. Each pass fills the whole of tmp, so its
        // old content does not matter.
        alpha.swap(tmp);
    };
    for (int i = 0; i < 3; ++i) {
        // Rows have w pixels lying 1 apart and start w apart; columns have h pixels lying w apart
        // and start 1 apart.
        pass(w, 1, h, w);
        pass(h, w, w, 1);
    }
    for (int y = 0; y < h; ++y) {
        // Black has zero in its colour channels at any alpha, so these pixels are valid
        // premultiplied values without a multiplication. The image's earlier colour is lost, which
        // is why this suits only a black shadow.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, alpha[std::size_t(y) * w + x]);
    }
}

// The logo: a printed page with a folded corner on an accent-coloured badge.
void paintLogo(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient badge(box.topLeft(), box.bottomLeft());
    badge.setColorAt(0, QColor(0xFF, 0xC8, 0x4A));
    badge.setColorAt(1, QColor(0xE8, 0x8A, 0x10));
    p.setPen(Qt::NoPen);
    p.setBrush(badge);
    p.drawRoundedRect(box, box.width() * 0.22, box.width() * 0.22);

    // The badge is divided into 8 units. The page takes 3.6 by 5.2 of them, leaving 2.2 at each
    // side and 1.4 above and below, so it stays centred at any size. A 72 pixel box has units of 9
    // pixels.
    const qreal u = box.width() / 8;
    const QRectF page(box.left() + 2.2 * u, box.top() + 1.4 * u, 3.6 * u, 5.2 * u);
    const qreal fold = 1.2 * u;
    QPainterPath sheet;
    sheet.moveTo(page.topLeft());
    sheet.lineTo(page.right() - fold, page.top());
    sheet.lineTo(page.right(), page.top() + fold);
    sheet.lineTo(page.bottomRight());
    sheet.lineTo(page.bottomLeft());
    sheet.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xF2, 0xD3, 0x9A));
    p.drawPath(corner);
    p.setPen(QPen(QColor(0xE8, 0x8A, 0x10), u * 0.32, Qt::SolidLine, Qt::RoundCap));
    // The first line lies 2 units below the page's top, clear of the 1.2 unit fold, and the fourth
    // at 4.4 of 5.2 units. That last line ends one unit earlier, like the end of a paragraph.
    for (int i = 0; i < 4; ++i) {
        const qreal y = page.top() + 2.0 * u + i * 0.8 * u;
        p.drawLine(QPointF(page.left() + 0.6 * u, y), QPointF(page.right() - (i == 3 ? 1.6 : 0.6) * u, y));
    }
    p.restore();
}

// The comma expression makes the registration a side effect of initialising a constant, so it
// happens before the dialog is first requested. A later SetAboutFormClass call replaces the
// factory.
const bool registered = (SetAboutFormClass([](QWidget *owner) -> TBaseAboutForm * { return new TUniAboutDlg(owner); }),
                         true);

} // namespace

QString AboutProductName()
{
    const QString name = readSetting(&Settings::ProductName);
    return name.isEmpty() ? QGuiApplication::applicationDisplayName() : name;
}
void SetAboutProductName(const QString &value) { writeSetting(&Settings::ProductName, value); }
QString MakerWebDomain() { return readSetting(&Settings::WebDomain); }
void SetMakerWebDomain(const QString &value) { writeSetting(&Settings::WebDomain, value); }
QString MakerSupportAddress() { return readSetting(&Settings::SupportAddress); }
void SetMakerSupportAddress(const QString &value) { writeSetting(&Settings::SupportAddress, value); }

bool DesktopCompositionOn()
{
    // The probe is copied under the lock and called after it is released. The mutex is not
    // recursive, so a probe that called SetCompositionProbe would otherwise deadlock.
    std::function<bool()> probe;
    {
        std::lock_guard g(settings().Lock);
        probe = settings().CompositionProbe;
    }
    if (probe)
        return probe();
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true; // every Wayland compositor blends windows
    return platform == QLatin1String("xcb") && x11CompositorRunning();
}

void SetCompositionProbe(std::function<bool()> probe)
{
    std::lock_guard g(settings().Lock);
    settings().CompositionProbe = std::move(probe);
}

int UnscaledPointSize(int points, int ppi)
{
    if (ppi <= 0)
        ppi = foundation::ScaleDPI(96);
    // At 144 dots per inch 12 points become 12 * 96 / 144 = 8; at 120, 14 points become 11.2 and
    // round to 11. At 96 the size is unchanged.
    return int(std::lround(points * 96.0 / ppi));
}

// --- TGlassButton

TGlassButton::TGlassButton(const QString &caption, const QColor &color, QWidget *parent)
    : QPushButton(caption, parent), FColor(color)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

QColor TGlassButton::ShadowColor() const
{
    return ColorToQColor(foundation::ScaleColorLightness(foundation::QColorToColor(FColor), 1.5));
}

QColor TGlassButton::HotColor() const
{
    return ColorToQColor(foundation::ScaleColorLightness(foundation::QColorToColor(FColor), 0.8));
}

QColor TGlassButton::BackgroundColor() const
{
    // isDown covers a press from the keyboard, when the mouse may be elsewhere.
    return underMouse() || isDown() ? HotColor() : FColor;
}

QFont TGlassButton::FontForHeight(int height)
{
    return calibri(height < 25 ? 12 : 14, true, true);
}

void TGlassButton::resizeEvent(QResizeEvent *event)
{
    // The font follows the height, so a font set from outside lasts only until the next resize.
    // The constructor of the dialog sets the same font early because it needs it for measuring.
    setFont(FontForHeight(height()));
    QPushButton::resizeEvent(event);
}

void TGlassButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset centres the one pixel outline on whole pixels, which keeps it sharp
    // and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::max(0.0, Radius());
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    const QColor fill = BackgroundColor();
    p.fillPath(shape, fill);
    // The glass: a soft highlight over the upper half.
    QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1, QColor(255, 255, 255, 15));
    QPainterPath upper;
    upper.addRoundedRect(r.adjusted(1, 1, -1, -r.height() / 2), radius - 1, radius - 1);
    p.fillPath(upper, gloss);
    p.setPen(QPen(fill.darker(115), 1));
    p.drawPath(shape);

    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    p.setFont(font());
    // The caption is drawn twice, first in the shadow colour one pixel right and down, then in
    // white on top. The reverse order would put the shadow over the text.
    p.setPen(ShadowColor());
    p.drawText(rect().translated(1, 1), flags, text());
    p.setPen(Qt::white);
    p.drawText(rect(), flags, text());
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 200), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), radius - 2, radius - 2);
    }
}

void TGlassButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    // The fill depends on underMouse, so entering and leaving must each trigger a repaint.
    update();
}

void TGlassButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    update();
}

// --- about forms

TBaseAboutForm::TBaseAboutForm(QWidget *owner) : forms::TCommonDialog(owner)
{
    ButtonPanel()->hide();
}

namespace {
// The holder must be a function-local static: the registration above runs during static
// initialisation, and a namespace-scope object defined here would be constructed after it and lose
// the stored factory.
TAboutFormClass &aboutFormClass()
{
    static TAboutFormClass c;
    return c;
}
} // namespace

const TAboutFormClass &AboutFormClass() { return aboutFormClass(); }
void SetAboutFormClass(TAboutFormClass value) { aboutFormClass() = std::move(value); }

TUniAboutDlg::TUniAboutDlg(QWidget *owner) : TBaseAboutForm(owner)
{
    (void)registered;
    setObjectName(QStringLiteral("UniAboutDlg"));
    setWindowTitle(AboutProductName());
    setFixedSize(kWidth, kHeight);
    // This must come before RenderWindowImage, which paints the version into the image.
    Version = GetFileVersionString(QCoreApplication::applicationFilePath());

    // Composition is checked once per dialog. The answer decides both the translucent background
    // and whether the window can be dragged.
    FTransparent = DesktopCompositionOn();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    if (FTransparent)
        setAttribute(Qt::WA_TranslucentBackground);

    QWidget *client = ClientArea();
    // Created first, so the label and buttons made later are stacked above it. It starts at 0,0,
    // which makes image coordinates and the children's positions the same.
    imgLogo = new QLabel(client);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(0, 0, kWidth, kHeight);

    lbWeb = new QLabel(MakerWebDomain(), client);
    lbWeb->setObjectName(QStringLiteral("lbWeb"));
    lbWeb->setFont(calibri(14));
    // A style sheet of the application would override a palette colour.
    lbWeb->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                             .arg(ColorToQColor(kWebColor).name()));
    lbWeb->move(104, 88);
    lbWeb->adjustSize();

    btnContact = new TGlassButton(Translate("Contact us any time"), ColorToQColor(kContactColor), client);
    btnContact->setObjectName(QStringLiteral("btnContact"));
    // The font has to be in place before the caption is measured, since the button's width is 1.6
    // times the width of the translated text. Height 24 selects the 12 point font.
    btnContact->setFont(TGlassButton::FontForHeight(24));
    const int contactWidth = int(std::lround(1.6 * btnContact->fontMetrics().horizontalAdvance(btnContact->text())));
    btnContact->setGeometry((kWidth - contactWidth) / 2, 210 + FYShift, contactWidth, 24);
    connect(btnContact, &QPushButton::clicked, this, &TUniAboutDlg::ContactClick);

    btnClose = new TGlassButton(Translate("Close"), ColorToQColor(kCloseColor), client);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFont(TGlassButton::FontForHeight(28));
    btnClose->setGeometry(340, 255 + FYShift, 80, 28);
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, [this] { done(kModalResultClose); });
    setTabOrder(btnContact, btnClose);

    // QDialog itself would end with Rejected on Esc. The shortcut takes the key first, so Esc
    // gives the same result as the Close button.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, [this] { done(kModalResultClose); });

    RenderWindowImage();
    btnClose->setFocus();
}

// The callback is copied into the form, which needs it only to choose between closing and opening
// a mail link; the call itself is made here.
int TUniAboutDlg::Execute(TContactCallback contact)
{
    const TAboutFormClass &make = AboutFormClass();
    std::unique_ptr<TBaseAboutForm> form(make ? make(nullptr) : new TUniAboutDlg(nullptr));
    form->SetContactCallback(contact);
    const int result = form->exec();
    // The dialog is destroyed before the callback runs, so the callback can open windows of its
    // own without the about box behind them.
    form.reset();
    if (result == kModalResultYes && contact)
        contact();
    return result;
}

// With a callback the dialog closes and Execute makes the call afterwards. Without one, the
// support address is opened as a mailto link and the dialog stays on screen.
void TUniAboutDlg::ContactClick()
{
    if (FContact) {
        done(kModalResultYes);
        return;
    }
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(MakerSupportAddress());
    foundation::OpenLink(mail.toString(QUrl::FullyEncoded));
}

void TUniAboutDlg::RenderWindowImage()
{
    const int ppi = foundation::ScaleDPI(96);
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // Point sizes are meant for the screen's resolution.
    image.setDotsPerMeterX(int(std::lround(ppi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(ppi / 0.0254)));
    image.fill(Qt::transparent);

    const QRectF panel(kPanelInset, kPanelInset, kWidth - 2 * kPanelInset, kHeight - 2 * kPanelInset);
    const qreal radius = 12;
    {
        // The shadow is painted and blurred in an image of its own, because blurAlpha would turn
        // everything else in the picture black. Three passes of radius 5 reach at most 15 pixels,
        // and the 4 pixel shift makes that 19 below the panel, still inside the 22 pixel margin.
        QImage shadow(image.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        QPainter s(&shadow);
        s.setRenderHint(QPainter::Antialiasing);
        s.setPen(Qt::NoPen);
        s.setBrush(QColor(0, 0, 0, 110));
        s.drawRoundedRect(panel.translated(0, 4), radius, radius);
        // Painting has to be finished before blurAlpha reads and writes the pixels directly.
        s.end();
        blurAlpha(shadow, 5);
        QPainter p(&image);
        p.drawImage(0, 0, shadow);
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient face(panel.topLeft(), panel.bottomLeft());
    face.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    face.setColorAt(1, QColor(0xEE, 0xF1, 0xF4));
    p.setBrush(face);
    p.setPen(QPen(QColor(0xC9, 0xCE, 0xD4), 1));
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    const QPointF at = panel.topLeft();
    paintLogo(p, QRectF(at + QPointF(240, 76), QSizeF(72, 72)));

    // Positions are relative to the panel's corner at 22,22, so x = 16 starts at pixel 38 and
    // leaves 398 pixels up to the panel's right edge.
    auto text = [&](qreal x, qreal y, const QString &s, const QFont &font, TColor color) {
        p.setFont(font);
        p.setPen(ColorToQColor(color));
        p.drawText(QRectF(at.x() + x, at.y() + y, panel.right() - at.x() - x, 40), Qt::AlignLeft | Qt::AlignTop, s);
    };
    text(16, 8, AboutProductName(), calibri(12), kNameColor);
    text(16, 46, Translate("Version:"), calibri(12), kGreyText);
    text(16, 68, Translate("Home:"), calibri(12), kGreyText);
    text(86, 44, Version, calibri(14), kVersionColor);
    p.setFont(calibri(12));
    p.setPen(ColorToQColor(kGreyText));
    // FYShift is added here and to both buttons, so they move together. At zero this line starts
    // at 22 + 160 = 182, above the contact button at 210.
    p.drawText(QRectF(panel.left(), panel.top() + 160 + FYShift, panel.width(), 40), Qt::AlignHCenter | Qt::AlignTop,
               Translate("Got questions, technical issues, feature requests?"));
    p.end();

    FWindowImage = image;
    imgLogo->setPixmap(QPixmap::fromImage(image));
}

void TUniAboutDlg::mousePressEvent(QMouseEvent *event)
{
    if (FTransparent && event->button() == Qt::LeftButton) {
        FDragging = true;
        // The offset is the pointer's place inside the window frame. Pressed at 500,300 with the
        // window at 400,250 it is 100,50, and a move to 510,305 then asks for the position
        // 410,255.
        FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    TBaseAboutForm::mousePressEvent(event);
}

void TUniAboutDlg::mouseMoveEvent(QMouseEvent *event)
{
    // FDragging is set only by a left press on a transparent window, so otherwise moves go to the
    // base class.
    if (FDragging) {
        move(event->globalPosition().toPoint() - FDragOffset);
        event->accept();
        return;
    }
    TBaseAboutForm::mouseMoveEvent(event);
}

void TUniAboutDlg::mouseReleaseEvent(QMouseEvent *event)
{
    if (FDragging && event->button() == Qt::LeftButton) {
        FDragging = false;
        event->accept();
        return;
    }
    TBaseAboutForm::mouseReleaseEvent(event);
}

} // namespace app
