/*
 * Builds the built-in style sheet and looks its items up by name. Third() starts each item from
 * the page font and a text colour, then sets the fill and frame details that differ. The items
 * live by value in a vector, so a pointer from Find holds only until Items grows or is replaced.
 */
#include "reports/ReportStyle.h"

#include "foundation/Geometry.h"

namespace reports {

namespace {

// Windows colour values of the sheet.
constexpr foundation::TColor clWhite = 0xFFFFFF, clTeal = 0x808000, clMaroon = 0x000080, clGray = 0x808080,
                             clBlack = 0x000000, clOrange = 0x00CCFF;

// Windows colour values keep red in the low byte: 0x000080 is red 128, and 0x00CCFF is red 255,
// green 204, blue 0.
QColor c(foundation::TColor color)
{
    return foundation::ColorToQColor(color);
}

QFont font(int pixels, bool bold)
{
    QFont f = TReportStyle::PageFont();
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

QFont TReportStyle::PageFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    // Design metrics: measuring on an image gives the widths the PDF uses.
    f.setHintingPreference(QFont::PreferNoHinting);
    // Without pair kerning, a letter takes the same width whatever its neighbour.
    f.setKerning(false);
    return f;
}

QColor TStyleItem::LineColor(int side) const
{
    // The order must match the side numbers 0 to 3; side isn't checked, so another value reads
    // outside the array. In data_text, side 2 gives the teal RightColor and side 0 falls back to
    // the gray FrameColor.
    const QColor own[] = {LeftColor, TopColor, RightColor, BottomColor};
    return own[side].isValid() ? own[side] : FrameColor;
}

TReportStyle TReportStyle::Third()
{
    auto item = [](const char *name, int pixels, bool bold, foundation::TColor color) {
        TStyleItem i;
        i.Name = QLatin1String(name);
        i.Font = font(pixels, bold);
        i.FontColor = c(color);
        return i;
    };
    TReportStyle s;
    TStyleItem top = item("title_bkgnd_top", 13, false, clBlack);
    top.Fill = c(clWhite);
    top.FrameColor = c(clTeal);
    s.Items.push_back(top);
    TStyleItem bottom = item("title_bkgnd_bottom", 13, false, clBlack);
    bottom.Fill = c(clWhite);
    s.Items.push_back(bottom);
    s.Items.push_back(item("title_text", 13, true, clTeal));
    s.Items.push_back(item("title_root", 16, true, clTeal));
    TStyleItem header = item("header_text", 13, true, clMaroon);
    header.RightLine = header.BottomLine = true;
    header.FrameColor = c(clTeal);
    s.Items.push_back(header);
    TStyleItem data = item("data_text", 13, false, clBlack);
    data.RightLine = true;
    data.FrameColor = c(clGray);
    data.RightColor = c(clTeal);
    s.Items.push_back(data);
    TStyleItem footer = item("footer_text", 13, false, clTeal);
    footer.TopLine = true;
    footer.FrameColor = c(clTeal);
    footer.LeftColor = c(clOrange);
    footer.FrameWidth = 2;
    s.Items.push_back(footer);
    return s;
}

const TStyleItem *TReportStyle::Find(const QString &Name) const
{
    // Ignores case, and the first match wins if a name occurs twice.
    for (const TStyleItem &i : Items)
        if (i.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &i;
    return nullptr;
}

TStyleItem *TReportStyle::Find(const QString &Name)
{
    // Casting const away is sound here because this overload runs only on a non-const sheet.
    return const_cast<TStyleItem *>(static_cast<const TReportStyle *>(this)->Find(Name));
}

} // namespace reports
