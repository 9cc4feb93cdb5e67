#pragma once
// The colours of the file view and the process-wide view colour scheme.
//
// Every colour is a Windows colour value (0x00BBGGRR, foundation::TColor);
// painters turn it into a QColor with foundation::ColorToQColor. Main thread.
#include "widgets/DrawText.h"

#include <QPixmap>
#include <QSize>
#include <QString>

namespace widgets {

using foundation::TColor;

struct TGradientColor {
    TColor cStart = 0;
    TColor cEnd = 0;
};

// The colours of a thumbnail cell in one focus state.
struct TThumbColors {
    TGradientColor Thumbnail;
    TGradientColor Frame;
    TGradientColor HotTrack;
    TColor Font = 0;
    TColor Info = 0;
    TColor InfoFont = 0;
    TColor ImageBkgnd = 0;
};

class TNewMarkColors {
public:
    TNewMarkColors();
    TColor Bkgnd;
    TColor Frame;
    TColor Font;
    const QString &Caption() const { return FCaption; }
    // Stores the caption and its size in "Myriad Pro Light" 13.
    void SetCaption(const QString &Value);
    QSize CaptionSize() const { return FCaptionSize; }

private:
    QString FCaption;
    QSize FCaptionSize;
};

struct THeaderColors {
    TGradientColor Bkgnd{RGBColor(255, 255, 255), RGBColor(204, 203, 204)};
    TGradientColor HotTrack{RGBColor(255, 255, 255), RGBColor(145, 194, 233)};
    TColor Font = RGBColor(101, 102, 104);
    TColor Frame = ARGBToColor(0xFFA9A9A9);
};

class TGroupColors {
public:
    TColor Line = ARGBToColor(0xFFD3D3D3);
    const QPixmap &RatingMark() const { return FRatingMark; }
    // Keeps its own copy of the picture.
    void SetRatingMark(const QPixmap &Value) { FRatingMark = Value.copy(); }

private:
    QPixmap FRatingMark;
};

class TViewColors {
public:
    TViewColors();

    TColor Bkgnd = RGBColor(97, 97, 96); // the view's background
    TColor SelectedRow = RGBColor(157, 172, 188);
    TColor SelectedFrame = ARGBToColor(0xFFFFFF00);
    // [0] normal, [1] the focused item.
    TThumbColors Thumb[2];
    // [0] unchecked, [1] checked; none until the owner gives them.
    QPixmap CheckImage[2];
    TNewMarkColors NewMark;
    THeaderColors Header;
    TGroupColors Group;
    QPixmap HotImage;
    QPixmap PauseImage;

    const TThumbColors &ThumbColors(bool Focused) const { return Thumb[Focused ? 1 : 0]; }
};

// The colours the folder tree, the browse frame and the product's frames
// take from the active style.
struct TViewColorScheme {
    TColor Background = 0;
    TColor Text = 0xFFFFFF;
    TColor Accent = 0x25BAFA;
    TColor Link = 0xF0CAA6;
};

// Filled on first use and by FillViewColorScheme.
TViewColorScheme &ViewColorScheme();
// Background from the active style's panel (window) colour, 0 when it
// gives none; the other three fixed.
void FillViewColorScheme();

} // namespace widgets
