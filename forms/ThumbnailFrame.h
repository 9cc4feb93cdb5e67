#pragma once
// A read-only row (or grid, when the frame is tall enough) of small
// thumbnails without captions, for any list of files: the e-mail dialog
// shows the files it sends in one.
//
// The frame has its own thumbnail engine over the project data module's
// thumbnail class and cache (so it shares the cache's connection and its
// lock with every other engine); the visible thumbnails are rendered first,
// in display order, and again after every scroll. Each cell draws its
// thumbnail centred in the image box under the engine's lock, framed in
// grey (or, with CanSelect, the focused one in yellow); a thumbnail still
// loading or failed shows the grey frame around the empty box.
//
// Main thread only. Needs the project data module.
#include "forms/CommonFrame.h"

#include <QListView>
#include <QSize>
#include <QStringList>

#include <memory>
#include <vector>

namespace foundation {
class TTimerEvent;
}

namespace thumbnails {
class TxThumbnails;
class TxThumbnail;
}

namespace forms {


class TThumbnailFrame : public TCommonFrame {
    Q_OBJECT
public:
    static constexpr int kAutoscrollMargin = 32;
    static constexpr int kAutoscrollFirstMs = 500;
    static constexpr int kAutoscrollRepeatMs = 150;
    static constexpr int kAutoscrollLines = 15;
    // Space around each image box, so that neighbouring frames do not touch.
    static constexpr int kCellMargin = 3;

    explicit TThumbnailFrame(QWidget *owner = nullptr);
    ~TThumbnailFrame() override;

    // Shows Files (folders, ending in "/", get no cell) with thumbnails
    // Size pixels high (taken as given, not scaled) and starts rendering
    // them, the visible ones first.
    void Open(const QStringList &Files, int Size);
    // Focuses the first cell whose file is FileName (ASCII letters compared
    // without case), scrolls it to the middle and renders the visible ones
    // first.
    void Locate(const QString &FileName);

    // Hot tracking focuses the cell under the pointer, and the focused one
    // is framed in yellow.
    bool CanSelect() const { return FCanSelect; }
    void SetCanSelect(bool Value);
    // The strip scrolls by itself while the pointer rests near its left or
    // right edge.
    bool Autoscroll() const { return FAutoscroll; }
    void SetAutoscroll(bool Value) { FAutoscroll = Value; }

    QListView *View() const { return FView; }
    thumbnails::TxThumbnails *Thumbnails() const { return FThumbnails.get(); }
    // The image box: (Size x ratio rounded half to even, Size).
    QSize ThumbnailSize() const { return FThumbnailSize; }
    QSize CellSize() const { return FThumbnailSize + QSize(2 * kCellMargin, 2 * kCellMargin); }
    int Count() const { return int(FItems.size()); }
    QString FileOf(int Item) const;
    // The cells showing in the view, in display order.
    std::vector<int> VisibleItems() const;
    // Moves the visible thumbnails to the front of the run, in display order.
    void UpdatePriorities();

    // Draws cell Item into Rect (the delegate's work; tests draw with it).
    void DrawItem(QPainter &Painter, const QRect &Rect, int Item, bool Selected, bool Focused) const;

private:
    struct TItem {
        QString Caption;
        thumbnails::TxThumbnail *Thumb;
    };
    class TModel;
    class TDelegate;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void thumbnailsUpdated(const std::vector<thumbnails::TxThumbnail *> &thumbs);
    void autoscrollStep(foundation::TTimerEvent *sender);
    int autoscrollDirection() const;
    void chooseFlow();

    std::unique_ptr<thumbnails::TxThumbnails> FThumbnails;
    std::vector<TItem> FItems;
    TModel *FModel;
    QListView *FView;
    QSize FThumbnailSize{0, 0};
    bool FCanSelect = false;
    bool FAutoscroll = false;
};

} // namespace forms
