/*
 * Checks the column page of the report wizard: where its check boxes stand, and how their state
 * and the report layout follow each other. Both tests reach the page with start() and one
 * NextPage(). Save() then fills the layout from the checked boxes, and Load() checks the boxes
 * from the layout.
 */
#include "reports/WizardReportColumns.h"

#include "WizardFixture.h"

#include <QCheckBox>
#include <QGroupBox>

using namespace reports;
using namespace reportwizardtest;

namespace {

TEST_F(ReportWizardTest, TwelveColumnsMakeNineBoxesOnTheLeftAndThreeOnTheRight)
{
    start();
    wizard.NextPage();
    auto *p = page<TWizardReportColumnsFrame>();
    ASSERT_NE(p, nullptr);
    const QList<QCheckBox *> boxes = p->Boxes();
    ASSERT_EQ(boxes.size(), 12);
    EXPECT_EQ(p->gbColumns->title(), QStringLiteral("Columns"));
    EXPECT_EQ(p->gbColumns->pos(), QPoint(32, 78));
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("LineNo column"));
    EXPECT_EQ(boxes[0]->pos(), QPoint(15, 15));
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(boxes[i]->x(), 15);
        // QRect::bottom() is the last row inside the box, hence the + 1 before the gap of 6: a box
        // at 15 with height 20 ends at 34, and the next starts at 41.
        EXPECT_EQ(boxes[i]->y(), boxes[i - 1]->geometry().bottom() + 1 + 6);
    }
    const int second = p->gbColumns->contentsRect().width() / 2 + 5;
    EXPECT_EQ(boxes[9]->pos(), QPoint(second, 15));
    EXPECT_EQ(boxes[11]->x(), second);
    // The longer left column sets the height of the group.
    EXPECT_EQ(p->gbColumns->height(), boxes[8]->geometry().bottom() + 1 + 6);
    // Every catalogue column is in the new report's layout.
    for (QCheckBox *b : boxes)
        EXPECT_TRUE(b->isChecked()) << b->text().toStdString();
}

TEST_F(ReportWizardTest, SavingRebuildsTheLayoutFromTheCheckedBoxes)
{
    // This pointer is read again after Save(), so saving must refill the same layout object and
    // not put another in its place.
    TReportLayout *layout = props->Layout();
    layout->Find(QStringLiteral("FileSize"))->Width = 300; // forgotten on save
    start();
    wizard.NextPage();
    auto *p = page<TWizardReportColumnsFrame>();
    for (QCheckBox *b : p->Boxes())
        b->setChecked(b->text().startsWith(QLatin1String("FileSize")) || b->text().startsWith(QLatin1String("Type")));
    p->Save();
    ASSERT_EQ(layout->Count(), 2);
    EXPECT_EQ(layout->Column(0).Name, QStringLiteral("FileSize"));
    // The catalogue's width, not the 300 set above: the column was made anew.
    EXPECT_EQ(layout->Column(0).Width, 80);
    EXPECT_EQ(layout->Column(0).Caption, QStringLiteral("FileSize column"));
    EXPECT_EQ(layout->Column(1).Name, QStringLiteral("Type"));

    // Loading again checks exactly the layout's columns.
    p->Load();
    QStringList checked;
    for (QCheckBox *b : p->Boxes())
        if (b->isChecked())
            checked << b->text();
    EXPECT_EQ(checked, (QStringList{"FileSize column", "Type column"}));

    // None checked: the layout is empty until its normalisation brings the
    // file name back.
    for (QCheckBox *b : p->Boxes())
        b->setChecked(false);
    p->Save();
    EXPECT_EQ(layout->Count(), 0);
    layout->Normalise();
    ASSERT_EQ(layout->Count(), 1);
    EXPECT_EQ(layout->Column(0).Name, QStringLiteral("FileName"));
}

} // namespace
