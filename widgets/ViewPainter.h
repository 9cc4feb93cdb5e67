#pragma once
// How the file view looks: the painters of its cells (thumbnail, film strip,
// tile, report), of its group bands and grid lines, and of its column
// header. The painters replace the view's default painting completely.
//
// Caption layouts are made once per caption and cell width and kept until
// either changes; painting only draws them. Main thread only.
#include <QHeaderView>
#include <QRect>
#include <QStaticText>
#include <QString>

#include <vector>

class QPainter;

namespace thumbnails {
class TxThumbnail;
}

namespace widgets {

class TxView;
class TxViewInfo;

struct TItemPaintState {
    bool Focused = false;
    bool Selected = false;
    bool Checked = false;
    bool Hot = false;
};

class TxViewPainter {
public:
    explicit TxViewPainter(TxView &View);

    // Forget every caption layout (fonts, sizes or the item set changed).
    void Invalidate();

    // The parts of a thumbnail cell, relative to the cell's rectangle.
    QRect ImageRect(const QRect &Cell) const;
    QRect TextRect(const QRect &Cell) const;
    // The check box of a thumbnail or film-strip cell; empty when none shows.
    QRect CheckRect(const QRect &Cell, bool Checked) const;
    // The thumbnail cell inside a film-strip cell.
    static QRect StripInner(const QRect &Cell);

    void PaintThumbnail(QPainter &P, const QRect &Cell, TxViewInfo &Info, const TItemPaintState &S, bool Strip);
    void PaintTile(QPainter &P, const QRect &Cell, TxViewInfo &Info, const TItemPaintState &S);
    // Columns: the x and width of each visible column in content coordinates.
    void PaintReport(QPainter &P, const QRect &Row, TxViewInfo &Info, const TItemPaintState &S, bool Plain);
    void PaintGroupBand(QPainter &P, const QRect &Band, const QString &Caption);
    void PaintGridLines(QPainter &P, const QRect &Area);
    void PaintCellFrame(QPainter &P, QRect ImageRect, const TxViewInfo &Info, const TItemPaintState &S);

    // The text of a report cell: the store field of the column, the caption
    // in the first column of an item without a record.
    QString ReportText(const TxViewInfo &Info, int Column) const;

private:
    struct CaptionLayout {
        QString caption;
        int width = -1;
        bool full = false; // every line (the focused item) or at most two
        std::vector<QStaticText> name; // lines of the part before a CR
        std::vector<QStaticText> info; // lines of the part after it
    };
    const CaptionLayout &captionOf(const TxViewInfo &Info, int Width, bool Full);
    void paintNewMark(QPainter &P, const QRect &ImageRect);
    void paintCaption(QPainter &P, const QRect &Cell, const TxViewInfo &Info, const TItemPaintState &S);

    TxView &FView;
    std::vector<CaptionLayout> FCaptions; // by item
    CaptionLayout FFocusedCaption;
    QStaticText FNewText;
    struct ReportCell {
        QString source;
        int width = -1;
        QString shown;
    };
    std::vector<std::vector<ReportCell>> FReportCells; // by item, then column
};

// The column header of the report style.
class TColumnView : public QHeaderView {
    Q_OBJECT
public:
    explicit TColumnView(QWidget *Parent = nullptr);

protected:
    void paintEvent(QPaintEvent *Event) override;
    void paintSection(QPainter *Painter, const QRect &Rect, int LogicalIndex) const override;
};

// Draws an item image as the owner of a view of thumbnails does: "Loading..."
// or "Error" while the thumbnail has none (centred, in a font small enough
// for the cell and clear of the "new" ribbon's corner), else Overlay (when not null) or
// the thumbnail's image at its own size, centred, fetched and drawn under
// the engine's lock. True when the image drawn is of low quality.
bool DrawThumbnailImage(QPainter &P, const QRect &Rect, thumbnails::TxThumbnail &Thumb, const QImage &Overlay = QImage());

} // namespace widgets
