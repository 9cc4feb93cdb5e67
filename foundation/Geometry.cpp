/*
 * Free helpers that turn sizes, rectangles and escaped or quoted text to and from strings, do
 * integer rectangle arithmetic, convert colours and adjust a few widget settings. Colours pass
 * through QColor: a TColor is resolved to red, green and blue, taken to hue, saturation and
 * lightness as fractions, and packed again after range-checked rounding. Fitting a picture into a
 * box relies on the 128-bit multiply-and-divide, so large sides do not overflow midway. The only
 * state kept between calls is the main form pointer and the DPI override, both plain globals
 * without locking.
 */
#include "foundation/Geometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace foundation {

namespace {

// A QPointer turns null when the widget is destroyed, so MainForm() then answers null instead of a
// dangling pointer.
QPointer<QWidget> gMainForm;
int gDpiOverride = 0;

// The rectangle text: each field trimmed, only its first 10 characters count.
bool fieldToInt(const QString &field, int &out)
{
    bool ok = false;
    const int v = field.trimmed().left(10).toInt(&ok);
    // On failure toInt yields 0, so out is written only on success; StrToRect depends on this to
    // keep its defaults.
    if (ok)
        out = v;
    return ok;
}

// System colour indexes to the palette roles that stand in for them.
QColor systemColor(int index)
{
    // The palette is fetched on each call, so a system colour follows a changed theme; a result
    // converted to plain RGB does not.
    const QPalette pal = QGuiApplication::palette();
    switch (index) {
    case 5: return pal.color(QPalette::Base);            // window
    case 8: return pal.color(QPalette::Text);            // window text
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 16: return pal.color(QPalette::Dark);           // button shadow
    case 17: return pal.color(QPalette::PlaceholderText); // grey text
    case 18: return pal.color(QPalette::ButtonText);
    case 20: return pal.color(QPalette::Light);          // button highlight
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Button);          // face colours
    }
}

} // namespace

QString FormatFileSize(int64_t size, bool compact)
{
    const QLocale loc;
    // Without compact each unit starts 1024 times later, keeping more digits: 1536 gives "1.50 KB"
    // when compact but the plain byte count otherwise, where KB begins at 1048576 bytes. Negative
    // sizes fall into the first branch and are shown as plain numbers.
    const int64_t step = compact ? 1 : 1024;
    const int64_t kb = 1024LL * step, mb = 1048576LL * step, gb = 1073741824LL * step;
    if (size < kb)
        return loc.toString(qlonglong(size));
    if (size < mb)
        return loc.toString(double(size) / 1024.0, 'f', 2) + QStringLiteral(" KB");
    if (size < gb)
        return loc.toString(double(size) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
    return loc.toString(double(size) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
}

// Collects ASCII digits and skips what it does not know, including spaces and a minus sign, until
// a unit letter ends the scan. "1.5 KB" becomes 1.5 * 1024 = 1536; fractions of a byte are cut
// off, and text without digits gives 0.
int64_t StrToInt64Loose(const QString &s)
{
    const QLocale loc;
    const QString dec = loc.decimalPoint();
    const QString group = loc.groupSeparator();
    QString number;
    bool haveSeparator = false;
    double multiplier = 1;
    for (QChar c : s) {
        if (c.isDigit() && c.unicode() < 128) {
            number += c;
            continue;
        }
        // A comma is skipped where the locale groups digits with it, so "1,234" is 1234 there;
        // elsewhere it acts as the decimal point. A dot is a decimal point in every locale.
        const bool isSep = c == QLatin1Char('.') || QString(c) == dec
            || (c == QLatin1Char(',') && group != QLatin1String(","));
        if (isSep) {
            if (!haveSeparator) {
                number += QLatin1Char('.');
                haveSeparator = true;
            }
            continue;
        }
        const QChar u = c.toUpper();
        if (u == QLatin1Char('B') || u == QLatin1Char('K') || u == QLatin1Char('M') || u == QLatin1Char('G')) {
            multiplier = u == QLatin1Char('K') ? 1024.0
                : u == QLatin1Char('M')        ? 1048576.0
                : u == QLatin1Char('G')        ? 1073741824.0
                                               : 1.0;
            break;
        }
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(number, &ok);
    return ok ? int64_t(v * multiplier) : 0;
}

// "800x600" gives both sides and "800" a square of 800. Each unreadable side falls back on its
// own, so "x600" takes the default width; the "x" must be lower case.
QSize StrToSize(const QString &s, const QSize &def)
{
    bool ok = false;
    const qsizetype x = s.indexOf(QLatin1Char('x'));
    if (x >= 0) {
        int w = s.left(x).trimmed().toInt(&ok);
        if (!ok)
            w = def.width();
        int h = s.mid(x + 1).trimmed().toInt(&ok);
        if (!ok)
            h = def.height();
        return QSize(w, h);
    }
    const int v = s.trimmed().toInt(&ok);
    return ok ? QSize(v, v) : QSize(def.width(), def.height());
}

TRect StrToRect(const QString &s, const TRect &def)
{
    QString t = s.trimmed();
    // The brackets need not be of the same kind: "(1,2,3,4]" is accepted.
    if (t.size() >= 2 && QStringLiteral("([{").contains(t.front()) && QStringLiteral(")]}").contains(t.back()))
        t = t.mid(1, t.size() - 2);
    // Starting from def lets missing or unreadable fields keep their default: "[10,,30]" sets Left
    // and Right only. Fields after the fourth are ignored.
    TRect r = def;
    int *fields[4] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
    qsizetype start = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype comma = t.indexOf(QLatin1Char(','), start);
        const QString field = comma < 0 ? t.mid(start) : t.mid(start, comma - start);
        fieldToInt(field, *fields[i]);
        if (comma < 0)
            break;
        start = comma + 1;
    }
    return r;
}

QString RectToStr(const TRect &r)
{
    return QStringLiteral("[%1,%2,%3,%4]").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom);
}

void OffsetRectBy(TRect &r, int dx, int dy)
{
    r.Left += dx;
    r.Right += dx;
    r.Top += dy;
    r.Bottom += dy;
}

// Each side moves, so the width grows by 2 * dx and the height by 2 * dy; negative amounts shrink
// the rectangle.
void InflateRectBy(TRect &r, int dx, int dy)
{
    r.Left -= dx;
    r.Right += dx;
    r.Top -= dy;
    r.Bottom += dy;
}

// Centres the picture in the box, keeping its proportions. One that already fits keeps its size
// unless enlarge is set, even with cover. A 400x200 picture in a 100x100 box becomes 100x50 at
// (0,25) without cover, and 200x100 at (-50,0) with it.
void ScaleToFit(bool cover, bool enlarge, TRect &rect, int width, int height, int boxWidth,
                int boxHeight)
{
    int w = width, h = height;
    if (width > boxWidth || height > boxHeight || enlarge) {
        // Height / BoxHeight >= Width / BoxWidth, compared without division.
        const bool taller = int64_t(height) * boxWidth >= int64_t(width) * boxHeight;
        // The box width decides when a relatively taller picture must cover or a relatively wider
        // one must fit inside; in the other two cases the height decides.
        if (cover == taller) {
            w = boxWidth;
            h = int(MulDiv64(height, boxWidth, width));
        } else {
            h = boxHeight;
            w = int(MulDiv64(width, boxHeight, height));
        }
        // A very thin picture, or a zero side that made MulDiv64 answer 0, still gets one pixel.
        if (w < 2)
            w = 1;
        if (h < 2)
            h = 1;
    }
    rect.Left = boxWidth / 2 - w / 2;
    rect.Top = boxHeight / 2 - h / 2;
    rect.Right = rect.Left + w;
    rect.Bottom = rect.Top + h;
}

// The product is formed in 128 bits, so only the quotient has to fit 64; it is truncated toward
// zero, and a zero divisor gives 0.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    return int64_t((__int128)a * b / c);
}

int SignOf(double x)
{
    // NaN fails both comparisons below and would come out as 0 without this test.
    if (std::isnan(x))
        return 1;
    return x < 0 ? -1 : x > 0 ? 1 : 0;
}

void SwapIntegers(int &a, int &b) { std::swap(a, b); }

QColor ColorToQColor(TColor color)
{
    const uint32_t c = uint32_t(color);
    // A top byte of 0xFF marks a system colour with its index in the low byte: 0xFF000005 is the
    // window colour. Otherwise red is the lowest byte, then green, then blue, and the top byte is
    // ignored.
    if ((c & 0xFF000000u) == 0xFF000000u)
        return systemColor(int(c & 0xFF));
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Alpha is dropped, and a colour that came from a system index stays fixed RGB.
TColor QColorToColor(const QColor &color)
{
    return TColor(uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16));
}

void ColorToHSL(TColor color, double &h, double &s, double &l)
{
    const QColor c = ColorToQColor(color);
    const double r = c.red() / 255.0, g = c.green() / 255.0, b = c.blue() / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    // Greys have no hue; -1 marks that, and HSLToColor recognises it. Leaving here also keeps the
    // divisions below from dividing by zero.
    if (mx == mn) {
        s = 0;
        h = -1;
        return;
    }
    const double d = mx - mn;
    s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    double hh;
    if (r == mx)
        hh = (g - b) / d;
    else if (g == mx)
        hh = 2 + (b - r) / d;
    else
        hh = 4 + (r - g) / d;
    // A red with more blue than green gives a negative sector, which is wrapped round the circle.
    // The result is a fraction of a full turn: pure blue is 4 / 6.
    if (hh < 0)
        hh += 6;
    h = hh / 6;
}

namespace {
double hueChannel(double m1, double m2, double h)
{
    // One wrap is enough for a hue from 0 to 1, because callers shift it by at most a third.
    if (h < 0)
        h += 1;
    if (h > 1)
        h -= 1;
    const double sector = h * 6;
    if (sector < 1)
        return m1 + (m2 - m1) * sector;
    if (sector < 3)
        return m2;
    if (sector < 4)
        return m1 + (m2 - m1) * (4 - sector);
    return m1;
}

int toChannel(double v)
{
    const double x = v * 255 + 0.5;
    // Written as a negated test so that NaN is rejected too. Rounding noise just outside 0 to 1
    // still passes, as v may miss either end by almost half a step.
    if (!(x >= 0 && x < 256))
        throw std::range_error("Range check error");
    return int(x);
}
} // namespace

TColor HSLToColor(double h, double s, double l)
{
    double r, g, b;
    if (s == 0 || h == -1) {
        r = g = b = l;
    } else {
        // m2 is the strongest channel and m1 the weakest; hueChannel picks or interpolates between
        // them, with red and blue read a third of a turn either side of green.
        const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
        const double m1 = 2 * l - m2;
        r = hueChannel(m1, m2, h + 1.0 / 3);
        g = hueChannel(m1, m2, h);
        b = hueChannel(m1, m2, h - 1.0 / 3);
    }
    return TColor(uint32_t(toChannel(r)) | (uint32_t(toChannel(g)) << 8) | (uint32_t(toChannel(b)) << 16));
}

TColor ScaleColorLightness(TColor color, double factor)
{
    double h, s, l;
    ColorToHSL(color, h, s, l);
    // The clamp lets a large factor end in white instead of a range error from toChannel.
    return HSLToColor(h, s, std::clamp(l * factor, 0.0, 1.0));
}

// Everything but space, "/", digits, ";", "=" and ASCII letters is escaped, so "." becomes
// "&#46;". Flag 1 lets the four markup characters through unchanged, for text that already holds
// markup.
QString HTMLEscape(const QString &s, unsigned flags)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == ' ' || (c >= '/' && c <= '9') || c == ';' || c == '=' || (c >= 'A' && c <= 'Z')
            || (c >= 'a' && c <= 'z')) {
            out += QChar(c);
            continue;
        }
        const char *named = c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
        if (named) {
            if (flags & 1)
                out += QChar(c);
            else
                out += QLatin1String(named);
            continue;
        }
        if (c == 1)
            continue;
        uint code = c;
        // A surrogate pair is one character and must give one reference: U+1F600 becomes
        // "&#128512;".
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, s[i + 1].unicode());
            ++i;
        }
        out += QStringLiteral("&#%1;").arg(code);
    }
    return out;
}

// Text not starting with the quote is returned as it is. Otherwise a doubled quote stands for one,
// the first single quote ends the text and the rest is dropped; a missing closing quote is
// tolerated.
QString DequoteString(const QString &s, QChar quote)
{
    if (s.isEmpty() || s.front() != quote)
        return s;
    QString out;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                out += quote;
                ++i;
                continue;
            }
            break;
        }
        out += s[i];
    }
    return out;
}

std::string StrToUTF8PChar(const QString &s)
{
    const QByteArray u = s.toUtf8();
    // The result ends at the first NUL character, as a C string would.
    return std::string(u.constData(), qstrnlen(u.constData(), size_t(u.size())));
}

bool BytesMatchAt(const QByteArray &data, const QByteArray &pattern, int index, int count)
{
    // The sum is widened before adding so that it cannot overflow int. A count of 0 matches at any
    // index up to the end of data.
    if (index < 0 || count < 0 || count > pattern.size() || qsizetype(index) + count > data.size())
        return false;
    return std::equal(data.constData() + index, data.constData() + index + count, pattern.constData());
}

void SetAppWindowStyle(QWidget *wnd, bool appWindow, bool show)
{
    if (!wnd)
        return;
    const bool isAppWindow = !wnd->windowFlags().testFlag(Qt::Tool);
    if (isAppWindow == appWindow)
        return;
    // The state is read before hiding, since hide() and setWindowFlag both leave the window
    // hidden. A minimized window comes back minimized whatever show says.
    const bool minimized = wnd->isMinimized();
    const bool visible = wnd->isVisible();
    if (minimized || visible)
        wnd->hide();
    wnd->setWindowFlag(Qt::Tool, !appWindow);
    if (minimized)
        wnd->showMinimized();
    else if (show && visible)
        wnd->show();
}

void SetMainFormTo(QWidget *form, bool force)
{
    // Without force the first form stays until it is destroyed; after that the next call may set a
    // new one.
    if (!force && gMainForm)
        return;
    gMainForm = form;
}

QWidget *MainForm() { return gMainForm.data(); }

int ScaleDPI(int value)
{
    int dpi = gDpiOverride;
    if (dpi <= 0) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        dpi = screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;
    }
    // Rounded to nearest, halves away from zero.
    const int64_t p = int64_t(value) * dpi;
    // 96 DPI is the unscaled base. At 120 DPI, 10 gives (1200 + 48) / 96 = 13 and -10 gives -13.
    return int((p >= 0 ? p + 48 : p - 48) / 96);
}

// Zero or a negative value returns ScaleDPI to the primary screen's DPI.
void SetScaleDPIOverride(int dpi) { gDpiOverride = dpi; }

} // namespace foundation
