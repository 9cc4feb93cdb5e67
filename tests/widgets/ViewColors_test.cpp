/*
 * Checks the colours a default TViewColors starts with and the scheme that FillViewColorScheme
 * takes from the application palette. Apart from two raw values, the colours go through
 * ColorToQColor before they are compared, so the expected ones read as plain red, green and blue.
 */
#include "widgets/ViewColors.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace widgets;
using foundation::ColorToQColor;

namespace {

TEST(ViewColors, DefaultsAreTheViewsColoursAsWindowsValues)
{
    const TViewColors c;
    EXPECT_EQ(ColorToQColor(c.Bkgnd), QColor(97, 97, 96));
    EXPECT_EQ(ColorToQColor(c.SelectedFrame), QColor(255, 255, 0));
    EXPECT_EQ(ColorToQColor(c.ThumbColors(true).Frame.cStart), QColor(108, 207, 246));
    EXPECT_EQ(ColorToQColor(c.ThumbColors(false).Frame.cStart), QColor(147, 149, 152));
    EXPECT_EQ(ColorToQColor(c.ThumbColors(false).HotTrack.cEnd), QColor(108, 207, 246));
    EXPECT_EQ(ColorToQColor(c.ThumbColors(true).ImageBkgnd), QColor(50, 43, 41));
    EXPECT_EQ(ColorToQColor(c.Group.Line), QColor(0xD3, 0xD3, 0xD3));
    EXPECT_EQ(c.NewMark.Caption(), QStringLiteral("New"));
    EXPECT_FALSE(c.NewMark.CaptionSize().isEmpty());
    EXPECT_TRUE(c.CheckImage[0].isNull());
}

TEST(ViewColors, TheSchemeTakesThePanelColourOrNone)
{
    // The palette belongs to the whole application, so the old one is put back at the end for the
    // tests that run later.
    const QPalette saved = QApplication::palette();
    QPalette p = saved;
    p.setColor(QPalette::Window, QColor(0x30, 0x40, 0x50));
    QApplication::setPalette(p);
    FillViewColorScheme();
    EXPECT_EQ(ColorToQColor(ViewColorScheme().Background), QColor(0x30, 0x40, 0x50));
    EXPECT_EQ(ColorToQColor(ViewColorScheme().Accent), QColor(0xFA, 0xBA, 0x25));
    EXPECT_EQ(ColorToQColor(ViewColorScheme().Link), QColor(0xA6, 0xCA, 0xF0));
    // White has the same value in either byte order, so it needs no conversion.
    EXPECT_EQ(ViewColorScheme().Text, 0xFFFFFF);
    p.setColor(QPalette::Window, Qt::transparent);
    QApplication::setPalette(p);
    // Filled again so that the scheme is taken from the palette just set.
    FillViewColorScheme();
    EXPECT_EQ(ViewColorScheme().Background, 0);
    QApplication::setPalette(saved);
}

} // namespace
