/*
 * Tests saving a window's place to an XML-backed settings tree and restoring it. The fixture ties
 * the settings object to an in-memory node and names the form, since that name is the key under
 * the section. Each test stores text or saves a form, then compares the loaded geometry and window
 * state, including places that are too small, damaged or off the screen.
 */
#include "forms/FormPlacement.h"

#include "foundation/XmlIni.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace forms;

namespace {

const QString kSection = QStringLiteral("Desktop");
const QRect kDefault(10, 20, 400, 300);

class FormPlacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ini = foundation::TXMLIni::CreateOnNode(&root);
        form.setObjectName(QStringLiteral("PCLMainForm"));
    }
    // Stores the values under Desktop\PCLMainForm; a null text stores none.
    void store(const char *rect, const char *maximize)
    {
        ASSERT_TRUE(ini->OpenKey("Desktop\\PCLMainForm", true));
        if (rect)
            ini->WriteString("Rect", rect);
        if (maximize)
            ini->WriteString("Maximize", maximize);
    }
    QString stored(const char *name)
    {
        // Tells three outcomes apart: the stored text, "-" when the key exists without this value,
        // and "no key" when nothing was saved.
        return ini->OpenKey("Desktop\\PCLMainForm", false) ? ini->ReadString(name, "-") : QStringLiteral("no key");
    }

    foundation::TxmlNode root{"Root"};
    std::shared_ptr<foundation::TXMLIni> ini;
    QWidget form;
};

} // namespace

TEST_F(FormPlacementTest, RestoringFollowsTheStoredPlaceWithinItsLimits)
{
    // Differs from the default and from each stored rectangle, so a load that leaves the form
    // alone can be told from one that applies a place.
    const QRect before(1, 2, 150, 150);
    struct Case {
        const char *what;
        bool hasKey;
        const char *rect;
        const char *maximize;
        bool defaultMaximize;
        QRect place;
        bool maximized;
    };
    // Rect holds left, top, width and height. A width or height of 100 makes the whole rectangle
    // ignored, while 101 is applied; Maximize is still followed when the rectangle is ignored. In
    // "7,x" only the left is readable, so 7 joins the default's 20, 400 and 300.
    const Case cases[] = {
        {"no key", false, nullptr, nullptr, false, kDefault, false},
        {"no key, maximized default", false, nullptr, nullptr, true, kDefault, true},
        {"key without values", true, nullptr, nullptr, false, kDefault, false},
        {"stored", true, "[30,40,500,350]", "False", true, QRect(30, 40, 500, 350), false},
        {"left -20 opens at 0", true, "[-20,30,400,300]", nullptr, false, QRect(0, 30, 400, 300), false},
        {"100 wide is ignored", true, "[5,6,100,300]", "True", false, before, true},
        {"100 high is ignored", true, "[5,6,300,100]", nullptr, false, before, false},
        {"101 is applied", true, "[5,6,101,101]", nullptr, false, QRect(5, 6, 101, 101), false},
        {"damaged text keeps the default's fields", true, "7,x", nullptr, false, QRect(7, 20, 400, 300), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.Clear();
        // The previous case may have left the form maximized, so the normal state comes back
        // before the starting place is set.
        form.setWindowState(Qt::WindowNoState);
        form.move(before.topLeft());
        form.resize(before.size());
        if (c.hasKey)
            store(c.rect, c.maximize);
        LoadFormPlacement(&form, kDefault, *ini, c.defaultMaximize, kSection);
        EXPECT_EQ(QRect(form.pos(), form.size()), c.place);
        EXPECT_EQ(bool(form.windowState() & Qt::WindowMaximized), c.maximized);
    }
}

TEST_F(FormPlacementTest, APlaceOffEveryScreenMovesOntoThePrimaryOne)
{
    store("[5000,5000,400,300]", nullptr);
    LoadFormPlacement(&form, kDefault, *ini, false, kSection);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form.size(), QSize(400, 300));
    EXPECT_TRUE(avail.contains(QRect(form.pos(), form.size()))) << form.x() << "," << form.y();

    // Too large for the screen as well: it is made to fit.
    root.Clear();
    // With width 9000 from x -9000 the last column is -1, and the top lies 100 below the available
    // area, so both position and size have to change.
    store(QStringLiteral("[-9000,%1,9000,9000]").arg(avail.bottom() + 100).toUtf8().constData(), nullptr);
    LoadFormPlacement(&form, kDefault, *ini, false, kSection);
    EXPECT_TRUE(avail.contains(QRect(form.pos(), form.size())));

    // A window partly on the screen stays where it was put.
    EXPECT_EQ(PlaceOnScreen(QRect(avail.right() - 100, 10, 400, 300)), QRect(avail.right() - 100, 10, 400, 300));
}

TEST_F(FormPlacementTest, AMaximizedWindowKeepsItsLastNormalPlace)
{
    form.move(12, 34);
    form.resize(500, 400);
    SaveFormPlacement(&form, *ini, kSection);
    EXPECT_EQ(stored("Rect"), "[12,34,500,400]");
    EXPECT_EQ(stored("Maximize"), "False");

    // From here the form's current state no longer describes its normal place, yet Rect must keep
    // the four numbers saved before.
    form.setWindowState(Qt::WindowMaximized);
    SaveFormPlacement(&form, *ini, kSection);
    EXPECT_EQ(stored("Rect"), "[12,34,500,400]");
    EXPECT_EQ(stored("Maximize"), "True");

    // Minimized is stored as not maximized, so a window closed from the task bar does not come
    // back minimized or maximized.
    form.setWindowState(Qt::WindowMinimized);
    SaveFormPlacement(&form, *ini, kSection);
    EXPECT_EQ(stored("Rect"), "[12,34,500,400]");
    EXPECT_EQ(stored("Maximize"), "False");

    // The next start opens maximized and restores to the stored place.
    form.setWindowState(Qt::WindowMaximized);
    SaveFormPlacement(&form, *ini, kSection);
    QWidget next;
    // The placement is looked up by object name, so the second window needs the same name to find
    // what the first one saved.
    next.setObjectName(QStringLiteral("PCLMainForm"));
    LoadFormPlacement(&next, kDefault, *ini, false, kSection);
    EXPECT_TRUE(next.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(QRect(next.pos(), next.size()), QRect(12, 34, 500, 400));
}
