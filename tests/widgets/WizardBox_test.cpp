/*
 * Drives the step list widget: how captions with a backslash turn into group and page rows, which
 * rows are drawn, how the current one is painted, and how a change is asked about and announced.
 * The fixture adds the same five pages for each test at a fixed 96 DPI, so that row numbers and
 * pixel positions can be written out. Indexes count group rows too, so a page's row is not simply
 * its place among the added pages.
 */
#include "widgets/WizardBox.h"

#include "foundation/Geometry.h"
#include "foundation/XmlTree.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using namespace widgets;

namespace {

class WizardBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation::SetScaleDPIOverride(96);
        for (auto &p : pages)
            p = std::make_unique<foundation::TxmlNode>("page");
        box.AddPage(QStringLiteral("Start"), pages[0].get());
        box.AddPage(QStringLiteral("Output\\File"), pages[1].get());
        box.AddPage(QStringLiteral("Output\\Folder"), pages[2].get());
        box.AddPage(QStringLiteral("Other\\Paper"), pages[3].get());
        box.AddPage(QStringLiteral("Output\\Again"), pages[4].get());
        box.resize(200, 300);
    }
    void TearDown() override { foundation::SetScaleDPIOverride(0); }

    // Declared before the box, so the nodes outlive the widget that was given plain pointers to
    // them.
    std::unique_ptr<foundation::TxmlNode> pages[5];
    TxWizardBox box;
};

TEST_F(WizardBoxTest, GroupRowsGatherNeighbouringPagesOfAGroup)
{
    QStringList rows;
    for (int i = 0; i < box.Count(); ++i)
        rows << (box.IsGroupRow(i) ? u'[' + box.Row(i).Caption + u']' : box.Row(i).Caption);
    // Other lies between the two runs of Output, so Output gets a second heading: five pages and
    // three headings make eight rows.
    EXPECT_EQ(rows, (QStringList{"Start", "[Output]", "File", "Folder", "[Other]", "Paper", "[Output]", "Again"}));
    EXPECT_EQ(box.IndexOfPage(pages[2].get()), 3);
    EXPECT_EQ(box.IndexOfPage(nullptr), -1);

    // Only the current page's group is open.
    EXPECT_EQ(box.Indexes(), (QList<int>{0, 1, 4, 6}));
    box.SetPageIndex(3);
    EXPECT_EQ(box.Indexes(), (QList<int>{0, 1, 2, 3, 4, 6}));
    EXPECT_EQ(box.RowRect(0), QRect(0, 16, 200, 32));
    // Drawn rows are 32 pixels high and start at 16, so the fourth one has its top at 112. Row 7
    // is in a closed group and has no rectangle.
    EXPECT_EQ(box.RowRect(3), QRect(0, 16 + 3 * 32, 200, 32));
    EXPECT_TRUE(box.RowRect(7).isEmpty());
}

TEST_F(WizardBoxTest, CurrentRowIsPaintedLightBlueWithADarkerBar)
{
    box.SetPageIndex(2);
    const QImage shot = box.grab().toImage();
    const QRect r = box.RowRect(2);
    EXPECT_EQ(QColor(shot.pixel(r.right() - 2, r.top() + 2)), QColor(0xCC, 0xE6, 0xFF));
    const QColor bar = shot.pixel(2, r.center().y());
    EXPECT_LT(bar.lightness(), QColor(0xCC, 0xE6, 0xFF).lightness());
    EXPECT_NE(QColor(shot.pixel(r.right() - 2, box.RowRect(0).top() + 2)), QColor(0xCC, 0xE6, 0xFF));
}

TEST_F(WizardBoxTest, ChangingAsksFirstAndMayBeRefused)
{
    QList<QPair<int, int>> asked;
    bool allow = false;
    int changed = 0;
    // The second argument carries the answer back: left false, the box keeps its old index and
    // OnChange is not called.
    box.OnChanging = [&](int from, bool &ok, int to) {
        asked.append({from, to});
        ok = allow;
    };
    box.OnChange = [&] { ++changed; };
    box.SetPageIndex(0);
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.RowRect(4).center());
    EXPECT_EQ(box.PageIndex(), 0);
    allow = true;
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.RowRect(4).center());
    EXPECT_EQ(box.PageIndex(), 4);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(10, 290)); // below the rows
    // Even with Other open, five drawn rows end at 16 + 5 * 32 = 176, so the click at 290 asks
    // nothing. End goes to row 6, the last drawn one, since row 7 is in a closed group.
    QTest::keyClick(&box, Qt::Key_End);
    EXPECT_EQ(asked, (QList<QPair<int, int>>{{0, 4}, {0, 4}, {4, 6}}));
    EXPECT_EQ(changed, 2);
}

} // namespace
