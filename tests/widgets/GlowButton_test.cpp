/*
 * Checks which colour set a button uses in each state and that it reaches the painted pixels, then
 * that Alt with the mnemonic clicks it. CurrentColors() gives a reference into the button's own
 * appearance, so the sets are told apart by address and not by value. The first test adds checked,
 * hovered and down without clearing the earlier ones, which also fixes their precedence: down wins
 * over hovered, and hovered over checked.
 */
#include "widgets/GlowButton.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace widgets;

namespace {

// Near enough: the gradients are sampled a few pixels from their ends.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(GlowButtonTest, EachStatePaintsItsOwnColours)
{
    TGlowButtonAppearance look = TGlowButtonAppearance::Default();
    look.Hot.Color = look.Hot.ColorTo = look.Hot.ColorMirror = look.Hot.ColorMirrorTo = QColor("#255e77");
    // Only this state gets two different halves: the plain pair fills the top and the mirror pair
    // the bottom, so samples at y 4 and y 26 tell them apart.
    look.Checked.Color = look.Checked.ColorTo = QColor("#ff0000");
    look.Checked.ColorMirror = look.Checked.ColorMirrorTo = QColor("#0000ff");
    look.Down.Color = look.Down.ColorTo = look.Down.ColorMirror = look.Down.ColorMirrorTo = QColor("#00ff00");

    TGlowButton b;
    b.setText("&Apply");
    b.setCheckable(true);
    b.resize(90, 30);
    b.SetAppearance(look);
    // Grabs anew at each call, so a sample shows the state of that moment.
    auto sample = [&](int y) { return b.grab().toImage().pixelColor(45, y); };

    EXPECT_EQ(&b.CurrentColors(), &b.Appearance().Normal);
    b.setChecked(true);
    EXPECT_EQ(&b.CurrentColors(), &b.Appearance().Checked);
    EXPECT_TRUE(near(sample(4), QColor("#ff0000"))) << sample(4).name().toStdString();
    EXPECT_TRUE(near(sample(26), QColor("#0000ff"))) << sample(26).name().toStdString();
    // The caption is drawn in the state's text colour.
    const QImage img = b.grab().toImage();
    // Counts matches in the inner area and asks for a few only, since smoothed glyph edges blend
    // into the background.
    int textPixels = 0;
    for (int y = 8; y < 22; ++y)
        for (int x = 10; x < 80; ++x)
            textPixels += near(img.pixelColor(x, y), b.Appearance().Checked.TextColor, 40);
    EXPECT_GT(textPixels, 10);
    // Stands in for a real pointer over the button.
    b.setAttribute(Qt::WA_UnderMouse);
    EXPECT_EQ(&b.CurrentColors(), &b.Appearance().Hot);
    EXPECT_TRUE(near(sample(4), QColor("#255e77")));
    b.setDown(true);
    EXPECT_EQ(&b.CurrentColors(), &b.Appearance().Down);
    EXPECT_TRUE(near(sample(4), QColor("#00ff00")));
    b.setDown(false);
    b.setEnabled(false);
    EXPECT_EQ(&b.CurrentColors(), &b.Appearance().Disabled);
}

TEST(GlowButtonTest, TheMnemonicClicksIt)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *b = new TGlowButton(&window);
    b->setText("&Apply");
    layout->addWidget(b);
    window.show();
    window.activateWindow();
    // Qt matches shortcuts only in an active window, so the key must not be sent earlier.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy clicked(b, &TGlowButton::clicked);
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    // A mnemonic clicks with a short animation.
    EXPECT_TRUE(clicked.count() == 1 || clicked.wait(5000));
    // Rules out a second click from the same key press.
    EXPECT_EQ(clicked.count(), 1);
}
