#pragma once
// The file view: the entries of a folder as thumbnails in a grid, as a film
// strip, as tiles or as a detailed list with one column per shown field of
// a file store, sorted and optionally grouped by date or rating.
//
// The view owns one information object per item (TxViewInfo) and draws
// everything itself; the image of an item comes from its owner through
// OnDrawImage. An item's check is kept apart from its selection. Geometry
// is computed once per size, style or content change and only looked up
// while painting; only the cells in the painted area are drawn.
//
// Main thread only.
#include "widgets/ViewColors.h"

#include <QAbstractItemView>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace stores {
class TFileStore;
class TField;
}

namespace widgets {

class TxView;
class TxViewLayout;
class TxViewPainter;
class TColumnView;

enum TEasyListStyle { elsReport = 3, elsThumbnail = 4, elsTile = 5, elsFilmStrip = 7, elsGrid = 8 };
enum TxViewGroupStyle { vgsNone, vgsRating, vgsDate };
enum TxViewSortStyle { vssDate, vssName };
enum TEasySortDirection { esdNone, esdAscending, esdDescending };
enum TEasyGridLayout { eglGrid, eglHorz, eglVert };
enum TxViewItemState : unsigned { fsNew = 1 };
using TxViewItemStates = unsigned;

// One entry of the view.
class TxViewInfo {
public:
    // The item it belongs to: its index among the view's items (order of Add).
    int Item() const { return FItem; }

    qint32 RecNo = 0;  // record of the entry in the view's store, 0 for none
    QString Caption;   // may hold a second part after a CR
    qint32 Rating = 0; // key of the rating groups
    bool IsFolder = false;
    double Date = 0;   // days since 1899-12-30, key of the date groups
    TxViewItemStates State = 0;
    QString Hint;         // the item's tooltip; none when empty
    void *Data = nullptr; // the owner's object

private:
    friend class TxView;
    int FItem = -1;
};

// A report column over a store field.
struct TxViewColumn {
    QString Caption;
    QString FieldName;
    int Width = 120;
    stores::TField *Field = nullptr; // the store's field, nullptr when it has none
};

// The days since 1899-12-30 of a local date-time (0 for an invalid one).
double DateTimeToDays(const QDateTime &Value);

class TxView : public QAbstractItemView {
    Q_OBJECT
public:
    using TItemDrawImageEvent = std::function<void(TxView *Sender, QPainter &Canvas, const QRect &Rect,
                                                   TxViewInfo &Info)>;
    using TItemImageEvent = std::function<void(TxView *Sender, int Item, QImage &Image)>;

    explicit TxView(QWidget *Parent = nullptr);
    ~TxView() override;

    // --- items
    // A new item: a caption ending in "/" makes a folder item and loses it.
    TxViewInfo *Add(const QString &Caption, double Date);
    // Removes every item (their information objects go with them).
    void Clear();
    int Count() const;
    TxViewInfo *Info(int Item) const;
    TxViewInfo *Info(const QModelIndex &Index) const;
    QModelIndex IndexOf(int Item) const;
    // Shows a changed item again (caption, date or state).
    void RepaintItem(int Item);

    // Within an update the view neither lays out nor paints; the outermost
    // EndUpdate does both once.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

    // --- checks (apart from the selection)
    bool Checked(int Item) const;
    void SetChecked(int Item, bool Value);
    int CheckedCount() const { return FCheckedCount; }
    // Items checked, in display order.
    std::vector<int> CheckedItems() const;
    bool Selected(int Item) const;
    std::vector<int> SelectedItems() const;
    void SelectAll();
    // The focused item, -1 when none.
    int FocusedItem() const;
    void SetFocusedItem(int Item);
    // Count used for drag images.
    int SelectedOrChecked() const;
    int HotItem() const { return FHot; }

    // --- order and geometry
    // Items in display order (group by group).
    const std::vector<int> &DisplayOrder() const;
    // Items whose cells show in the viewport, in display order.
    std::vector<int> VisibleItems() const;
    // The cell of Item in viewport coordinates.
    QRect ItemRect(int Item) const;
    void MakeVisible(int Item) { scrollTo(IndexOf(Item), EnsureVisible); }
    // Sorts every item again with the current order.
    void Sort();

    TEasyListStyle ViewStyle() const { return FStyle; }
    void SetViewStyle(TEasyListStyle Value);
    // The thumbnail box (width, height) and the cells made from it.
    QSize ThumbnailSize() const { return FThumbnailSize; }
    void SetThumbnailSize(int Height);
    QSize ThumbnailCellSize() const { return FThumbnailCell; }
    QSize FilmStripCellSize() const { return FThumbnailCell + QSize(13, 13); }
    // What an image may take in a cell (the thumbnail box).
    QSize CellImageSize() const { return FThumbnailSize; }
    int TextRowHeight() const { return FTextRowHeight; }
    double Ratio() const { return FRatio; }
    void SetRatio(double Value) { FRatio = Value; }
    bool ShowFrame() const { return FShowFrame; }
    void SetShowFrame(bool Value);
    bool HideCaption() const { return FHideCaption; }
    void SetHideCaption(bool Value);
    TEasyGridLayout ThumbnailLayout() const { return FThumbnailLayout; }
    void SetThumbnailLayout(TEasyGridLayout Value) { FThumbnailLayout = Value; }

    TxViewGroupStyle GroupStyle() const { return FGroupStyle; }
    // Stores it; automatic regrouping goes on for a style other than none.
    void SetGroupStyle(TxViewGroupStyle Value);
    // With automatic regrouping the items show in groups by the group
    // style's key; without it as one list.
    bool AutoGroup() const { return FAutoGroup; }
    void SetAutoGroup(bool Value);
    TxViewSortStyle SortStyle() const { return FSortStyle; }
    void SetSortStyle(TxViewSortStyle Value);
    TEasySortDirection SortDirection() const { return FSortDirection; }
    void SetSortDirection(TEasySortDirection Value);
    // The caption of a group key of the current group style.
    QString GroupCaption(qint64 Key) const;
    // The groups shown, in order: (key, caption, first display index, count).
    struct Group {
        qint64 Key = 0;
        QString Caption;
        int First = 0;
        int Count = 0;
    };
    const std::vector<Group> &Groups() const;
    static constexpr int kGroupBand = 64;

    // The file store of the report columns; nullptr for none.
    stores::TFileStore *Store() const { return FStore; }
    void SetStore(stores::TFileStore *Value);
    const std::vector<TxViewColumn> &Columns() const { return FColumns; }
    // Widens or narrows each report column to its caption and the texts of
    // the first MaxItems items (within sensible limits).
    void FitColumnWidths(int MaxItems = 500);
    TColumnView *Header() const { return FHeader; }

    TViewColors &ViewColors() { return *FViewColors; }
    const TViewColors &ViewColors() const { return *FViewColors; }
    QFont GroupFont() const { return FGroupFont; }

    // Lets the owner start a drag from an item with the left or right button.
    bool DragManagerEnabled() const { return FDragManager; }
    void SetDragManagerEnabled(bool Value) { FDragManager = Value; }

    TItemDrawImageEvent OnDrawImage;
    TItemImageEvent OnGetItemImage; // not raised

    // The item order of the thumbnail style: negative when A comes first.
    static int CompareItems(const TxViewInfo &A, const TxViewInfo &B, TxViewSortStyle Style,
                            TEasySortDirection Direction);
    // True when the group of key K1 comes before that of K2.
    static bool GroupBefore(qint64 K1, qint64 K2);

    // --- QAbstractItemView
    QRect visualRect(const QModelIndex &Index) const override;
    void scrollTo(const QModelIndex &Index, ScrollHint Hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &Point) const override;

signals:
    void ItemCheckChanged(int Item);
    // After a wheel scroll, a released scroll bar or a scroll-bar step.
    void ScrollEnd();
    void Scrolled();
    // The mouse moved far enough from a pressed item with the drag manager on.
    void DragStarting(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers);

protected:
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &Index) const override;
    void setSelection(const QRect &Rect, QItemSelectionModel::SelectionFlags Command) override;
    QRegion visualRegionForSelection(const QItemSelection &Selection) const override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex &Current, const QModelIndex &Previous) override;
    void rowsInserted(const QModelIndex &Parent, int Start, int End) override;
    void reset() override;
    void doItemsLayout() override;
    void scrollContentsBy(int Dx, int Dy) override;

    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void leaveEvent(QEvent *Event) override;
    void wheelEvent(QWheelEvent *Event) override;
    bool viewportEvent(QEvent *Event) override;

private:
    friend class TxViewPainter;
    class Model;
    struct Item {
        std::unique_ptr<TxViewInfo> Info;
        bool Checked = false;
    };

    void ensureLayout() const;
    void invalidateOrder();
    void invalidateLayout();
    void relayout();
    int displayIndexAt(const QPoint &ContentPoint) const;
    QRect contentRect(int DisplayIndex) const;
    QPoint contentOffset() const { return QPoint(horizontalOffset(), verticalOffset()); }
    int checkHit(const QPoint &ViewportPoint) const;
    void setHot(int Item);
    void updateItem(int Item);
    void updateHeader();
    bool isReportStyle() const { return FStyle == elsReport || FStyle == elsGrid; }
    bool grouped() const;
    qint64 groupKey(const TxViewInfo &Info) const;

    Model *FModel;
    std::vector<Item> FItems;
    int FCheckedCount = 0;
    int FUpdateCount = 0;
    int FHot = -1;

    // Order: FOrder is the sorted item list; the display order (and groups)
    // is made from it when needed.
    std::vector<int> FOrder;
    mutable std::vector<int> FDisplay;
    mutable std::vector<int> FPosOf; // item -> display index
    mutable std::vector<Group> FGroups;
    mutable bool FOrderDirty = true;
    mutable bool FLayoutDirty = true;
    std::unique_ptr<TxViewLayout> FLayout;
    std::unique_ptr<TxViewPainter> FPainter;

    TEasyListStyle FStyle = elsThumbnail;
    int FTextRowHeight;
    std::unique_ptr<TViewColors> FViewColors;
    QSize FThumbnailSize;
    QSize FThumbnailCell;
    double FRatio = 16.0 / 9.0;
    stores::TFileStore *FStore = nullptr;
    QPointer<QObject> FStoreData;
    bool FShowFrame = true;
    bool FHideCaption = false;
    TEasyGridLayout FThumbnailLayout = eglGrid;
    TxViewGroupStyle FGroupStyle = vgsNone;
    bool FAutoGroup = false;
    TxViewSortStyle FSortStyle = vssDate;
    TEasySortDirection FSortDirection = esdNone;
    std::vector<TxViewColumn> FColumns;
    TColumnView *FHeader = nullptr;
    QFont FGroupFont;
    bool FDragManager = false;

    // Mouse state.
    QPoint FPressPos; // content coordinates
    int FPressItem = -1;
    Qt::MouseButton FPressButton = Qt::NoButton;
    bool FBanding = false;
    QRect FBand; // rubber band, content coordinates
    bool FCheckClick = false;
};

} // namespace widgets
