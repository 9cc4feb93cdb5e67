#pragma once
// The small text and drawing routines the view's painters share: a font
// description, drawing and measuring text by a flag word, and an
// antialiased painter set-up.
//
// Main thread (they use the GUI's fonts). Text is shown as data: control
// characters are drawn as U+FFFD and "&" is literal unless asked for.
#include "foundation/Geometry.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;

namespace widgets {

// A colour with alpha, written 0xAARRGGBB.
using TARGB = quint32;
// Windows colour value of an opaque red, green, blue.
constexpr foundation::TColor RGBColor(int R, int G, int B)
{
    return foundation::TColor(quint32(R) | (quint32(G) << 8) | (quint32(B) << 16));
}
// The opaque Windows colour value of an ARGB colour (the alpha is dropped).
constexpr foundation::TColor ARGBToColor(TARGB Argb)
{
    return RGBColor(int((Argb >> 16) & 0xFF), int((Argb >> 8) & 0xFF), int(Argb & 0xFF));
}

struct TgpFontRec {
    QString Name;
    int Height = 0; // character height in pixels
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    foundation::TColor Color = 0;

    QFont Font() const;
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
TgpFontRec MakeFontRec(const QString &Name, int Height, foundation::TColor Color, unsigned Style = 0);

// Bits of the flag word of DrawTextGP and MeasureTextGP; 1 has no effect.
enum TDrawTextFlag : unsigned {
    dtRight = 0x2,
    dtCenter = 0x4,
    dtTop = 0x8,
    dtBottom = 0x10,
    dtCenterWrapped = 0x20, // with dtWrap: the wrapped block centred vertically
    dtPathEllipsis = 0x40,
    dtEndEllipsis = 0x80,
    dtWordEllipsis = 0x100,
    dtWrap = 0x200,
    dtPrefix = 0x400, // "&x" underlines x; otherwise "&" is drawn as it is
};

// The text as it may be drawn: control characters become U+FFFD; a line
// break stays only for wrapped text.
QString DisplayText(const QString &Text, bool KeepLineBreaks = false);

// Text broken into lines of at most Width pixels (at word boundaries, or
// anywhere in a word longer than a line); with MaxLines > 0 at most that
// many, the last cut with "…" when text remains. A line break ends a line.
QStringList WrapText(const QString &Text, const QFont &Font, int Width, int MaxLines);
// Text broken into lines of at most Width pixels for a file name under its
// thumbnail: lines break only between words (at spaces, after '-' or '_',
// before the extension's '.'). A word wider than a line gets a line of its
// own, cut with "…"; with MaxLines > 0 the last allowed line takes the rest,
// cut with "…" in the middle so that the extension stays in sight.
QStringList WrapWords(const QString &Text, const QFont &Font, int Width, int MaxLines);

void DrawTextGP(QPainter &Painter, const QString &Text, const QRect &Rect, unsigned Flags, const TgpFontRec &Font);
// The size the text takes; with dtWrap, wrapped at Width.
QSize MeasureTextGP(const QString &Text, const TgpFontRec &Font, unsigned Flags, int Width = 0);
// Antialiased drawing and smooth image scaling on Painter.
void CreateAntialiasedGraphics(QPainter &Painter);

} // namespace widgets
