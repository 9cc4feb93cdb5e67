/*
 * Checks the text helpers: replacing control characters, wrapping to a width and line limit, and
 * drawing or measuring with flags. Glyph sizes depend on the installed fonts, so expected widths
 * are measured at run time and positions are tested against loose bounds.
 */
#include "browsing/DrawText.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace browsing;

namespace {

TEST(DrawText, ControlCharactersAreShownAsReplacements)
{
    // Tab, escape and line feed each become U+FFFD. The literal is split so that c is not taken as
    // a hex digit of \x1b.
    EXPECT_EQ(DisplayText(QStringLiteral("a\tb\x1b" "c\nd")), QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd"));
    // With true the line feed survives, while the carriage return is still replaced.
    EXPECT_EQ(DisplayText(QStringLiteral("a\nb\r"), true), QStringLiteral("a\nb\uFFFD"));
    EXPECT_EQ(DisplayText(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(DrawText, WrappingBreaksLongWordsAndCutsTheLastAllowedLine)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(14);
    const QFontMetrics fm(f);
    const int width = fm.horizontalAdvance(QStringLiteral("WWWWW"));
    const QStringList free = WrapText(QString(20, QLatin1Char('W')), f, width, 0);
    // About five letters fit the width, so 20 letters need at least 20 / 5 = 4 lines. The limit of
    // 0 leaves the line count open.
    EXPECT_GE(free.size(), 4);
    for (const QString &line : free)
        EXPECT_LE(fm.horizontalAdvance(line), width);
    const QStringList two = WrapText(QString(20, QLatin1Char('W')), f, width, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_TRUE(two[1].endsWith(QChar(0x2026)));
    EXPECT_EQ(WrapText(QStringLiteral("one\ntwo"), f, 1000, 0), (QStringList{"one", "two"}));
    EXPECT_EQ(WrapText(QStringLiteral("short"), f, 1000, 2), QStringList{"short"});
}

// Columns of Image that hold a pixel other than white.
std::pair<int, int> inkColumns(const QImage &Image)
{
    // Starting from opposite ends lets min and max work from the first hit; a blank image 200 wide
    // gives {200, -1}.
    int first = Image.width(), last = -1;
    for (int x = 0; x < Image.width(); ++x)
        for (int y = 0; y < Image.height(); ++y)
            if (Image.pixel(x, y) != qRgb(255, 255, 255)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

TEST(DrawText, FlagsPlaceAndCutTheText)
{
    const TgpFontRec font = MakeFontRec(QStringLiteral("Arial"), 14, 0, fsBold);
    auto draw = [&](const QString &text, unsigned flags) {
        QImage img(200, 40, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        DrawTextGP(p, text, QRect(0, 0, 200, 40), flags, font);
        return img;
    };
    const auto left = inkColumns(draw(QStringLiteral("Text"), 0));
    const auto right = inkColumns(draw(QStringLiteral("Text"), dtRight));
    const auto centre = inkColumns(draw(QStringLiteral("Text"), dtCenter));
    // On the 200 pixel image, left text starts in columns 0 to 4, right text ends in 195 to 199,
    // and centred text stays within 61 to 139.
    EXPECT_LT(left.first, 5);
    EXPECT_GT(right.second, 194);
    EXPECT_GT(centre.first, 60);
    EXPECT_LT(centre.second, 140);
    // A text too long for the rectangle is cut, not run past it.
    const auto cut = inkColumns(draw(QString(100, QLatin1Char('W')), dtEndEllipsis));
    EXPECT_LE(cut.second, 199);
    const QSize one = MeasureTextGP(QStringLiteral("a b c d"), font, 0);
    const QSize wrapped = MeasureTextGP(QStringLiteral("a b c d"), font, dtWrap, one.width() / 3);
    EXPECT_GT(wrapped.height(), one.height());
}

} // namespace
