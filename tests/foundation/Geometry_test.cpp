/*
 * Checks number, size, rectangle, colour and text conversions by exact values, then screen scaling
 * and window helpers on real Qt widgets. The fixture fixes the locale, because the formatted sizes
 * contain group separators. The scaling override and the main form are shared state that
 * successive calls change, so the order of the steps in the last test matters.
 */
#include "foundation/Geometry.h"

#include <QLocale>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace foundation;

class Geometry : public ::testing::Test
{
protected:
    // US English gives "," for groups and "." for decimals, as the expected texts need. TearDown
    // sets the C locale for tests that follow.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(Geometry, FileSizes)
{
    // Without compact form a larger unit is used later: 1,572,864 bytes stay "1,536.00 KB" instead
    // of becoming "1.50 MB".
    const std::tuple<int64_t, bool, const char *> cases[] = {
        {1023, true, "1,023"}, {1536, true, "1.50 KB"}, {1536, false, "1,536"},
        {1048576 + 524288, true, "1.50 MB"}, {1048576 + 524288, false, "1,536.00 KB"},
        {3LL << 30, true, "3.00 GB"}, {3LL << 40, false, "3,072.00 GB"}};
    for (const auto &[size, compact, text] : cases)
        EXPECT_EQ(FormatFileSize(size, compact), QString::fromUtf8(text)) << size;
    EXPECT_EQ(StrToInt64Loose("1.5 MB"), 1572864);
    EXPECT_EQ(StrToInt64Loose("1,000 KB"), 1024000);
    EXPECT_EQ(StrToInt64Loose("2g"), 2147483648LL);
    EXPECT_EQ(StrToInt64Loose("nothing"), 0);
}

TEST_F(Geometry, SizeAndRectangleTexts)
{
    EXPECT_EQ(StrToSize("640 x 480", {1, 2}), QSize(640, 480));
    EXPECT_EQ(StrToSize("300", {1, 2}), QSize(300, 300));
    // An unreadable part falls back to the default's value, here width 1.
    EXPECT_EQ(StrToSize("a x 5", {1, 2}), QSize(1, 5));
    EXPECT_EQ(StrToSize("zz", {1, 2}), QSize(1, 2));
    const TRect def{0, 0, 100, 100};
    EXPECT_EQ(StrToRect("[1,2]", def), (TRect{1, 2, 100, 100}));
    EXPECT_EQ(StrToRect("(5,6,7,8)", def), (TRect{5, 6, 7, 8}));
    // A field that is present but unreadable becomes 0, while a missing one takes the default.
    EXPECT_EQ(StrToRect("{ 5 , x ,7,8}", def), (TRect{5, 0, 7, 8}));
    EXPECT_EQ(RectToStr({1, -2, 3, 4}), "[1,-2,3,4]");
    TRect r{1, 2, 11, 22};
    EXPECT_EQ(RectWidth(r), 10);
    EXPECT_EQ(RectHeightOf(r), 20);
    OffsetRectBy(r, 1, 1);
    InflateRectBy(r, 1, 2);
    // Shifting gives {2, 3, 12, 23}; growing by 1 and 2 on both sides gives {1, 1, 13, 25}.
    EXPECT_EQ(r, (TRect{1, 1, 13, 25}));
}

TEST_F(Geometry, ScaleToFitAndArithmetic)
{
    TRect r;
    ScaleToFit(false, false, r, 100, 50, 400, 400);
    EXPECT_EQ(r, (TRect{150, 175, 250, 225}));
    ScaleToFit(false, true, r, 100, 50, 400, 400);
    EXPECT_EQ(r, (TRect{0, 100, 400, 300}));
    // Filling takes the larger factor, 400 / 50 = 8. The width becomes 800 and sticks out by 200
    // on both sides.
    ScaleToFit(true, true, r, 100, 50, 400, 400);
    EXPECT_EQ(r, (TRect{-200, 0, 600, 400}));
    // Scaled by 1/100 the height would round to 0, but it is kept at 1.
    ScaleToFit(false, false, r, 10000, 1, 100, 100);
    EXPECT_EQ(RectHeight(r), 1);
    EXPECT_EQ(MulDiv64(7, 3, 0), 0);
    // The product does not fit in 64 bits, so the intermediate must be wider.
    EXPECT_EQ(MulDiv64(INT64_MAX, 4, 8), INT64_MAX / 2);
    EXPECT_EQ(SignOf(-0.5), -1);
    EXPECT_EQ(SignOf(0), 0);
    EXPECT_EQ(SignOf(std::nan("")), 1);
    int a = 1, b = 2;
    SwapIntegers(a, b);
    EXPECT_EQ(a, 2);
}

TEST_F(Geometry, ColoursAreBlueGreenRed)
{
    EXPECT_EQ(ColorToQColor(0x25BAFA).name(), "#faba25");
    EXPECT_EQ(QColorToColor(QColor("#faba25")), 0x25BAFA);
    double h, s, l;
    ColorToHSL(0x808080, h, s, l);
    // A hue of -1 marks a grey, which has no hue.
    EXPECT_EQ(h, -1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(HSLToColor(h, s, l), 0x808080);
    for (TColor c : {0x25BAFA, 0xF0CAA6, 0x0000FF, 0x123456}) {
        ColorToHSL(c, h, s, l);
        EXPECT_EQ(HSLToColor(h, s, l), c) << std::hex << c;
    }
    EXPECT_EQ(ScaleColorLightness(0x808080, 0.5), 0x404040);
    EXPECT_EQ(ScaleColorLightness(0x808080, 10), 0xFFFFFF);
    EXPECT_THROW(HSLToColor(0, 0, 2), std::range_error);
}

TEST_F(Geometry, Texts)
{
    EXPECT_EQ(HTMLEscape("a&b", 0), "a&amp;b");
    EXPECT_EQ(HTMLEscape("a&b", 1), "a&b");
    // The control character is dropped and the colon is escaped too.
    EXPECT_EQ(HTMLEscape(QString::fromUtf8("é:\x01"), 0), "&#233;&#58;");
    EXPECT_EQ(HTMLEscape(QString::fromUtf8("😀"), 0), "&#128512;");
    EXPECT_EQ(DequoteString("\"a\"\"b\" rest", '"'), "a\"b");
    EXPECT_EQ(DequoteString("plain", '"'), "plain");
    EXPECT_EQ(StrToUTF8PChar(QString::fromUtf8("é") + QChar(0) + "x"), "\xc3\xa9");
    EXPECT_TRUE(BytesMatchAt("xx%PDF", "%PDF-1", 2, 4));
    EXPECT_FALSE(BytesMatchAt("xx%PD", "%PDF-1", 2, 4));
    EXPECT_FALSE(BytesMatchAt("xx%PDF", "%PDF-1", -1, 4));
}

TEST_F(Geometry, ScaleDPIAndWindowHelpers)
{
    SetScaleDPIOverride(120);
    EXPECT_EQ(ScaleDPI(32), 40);
    // At 120 dpi the factor is 120 / 96 = 1.25, so -3.75 rounds away from zero to -4.
    EXPECT_EQ(ScaleDPI(-3), -4);
    SetScaleDPIOverride(144);
    EXPECT_EQ(ScaleDPI(17), 26);
    SetScaleDPIOverride(0);
    EXPECT_GT(ScaleDPI(96), 0);

    QWidget a, b;
    SetMainFormTo(&a, false);
    // With false an existing main form is kept; true replaces it.
    SetMainFormTo(&b, false);
    EXPECT_EQ(MainForm(), &a);
    SetMainFormTo(&b, true);
    EXPECT_EQ(MainForm(), &b);
    b.show();
    // Qt hides a widget when its window flags change, so the helper has to show it again.
    SetAppWindowStyle(&b, false, true);
    EXPECT_TRUE(b.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(b.isVisible());
    SetAppWindowStyle(&b, true, false);
    EXPECT_FALSE(b.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(b.isVisible());
}
