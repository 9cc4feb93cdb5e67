#pragma once
// Small conversions shared by views, property sets and reports: file sizes,
// size and rectangle texts, fitting an image into a box, 64-bit scaled
// division, colour lightness through HSL, HTML escaping, quoting, byte
// comparison and the main-window helpers.
//
// Colours are Windows colour values (TColor, 0x00BBGGRR): red is the low
// byte. Use ColorToQColor/QColorToColor to cross to Qt; never QColor(rgb).
// A value with the high byte 0xFF is a system colour (its low byte the index),
// resolved through the application palette.
//
// Threading: everything but the two window helpers is thread-safe; the
// window helpers and ScaleDPI belong to the main thread.
#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace foundation {

// A rectangle as the file formats keep it: right and bottom are exclusive
// edges, so the width is Right - Left.
struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRect &, const TRect &) = default;
};

using TColor = int32_t;

// --- sizes and rectangles
// "1,023", "1.50 KB", " MB", " GB" with the user's separators; Compact starts
// the units at 1,024 bytes, otherwise at 1,048,576.
QString FormatFileSize(int64_t size, bool compact);
// "1.5 MB" -> 1,572,864; letters B, K, M, G end the number and set the unit.
int64_t StrToInt64Loose(const QString &s);
// "640 x 480" (split at the first lower-case "x") or one number for both.
QSize StrToSize(const QString &s, const QSize &def);
// "[l,t,r,b]" with optional ([{ }]) brackets; missing or invalid fields from def.
TRect StrToRect(const QString &s, const TRect &def);
// The text form "[%d,%d,%d,%d]".
QString RectToStr(const TRect &r);
inline int RectWidth(const TRect &r) { return r.Right - r.Left; }
inline int RectHeight(const TRect &r) { return r.Bottom - r.Top; }
template <class R> int RectWidthOf(const R &r) { return r.Right - r.Left; }
template <class R> int RectHeightOf(const R &r) { return r.Bottom - r.Top; }
void OffsetRectBy(TRect &r, int dx, int dy);
void InflateRectBy(TRect &r, int dx, int dy);
// Fits (cover false) or covers (cover true) a width x height image in the
// box, keeping its aspect, centred; scales up only with enlarge.
void ScaleToFit(bool cover, bool enlarge, TRect &rect, int width, int height, int boxWidth,
                int boxHeight);
// a * b / c truncated, without intermediate overflow; 0 when c is 0.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);
int SignOf(double x);
void SwapIntegers(int &a, int &b);

// --- colours
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor &color);
// h in 0..1 (-1 for a grey), s and l in 0..1.
void ColorToHSL(TColor color, double &h, double &s, double &l);
// Throws std::range_error for a channel outside 0..255 (h, s or l out of range).
TColor HSLToColor(double h, double s, double l);
TColor ScaleColorLightness(TColor color, double factor);

// --- text
// Bit 1 of flags keeps " & < > as they are.
QString HTMLEscape(const QString &s, unsigned flags);
QString DequoteString(const QString &s, QChar quote);
std::string StrToUTF8PChar(const QString &s);
bool BytesMatchAt(const QByteArray &data, const QByteArray &pattern, int index, int count);

// --- window helpers
// X11 and Wayland have no separate application window: "application window"
// means a window with its own task-bar entry (not a tool window).
void SetAppWindowStyle(QWidget *wnd, bool appWindow, bool show);
// Makes form the process's main window unless one is set (or force).
void SetMainFormTo(QWidget *form, bool force);
// The main window set by SetMainFormTo; nullptr when none (or it was destroyed).
QWidget *MainForm();

// value * screen dots per inch / 96, rounded to nearest. The screen's logical
// DPI is used unless SetScaleDPIOverride gave one (tests); 0 removes it.
int ScaleDPI(int value);
void SetScaleDPIOverride(int dpi);

} // namespace foundation
