#include "widgets/ViewPainter.h"

#include "foundation/Geometry.h"
#include "stores/PDFFileStore.h"
#include "thumbnails/Thumbnail.h"
#include "widgets/View.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace thumbnails;
using namespace stores;
using namespace widgets;

namespace {

// Every cell of a view of thumbnails 64 high with ratio 1 is 95 x 142; its
// image box is the top 88 pixels.
class ViewPainterTest : public ::testing::Test {
protected:
    ViewPainterTest()
    {
        foundation::SetScaleDPIOverride(96);
        view.SetRatio(1.0);
        view.SetThumbnailSize(64);
        view.resize(600 + 20, 400);
    }
    ~ViewPainterTest() override { foundation::SetScaleDPIOverride(0); }

    QImage shot()
    {
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        return view.viewport()->grab().toImage();
    }
    // Pixels of the area that are within Tolerance of Color in every channel.
    static int count(const QImage &Image, const QRect &Area, QColor Color, int Tolerance = 0)
    {
        int n = 0;
        for (int y = Area.top(); y <= Area.bottom(); ++y)
            for (int x = Area.left(); x <= Area.right(); ++x) {
                const QColor c = Image.pixelColor(x, y);
                if (std::abs(c.red() - Color.red()) <= Tolerance && std::abs(c.green() - Color.green()) <= Tolerance
                    && std::abs(c.blue() - Color.blue()) <= Tolerance)
                    ++n;
            }
        return n;
    }
    static QColor at(const QImage &Image, int X, int Y) { return Image.pixelColor(X, Y); }

    TxView view;
};

const QColor kBackground(97, 97, 96), kFocusFrame(108, 207, 246), kSelectedFrame(255, 255, 0),
    kImageBack(50, 43, 41), kRed(255, 0, 0);

TEST_F(ViewPainterTest, FramesShowFocusSelectionAndChecks)
{
    view.Add(QStringLiteral("focused.pdf"), 45000);
    view.Add(QStringLiteral("checked.pdf"), 45000);
    view.Add(QStringLiteral("folder/"), 0);
    view.Add(QStringLiteral("plain.pdf"), 45000);
    view.Add(QStringLiteral("selected.pdf"), 45000);
    view.SetFocusedItem(0);
    view.SetChecked(1, true);
    view.selectionModel()->select(view.IndexOf(4), QItemSelectionModel::Select);
    int images = 0;
    view.OnDrawImage = [&](TxView *, QPainter &, const QRect &, TxViewInfo &) { ++images; };
    shot();
    images = 0;
    const QImage img = shot();
    EXPECT_EQ(images, 5);
    // The frame's left edge runs at cell left + 4 (focused) or + 5, from y 8.
    EXPECT_EQ(at(img, 4, 48), kFocusFrame);
    EXPECT_EQ(at(img, 95 + 5, 48), kSelectedFrame);
    EXPECT_EQ(at(img, 3 * 95 + 5, 48), QColor(147, 149, 152));
    EXPECT_EQ(at(img, 4 * 95 + 5, 48), kSelectedFrame);
    // Inside the frame the image box is filled; a folder has neither.
    EXPECT_EQ(at(img, 4 + 8, 48), kImageBack);
    EXPECT_EQ(count(img, QRect(2 * 95, 0, 95, 88), kBackground), 95 * 88);
    // The focused frame is wider: 4.5 pixels against 2.5.
    EXPECT_GT(count(img, QRect(0, 40, 12, 1), kFocusFrame, 40), count(img, QRect(95, 40, 12, 1), kSelectedFrame, 40));
}

TEST_F(ViewPainterTest, ANewFileWearsARibbonExceptInTheFilmStrip)
{
    view.Add(QStringLiteral("old.pdf"), 45000);
    view.Add(QStringLiteral("new.pdf"), 45000)->State |= fsNew;
    // The ribbon's left end: 44 to 20 pixels left of the image box's right edge.
    QImage img = shot();
    EXPECT_GT(count(img, QRect(2 * 95 - 40, 9, 10, 4), kRed, 30), 20);
    EXPECT_EQ(count(img, QRect(95 - 40, 9, 10, 4), kRed, 30), 0);
    // And its caption, white, runs over it.
    EXPECT_GT(count(img, QRect(2 * 95 - 30, 12, 26, 24), Qt::white, 60), 5);

    view.SetViewStyle(elsFilmStrip);
    img = shot();
    const QRect inner = TxViewPainter::StripInner(view.ItemRect(1));
    const int right = inner.left() + inner.width();
    EXPECT_EQ(count(img, QRect(right - 40, inner.top() + 9, 10, 4), kRed, 30), 0);
}

TEST_F(ViewPainterTest, ACaptionAfterACarriageReturnGetsALineOfItsOwn)
{
    view.Add(QStringLiteral("name.pdf"), 45000);
    view.Add(QStringLiteral("name.pdf\r12 pages"), 45000);
    const QImage img = shot();
    // Below the name's line (from y 88 + 3, 16 high) only the second has text.
    const QColor font(194, 194, 194);
    EXPECT_GT(count(img, QRect(0, 91, 95, 15), font, 50), 5);
    EXPECT_EQ(count(img, QRect(0, 108, 95, 14), font, 50), 0);
    EXPECT_GT(count(img, QRect(95, 108, 95, 14), font, 50), 5);
}

TEST_F(ViewPainterTest, ReportRowsAreColouredByCheckSelectionAndFocus)
{
    for (const char *name : {"plain.pdf", "checked.pdf", "selected.pdf", "focused.pdf"})
        view.Add(QLatin1String(name), 45000);
    view.SetChecked(1, true);
    view.selectionModel()->select(view.IndexOf(2), QItemSelectionModel::Select);
    view.SetFocusedItem(3);
    view.SetViewStyle(elsReport);
    const QImage img = shot();
    const int row = view.ItemRect(1).height();
    auto rowArea = [&](int i) { return QRect(0, view.ItemRect(i).top(), 200, row); };
    EXPECT_GT(count(img, rowArea(1), QColor(255, 255, 0)), 3);
    EXPECT_GT(count(img, rowArea(2), QColor(255, 99, 71)), 3);
    EXPECT_EQ(count(img, rowArea(0), QColor(255, 255, 0)) + count(img, rowArea(0), QColor(255, 99, 71)), 0);
    // The focused row: white text on the style's selection.
    EXPECT_GT(count(img, rowArea(3), Qt::white), 3);
    EXPECT_LT(count(img, rowArea(3), kBackground), 200 * row / 2);
}

TEST_F(ViewPainterTest, ReportCellsShowTheStoreFields)
{
    auto store = FileStoreClass()(QStringLiteral("store"));
    store->BeginUpdate();
    store->Data()->Append();
    store->fieldName()->SetValue(QStringLiteral("a.pdf"));
    store->fieldFileSize()->SetValue(2048);
    store->Data()->Post();
    store->EndUpdate(false);
    view.SetStore(store.get());
    view.Add(QStringLiteral("a.pdf"), 45000)->RecNo = 1;
    view.Add(QStringLiteral("folder/"), 0);
    TxViewPainter painter(view);
    EXPECT_EQ(painter.ReportText(*view.Info(0), 0), QStringLiteral("a.pdf"));
    EXPECT_EQ(painter.ReportText(*view.Info(0), 3), QStringLiteral("2.00 KB"));
    // An item without a record shows its caption in the first column only.
    EXPECT_EQ(painter.ReportText(*view.Info(1), 0), QStringLiteral("folder"));
    EXPECT_EQ(painter.ReportText(*view.Info(1), 3), QString());
    view.SetViewStyle(elsReport);
    EXPECT_FALSE(shot().isNull());
}

TEST_F(ViewPainterTest, GroupBandsCarryTheirCaptionAndLine)
{
    view.Add(QStringLiteral("sub/"), 0);
    view.Add(QStringLiteral("a.pdf"), 45000);
    view.SetGroupStyle(vgsDate);
    const QImage img = shot();
    // The cream caption and the grey line in the 64-pixel band.
    EXPECT_GT(count(img, QRect(16, 8, 200, 48), QColor(0xFF, 0xFB, 0xF0), 20), 10);
    EXPECT_GT(count(img, QRect(20, 55, 500, 3), QColor(0xD3, 0xD3, 0xD3), 30), 300);
    EXPECT_EQ(view.ItemRect(0).top(), TxView::kGroupBand);
}

// A thumbnail with a fixed state and image, outside any engine.
class StillThumbnail : public TxThumbnail {
public:
    StillThumbnail(TThumbnailState State, const QImage &Image) : TxThumbnail(nullptr, QStringLiteral("x.pdf"))
    {
        SetState(State);
        SetID(1);
        ImageRef() = Image;
    }
    TxThumbnailLoaderClass LoaderClass() const override { return {}; }
};

TEST_F(ViewPainterTest, AThumbnailCellShowsLoadingErrorOrItsImageCentred)
{
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    struct Case {
        TThumbnailState state;
        QColor expected;
        bool lowQuality;
    } cases[] = {
        {tsWaiting, QColor(0xD3, 0xD3, 0xD3), false},
        {tsLoading, QColor(0xD3, 0xD3, 0xD3), false},
        {tsError, kRed, false},
        {tsLoaded, QColor(0, 0, 255), false},
        {tsLowQuality, QColor(0, 0, 255), true},
    };
    for (const Case &c : cases) {
        QImage canvas(100, 60, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        StillThumbnail thumb(c.state, picture);
        QPainter p(&canvas);
        EXPECT_EQ(DrawThumbnailImage(p, QRect(0, 0, 100, 60), thumb), c.lowQuality);
        p.end();
        const bool image = c.state == tsLoaded || c.state == tsLowQuality;
        if (image) {
            EXPECT_EQ(count(canvas, QRect(40, 25, 20, 10), c.expected), 200);
            EXPECT_EQ(count(canvas, QRect(0, 0, 100, 60), c.expected), 200);
        } else {
            EXPECT_GT(count(canvas, QRect(0, 0, 100, 30), c.expected, 40), 10) << int(c.state);
        }
    }
}

// At the smallest zoom (64 pixels high, 8.5 by 11) the texts fit their cell.
TEST_F(ViewPainterTest, LoadingAndErrorFitTheSmallestCell)
{
    const QRect cell(30, 10, 64 * 85 / 110, 64);
    for (const TThumbnailState state : {tsWaiting, tsError}) {
        QImage canvas(160, 100, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        StillThumbnail thumb(state, QImage());
        QPainter p(&canvas);
        DrawThumbnailImage(p, cell, thumb);
        p.end();
        // A text cut at the cell's edges (or spilling over them) leaves ink
        // in its outermost columns; a text that fits does not.
        int inside = 0, outside = 0, edges = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                if (canvas.pixelColor(x, y) != QColor(Qt::black)) {
                    ++(cell.contains(x, y) ? inside : outside);
                    edges += x == cell.left() || x == cell.right();
                }
        EXPECT_GT(inside, 20) << int(state);
        EXPECT_EQ(outside, 0) << int(state);
        EXPECT_EQ(edges, 0) << int(state);
    }
}

} // namespace
