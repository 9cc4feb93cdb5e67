#pragma once
// The style sheet of printed reports: named text styles (font, colour, fill,
// frame lines). Reports use the built-in sheet "Third" with its seven styles.
#include <QColor>
#include <QFont>
#include <QString>

#include <vector>

namespace reports {

struct TStyleItem
{
    QString Name;
    QFont Font;       // pixel sizes: report pixels at 96 per inch
    QColor FontColor; // of the text
    QColor Fill;      // invalid: no fill
    // Frame lines and their colours; a line's own colour wins over Frame.
    bool LeftLine = false, TopLine = false, RightLine = false, BottomLine = false;
    QColor FrameColor;
    QColor LeftColor, TopColor, RightColor, BottomColor;
    double FrameWidth = 1;
    QColor LineColor(int side) const; // 0 left, 1 top, 2 right, 3 bottom
};

class TReportStyle
{
public:
    // The built-in sheet: title_bkgnd_top, title_bkgnd_bottom, title_text,
    // title_root, header_text, data_text, footer_text.
    static TReportStyle Third();
    // The font every report text starts from ("Arial", 13 pixels).
    static QFont PageFont();

    const TStyleItem *Find(const QString &Name) const;
    TStyleItem *Find(const QString &Name);
    std::vector<TStyleItem> Items;
};

} // namespace reports
