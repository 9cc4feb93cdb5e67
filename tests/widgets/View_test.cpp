/*
 * Tests TxView through its public calls and through real key, mouse and wheel events. Items are
 * numbered in the order they are added, while DisplayOrder gives the order on screen after
 * grouping and sorting, and most checks compare one with the other. Tests of input and scrolling
 * use makeView, since they need a shown window with known cell sizes; the others mostly work on a
 * bare view. The screen scale is fixed for each test, so pixel positions can be worked out by
 * hand.
 */
#include "widgets/View.h"

#include "foundation/Geometry.h"
#include "stores/PDFFileStore.h"
#include "widgets/ViewPainter.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace stores;
using namespace widgets;

namespace {

class ViewTest : public ::testing::Test {
protected:
    ViewTest() { foundation::SetScaleDPIOverride(96); }
    // Also undoes the 120 dpi that the cell size test sets on the way.
    ~ViewTest() override { foundation::SetScaleDPIOverride(0); }

    // A shown view of Count files, thumbnails 64 high with ratio 1: cells
    // of 95 x 142, three to a row in a 300-pixel viewport.
    std::unique_ptr<TxView> makeView(int Count, int Width = 300, int Height = 300)
    {
        auto v = std::make_unique<TxView>();
        v->SetRatio(1.0);
        v->SetThumbnailSize(64);
        v->BeginUpdate();
        // The dates rise with the item number, so after the date sort item i also stands at
        // display position i. The key and mouse tests count on this.
        for (int i = 0; i < Count; ++i)
            v->Add(QStringLiteral("file%1.pdf").arg(i), 45000 + i);
        v->SetSortStyle(vssDate);
        v->EndUpdate();
        // The scroll bar's width is added on top, so three columns of 95, 285 in all, still fit
        // beside it.
        v->resize(Width + v->verticalScrollBar()->sizeHint().width(), Height);
        v->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        return v;
    }
    static QStringList captions(const TxView &v)
    {
        QStringList out;
        for (int item : v.DisplayOrder())
            out << v.Info(item)->Caption;
        return out;
    }
    // ItemRect is in viewport coordinates, so the point can go straight into events sent to
    // viewport().
    QPoint centre(const TxView &v, int Item) { return v.ItemRect(Item).center(); }
};

// One row of settings with the sizes they must give. At 96 dpi a frame adds 31 both ways and a
// caption 47 more in height, so 198 x 256 becomes 229 x 334. At 120 dpi the caption's part grows
// to 67 while the frame's stays 31. Without either, the cell is the box itself. The film strip
// adds 13 both ways in every row.
struct CellCase {
    double ratio;
    int height, dpi;
    bool hideCaption, showFrame;
    QSize box, cell, strip;
};

TEST_F(ViewTest, CellSizesFollowTheThumbnailSizeRatioAndScreen)
{
    const CellCase cases[] = {
        {16.0 / 9.0, 256, 96, false, true, {455, 256}, {486, 334}, {499, 347}},
        {8.5 / 11.0, 256, 96, false, true, {198, 256}, {229, 334}, {242, 347}},
        {8.5 / 11.0, 320, 120, false, true, {247, 320}, {278, 418}, {291, 431}},
        {8.5 / 11.0, 64, 96, true, false, {49, 64}, {49, 64}, {62, 77}},
        {8.5 / 11.0, 64, 96, true, true, {49, 64}, {80, 95}, {93, 108}},
        {1.5, 3, 96, false, true, {4, 3}, {35, 81}, {48, 94}}, // 4.5 rounds to even
    };
    for (const CellCase &c : cases) {
        // Set before the view is made, so that the whole view is built at this scale.
        foundation::SetScaleDPIOverride(c.dpi);
        TxView v;
        v.SetRatio(c.ratio);
        v.SetHideCaption(c.hideCaption);
        v.SetShowFrame(c.showFrame);
        v.SetThumbnailSize(c.height);
        SCOPED_TRACE(c.height);
        EXPECT_EQ(v.ThumbnailSize(), c.box);
        EXPECT_EQ(v.ThumbnailCellSize(), c.cell);
        EXPECT_EQ(v.FilmStripCellSize(), c.strip);
        EXPECT_EQ(v.CellImageSize(), c.box);
    }
}

TEST_F(ViewTest, FoldersComeFirstInLogicalOrderWhateverTheDirection)
{
    TxView v;
    for (const char *c : {"b.pcl", "a/", "10/", "A.pdf", "9/"})
        v.Add(QLatin1String(c), 0);
    // The slash at the end of "a/" marks the folder and is taken off the caption.
    EXPECT_TRUE(v.Info(1)->IsFolder);
    EXPECT_EQ(v.Info(1)->Caption, QStringLiteral("a"));
    v.SetSortStyle(vssName);
    v.SetSortDirection(esdAscending);
    // Digits compare as numbers, so 9 comes before 10, and case is ignored, so A.pdf comes before
    // b.pcl.
    EXPECT_EQ(captions(v), (QStringList{"9", "10", "a", "A.pdf", "b.pcl"}));
    v.SetSortDirection(esdDescending);
    // The direction turns round the files alone; the folders keep their order.
    EXPECT_EQ(captions(v), (QStringList{"9", "10", "a", "b.pcl", "A.pdf"}));

    TxViewInfo older, newer, same;
    older.Date = 45000.25;
    newer.Date = 45001;
    same.Date = 45000.25;
    EXPECT_LT(TxView::CompareItems(older, newer, vssDate, esdAscending), 0);
    EXPECT_GT(TxView::CompareItems(older, newer, vssDate, esdDescending), 0);
    EXPECT_EQ(TxView::CompareItems(older, same, vssDate, esdAscending), 0);
    // Without case both begin with the same letter and the longer one comes later. A compare with
    // case would put "Z" (0x5A) before "z" (0x7A) and give the opposite sign.
    older.Caption = QStringLiteral("Z_");
    newer.Caption = QStringLiteral("z");
    // Ordinal: "_" sorts after the letters once they compare without case.
    EXPECT_GT(TxView::CompareItems(older, newer, vssName, esdNone), 0);
}

TEST_F(ViewTest, DateGroupsShowFoldersThenNewestDaysThenLoading)
{
    TxView v;
    // The whole part of a date is its day and the fraction the time, so 45000.75 and 45000.2 share
    // a group. A date of 1.5 falls in the loading group, and the folder is grouped by being a
    // folder.
    v.Add(QStringLiteral("old.pdf"), 45000.75);
    v.Add(QStringLiteral("wait.pdf"), 1.5);
    v.Add(QStringLiteral("sub/"), 0);
    v.Add(QStringLiteral("new.pdf"), 45002.1);
    v.Add(QStringLiteral("old2.pdf"), 45000.2);
    v.SetGroupStyle(vgsDate);
    EXPECT_TRUE(v.AutoGroup());
    v.SetSortStyle(vssDate);
    v.SetSortDirection(esdAscending);
    QStringList groups;
    for (const TxView::Group &g : v.Groups())
        groups << g.Caption + QStringLiteral(":") + QString::number(g.Count);
    // Day 0 is 30 December 1899, so the caption is worked out from there in the user's own short
    // date format.
    const QString day = QLocale().toString(QDate(1899, 12, 30).addDays(45002), QLocale::ShortFormat);
    // An assert rather than an expect, because the lines below index into the list.
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0], QStringLiteral("Folders:1"));
    EXPECT_EQ(groups[1], day + QStringLiteral(":1"));
    EXPECT_EQ(groups[3], QStringLiteral("Loading...:1"));
    // The groups run from the newest day down although the sort is ascending. The direction works
    // inside a group, where 45000.2 comes before 45000.75.
    EXPECT_EQ(captions(v), (QStringList{"sub", "new.pdf", "old2.pdf", "old.pdf", "wait.pdf"}));
    EXPECT_TRUE(TxView::GroupBefore(0, 45000));
    EXPECT_TRUE(TxView::GroupBefore(45001, 45000));
    EXPECT_TRUE(TxView::GroupBefore(45000, 1));
    // A repainted item whose day changed moves to the group of its new day.
    v.Info(1)->Date = 45000.5;
    v.RepaintItem(1);
    // The loading group is empty now and disappears. Folders, day 45002 and day 45000 are left,
    // the last with items 0, 1 and 4.
    EXPECT_EQ(v.Groups().size(), 3u);
    EXPECT_EQ(v.Groups().back().Count, 3);
    // Without automatic regrouping the items show as one list.
    v.SetAutoGroup(false);
    EXPECT_EQ(v.Groups().size(), 1u);
    // (the order is the last sort's: a new date alone does not sort again)
    EXPECT_EQ(captions(v), (QStringList{"sub", "wait.pdf", "old2.pdf", "old.pdf", "new.pdf"}));
}

TEST_F(ViewTest, SelectedOrCheckedCountsForTheDragImage)
{
    // With several items selected, the selected and checked ones are counted together without
    // duplicates: {0, 1} and {1, 2} make 0, 1 and 2, so 3. With none selected the checked ones
    // count.
    struct Case {
        std::vector<int> selected, checked;
        int focused, expected;
    } cases[] = {
        {{0}, {1, 2, 3}, 0, 1},    // one selected item wins
        {{0, 1}, {}, 0, 2},
        {{0, 1}, {1, 2}, 1, 3},
        {{}, {1, 2}, 0, 1},        // the unchecked focused item takes one off
        {{}, {1, 2}, 1, 2},
    };
    for (const Case &c : cases) {
        TxView v;
        for (int i = 0; i < 5; ++i)
            v.Add(QStringLiteral("f%1").arg(i), 45000);
        // Focus must not select by itself. In the last case item 1 would then be the one selected
        // item and the result 1 instead of 2.
        v.SetFocusedItem(c.focused);
        for (int s : c.selected)
            v.selectionModel()->select(v.IndexOf(s), QItemSelectionModel::Select);
        for (int k : c.checked)
            v.SetChecked(k, true);
        EXPECT_EQ(v.SelectedOrChecked(), c.expected);
    }
}

TEST_F(ViewTest, KeysMoveThroughTheGridAndAcrossGroups)
{
    auto v = makeView(7);
    v->setFocus();
    v->SetFocusedItem(0);
    auto key = [&](Qt::Key k) {
        QTest::keyClick(v.get(), k);
        return v->FocusedItem();
    };
    // The rows are 0 1 2, 3 4 5 and 6. Down from 4 would reach 7, which does not exist, so it
    // stops at the last item; Up from there keeps to column 0 and gives 3. Left on the first item
    // stays put.
    EXPECT_EQ(key(Qt::Key_Right), 1);
    EXPECT_EQ(key(Qt::Key_Down), 4);
    EXPECT_EQ(key(Qt::Key_Down), 6); // the short last row
    EXPECT_EQ(key(Qt::Key_Up), 3);
    EXPECT_EQ(key(Qt::Key_End), 6);
    EXPECT_EQ(key(Qt::Key_Home), 0);
    EXPECT_EQ(key(Qt::Key_Left), 0);
    EXPECT_TRUE(v->Selected(0));
    // Shift selects the cells between the two, as a band would.
    QTest::keyClick(v.get(), Qt::Key_Down, Qt::ShiftModifier);
    // The block from 0 to 3 is one column wide and two rows high, so 1 and 2 stay out although
    // they lie between in display order.
    EXPECT_EQ(v->SelectedItems(), (std::vector<int>{0, 3}));

    // In groups a row ends at the group's end; Down goes on into the next group.
    v->BeginUpdate();
    for (int i = 0; i < 5; ++i)
        v->Info(i)->Date = 45000;
    v->Info(5)->Date = 45010;
    v->Info(6)->Date = 45010;
    v->SetGroupStyle(vgsDate);
    v->SetSortDirection(esdAscending);
    v->EndUpdate();
    // Groups: [5 6] (newest) then [0 1 2 / 3 4].
    v->SetFocusedItem(6);
    // Item 6 is in the second column of a group with one row. Down keeps that column and enters
    // the next group at 1, then 4, and Up takes the same way back.
    EXPECT_EQ(key(Qt::Key_Down), 1);
    EXPECT_EQ(key(Qt::Key_Down), 4);
    EXPECT_EQ(key(Qt::Key_Up), 1);
    EXPECT_EQ(key(Qt::Key_Up), 6);
}

TEST_F(ViewTest, ChecksStayApartFromTheSelection)
{
    auto v = makeView(6);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, centre(*v, 1));
    EXPECT_EQ(v->FocusedItem(), 1);
    EXPECT_EQ(v->SelectedItems(), std::vector<int>{1});
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(*v, 4));
    EXPECT_EQ(v->SelectedItems(), (std::vector<int>{1, 4}));

    // A check box shows only when the owner gives the check images.
    QPixmap box(16, 16);
    box.fill(Qt::gray);
    // Both pictures are needed, one for each state. They are set after the first clicks, which
    // therefore meet no check box.
    v->ViewColors().CheckImage[0] = v->ViewColors().CheckImage[1] = box;
    QSignalSpy checks(v.get(), &TxView::ItemCheckChanged);
    QSignalSpy opened(v.get(), &QAbstractItemView::doubleClicked);
    const QRect cell = v->ItemRect(2);
    // The middle of the 16-pixel box, which starts 8 from the cell's left edge and 5 below the
    // image box.
    const QPoint boxAt(cell.left() + 8 + 8, cell.top() + 88 + 5 + 8); // image box 88 high
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, boxAt);
    EXPECT_TRUE(v->Checked(2));
    // A click on the box changes the check and nothing else: the selection and the focus stay
    // where the Ctrl click left them.
    EXPECT_EQ(v->SelectedItems(), (std::vector<int>{1, 4}));
    EXPECT_EQ(v->FocusedItem(), 4);
    // A double click is a click and a double-click event: two changes.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, boxAt);
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, boxAt);
    // One change from the first click and two from the double click. Item 2 goes on, off and on
    // again, so it ends checked, and a double click on the box opens nothing.
    EXPECT_EQ(checks.count(), 3);
    EXPECT_TRUE(v->Checked(2));
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(v->CheckedItems(), std::vector<int>{2});
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, centre(*v, 3));
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, centre(*v, 3));
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(ViewTest, ARubberBandSelectsTheCellsItCrosses)
{
    auto v = makeView(9, 300, 460);
    // From the empty margin right of the first row to the middle of the second.
    const QPoint from(292, 5);
    const QPoint to = centre(*v, 4);
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, from);
    // Built by hand so that the event carries the left button as held down, which makes the move a
    // drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), v->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(v->viewport(), &move);
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(v->SelectedItems(), (std::vector<int>{1, 2, 4, 5}));
}

TEST_F(ViewTest, TheHotItemFollowsTheMouse)
{
    auto v = makeView(4);
    QTest::mouseMove(v->viewport(), centre(*v, 2));
    EXPECT_EQ(v->HotItem(), 2);
    // Right of the last column and below the second row, which ends at 284, so no cell lies under
    // the mouse.
    QTest::mouseMove(v->viewport(), QPoint(292, 290));
    EXPECT_EQ(v->HotItem(), -1);
}

TEST_F(ViewTest, ScrollingKeepsOnlyTheVisibleCellsInView)
{
    auto v = makeView(3000);
    std::vector<int> visible = v->VisibleItems();
    EXPECT_EQ(visible.front(), 0);
    EXPECT_LE(visible.size(), 9u); // 3 columns, two rows and part of a third
    QSignalSpy ended(v.get(), &TxView::ScrollEnd);
    v->MakeVisible(2500);
    visible = v->VisibleItems();
    EXPECT_NE(std::find(visible.begin(), visible.end(), 2500), visible.end());
    // A model row is the item number, not the place on screen.
    EXPECT_EQ(v->indexAt(v->ItemRect(2500).center()).row(), 2500);
    QWheelEvent wheel(QPointF(50, 50), v->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &wheel);
    // The spy has listened since before MakeVisible, so the jump and the wheel step together must
    // give one signal.
    EXPECT_EQ(ended.count(), 1);

    // Only cells in the viewport are drawn.
    int drawn = 0;
    v->OnDrawImage = [&](TxView *, QPainter &, const QRect &, TxViewInfo &) { ++drawn; };
    v->grab();
    EXPECT_GT(drawn, 0);
    // Scrolled part way, 300 pixels can touch four rows of 142: two whole ones and a strip of 16
    // shared above and below. Four rows of three make 12.
    EXPECT_LE(drawn, 12);
}

TEST_F(ViewTest, AStoreGivesTheReportItsColumns)
{
    auto store = FileStoreClass()(QStringLiteral("store"));
    TxView v;
    v.SetStore(store.get());
    QStringList names;
    for (const TxViewColumn &c : v.Columns()) {
        names << c.FieldName;
        EXPECT_EQ(c.Width, 120);
        EXPECT_NE(c.Field, nullptr);
    }
    EXPECT_EQ(names, (QStringList{"FileName", "FileType", "ModifyDate", "FileSize", "Author", "Subject", "Title",
                                  "PageSize", "PageCount"}));
    EXPECT_EQ(v.Columns()[0].Caption, QStringLiteral("File name"));
    v.SetViewStyle(elsReport);
    // The header can count as visible only once the view itself is shown.
    v.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&v));
    EXPECT_TRUE(v.Header()->isVisible());
    EXPECT_EQ(v.Header()->count(), 9);
    v.SetViewStyle(elsThumbnail);
    EXPECT_FALSE(v.Header()->isVisible());
    v.SetStore(nullptr);
    EXPECT_TRUE(v.Columns().empty());
    // A store freed while the view still shows it.
    v.SetStore(store.get());
    v.SetViewStyle(elsReport);
    v.Add(QStringLiteral("a.pdf"), 45000)->RecNo = 1;
    // The view must notice that the store is gone. The grab below then paints a report row whose
    // RecNo still names a record.
    store.reset();
    EXPECT_EQ(v.Store(), nullptr);
    EXPECT_FALSE(v.grab().isNull());
}

TEST_F(ViewTest, ClearingFreesEveryItem)
{
    auto v = makeView(20);
    v->SetChecked(3, true);
    v->SetFocusedItem(5);
    v->Clear();
    EXPECT_EQ(v->Count(), 0);
    EXPECT_EQ(v->CheckedCount(), 0);
    EXPECT_EQ(v->FocusedItem(), -1);
    EXPECT_TRUE(v->DisplayOrder().empty());
    // Painting with no items must work too, with nothing focused and an empty display order.
    v->grab();
    TxViewInfo *info = v->Add(QStringLiteral("again.pdf"), 45000);
    // Numbering starts again at 0 after Clear, so item numbers kept from before must not be used.
    EXPECT_EQ(info->Item(), 0);
}

TEST_F(ViewTest, OddCaptionsAreDrawnWithoutHarm)
{
    auto v = makeView(0);
    // Far wider than any cell. The next ones hold control characters, two carriage returns, which
    // split a caption into lines, and no text at all.
    v->Add(QString(10000, QLatin1Char('W')), 45000);
    v->Add(QStringLiteral("bell\a\nline\tbreak\x1b[31m.pdf"), 45000);
    v->Add(QStringLiteral("name\rinfo line\rmore"), 45000);
    v->Add(QString(), 45000);
    v->SetFocusedItem(0);
    const QImage shot = v->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The default style was painted above; these four draw the same captions through their own
    // layouts. The test asks for no more than a picture from each.
    for (TEasyListStyle s : {elsReport, elsFilmStrip, elsTile, elsGrid}) {
        v->SetViewStyle(s);
        EXPECT_FALSE(v->grab().isNull());
    }
}

} // namespace
