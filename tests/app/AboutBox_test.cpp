/*
 * Tests the about box: its layout and painting, its glass button, its modal results and the global
 * settings it shows. The fixture replaces the composition probe and the link launcher for each
 * test and resets them afterwards; tests that change other settings put them back themselves.
 * Execute blocks until the box closes, so the modal tests first queue their actions with onceShown
 * and then call it.
 */
#include "app/AboutBox.h"

#include "app/FileVersion.h"
#include "foundation/Geometry.h"
#include "foundation/SystemUtils.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace app;

// This test program's own version information, which the about box shows.
[[gnu::used, gnu::section(".note.tolvreth.version")]] alignas(4) static const TFileVersionNote kVersion =
    MakeFileVersionNote(7, 8, 9, 10);

namespace {

// Runs f on the modal about box once exec() has shown and activated it. A box
// that f leaves open is closed with -1 after a while, so that a failure
// cannot hang the test.
void onceShown(std::function<void(TUniAboutDlg &)> f)
{
    // The timer fires only once an event loop runs, which is the one inside Execute; onceShown
    // must therefore be called before it. f is captured by copy because onceShown has returned by
    // then.
    QTimer::singleShot(0, [f] {
        auto *dlg = qobject_cast<TUniAboutDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // The five-second timer can outlive the box. The guard turns null when the box is deleted,
        // so a late timer does nothing.
        QPointer<TUniAboutDlg> guard(dlg);
        QTimer::singleShot(5000, [guard] {
            if (guard) {
                ADD_FAILURE() << "the about box stayed open";
                guard->done(-1);
            }
        });
        dlg->activateWindow();
        // Key and focus checks in f depend on an active window, so f waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
        f(*dlg);
    });
}

class AboutBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name AboutProductName falls back to when no product name is set.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
        // Composition is reported as off, so results do not depend on the desktop the tests run
        // on.
        SetCompositionProbe([] { return false; });
        foundation::SetLinkLauncher([this](const QString &program, const QStringList &args) {
            // Records the command line instead of starting a program; true reports the launch as
            // successful.
            launched << program + u' ' + args.join(u' ');
            return true;
        });
    }
    // Runs after a failed assertion too, so a scale or probe set by one test does not reach the
    // next.
    void TearDown() override
    {
        SetCompositionProbe({});
        foundation::SetLinkLauncher({});
        foundation::SetScaleDPIOverride(0);
    }
    QStringList launched;
};

} // namespace

TEST_F(AboutBoxTest, LayoutTextsAndColours)
{
    TUniAboutDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.size(), QSize(458, 324));
    // Equal limits mean the user cannot resize the box.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg.Version, "7.8.9.10");
    EXPECT_EQ(dlg.FYShift, 0);

    EXPECT_EQ(dlg.lbWeb->text(), "varnholt.example");
    EXPECT_EQ(dlg.lbWeb->mapTo(&dlg, QPoint()), QPoint(104, 88));
    EXPECT_EQ(dlg.lbWeb->palette().color(QPalette::WindowText), QColor("#88d7f5"));

    EXPECT_EQ(dlg.btnClose->text(), "Close");
    EXPECT_EQ(QRect(dlg.btnClose->mapTo(&dlg, QPoint()), dlg.btnClose->size()), QRect(340, 255, 80, 28));
    EXPECT_EQ(dlg.btnContact->text(), "Contact us any time");
    EXPECT_EQ(dlg.btnContact->Color(), QColor("#ff9f1a"));
    EXPECT_EQ(dlg.btnContact->height(), 24);
    const int textWidth = dlg.btnContact->fontMetrics().horizontalAdvance(dlg.btnContact->text());
    // The expected width follows the font in use, so it is computed from the measured text; one
    // pixel is left for rounding.
    EXPECT_NEAR(dlg.btnContact->width(), 1.6 * textWidth, 1.0);
    const QPoint contactAt = dlg.btnContact->mapTo(&dlg, QPoint());
    EXPECT_EQ(contactAt.y(), 210);
    // Compares doubled values to avoid halves. A button 151 wide at x = 153 gives 306 + 151 = 457,
    // one off 458, which is as central as whole pixels allow.
    EXPECT_LE(std::abs(2 * contactAt.x() + dlg.btnContact->width() - 458), 1); // centred
    // Only the dialog's own two buttons show; the base's OK/Cancel do not.
    EXPECT_FALSE(dlg.btnOK->isVisible());
    EXPECT_FALSE(dlg.btnCancel->isVisible());

    // The window image: transparent round the panel, a soft shadow below it,
    // an opaque light panel with dark text where the version is.
    const QImage &img = dlg.WindowImage();
    ASSERT_EQ(img.size(), QSize(458, 324));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    // Column 229 is the middle of the 458 pixel width. Row 306 lies below the panel, where alpha
    // must be partial; row 250 lies on the panel, where it must be full.
    const int shadow = qAlpha(img.pixel(229, 306));
    EXPECT_GT(shadow, 0);
    EXPECT_LT(shadow, 255);
    EXPECT_EQ(qAlpha(img.pixel(229, 250)), 255);
    EXPECT_GT(qGray(img.pixel(229, 250)), 220);
    // Which pixels the glyphs cover depends on the font, so the darkest one in a 52 by 20 area is
    // taken instead of a fixed point.
    int darkest = 255;
    for (int y = 66; y < 86; ++y)
        for (int x = 108; x < 160; ++x)
            darkest = std::min(darkest, qGray(img.pixel(x, y)));
    EXPECT_LT(darkest, 0x60) << "the version text is drawn at (86, 44) of the panel";
}

TEST_F(AboutBoxTest, PointSizesShrinkAsTheScreenGrows)
{
    struct Case
    {
        int points, ppi, expected;
    };
    // The expected sizes are points * 96 / ppi, rounded to the nearest: 14 at 144 gives 9.33 and
    // so 9, 12 at 120 gives 9.6 and so 10.
    for (const Case &c : {Case{14, 96, 14}, Case{14, 144, 9}, Case{12, 120, 10}, Case{12, 192, 6}})
        EXPECT_EQ(UnscaledPointSize(c.points, c.ppi), c.expected) << c.points << " pt at " << c.ppi;
    // Set before the box is built, whose fonts are then expected at this scale: 14 points become 9
    // and 12 become 8.
    foundation::SetScaleDPIOverride(144);
    EXPECT_EQ(UnscaledPointSize(14), 9);
    TUniAboutDlg dlg;
    EXPECT_EQ(dlg.lbWeb->font().pointSize(), 9);
    EXPECT_EQ(dlg.btnClose->font().pointSize(), 9);    // 14 points: 28 high
    EXPECT_EQ(dlg.btnContact->font().pointSize(), 8);  // 12 points: 24 high
    EXPECT_EQ(dlg.size(), QSize(458, 324));            // the window itself is not scaled
}

TEST_F(AboutBoxTest, GlassButtonColoursAndShape)
{
    QWidget parent;
    TGlassButton b(QStringLiteral("Go"), QColor("#ff9f1a"), &parent);
    b.setGeometry(0, 0, 120, 24);
    EXPECT_DOUBLE_EQ(b.Radius(), 10.0);
    // Height 24 is the last that gets 12 points; 25 already gets 14. Comparing with
    // UnscaledPointSize keeps the check independent of the screen's resolution.
    EXPECT_EQ(b.FontForHeight(24).pointSize(), UnscaledPointSize(12));
    EXPECT_EQ(b.FontForHeight(25).pointSize(), UnscaledPointSize(14));
    EXPECT_TRUE(b.FontForHeight(24).bold());
    // Lightness scaled in HSL: 1.5 brightens, 0.8 darkens, the hue stays.
    EXPECT_GT(b.ShadowColor().lightness(), b.Color().lightness());
    EXPECT_LT(b.HotColor().lightness(), b.Color().lightness());
    // The hue may move by 2 because the colour passes through 8-bit channels.
    EXPECT_NEAR(b.HotColor().hslHue(), b.Color().hslHue(), 2);
    // 0x1A9FFF is the button's #ff9f1a with the channels in reverse order, red in the lowest byte.
    EXPECT_EQ(b.ShadowColor(), foundation::ColorToQColor(foundation::ScaleColorLightness(0x1A9FFF, 1.5)));

    // Grabs the button anew on each call, so the same pixel can be compared before and after the
    // hover state changes.
    auto fillAt = [&] { return b.grab().toImage().pixelColor(60, 20); };
    EXPECT_EQ(b.BackgroundColor(), b.Color());
    const QColor normal = fillAt();
    // Imitates the pointer over the button without moving a real one.
    b.setAttribute(Qt::WA_UnderMouse);
    EXPECT_EQ(b.BackgroundColor(), b.HotColor());
    const QColor hot = fillAt();
    EXPECT_LT(hot.lightness(), normal.lightness());
    // The differences of the three channels are added up and may reach 12, so the painted fill can
    // differ slightly from the plain colour.
    EXPECT_LE(std::abs(normal.red() - 0xff) + std::abs(normal.green() - 0x9f) + std::abs(normal.blue() - 0x1a), 12)
        << normal.name().toStdString();
}

TEST_F(AboutBoxTest, KeysAndButtonsEndTheDialog)
{
    struct Case
    {
        const char *what;
        std::function<void(TUniAboutDlg &)> act;
        int expected;
    };
    const Case cases[] = {
        {"Esc", [](TUniAboutDlg &d) { QTest::keyClick(&d, Qt::Key_Escape); }, kModalResultClose},
        {"Esc on a button", [](TUniAboutDlg &d) { QTest::keyClick(d.btnContact, Qt::Key_Escape); }, kModalResultClose},
        {"Close clicked", [](TUniAboutDlg &d) { QTest::mouseClick(d.btnClose, Qt::LeftButton); }, kModalResultClose},
        {"Enter", [](TUniAboutDlg &d) { QTest::keyClick(&d, Qt::Key_Return); }, kModalResultClose},
        {"Tab to contact, Space",
         [](TUniAboutDlg &d) {
             // Focus starts on Close, so that a single Tab has a known starting point.
             d.btnClose->setFocus();
             QTest::keyClick(d.btnClose, Qt::Key_Tab);
             // A failure here leaves just this lambda: Space is not sent, the box stays open, and
             // the timer in onceShown ends it with -1.
             ASSERT_TRUE(d.btnContact->hasFocus());
             QTest::keyClick(d.btnContact, Qt::Key_Space);
         },
         kModalResultYes},
    };
    for (const Case &c : cases) {
        int called = 0;
        // Each case opens a new box, so its action has to be queued again.
        onceShown(c.act);
        EXPECT_EQ(TUniAboutDlg::Execute([&] { ++called; }), c.expected) << c.what;
        // Only the contact result runs the callback; each way of closing must leave the count at
        // 0.
        EXPECT_EQ(called, c.expected == kModalResultYes ? 1 : 0) << c.what;
    }
}

TEST_F(AboutBoxTest, ExecuteMakesTheRegisteredClassAndFreesIt)
{
    ASSERT_TRUE(AboutFormClass()) << "the about unit registers its box";
    // Kept so that the last line can register the original class again for the tests that follow.
    const TAboutFormClass saved = AboutFormClass();
    QPointer<TBaseAboutForm> made;
    SetAboutFormClass([&](QWidget *owner) -> TBaseAboutForm * {
        // A QPointer clears itself when the box is deleted, which is how the test sees that the
        // box was freed.
        made = new TUniAboutDlg(owner);
        return made;
    });
    // Starts as true, so the test also fails when the callback is never called.
    bool calledWhileOpen = true;
    onceShown([&](TUniAboutDlg &d) {
        EXPECT_EQ(&d, made.data());
        EXPECT_EQ(d.parentWidget(), nullptr);
        QTest::mouseClick(d.btnContact, Qt::LeftButton);
    });
    // The callback checks whether the box still exists at the moment it runs.
    EXPECT_EQ(TUniAboutDlg::Execute([&] { calledWhileOpen = !made.isNull(); }), kModalResultYes);
    EXPECT_FALSE(calledWhileOpen) << "the callback runs once the box is freed";
    EXPECT_TRUE(made.isNull());
    SetAboutFormClass(saved);
}

TEST_F(AboutBoxTest, WithoutCallbackContactWritesToTheSupportAddress)
{
    // The space in the address must reach the launcher as %20, while the @ stays as it is.
    SetMakerSupportAddress(QStringLiteral("help desk@maker.example"));
    onceShown([&](TUniAboutDlg &d) {
        QTest::mouseClick(d.btnContact, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible()) << "the box stays open";
        EXPECT_EQ(launched, QStringList{"xdg-open mailto:help%20desk@maker.example"});
        // Contact does not close the box when Execute has no callback, so Escape has to end it;
        // the result is then Close, not Yes.
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(TUniAboutDlg::Execute(), kModalResultClose);
    SetMakerSupportAddress(QStringLiteral("support@varnholt.example"));
}

TEST_F(AboutBoxTest, SettingsReachTheBox)
{
    // Both are set before the box is built, which is expected to show them from the start.
    SetAboutProductName(QStringLiteral("Another Viewer"));
    SetMakerWebDomain(QStringLiteral("maker.example"));
    TUniAboutDlg dlg;
    EXPECT_EQ(dlg.lbWeb->text(), "maker.example");
    EXPECT_EQ(dlg.windowTitle(), "Another Viewer");
    // An empty name removes the setting. The web domain has no such reset here and is set back to
    // the text the layout test expects.
    SetAboutProductName({});
    SetMakerWebDomain(QStringLiteral("varnholt.example"));
    EXPECT_EQ(AboutProductName(), "Quenbry Tolvreth"); // the application's title again
}

TEST_F(AboutBoxTest, WithCompositionItIsTransparentAndMovesByDragging)
{
    for (const bool composition : {false, true}) {
        // Set before the box is built, because FTransparent is checked straight after
        // construction.
        SetCompositionProbe([composition] { return composition; });
        TUniAboutDlg dlg;
        EXPECT_EQ(dlg.FTransparent, composition);
        EXPECT_EQ(dlg.testAttribute(Qt::WA_TranslucentBackground), composition);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // Read after the window is exposed, as showing it may still change its place.
        const QPoint at = dlg.pos();
        // The drag runs from (30, 150) to (90, 190), a shift of (60, 40). With composition the box
        // must move by exactly that; without it the box must stay.
        QTest::mousePress(dlg.imgLogo, Qt::LeftButton, {}, QPoint(30, 150));
        QTest::mouseMove(dlg.imgLogo, QPoint(90, 190));
        QTest::mouseRelease(dlg.imgLogo, Qt::LeftButton, {}, QPoint(90, 190));
        EXPECT_EQ(dlg.pos(), composition ? at + QPoint(60, 40) : at) << "composition " << composition;
    }
}
