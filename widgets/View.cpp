/*
 * Shows captioned items as thumbnails, a film strip, tiles or report rows, with checks, sorting
 * and groups, on top of the selection and key handling of QAbstractItemView. An item number is its
 * row in FItems and in the model, and sorting doesn't change it. FOrder lists the items as sorted,
 * FDisplay lists them as shown after grouping, and FPosOf turns an item back into its display
 * position. Changes mark the order or the layout dirty, and ensureLayout() rebuilds what is dirty
 * when a query or a paint needs it. The layout works in content coordinates; contentOffset()
 * converts to and from the viewport.
 */
#include "widgets/View.h"

#include "foundation/Languages.h"
#include "foundation/NameCompare.h"
#include "foundation/SQLiteQuery.h"
#include "stores/FileStore.h"
#include "widgets/ViewLayout.h"
#include "widgets/ViewPainter.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace widgets {

using foundation::ScaleDPI;

// Counts days from 30 December 1899, with the time of day as the fraction: 18:00 local time on 15
// March 2023 gives 45000.75. An invalid value gives 0, which groupKey() turns into key 0, the
// group shown first.
double DateTimeToDays(const QDateTime &Value)
{
    if (!Value.isValid())
        return 0;
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    const QDateTime local = Value.toLocalTime();
    // Local wall-clock time, as the date groups show it.
    const QDateTime wall(local.date(), local.time(), Qt::UTC);
    // Both ends are labelled UTC so that each day is exactly 86400000 ms long. Subtracting real
    // local times would shift the result by an hour across a daylight saving change and could move
    // an item to the wrong day.
    const QDateTime base(epoch.date(), epoch.time(), Qt::UTC);
    return double(base.msecsTo(wall)) / 86400000.0;
}

// The items as a flat list model, so that selection and keys work as in
// every item view; the order shown is the view's own.
class TxView::Model : public QAbstractListModel {
public:
    explicit Model(TxView &View) : QAbstractListModel(&View), FView(View) {}

    int rowCount(const QModelIndex &Parent) const override
    {
        return Parent.isValid() ? 0 : int(FView.FItems.size());
    }
    QVariant data(const QModelIndex &Index, int Role) const override
    {
        const TxViewInfo *info = FView.Info(Index);
        if (!info)
            return QVariant();
        switch (Role) {
        // A caption may hold several parts separated by carriage returns. The model gives out just
        // the first, so "a\rb" reads as "a".
        case Qt::DisplayRole: return info->Caption.section(QLatin1Char('\r'), 0, 0);
        case Qt::CheckStateRole: return FView.Checked(Index.row()) ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole: return info->Hint.isEmpty() ? QVariant() : QVariant(info->Hint);
        default: return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex &Index) const override
    {
        return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }
    // Opens the insertion that appended() closes. Add() must put the item into FItems between the
    // two calls, since rowCount() reads FItems directly and has to change inside that bracket.
    void append(int Row)
    {
        beginInsertRows(QModelIndex(), Row, Row);
    }
    void appended() { endInsertRows(); }
    void beginClear() { beginResetModel(); }
    void endClear() { endResetModel(); }
    void changed(int Row) { emit dataChanged(index(Row), index(Row)); }

private:
    TxView &FView;
};

TxView::TxView(QWidget *Parent)
    : QAbstractItemView(Parent), FModel(new Model(*this)), FLayout(std::make_unique<TxViewLayout>()),
      FTextRowHeight(ScaleDPI(16)), FViewColors(std::make_unique<TViewColors>())
{
    // Built before the SetThumbnailSize() call at the end of the constructor, which already uses
    // the painter.
    FPainter = std::make_unique<TxViewPainter>(*this);
    FHeader = new TColumnView(this);
    FHeader->setModel(new QStandardItemModel(0, 0, FHeader));
    FHeader->hide();
    QAbstractItemView::setModel(FModel);
    setFrameShape(QFrame::NoFrame);
    // No border, also under a style sheet that gives item views one.
    setStyleSheet(QStringLiteral("widgets--TxView { border: none; }"));
    QFont f = font();
    f.setPointSize(10);
    f.setBold(true);
    setFont(f);
    FGroupFont = QFont(QStringLiteral("Tahoma"));
    FGroupFont.setPointSize(14);
    FGroupFont.setBold(true);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectItems);
    setEditTriggers(NoEditTriggers);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Tells Qt not to clear the viewport before a paint, which avoids flicker. In return
    // paintEvent() has to fill the whole dirty area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    // The row width in the report styles is the sum of the visible sections, so a resized section
    // makes the layout stale. Moving a section leaves the sum as it is, and a repaint is enough.
    connect(FHeader, &QHeaderView::sectionResized, this, [this] {
        invalidateLayout();
        viewport()->update();
    });
    connect(FHeader, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, &TxView::Scrolled);
        connect(bar, &QScrollBar::sliderReleased, this, &TxView::ScrollEnd);
        connect(bar, &QScrollBar::actionTriggered, this, [this](int Action) {
            // The value changes after this signal: report the end once it has.
            if (Action != QAbstractSlider::SliderMove)
                QTimer::singleShot(0, this, &TxView::ScrollEnd);
        });
    }
    // Until the owner gives a size (every owner does).
    SetThumbnailSize(128);
}

TxView::~TxView() = default;

// --- items

TxViewInfo *TxView::Add(const QString &Caption, double Date)
{
    auto info = std::make_unique<TxViewInfo>();
    // A trailing slash marks a folder and is cut from the caption: "Photos/" becomes a folder
    // called "Photos".
    info->IsFolder = Caption.endsWith(QLatin1Char('/'));
    info->Caption = info->IsFolder ? Caption.left(Caption.size() - 1) : Caption;
    info->Date = Date;
    const int row = int(FItems.size());
    info->FItem = row;
    FModel->append(row);
    FItems.push_back(Item{std::move(info), false});
    // A new item goes to the end of the order whatever the sort style is. It takes its sorted
    // place at the next Sort().
    FOrder.push_back(row);
    invalidateOrder();
    FModel->appended();
    // FItems owns each info through a unique_ptr, so this pointer stays valid while the vector
    // grows, up to Clear() or the end of the view.
    return FItems.back().Info.get();
}

void TxView::Clear()
{
    // The item numbers kept in FHot and FPressItem would point at missing or different items after
    // the clear, so they are reset before endClear() lets the base class and listeners react.
    FModel->beginClear();
    FItems.clear();
    FOrder.clear();
    FCheckedCount = 0;
    FHot = -1;
    FPressItem = -1;
    FPainter->Invalidate();
    invalidateOrder();
    FModel->endClear();
}

int TxView::Count() const
{
    return int(FItems.size());
}

TxViewInfo *TxView::Info(int Item) const
{
    return Item >= 0 && Item < Count() ? FItems[std::size_t(Item)].Info.get() : nullptr;
}

TxViewInfo *TxView::Info(const QModelIndex &Index) const
{
    return Index.isValid() ? Info(Index.row()) : nullptr;
}

QModelIndex TxView::IndexOf(int Item) const
{
    return Item >= 0 && Item < Count() ? FModel->index(Item) : QModelIndex();
}

void TxView::RepaintItem(int Item)
{
    const TxViewInfo *info = Info(Item);
    if (!info)
        return;
    // A new date may move it to another group; anything else only repaints.
    if (!FOrderDirty && grouped()) {
        // FPosOf and FGroups describe the last build, which is why this runs only while the order
        // is not dirty. The group the item sits in is compared with the key its info gives now.
        const int g = FLayout->GroupOf(FPosOf[std::size_t(Item)]);
        if (g < 0 || FGroups[std::size_t(g)].Key != groupKey(*info)) {
            invalidateOrder();
            if (!Updating())
                scheduleDelayedItemsLayout();
        }
    }
    updateItem(Item);
}

void TxView::BeginUpdate()
{
    // Calls nest: only the outermost one turns painting off, and only the matching EndUpdate()
    // turns it back on and lays out once for all changes in between.
    if (FUpdateCount++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TxView::EndUpdate()
{
    // An EndUpdate() without a BeginUpdate() is ignored, so the counter can't go below zero.
    if (FUpdateCount == 0 || --FUpdateCount > 0)
        return;
    viewport()->setUpdatesEnabled(true);
    relayout();
}

// --- checks, selection, focus

bool TxView::Checked(int Item) const
{
    return Item >= 0 && Item < Count() && FItems[std::size_t(Item)].Checked;
}

void TxView::SetChecked(int Item, bool Value)
{
    // Setting the value an item already has does nothing, which keeps FCheckedCount exact and
    // sends no needless signal.
    if (Item < 0 || Item >= Count() || FItems[std::size_t(Item)].Checked == Value)
        return;
    FItems[std::size_t(Item)].Checked = Value;
    FCheckedCount += Value ? 1 : -1;
    FModel->changed(Item);
    emit ItemCheckChanged(Item);
}

std::vector<int> TxView::CheckedItems() const
{
    std::vector<int> out;
    // Walks the display order, so the result follows what the user sees and not the order in which
    // items were added or checked.
    for (int item : DisplayOrder())
        if (Checked(item))
            out.push_back(item);
    return out;
}

bool TxView::Selected(int Item) const
{
    return selectionModel() && selectionModel()->isSelected(IndexOf(Item));
}

std::vector<int> TxView::SelectedItems() const
{
    std::vector<int> out;
    // Spares a walk over all items, with one selection lookup each, in the common case of no
    // selection.
    if (!selectionModel() || !selectionModel()->hasSelection())
        return out;
    for (int item : DisplayOrder())
        if (Selected(item))
            out.push_back(item);
    return out;
}

void TxView::SelectAll()
{
    selectAll();
}

int TxView::FocusedItem() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TxView::SetFocusedItem(int Item)
{
    // NoUpdate moves the focus and leaves the selection alone. An item outside the range gives an
    // invalid index, which clears the focus.
    if (selectionModel())
        selectionModel()->setCurrentIndex(IndexOf(Item), QItemSelectionModel::NoUpdate);
}

int TxView::SelectedOrChecked() const
{
    int n = 0, selected = 0;
    bool otherSelected = false; // selected, unchecked and not focused
    const int focused = FocusedItem();
    for (int i = 0; i < Count(); ++i) {
        const bool sel = Selected(i), chk = Checked(i);
        if (sel || chk)
            ++n;
        if (sel)
            ++selected;
        if (sel && !chk && i != focused)
            otherSelected = true;
    }
    // With items 2 and 3 selected and checked and the focus on item 5, selected but unchecked, n
    // drops from 3 to 2. If an unchecked item 6 is selected too, otherSelected is set and all four
    // count.
    if (focused >= 0 && !Checked(focused) && !otherSelected)
        --n;
    return selected == 1 ? 1 : n;
}

void TxView::setHot(int Item)
{
    if (Item == FHot)
        return;
    const int old = FHot;
    FHot = Item;
    // Both the item that loses the highlight and the one that gains it need a repaint.
    // updateItem() ignores -1, so either side may be no item.
    updateItem(old);
    updateItem(Item);
}

void TxView::updateItem(int Item)
{
    if (Item < 0 || Item >= Count() || Updating())
        return;
    QRect r = ItemRect(Item);
    // A focused caption may run below its cell.
    viewport()->update(r.adjusted(0, 0, 0, r.height()));
}

// --- order

int TxView::CompareItems(const TxViewInfo &A, const TxViewInfo &B, TxViewSortStyle Style,
                         TEasySortDirection Direction)
{
    // Folders come before other items and sort by caption among themselves. These returns skip the
    // direction at the end, so a descending sort reverses only the items that are not folders.
    if (A.IsFolder != B.IsFolder)
        return A.IsFolder ? -1 : 1;
    if (A.IsFolder)
        return foundation::LogicalCompare(A.Caption, B.Caption);
    int r = 0;
    if (Style == vssDate) {
        const double d = A.Date - B.Date;
        r = d < 0 ? -1 : d > 0 ? 1 : 0;
    } else {
        // Ordinal, with ASCII letters compared without case.
        const QString &a = A.Caption, &b = B.Caption;
        const qsizetype n = std::min(a.size(), b.size());
        // Letters are raised to upper case for the comparison, so "b" follows "A". Digits compare
        // one by one: "file10" comes before "file9" because '1' is less than '9'.
        for (qsizetype i = 0; i < n && r == 0; ++i) {
            char16_t ca = a[i].unicode(), cb = b[i].unicode();
            if (ca >= 'a' && ca <= 'z')
                ca = char16_t(ca - 32);
            if (cb >= 'a' && cb <= 'z')
                cb = char16_t(cb - 32);
            r = ca < cb ? -1 : ca > cb ? 1 : 0;
        }
        if (r == 0)
            r = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    return Direction == esdDescending ? -r : r;
}

// Key 0 goes first and the rest run from high to low, so 44999, 0 and 45000 become 0, 45000,
// 44999. Equal keys return false both ways, as std::stable_sort requires of its comparison.
bool TxView::GroupBefore(qint64 K1, qint64 K2)
{
    if (K1 == 0 || K2 == 0)
        return K1 == 0 && K2 != 0;
    return K1 > K2;
}

void TxView::Sort()
{
    // Starts from the current order and is stable, so ties keep their earlier places. Sorting by
    // name and then by date leaves items of the same date in name order.
    std::stable_sort(FOrder.begin(), FOrder.end(), [this](int a, int b) {
        return CompareItems(*FItems[std::size_t(a)].Info, *FItems[std::size_t(b)].Info, FSortStyle,
                            FSortDirection) < 0;
    });
    invalidateOrder();
    if (!Updating())
        relayout();
}

void TxView::SetSortStyle(TxViewSortStyle Value)
{
    FSortStyle = Value;
    Sort();
}

void TxView::SetSortDirection(TEasySortDirection Value)
{
    FSortDirection = Value;
    Sort();
}

void TxView::SetGroupStyle(TxViewGroupStyle Value)
{
    BeginUpdate();
    FGroupStyle = Value;
    // Choosing a style also switches grouping on, and vgsNone switches it off. SetAutoGroup() can
    // later hide the groups without losing the style.
    FAutoGroup = Value != vgsNone;
    invalidateOrder();
    EndUpdate();
}

void TxView::SetAutoGroup(bool Value)
{
    if (FAutoGroup == Value)
        return;
    FAutoGroup = Value;
    invalidateOrder();
    if (!Updating())
        relayout();
}

bool TxView::grouped() const
{
    // The film strip is a single line and has no groups. As the answer depends on the view style,
    // SetViewStyle() has to invalidate the order and not just the layout.
    return FAutoGroup && FGroupStyle != vgsNone && FStyle != elsFilmStrip;
}

qint64 TxView::groupKey(const TxViewInfo &Info) const
{
    if (FGroupStyle == vgsRating)
        return Info.Rating;
    // The whole day is the key, so 45000.25 and 45000.75 share group 45000. floor() rounds down
    // for dates before the epoch too, where a cast would round towards zero.
    return qint64(std::floor(Info.Date));
}

QString TxView::GroupCaption(qint64 Key) const
{
    if (FGroupStyle == vgsRating)
        return QString::number(Key);
    // Under date grouping the keys 0 and 1 are reserved for these captions and are not shown as
    // days.
    if (Key == 0)
        return foundation::Translate("Folders");
    if (Key == 1)
        return foundation::Translate("Loading...");
    return QLocale().toString(foundation::DateTimeFromDays(double(Key)).date(), QLocale::ShortFormat);
}

const std::vector<int> &TxView::DisplayOrder() const
{
    ensureLayout();
    return FDisplay;
}

const std::vector<TxView::Group> &TxView::Groups() const
{
    ensureLayout();
    return FGroups;
}

void TxView::invalidateOrder()
{
    FOrderDirty = true;
    FLayoutDirty = true;
}

void TxView::invalidateLayout()
{
    FLayoutDirty = true;
}

void TxView::ensureLayout() const
{
    // The order is rebuilt before the layout, because the layout takes its group counts from
    // FGroups. Items 0 to 3 with keys 0, 45000, 44999 and 45000 give the display order 0, 1, 3, 2
    // and groups of 1, 2 and 1 items.
    if (FOrderDirty) {
        FOrderDirty = false;
        FGroups.clear();
        if (grouped()) {
            // Stable: the items of a group keep the sorted order.
            std::vector<std::pair<qint64, int>> keyed;
            keyed.reserve(FOrder.size());
            for (int item : FOrder)
                keyed.emplace_back(groupKey(*FItems[std::size_t(item)].Info), item);
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto &a, const auto &b) { return GroupBefore(a.first, b.first); });
            FDisplay.clear();
            for (const auto &[key, item] : keyed) {
                // Sorting has put equal keys next to each other, so a changed key means a new
                // group. The group starts at the current length of FDisplay.
                if (FGroups.empty() || FGroups.back().Key != key)
                    FGroups.push_back(Group{key, GroupCaption(key), int(FDisplay.size()), 0});
                ++FGroups.back().Count;
                FDisplay.push_back(item);
            }
        } else {
            FDisplay = FOrder;
            // Without grouping all items form one group with no caption, so the layout code below
            // needs no special case. It exists even when there are no items.
            FGroups.push_back(Group{0, QString(), 0, int(FDisplay.size())});
        }
        // FPosOf is the inverse of FDisplay. In the example above item 3 stands at position 2, so
        // FPosOf[3] is 2.
        FPosOf.assign(FItems.size(), -1);
        for (std::size_t i = 0; i < FDisplay.size(); ++i)
            FPosOf[std::size_t(FDisplay[i])] = int(i);
    }
    if (FLayoutDirty) {
        FLayoutDirty = false;
        TxViewLayout::Params p;
        const int width = viewport()->width();
        switch (FStyle) {
        case elsThumbnail:
            p.kind = TxViewLayout::Grid;
            p.cell = FThumbnailCell;
            break;
        case elsFilmStrip:
            p.kind = TxViewLayout::Strip;
            p.cell = FilmStripCellSize();
            break;
        case elsTile:
            p.kind = TxViewLayout::Rows;
            // The width is kept at 1 or more, since a viewport narrower than the margin would give
            // a cell of zero or negative width.
            p.cell = QSize(std::max(1, width - 16), FThumbnailCell.height());
            break;
        case elsReport:
        case elsGrid: {
            p.kind = TxViewLayout::Rows;
            int columns = 0;
            for (int i = 0; i < FHeader->count(); ++i)
                columns += FHeader->isSectionHidden(i) ? 0 : FHeader->sectionSize(i);
            // Rows are as wide as the columns but at least as wide as the viewport, so a row fills
            // the view when the columns are narrow.
            p.cell = QSize(std::max(columns, width), QFontMetrics(font()).height() + ScaleDPI(8));
            break;
        }
        }
        p.width = width;
        const bool bands = grouped();
        // A height of 0 leaves no room for bands when the view is not grouped, although the single
        // group is still passed on.
        p.band = bands ? kGroupBand : 0;
        for (const Group &g : FGroups)
            p.groupCounts.push_back(g.Count);
        FLayout->Build(p);
    }
}

void TxView::relayout()
{
    // The layout is marked stale even during a batch. The call can then return at once, because
    // EndUpdate() runs this method again.
    invalidateLayout();
    if (Updating())
        return;
    updateGeometries();
    viewport()->update();
}

QRect TxView::contentRect(int DisplayIndex) const
{
    ensureLayout();
    return FLayout->ItemRect(DisplayIndex);
}

QRect TxView::ItemRect(int Item) const
{
    ensureLayout();
    // FPosOf is read after ensureLayout(), as it may be shorter than FItems until the order is
    // rebuilt. An item without a position gives an empty rectangle.
    if (Item < 0 || Item >= Count() || FPosOf[std::size_t(Item)] < 0)
        return QRect();
    return contentRect(FPosOf[std::size_t(Item)]).translated(-contentOffset());
}

std::vector<int> TxView::VisibleItems() const
{
    ensureLayout();
    std::vector<int> out;
    // The callback receives display positions, not item numbers, so each one goes through
    // FDisplay.
    FLayout->ForEachIn(viewport()->rect().translated(contentOffset()),
                       [&](int i) { out.push_back(FDisplay[std::size_t(i)]); });
    return out;
}

int TxView::displayIndexAt(const QPoint &ContentPoint) const
{
    ensureLayout();
    return FLayout->IndexAt(ContentPoint);
}

// --- styles and sizes

void TxView::SetViewStyle(TEasyListStyle Value)
{
    if (FStyle == Value)
        return;
    FStyle = Value;
    FPainter->Invalidate();
    invalidateOrder();
    // Must come before relayout(): showing or hiding the header changes the viewport margins, and
    // with them the size the scroll ranges are computed from.
    updateHeader();
    relayout();
}

void TxView::SetThumbnailSize(int Height)
{
    // Rounded to the nearest, halves to even.
    const int width = int(std::nearbyint(Height * FRatio));
    FThumbnailSize = QSize(width, Height);
    const int frame = FShowFrame ? 31 : 0;
    // With the frame on and captions hidden, a height of 128 gives a cell 128 + 31 = 159 high.
    // With captions shown the height includes room for text and takes no frame share, while the
    // width has it in both cases.
    const int cellHeight = FHideCaption ? Height + frame : Height + ScaleDPI(62) + FTextRowHeight;
    FThumbnailCell = QSize(width + frame, cellHeight);
    FPainter->Invalidate();
    relayout();
}

void TxView::SetShowFrame(bool Value)
{
    FShowFrame = Value;
    viewport()->update();
}

void TxView::SetHideCaption(bool Value)
{
    FHideCaption = Value;
    viewport()->update();
}

void TxView::SetStore(stores::TFileStore *Value)
{
    if (FStoreData)
        disconnect(FStoreData, nullptr, this, nullptr);
    FStore = Value;
    FStoreData = Value ? Value->Data() : nullptr;
    FColumns.clear();
    auto *model = static_cast<QStandardItemModel *>(FHeader->model());
    model->setColumnCount(0);
    if (Value) {
        const stores::TMemData *data = Value->Data();
        for (int i = 0; i < data->FieldCount(); ++i) {
            stores::TField *f = data->Field(i);
            // Fields that are not visible get no column, so a column number is an index into
            // FColumns and not the field's number in the store.
            if (f->Visible())
                FColumns.push_back(TxViewColumn{f->DisplayName(), f->FieldName(), 120, f});
        }
        // The view shows what the store's records say as they change.
        connect(Value->Data(), &stores::TMemData::RecordChanged, viewport(), qOverload<>(&QWidget::update));
        connect(Value->Data(), &stores::TMemData::DataChanged, viewport(), qOverload<>(&QWidget::update));
        // A store freed before the view leaves it showing captions only.
        connect(Value->Data(), &QObject::destroyed, this, [this] {
            // The columns keep raw field pointers into the store. They are cleared here so that no
            // later paint follows a pointer to a freed field.
            FStore = nullptr;
            for (TxViewColumn &c : FColumns)
                c.Field = nullptr;
            FPainter->Invalidate();
            viewport()->update();
        });
    }
    model->setColumnCount(int(FColumns.size()));
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        model->setHeaderData(int(i), Qt::Horizontal, FColumns[i].Caption);
        FHeader->resizeSection(int(i), FColumns[i].Width);
    }
    FPainter->Invalidate();
    updateHeader();
    relayout();
}

void TxView::FitColumnWidths(int MaxItems)
{
    if (FColumns.empty())
        return;
    QFont bold = font();
    bold.setBold(true); // folders show in bold
    const QFontMetrics fm(bold);
    const QFontMetrics header(FHeader->font());
    // Measures the first items as added, not as shown. The limit bounds the work on a long list,
    // at the cost that a longer text further on may not fit.
    const int items = std::min(Count(), MaxItems);
    constexpr int kPadding = 8 + 12; // the cell's inner margins and some air
    constexpr int kMin = 60, kMax = 480;
    for (std::size_t c = 0; c < FColumns.size(); ++c) {
        int width = header.horizontalAdvance(FColumns[c].Caption);
        for (int i = 0; i < items; ++i)
            width = std::max(width, fm.horizontalAdvance(FPainter->ReportText(*FItems[std::size_t(i)].Info, int(c))));
        // A text of 30 pixels gives 50 and is raised to 60, one of 100 gives 120, and one of 600
        // is cut to 480.
        FColumns[c].Width = std::clamp(width + kPadding, kMin, kMax);
        FHeader->resizeSection(int(c), FColumns[c].Width);
    }
    FPainter->Invalidate();
    viewport()->update();
}

void TxView::updateHeader()
{
    const bool show = isReportStyle() && !FColumns.empty();
    FHeader->setVisible(show);
    // The top margin reserves the strip above the viewport in which updateGeometries() places the
    // header.
    setViewportMargins(0, show ? FHeader->sizeHint().height() : 0, 0, 0);
}

// --- QAbstractItemView

QRect TxView::visualRect(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return QRect();
    return ItemRect(Index.row());
}

void TxView::scrollTo(const QModelIndex &Index, ScrollHint Hint)
{
    const QRect r = visualRect(Index);
    // Covers an invalid index and an item that has no place in the layout, as both come back as an
    // empty rectangle.
    if (r.isEmpty())
        return;
    const QRect area = viewport()->rect();
    // The film strip scrolls sideways, every other style up and down.
    const bool strip = FStyle == elsFilmStrip;
    QScrollBar *bar = strip ? horizontalScrollBar() : verticalScrollBar();
    const int lo = strip ? r.left() : r.top(), hi = strip ? r.right() : r.bottom();
    const int areaLo = strip ? area.left() : area.top(), areaHi = strip ? area.right() : area.bottom();
    // For an area of 0 to 99, an item at 80 to 129 scrolls by min(30, 80) = 30, just enough to
    // show its end. One at 50 to 199 is longer than the area and scrolls by min(100, 50) = 50, so
    // its start stays in view.
    if (Hint == PositionAtCenter)
        bar->setValue(bar->value() + (lo + hi) / 2 - (areaLo + areaHi) / 2);
    else if (lo < areaLo || Hint == PositionAtTop)
        bar->setValue(bar->value() + lo - areaLo);
    else if (hi > areaHi || Hint == PositionAtBottom)
        bar->setValue(bar->value() + std::min(hi - areaHi, lo - areaLo));
}

QModelIndex TxView::indexAt(const QPoint &Point) const
{
    const int d = displayIndexAt(Point + contentOffset());
    return d < 0 ? QModelIndex() : IndexOf(FDisplay[std::size_t(d)]);
}

QModelIndex TxView::moveCursor(CursorAction Action, Qt::KeyboardModifiers)
{
    ensureLayout();
    const int count = int(FDisplay.size());
    if (count == 0)
        return QModelIndex();
    const QModelIndex cur = currentIndex();
    // Movement is worked out in display positions and turned back into an item at the end, as the
    // next model row may be somewhere else on screen.
    int d = cur.isValid() ? FPosOf[std::size_t(cur.row())] : -1;
    if (d < 0)
        return IndexOf(FDisplay[0]);
    // Tile and report styles have one item per line, so left and right leave the focus where it
    // is. Previous and next still step through the items.
    const bool rows = FStyle != elsThumbnail && FStyle != elsFilmStrip;
    // Counts whole lines per page, with a minimum of one so that the page keys still move when a
    // cell is taller than the viewport.
    const int page = std::max(1, viewport()->height() / std::max(1, FLayout->Cell().height()));
    switch (Action) {
    case MoveLeft:
    case MovePrevious: d = rows && Action == MoveLeft ? d : std::max(0, d - 1); break;
    case MoveRight:
    case MoveNext: d = rows && Action == MoveRight ? d : std::min(count - 1, d + 1); break;
    case MoveUp: d = FLayout->Above(d); break;
    case MoveDown: d = FLayout->Below(d); break;
    case MoveHome: d = 0; break;
    case MoveEnd: d = count - 1; break;
    case MovePageUp:
        for (int i = 0; i < page; ++i)
            d = FLayout->Above(d);
        break;
    case MovePageDown:
        for (int i = 0; i < page; ++i)
            d = FLayout->Below(d);
        break;
    }
    return IndexOf(FDisplay[std::size_t(d)]);
}

int TxView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TxView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool TxView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void TxView::setSelection(const QRect &Rect, QItemSelectionModel::SelectionFlags Command)
{
    ensureLayout();
    std::vector<int> rows;
    FLayout->ForEachIn(Rect.normalized().translated(contentOffset()),
                       [&](int i) { rows.push_back(FDisplay[std::size_t(i)]); });
    // Neighbours on screen can be far apart in the model, and a selection is stored as ranges of
    // model rows. Sorting lets consecutive rows merge: 7, 3, 2, 4 become the ranges 2 to 4 and 7,
    // which keeps a large selection small.
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(FModel->index(rows[i]), FModel->index(rows[j]));
        i = j + 1;
    }
    selectionModel()->select(selection, Command);
}

QRegion TxView::visualRegionForSelection(const QItemSelection &Selection) const
{
    QRegion region;
    int n = 0;
    for (const QItemSelectionRange &range : Selection) {
        // The count runs over all ranges together, so many small ranges reach the limit just as
        // one large range does.
        n += range.height();
        // Many items: repainting the viewport is cheaper than the region.
        if (n > 256)
            return QRegion(viewport()->rect());
        for (int row = range.top(); row <= range.bottom(); ++row)
            region += ItemRect(row).intersected(viewport()->rect());
    }
    return region;
}

void TxView::updateGeometries()
{
    ensureLayout();
    const QSize content = FLayout->ContentSize();
    const QSize area = viewport()->size();
    QScrollBar *v = verticalScrollBar(), *h = horizontalScrollBar();
    // The range is what doesn't fit: content 1000 high in an area of 400 scrolls from 0 to 600.
    // Content that fits gives 0 and no scrolling.
    v->setRange(0, std::max(0, content.height() - area.height()));
    v->setPageStep(area.height());
    // Report styles step by a full row. The taller cells of the other styles move a quarter at a
    // time, and never by less than a pixel.
    v->setSingleStep(std::max(1, isReportStyle() ? FLayout->Cell().height() : FLayout->Cell().height() / 4));
    // Only the film strip and the report's columns scroll sideways.
    const bool sideways = FStyle == elsFilmStrip || isReportStyle();
    int width = content.width();
    if (isReportStyle()) {
        width = 0;
        for (int i = 0; i < FHeader->count(); ++i)
            width += FHeader->isSectionHidden(i) ? 0 : FHeader->sectionSize(i);
    }
    h->setRange(0, sideways ? std::max(0, width - area.width()) : 0);
    h->setPageStep(area.width());
    h->setSingleStep(std::max(1, FStyle == elsFilmStrip ? FLayout->Cell().width() / 4 : 20));
    if (FHeader->isVisible()) {
        // The header isn't part of the scrolled content. It is placed in the top margin by hand
        // and follows the horizontal scroll through its offset.
        FHeader->setGeometry(viewport()->x(), viewport()->y() - FHeader->sizeHint().height(), area.width(),
                             FHeader->sizeHint().height());
        FHeader->setOffset(h->value());
    }
    QAbstractItemView::updateGeometries();
}

void TxView::currentChanged(const QModelIndex &Current, const QModelIndex &Previous)
{
    QAbstractItemView::currentChanged(Current, Previous);
    if (Previous.isValid())
        updateItem(Previous.row());
    if (Current.isValid())
        updateItem(Current.row());
}

void TxView::rowsInserted(const QModelIndex &Parent, int Start, int End)
{
    QAbstractItemView::rowsInserted(Parent, Start, End);
    // Many items are added one by one: lay them out once, later.
    scheduleDelayedItemsLayout();
}

void TxView::doItemsLayout()
{
    if (!Updating())
        relayout();
    QAbstractItemView::doItemsLayout();
}

void TxView::reset()
{
    QAbstractItemView::reset();
    // A model reset, as in Clear(), replaces all rows, so every stored position is void.
    invalidateOrder();
    if (!Updating())
        relayout();
}

void TxView::scrollContentsBy(int Dx, int Dy)
{
    FHeader->setOffset(horizontalOffset());
    // Moves the pixels already drawn, so that just the newly exposed strip has to be painted.
    viewport()->scroll(Dx, Dy);
}

// --- painting

void TxView::paintEvent(QPaintEvent *Event)
{
    ensureLayout();
    QPainter p(viewport());
    const QRect dirty = Event->rect();
    p.fillRect(dirty, foundation::ColorToQColor(FViewColors->Bkgnd));
    const QPoint offset = contentOffset();
    // From here on everything is drawn in content coordinates, the ones the layout uses. The dirty
    // area is moved the same way to compare with them.
    p.translate(-offset);
    const QRect area = dirty.translated(offset);
    if (grouped()) {
        for (int g = 0; g < FLayout->GroupCount(); ++g) {
            const QRect band = FLayout->BandRect(g);
            if (band.intersects(area))
                FPainter->PaintGroupBand(p, band, FGroups[std::size_t(g)].Caption);
        }
    }
    const int focused = FocusedItem();
    const QItemSelectionModel *sel = selectionModel();
    // Asked once per paint, so that without a selection no cell needs its own lookup.
    const bool anySelected = sel && sel->hasSelection();
    // The focused cell last: its caption may run over the cell below.
    const int focusedPos = focused >= 0 ? FPosOf[std::size_t(focused)] : -1;
    auto paintOne = [&](int d) {
        const int item = FDisplay[std::size_t(d)];
        TxViewInfo &info = *FItems[std::size_t(item)].Info;
        TItemPaintState s;
        s.Focused = item == focused;
        s.Selected = anySelected && sel->isSelected(FModel->index(item));
        s.Checked = FItems[std::size_t(item)].Checked;
        s.Hot = item == FHot;
        const QRect cell = FLayout->ItemRect(d);
        switch (FStyle) {
        case elsThumbnail: FPainter->PaintThumbnail(p, cell, info, s, false); break;
        case elsFilmStrip: FPainter->PaintThumbnail(p, cell, info, s, true); break;
        case elsTile: FPainter->PaintTile(p, cell, info, s); break;
        case elsReport: FPainter->PaintReport(p, cell, info, s, false); break;
        case elsGrid: FPainter->PaintReport(p, cell, info, s, true); break;
        }
    };
    // The area above a focused cell's caption may need it repainted too.
    FLayout->ForEachIn(area, [&](int d) {
        if (d != focusedPos)
            paintOne(d);
    });
    if (focusedPos >= 0) {
        const QRect cell = FLayout->ItemRect(focusedPos);
        // The test covers twice the cell's height, the same reach updateItem() invalidates.
        // Without it, a repaint of the cell below would wipe the overhanging caption and not
        // redraw it.
        if (cell.adjusted(0, 0, 0, cell.height()).intersects(area))
            paintOne(focusedPos);
    }
    if (isReportStyle()) {
        // Through the rows of each group, not across its band's caption.
        for (int g = 0; g < FLayout->GroupCount(); ++g) {
            QRect rows = FLayout->GroupRect(g);
            rows.setTop(rows.top() + FLayout->BandRect(g).height());
            rows = rows.intersected(area);
            if (!rows.isEmpty())
                FPainter->PaintGridLines(p, rows);
        }
    }
    if (FBanding && !FBand.isEmpty()) {
        QColor fill = palette().color(QPalette::Highlight);
        p.setPen(fill);
        fill.setAlpha(70);
        p.setBrush(fill);
        p.drawRect(FBand.normalized().adjusted(0, 0, -1, -1));
    }
}

void TxView::resizeEvent(QResizeEvent *Event)
{
    QAbstractItemView::resizeEvent(Event);
    // Cell widths and the number of items in a line depend on the viewport width. The layout must
    // be stale before updateGeometries() reads it, or the scroll ranges would come from the old
    // width.
    invalidateLayout();
    updateGeometries();
}

// --- mouse

int TxView::checkHit(const QPoint &ViewportPoint) const
{
    // Only the thumbnail and film strip styles react to clicks on a check box. The result is the
    // item number, or -1 when the point misses the box.
    if (FStyle != elsThumbnail && FStyle != elsFilmStrip)
        return -1;
    const QModelIndex index = indexAt(ViewportPoint);
    if (!index.isValid())
        return -1;
    QRect cell = ItemRect(index.row());
    if (FStyle == elsFilmStrip)
        cell = TxViewPainter::StripInner(cell);
    return FPainter->CheckRect(cell, Checked(index.row())).contains(ViewportPoint) ? index.row() : -1;
}

void TxView::mousePressEvent(QMouseEvent *Event)
{
    const QPoint pos = Event->position().toPoint();
    // Set when a press lands on a check box. The move and release that follow are then kept from
    // the base class, which never saw the press and could otherwise change the selection.
    FCheckClick = false;
    if (Event->button() == Qt::LeftButton) {
        const int item = checkHit(pos);
        if (item >= 0) {
            // The check box changes the check, never the selection.
            FCheckClick = true;
            SetChecked(item, !Checked(item));
            Event->accept();
            return;
        }
    }
    // Kept in content coordinates, so that the drag distance and the rubber band stay tied to the
    // content if the view scrolls while the button is down.
    FPressPos = pos + contentOffset();
    const QModelIndex index = indexAt(pos);
    FPressItem = index.isValid() ? index.row() : -1;
    FPressButton = Event->button();
    QAbstractItemView::mousePressEvent(Event);
}

void TxView::mouseMoveEvent(QMouseEvent *Event)
{
    const QPoint pos = Event->position().toPoint();
    const QModelIndex hot = indexAt(pos);
    setHot(hot.isValid() ? hot.row() : -1);
    if (FCheckClick)
        return;
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 4
    // down is enough. A press on empty space has no item and falls through to the rubber band.
    if (FDragManager && FPressItem >= 0 && (Event->buttons() & (Qt::LeftButton | Qt::RightButton))
        && (pos + contentOffset() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const Qt::MouseButton button = FPressButton;
        // Cleared before the signal, so that one press starts at most one drag even if a handler
        // causes more mouse moves.
        FPressItem = -1;
        emit DragStarting(button, Event->modifiers());
        return;
    }
    QAbstractItemView::mouseMoveEvent(Event);
    // The base class enters this state during the call above and does the selecting through
    // setSelection(). Here the band is just tracked for paintEvent() to draw.
    if (state() == DragSelectingState && selectionMode() != SingleSelection
        && selectionMode() != NoSelection) {
        const QRect old = FBand;
        FBanding = true;
        FBand = QRect(FPressPos, pos + contentOffset()).normalized();
        // The union covers the old band as well, so that a shrinking band leaves no trace. The
        // extra pixel on each side takes in the outline.
        viewport()->update(old.united(FBand).translated(-contentOffset()).adjusted(-1, -1, 1, 1));
    }
}

void TxView::mouseReleaseEvent(QMouseEvent *Event)
{
    if (FCheckClick) {
        FCheckClick = false;
        Event->accept();
        return;
    }
    QAbstractItemView::mouseReleaseEvent(Event);
    if (FBanding) {
        const QRect old = FBand;
        FBanding = false;
        FBand = QRect();
        // The band is already cleared at this point, so its last rectangle is saved first to erase
        // it from the screen.
        viewport()->update(old.translated(-contentOffset()).adjusted(-1, -1, 1, 1));
    }
    FPressItem = -1;
}

void TxView::mouseDoubleClickEvent(QMouseEvent *Event)
{
    const int item = Event->button() == Qt::LeftButton ? checkHit(Event->position().toPoint()) : -1;
    if (item >= 0) {
        // Two quick clicks on a check box are two check changes, not an open.
        FCheckClick = true;
        // Qt delivers the second press of a double click here and not to mousePressEvent(), so the
        // toggle is repeated. The flag makes the release that follows be swallowed as after a
        // single press.
        SetChecked(item, !Checked(item));
        Event->accept();
        return;
    }
    QAbstractItemView::mouseDoubleClickEvent(Event);
}

void TxView::leaveEvent(QEvent *Event)
{
    setHot(-1);
    QAbstractItemView::leaveEvent(Event);
}

void TxView::wheelEvent(QWheelEvent *Event)
{
    QAbstractItemView::wheelEvent(Event);
    // A wheel turn has no slider release to mark its end, so each accepted wheel event counts as a
    // finished scroll.
    if (Event->isAccepted())
        emit ScrollEnd();
}

bool TxView::viewportEvent(QEvent *Event)
{
    // The pointer can leave the viewport and still be over the header or a scroll bar, inside the
    // view. leaveEvent() alone would then keep the item highlighted.
    if (Event->type() == QEvent::Leave)
        setHot(-1);
    return QAbstractItemView::viewportEvent(Event);
}

} // namespace widgets
