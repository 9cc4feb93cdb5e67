/*
 * Shows a list of files as a row or grid of thumbnails that a delegate paints from the engine's
 * images. Open fills the engine and FItems inside one model reset and tags each engine thumbnail
 * with its cell number plus one; the tag leads an engine update back to the cell to repaint. Open,
 * Locate and scrolling end in UpdatePriorities, which moves the visible thumbnails to the front of
 * the engine's run. FItems holds plain pointers to the engine's thumbnails, so the two are filled
 * together. Without a thumbnail class in the project data there is no engine, and Open does
 * nothing.
 */
#include "forms/ThumbnailFrame.h"

#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/StringUtils.h"
#include "foundation/Timers.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/ViewColors.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QCursor>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>
#include <utility>

namespace forms {

namespace {

const QString kAutoscrollTimer = QStringLiteral("ThumbnailAutoscroll");
// The view's own default ratio, for a product that declares none.
constexpr double kDefaultRatio = 16.0 / 9.0;
constexpr foundation::TColor kFrameGrey = 0x808080;
constexpr foundation::TColor kFrameFocused = 0x00FFFF; // yellow

} // namespace

// Gives the view rows but no data: the delegate draws from the frame by row number. rowCount reads
// FItems live, so whatever adds or removes items must run inside Reset, or the view would keep
// indexes of rows that are gone.
class TThumbnailFrame::TModel : public QAbstractListModel {
public:
    explicit TModel(TThumbnailFrame *frame) : QAbstractListModel(frame), FFrame(frame) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : FFrame->Count(); }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    void Reset(const std::function<void()> &change)
    {
        beginResetModel();
        change();
        endResetModel();
    }
    void Changed(int row)
    {
        const QModelIndex i = index(row);
        emit dataChanged(i, i);
    }

private:
    TThumbnailFrame *FFrame;
};

class TThumbnailFrame::TDelegate : public QAbstractItemDelegate {
public:
    explicit TDelegate(TThumbnailFrame *frame) : QAbstractItemDelegate(frame), FFrame(frame) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Focus is taken from the view's current index, not from the option's state, which has the
        // focus flag only while the view holds the keyboard focus.
        FFrame->DrawItem(*painter, option.rect, index.row(), option.state & QStyle::State_Selected,
                         index == FFrame->View()->currentIndex());
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return FFrame->CellSize(); }

private:
    TThumbnailFrame *FFrame;
};

TThumbnailFrame::TThumbnailFrame(QWidget *owner) : TCommonFrame(owner)
{
    if (TProjectData *data = ProjectData(); data && data->ThumbnailClass()) {
        FThumbnails = std::make_unique<thumbnails::TxThumbnails>(data->ThumbnailClass(), data);
        FThumbnails->OnUpdate = [this](thumbnails::TxThumbnails *, std::shared_ptr<thumbnails::IThumbnailList> list) {
            std::vector<thumbnails::TxThumbnail *> thumbs(list->begin(), list->end());
            thumbnailsUpdated(thumbs);
        };
    }

    FModel = new TModel(this);
    FView = new QListView(this);
    FView->setModel(FModel);
    FView->setItemDelegate(new TDelegate(this));
    FView->setViewMode(QListView::ListMode);
    FView->setFlow(QListView::LeftToRight);
    FView->setWrapping(false);
    FView->setResizeMode(QListView::Adjust);
    FView->setUniformItemSizes(true);
    FView->setSpacing(0);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setDragDropMode(QAbstractItemView::NoDragDrop);
    FView->setDragEnabled(false);
    FView->setAcceptDrops(false);
    FView->setFrameShape(QFrame::NoFrame);
    FView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    FView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without mouse tracking the view sends no entered signal and gets no moves while no button is
    // down; hot tracking and edge scrolling need both.
    FView->setMouseTracking(true);
    FView->setStyleSheet(QStringLiteral("QListView { background-color: %1; border: none; }")
                             .arg(foundation::ColorToQColor(widgets::TViewColors().Bkgnd).name()));
    FView->viewport()->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
    setFrameShape(QFrame::NoFrame);

    // The end of every scroll renders what came into view first.
    for (QScrollBar *bar : {FView->horizontalScrollBar(), FView->verticalScrollBar()}) {
        // Dragging the slider sends a stream of values; these are passed over, and sliderReleased
        // then updates the order once. Wheel, key and programmed scrolls have no slider down and
        // update at each change.
        connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
            if (!bar->isSliderDown())
                UpdatePriorities();
        });
        connect(bar, &QScrollBar::sliderReleased, this, &TThumbnailFrame::UpdatePriorities);
    }
    connect(FView, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        // With single selection, making a cell current also selects it, so the cell under the
        // pointer gets the shade as well as the yellow frame.
        if (FCanSelect && index.isValid())
            FView->setCurrentIndex(index);
    });
}

TThumbnailFrame::~TThumbnailFrame()
{
    // The view goes first: nothing may draw a cell whose thumbnail is gone.
    // Nothing it sends while it goes reaches this frame.
    FView->viewport()->removeEventFilter(this);
    // FView is null before the view's destructor runs, which the test in eventFilter relies on.
    // The model and the delegate are children of the frame and go after the view that uses them.
    QListView *view = std::exchange(FView, nullptr);
    delete view;
    FThumbnails.reset();
}

void TThumbnailFrame::SetCanSelect(bool Value)
{
    FCanSelect = Value;
    FView->viewport()->update();
}

QString TThumbnailFrame::FileOf(int Item) const
{
    return Item >= 0 && Item < Count() ? FItems[std::size_t(Item)].Thumb->FileName() : QString();
}

void TThumbnailFrame::Open(const QStringList &Files, int Size)
{
    if (!FThumbnails)
        return;
    // Painting stays off until the new cells and the flow agree.
    FView->setUpdatesEnabled(false);
    const double ratio = ProjectData()->ThumbnailRatio() > 0 ? ProjectData()->ThumbnailRatio() : kDefaultRatio;
    FModel->Reset([&] {
        // The old pointers go before Load gives the engine its new files.
        FItems.clear();
        // Halves round to even, as the view's own thumbnail size does.
        FThumbnailSize = QSize(int(std::nearbyint(Size * ratio)), Size);
        // With a ratio of 1.5 a height of 43 gives 64.5 and so a width of 64, while 45 gives 67.5
        // and so 68. The engine gets the size before it loads and renders.
        FThumbnails->Options().Width = FThumbnailSize.width();
        FThumbnails->Options().Height = FThumbnailSize.height();
        FThumbnails->Load(Files);
        for (int i = 0; i < FThumbnails->Count(); ++i) {
            thumbnails::TxThumbnail *t = FThumbnails->Images(i);
            if (t->FileName().endsWith(QLatin1Char('/'))) {
                t->SetData(nullptr);
                continue;
            }
            FItems.push_back({QFileInfo(t->FileName()).fileName(), t});
            // Zero stays free to mean "no cell". For "a/", "b.jpg", "c.jpg" the tags are 0, 1 and
            // 2, and the two files are cells 0 and 1.
            t->SetData(reinterpret_cast<void *>(quintptr(FItems.size()))); // item + 1
        }
    });
    chooseFlow();
    FView->setUpdatesEnabled(true);
    // The engine must be started before UpdatePriorities, which returns at once when it is not
    // running. The layout is forced in between, because the visible cells are found from their
    // laid-out rectangles.
    FThumbnails->ReadImages();
    FView->doItemsLayout();
    UpdatePriorities();
}

void TThumbnailFrame::Locate(const QString &FileName)
{
    for (int i = 0; i < Count(); ++i)
        if (foundation::SameTextIgnoreCase(FItems[std::size_t(i)].Thumb->FileName(), FileName)) {
            const QModelIndex index = FModel->index(i);
            FView->setCurrentIndex(index);
            FView->scrollTo(index, QAbstractItemView::PositionAtCenter);
            // Called here too because no scroll signal comes when the cell was already in the
            // middle.
            UpdatePriorities();
            return;
        }
}

std::vector<int> TThumbnailFrame::VisibleItems() const
{
    std::vector<int> items;
    const int n = Count();
    if (n == 0)
        return items;
    const QRect area = FView->viewport()->rect();
    const bool grid = FView->isWrapping();
    // Cells lie in display order along the flow: search the first and the
    // last that can show instead of testing every cell.
    auto rect = [this](int i) { return FView->visualRect(FModel->index(i)); };
    // Finds the first cell that does not end before the area. With cells 100 wide, an area 350
    // wide and a scroll of 250, cell 1 ends at -51 and cell 2 at 49, so first is 2. In a grid the
    // cells of a row share top and bottom, so the order needed for halving holds there as well.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QRect r = rect(mid);
        if ((grid ? r.bottom() < area.top() : r.right() < area.left()))
            lo = mid + 1;
        else
            hi = mid;
    }
    const int first = lo;
    // Finds the first cell that starts beyond the area, beginning at first. In the same example
    // cell 5 starts at 250 and cell 6 at 350, past the last pixel 349, so lo ends at 6 and cells 2
    // to 5 remain.
    hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QRect r = rect(mid);
        if ((grid ? r.top() : r.left()) <= (grid ? area.bottom() : area.right()))
            lo = mid + 1;
        else
            hi = mid;
    }
    // The searches compared one direction; this tests the whole rectangle.
    for (int i = first; i < lo; ++i)
        if (rect(i).intersects(area))
            items.push_back(i);
    return items;
}

void TThumbnailFrame::UpdatePriorities()
{
    if (!FThumbnails || !FThumbnails->Running())
        return;
    const std::vector<int> items = VisibleItems();
    // Each MoveFirst goes ahead of the one before, so the walk runs backwards: moving 4, 3, 2
    // leaves 2, 3, 4 at the front.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        FThumbnails->MoveFirst(*FItems[std::size_t(*it)].Thumb);
}

void TThumbnailFrame::thumbnailsUpdated(const std::vector<thumbnails::TxThumbnail *> &thumbs)
{
    for (thumbnails::TxThumbnail *t : thumbs) {
        const auto item = quintptr(t->Data());
        // Tag 0 is a folder without a cell, and a tag above the item count is ignored.
        if (item > 0 && item <= FItems.size())
            FModel->Changed(int(item - 1));
    }
}

void TThumbnailFrame::DrawItem(QPainter &Painter, const QRect &Rect, int Item, bool Selected, bool Focused) const
{
    if (Item < 0 || Item >= Count())
        return;
    const QSize box = FThumbnailSize;
    const QRect image(Rect.left() + (Rect.width() - box.width()) / 2, Rect.top() + (Rect.height() - box.height()) / 2,
                      box.width(), box.height());
    if (Selected) {
        QColor shade = FView->palette().color(QPalette::Highlight);
        shade.setAlpha(110);
        Painter.fillRect(Rect, shade);
    }
    // Stays the empty box unless a picture is drawn below.
    QRect frame = image;
    thumbnails::TxThumbnail *thumb = FItems[std::size_t(Item)].Thumb;
    {
        // The worker must not replace or free the image while it is drawn.
        std::lock_guard owner(FThumbnails->OwnerLock());
        if (thumb->State() == thumbnails::tsLowQuality || thumb->State() == thumbnails::tsLoaded) {
            const QImage picture = thumb->ImageAhead();
            if (!picture.isNull()) {
                // These are the edges one past the last pixel, unlike QRect::right(). A box at 3
                // that is 160 wide and a picture 120 wide give x = (3 + 163 - 120) / 2 = 23, which
                // leaves 20 on both sides. The picture is drawn unscaled.
                const int right = image.left() + image.width(), bottom = image.top() + image.height();
                const int x = (image.left() + right - picture.width()) / 2;
                const int y = (image.top() + bottom - picture.height()) / 2;
                Painter.drawImage(x, y, picture);
                frame = QRect(x, y, picture.width(), picture.height());
            }
        }
    }
    const bool focusFrame = FCanSelect && Focused;
    const qreal width = focusFrame ? 2 : 1;
    Painter.save();
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(foundation::ColorToQColor(focusFrame ? kFrameFocused : kFrameGrey), width));
    // A pen straddles its path, so the path is moved in by half the pen's width and the whole line
    // falls inside the picture or box.
    Painter.drawRect(QRectF(frame).adjusted(width / 2, width / 2, -width / 2, -width / 2));
    Painter.restore();
}

// --- size and flow

void TThumbnailFrame::resizeEvent(QResizeEvent *event)
{
    TCommonFrame::resizeEvent(event);
    chooseFlow();
}

void TThumbnailFrame::chooseFlow()
{
    // One row with a horizontal bar while only one row fits; a grid that
    // scrolls down when more do.
    const int cell = CellSize().height();
    // A cell 96 high makes a grid from a view height of 192; at 191 it is still one row.
    const bool grid = cell > 0 && FView->height() >= 2 * cell;
    // Changing the wrapping makes the view lay out its items again, so it is set just when the
    // mode differs.
    if (FView->isWrapping() != grid)
        FView->setWrapping(grid);
}

// --- hot tracking and automatic scrolling

int TThumbnailFrame::autoscrollDirection() const
{
    // Asks for the pointer's present position, since a timer step has no mouse event to take it
    // from.
    const QWidget *viewport = FView->viewport();
    const QPoint pos = viewport->mapFromGlobal(QCursor::pos());
    if (!viewport->rect().contains(pos))
        return 0;
    // In a viewport 400 wide, x from 0 to 31 scrolls left, 369 to 399 scrolls right, and anything
    // between gives 0.
    if (pos.x() < kAutoscrollMargin)
        return -1;
    if (pos.x() > viewport->width() - kAutoscrollMargin)
        return 1;
    return 0;
}

bool TThumbnailFrame::eventFilter(QObject *watched, QEvent *event)
{
    // A grid that scrolls down shows no horizontal bar and so does not start this. The event is
    // passed on in either case, so the view still tracks the pointer.
    if (FView && watched == FView->viewport() && event->type() == QEvent::MouseMove && FAutoscroll &&
        FView->horizontalScrollBar()->isVisible() && autoscrollDirection() != 0) {
        if (foundation::ITimers *timers = foundation::GlobalTimers())
            timers->AddTimer(kAutoscrollFirstMs, kAutoscrollTimer, {}, this, &TThumbnailFrame::autoscrollStep);
    }
    return TCommonFrame::eventFilter(watched, event);
}

void TThumbnailFrame::autoscrollStep(foundation::TTimerEvent *)
{
    const int direction = autoscrollDirection();
    // Returning without a new timer ends the scrolling once the pointer has left the edge.
    if (direction == 0)
        return;
    QScrollBar *bar = FView->horizontalScrollBar();
    // The bar limits the value to its range. A real move sends valueChanged, which puts the newly
    // visible thumbnails first.
    bar->setValue(bar->value() + direction * kAutoscrollLines * bar->singleStep());
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->AddTimer(kAutoscrollRepeatMs, QString(), foundation::TTimerOptionType::toReset, this,
                         &TThumbnailFrame::autoscrollStep);
}

} // namespace forms
