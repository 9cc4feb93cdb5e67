/*
 * Draws what a TxView shows: items as thumbnails, tiles or report rows, plus group bands, grid
 * lines, the column header and the picture inside a cell. PaintThumbnail and PaintTile share
 * PaintCellFrame, which draws the frame and has the view's OnDrawImage handler fill it, and then
 * add their text; PaintReport draws text alone. Wrapped captions and shortened report texts are
 * cached by item number and renewed when the text or width differs, but a font change goes
 * unnoticed until Invalidate is called.
 */
#include "widgets/ViewPainter.h"

#include "foundation/Languages.h"
#include "stores/FileStore.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/View.h"
#include "widgets/ViewLayout.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <mutex>

namespace widgets {

using foundation::ColorToQColor;
using foundation::ScaleDPI;

namespace {

QFont captionFont(int Pixels)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(Pixels);
    f.setBold(true);
    return f;
}

// QStaticText guesses the format by default, so plain text is set to keep a name with tags in it
// from being read as markup. Preparing makes size() right for this font; the painter must have the
// same font set when drawing, or the layout is done again.
QStaticText staticLine(const QString &Text, const QFont &Font)
{
    QStaticText t(Text);
    t.setTextFormat(Qt::PlainText);
    t.prepare(QTransform(), Font);
    return t;
}

// A TColor keeps blue in the high byte and red in the low one: 0x4763FF is red 0xFF, green 0x63,
// blue 0x47.
constexpr TColor kReportChecked = 0x00FFFF; // yellow
constexpr TColor kReportSelected = 0x4763FF; // tomato
constexpr TColor kGridLine = 0xA9A9A9;
constexpr TColor kGroupFont = 0xF0FBFF; // cream

} // namespace

TxViewPainter::TxViewPainter(TxView &View) : FView(View)
{
    // Must stay the same font as in paintNewMark, which centres the mark by the size measured
    // here.
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(10);
    FNewText = staticLine(FView.ViewColors().NewMark.Caption(), f);
}

void TxViewPainter::Invalidate()
{
    FCaptions.clear();
    FFocusedCaption = CaptionLayout();
    FReportCells.clear();
}

QRect TxViewPainter::ImageRect(const QRect &Cell) const
{
    if (FView.HideCaption())
        return Cell;
    // The text area keeps two caption lines and an information line below
    // an image box that fits the thumbnail inside its frame.
    const int text = ScaleDPI(62) + FView.TextRowHeight() - 24;
    // With a row height of 24 and no scaling the text takes 62 pixels, so a cell 200 high leaves
    // 138. A cell lower than its text gets height 0, not a negative one.
    return QRect(Cell.left(), Cell.top(), Cell.width(), std::max(0, Cell.height() - text));
}

QRect TxViewPainter::TextRect(const QRect &Cell) const
{
    const QRect image = ImageRect(Cell);
    // QRect::bottom() is the last row inside, hence the + 1: in a cell of 200 the image ends at
    // row 137 and the text takes rows 138 to 199, 62 in all. With captions hidden this rectangle
    // is empty.
    return QRect(Cell.left(), image.bottom() + 1, Cell.width(), Cell.bottom() - image.bottom());
}

// Gives the place where paintCaption draws the check image, so the offsets 8 and 5 must change in
// both. PaintThumbnail shrinks a film-strip cell with StripInner before drawing, so a strip's cell
// has to be shrunk before it is passed in here too.
QRect TxViewPainter::CheckRect(const QRect &Cell, bool Checked) const
{
    if (FView.HideCaption())
        return QRect();
    const QPixmap &img = FView.ViewColors().CheckImage[Checked ? 1 : 0];
    if (img.isNull())
        return QRect();
    const QSize size = img.deviceIndependentSize().toSize();
    return QRect(QPoint(Cell.left() + 8, TextRect(Cell).top() + 5), size);
}

QRect TxViewPainter::StripInner(const QRect &Cell)
{
    return Cell.adjusted(6, 6, -7, -7);
}

// Works the image area out in steps. For an unfocused item with a frame, a box of 150 by 138 at 0,
// 0 shrinks by 1 all round, then loses 8 at the top and 4 at each side, which puts the frame at 5,
// 9 with 140 by 128; 6 more inside it leave 128 by 116 at 11, 15. A focused item skips the first
// step, so its frame is larger.
void TxViewPainter::PaintCellFrame(QPainter &P, QRect Image, const TxViewInfo &Info, const TItemPaintState &S)
{
    const TViewColors &colors = FView.ViewColors();
    const TThumbColors &c = colors.ThumbColors(S.Focused);
    QRectF r(Image);
    if (!S.Focused)
        r.adjust(1, 1, -1, -1);
    r.setTop(r.top() + 8);
    r.adjust(4, 0, -4, 0);
    // An unfocused folder goes without a frame even when frames are on. Focus outranks selection:
    // the selected frame colour is used only while the item is not focused.
    if (FView.ShowFrame() && (!Info.IsFolder || S.Focused)) {
        const TColor pen = ((S.Selected || S.Checked) && !S.Focused) ? colors.SelectedFrame : c.Frame.cStart;
        P.save();
        CreateAntialiasedGraphics(P);
        P.setPen(QPen(ColorToQColor(pen), S.Focused ? 4.5 : 2.5));
        P.setBrush(Qt::NoBrush);
        P.drawRoundedRect(r, 4, 4);
        P.restore();
        r.adjust(6, 6, -6, -6);
        P.fillRect(r, ColorToQColor(c.ImageBkgnd));
    } else {
        r.translate(4, 0);
    }
    const QRect area = r.toRect();
    // The handler gets this same painter, with no save and restore around the call: a transform or
    // clip it leaves behind would also affect the hot image and the caption drawn next.
    // PaintThumbnail and PaintTile hold a non-const item, so for them the cast merely undoes this
    // parameter's const.
    if (FView.OnDrawImage)
        FView.OnDrawImage(&FView, P, area, const_cast<TxViewInfo &>(Info));
    const QPixmap &hot = colors.HotImage;
    if (!hot.isNull() && ((S.Hot && FView.ShowFrame()) || (S.Focused && !FView.ShowFrame()))) {
        const QSize size = hot.deviceIndependentSize().toSize();
        P.drawPixmap(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                     hot);
    }
}

// Returns the wrapped lines, from the cache if text, width and mode are unchanged. The full layout
// has a slot of its own, so focusing an item leaves its short layout in FCaptions ready for when
// the focus moves on. Use the reference at once: a later call may overwrite the focused slot or
// move the vector.
const TxViewPainter::CaptionLayout &TxViewPainter::captionOf(const TxViewInfo &Info, int Width, bool Full)
{
    CaptionLayout *layout = &FFocusedCaption;
    if (!Full) {
        if (FCaptions.size() < std::size_t(FView.Count()))
            FCaptions.resize(std::size_t(FView.Count()));
        layout = &FCaptions[std::size_t(Info.Item())];
    }
    // A new entry has width -1 and paintCaption asks for at least 1, so an entry never filled
    // cannot match, not even for an empty caption.
    if (layout->width == Width && layout->full == Full && layout->caption == Info.Caption)
        return *layout;
    layout->caption = Info.Caption;
    layout->width = Width;
    layout->full = Full;
    layout->name.clear();
    layout->info.clear();
    // The first CR parts the name from the information: "a.jpg", CR, LF, "10 KB" gives the name
    // "a.jpg" and the information "10 KB". Without a CR the whole caption is the name.
    const int cr = Info.Caption.indexOf(QLatin1Char('\r'));
    const QString name = DisplayText(cr < 0 ? Info.Caption : Info.Caption.left(cr));
    const QFont nameFont = captionFont(ScaleDPI(14));
    for (const QString &line : WrapWords(name, nameFont, Width, Full ? 0 : 2))
        layout->name.push_back(staticLine(line, nameFont));
    if (cr >= 0) {
        QString rest = Info.Caption.mid(cr + 1);
        if (rest.startsWith(QLatin1Char('\n')))
            rest.remove(0, 1);
        const QFont infoFont = captionFont(ScaleDPI(12));
        for (const QString &line : WrapWords(DisplayText(rest), infoFont, Width, Full ? 0 : 1))
            layout->info.push_back(staticLine(line, infoFont));
    }
    return *layout;
}

void TxViewPainter::paintCaption(QPainter &P, const QRect &Cell, const TxViewInfo &Info, const TItemPaintState &S)
{
    const TViewColors &colors = FView.ViewColors();
    const TThumbColors &c = colors.ThumbColors(S.Focused);
    const QRect text = TextRect(Cell);
    int left = Cell.left() + 4, width = Cell.width() - 8;
    const QPixmap &check = colors.CheckImage[S.Checked ? 1 : 0];
    if (!check.isNull()) {
        const int w = int(check.deviceIndependentSize().width());
        P.drawPixmap(Cell.left() + 8, text.top() + 5, check);
        // The check image's width is given up on both sides, so the text stays centred in the
        // cell: with an image 16 wide, the text in a cell of 150 starts 26 in and is 98 wide.
        left = Cell.left() + w + 10;
        width = Cell.width() - 2 * (w + 10);
    }
    const CaptionLayout &layout = captionOf(Info, std::max(1, width), S.Focused);
    P.setPen(ColorToQColor(S.Hot ? c.HotTrack.cEnd : c.Font));
    int y = text.top() + 3;
    // Both line steps come from the fonts captionOf laid the lines out with, so the sizes 14 and
    // 12 must match there. Nothing here clips the lines: a focused item's long caption carries on
    // below its cell.
    const int nameStep = QFontMetrics(captionFont(ScaleDPI(14))).height();
    for (const QStaticText &line : layout.name) {
        P.setFont(captionFont(ScaleDPI(14)));
        P.drawStaticText(QPointF(left + (width - line.size().width()) / 2, y), line);
        y += nameStep;
    }
    const int infoStep = QFontMetrics(captionFont(ScaleDPI(12))).height();
    for (const QStaticText &line : layout.info) {
        P.setFont(captionFont(ScaleDPI(12)));
        P.drawStaticText(QPointF(left + (width - line.size().width()) / 2, y), line);
        y += infoStep;
    }
}

void TxViewPainter::paintNewMark(QPainter &P, const QRect &Image)
{
    const qreal R = Image.left() + Image.width(), T = Image.top();
    P.save();
    CreateAntialiasedGraphics(P);
    // The band runs down to the right at 45 degrees. Taking y from T and x from R, its two long
    // edges lie where y - x is 28 and 52.
    const QPointF ribbon[] = {{R - 44, T + 8}, {R - 20, T + 8}, {R - 4, T + 24}, {R - 4, T + 48}};
    P.setPen(QPen(QColor(0x8B, 0, 0), 1));
    P.setBrush(QColor(0xFF, 0, 0));
    P.drawPolygon(ribbon, 4);
    // This point has y - x = 40, so it lies midway between the edges. Moving comes before turning,
    // because after the turn the offset would run along the slanted axes.
    P.translate(R - 16, T + 24);
    P.rotate(45);
    P.setPen(Qt::white);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(10);
    P.setFont(f);
    const QSizeF size = FNewText.size();
    P.drawStaticText(QPointF(-size.width() / 2, -size.height() / 2), FNewText);
    P.restore();
}

void TxViewPainter::PaintThumbnail(QPainter &P, const QRect &Cell, TxViewInfo &Info, const TItemPaintState &S,
                                   bool Strip)
{
    const QRect cell = Strip ? StripInner(Cell) : Cell;
    const QRect image = ImageRect(cell);
    // The frame and picture come first, since they fill the image area and would cover the ribbon.
    PaintCellFrame(P, image, Info, S);
    if (!Strip && (Info.State & fsNew))
        paintNewMark(P, image);
    if (!FView.HideCaption())
        paintCaption(P, cell, Info, S);
}

void TxViewPainter::PaintTile(QPainter &P, const QRect &Cell, TxViewInfo &Info, const TItemPaintState &S)
{
    const TThumbColors &c = FView.ViewColors().ThumbColors(S.Focused);
    const QRect image(Cell.topLeft(), QSize(FView.ThumbnailCellSize().width(), Cell.height()));
    PaintCellFrame(P, image, Info, S);
    QFont font = captionFont(ScaleDPI(14));
    const int row = QFontMetrics(font).height();
    // A view without columns still gets one line, for which ReportText falls back to the caption.
    const int lines = std::max<int>(1, int(FView.Columns().size()));
    const int left = image.right() + 1;
    int y = image.top() + (image.height() - lines * row) / 2;
    P.setPen(ColorToQColor(S.Hot ? c.HotTrack.cEnd : c.Font));
    for (int k = 0; k < lines; ++k) {
        if (!FView.Columns().empty()) {
            font.setBold(false);
            font.setUnderline(S.Hot && k == 0);
            P.setFont(font);
            P.drawText(QRect(left, y, 100, row), int(Qt::AlignRight | Qt::AlignVCenter) | Qt::TextSingleLine,
                       DisplayText(FView.Columns()[std::size_t(k)].Caption) + QLatin1Char(':'));
        }
        font.setBold(k == 0);
        font.setUnderline(S.Hot);
        P.setFont(font);
        const QRect value(left + 110, y, std::max(0, Cell.right() - left - 110), row);
        P.drawText(value, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                   QFontMetrics(font).elidedText(DisplayText(ReportText(Info, k)), Qt::ElideRight, value.width()));
        y += row;
    }
}

QString TxViewPainter::ReportText(const TxViewInfo &Info, int Column) const
{
    const auto &columns = FView.Columns();
    const TxViewColumn *col = Column >= 0 && std::size_t(Column) < columns.size() ? &columns[std::size_t(Column)]
                                                                                  : nullptr;
    const stores::TFileStore *store = FView.Store();
    // Record numbers start at 1, so the count itself is still a valid number.
    const bool hasRecord = store && Info.RecNo > 0 && Info.RecNo <= store->Data()->RecordCount();
    if (col && col->Field && hasRecord)
        return col->Field->DisplayTextAt(Info.RecNo);
    // Reached for a column out of range or without a field, and for an item without a record. Only
    // column 0 then has a text: the caption up to its first CR.
    return Column == 0 ? Info.Caption.section(QLatin1Char('\r'), 0, 0) : QString();
}

void TxViewPainter::PaintReport(QPainter &P, const QRect &Row, TxViewInfo &Info, const TItemPaintState &S, bool Plain)
{
    const TColumnView *header = FView.Header();
    const int count = header ? header->count() : 0;
    QFont font = FView.font();
    const stores::TFileStore *store = FView.Store();
    bool folder = Info.IsFolder;
    if (store && Info.RecNo > 0 && store->fieldIsFolder())
        folder = store->fieldIsFolder()->ValueAt(Info.RecNo).toBool() || folder;
    font.setBold(folder);
    P.setFont(font);
    const QFontMetrics fm(font);
    // Grown before the reference is taken and left alone until the method ends: growing
    // FReportCells later could leave cells dangling.
    if (FReportCells.size() < std::size_t(FView.Count()))
        FReportCells.resize(std::size_t(FView.Count()));
    auto &cells = FReportCells[std::size_t(Info.Item())];
    if (cells.size() < std::size_t(std::max(count, 1)))
        cells.resize(std::size_t(std::max(count, 1)));
    const QPalette &pal = FView.palette();
    if (Plain && (S.Selected || S.Focused))
        P.fillRect(Row, pal.color(QPalette::Highlight));
    auto paintCell = [&](const QRect &cellRect, int column, Qt::Alignment align) {
        QColor color;
        if (Plain) {
            color = pal.color((S.Selected || S.Focused) ? QPalette::HighlightedText : QPalette::Text);
        } else if (S.Focused) {
            QStyleOptionViewItem opt;
            opt.initFrom(&FView);
            opt.rect = cellRect;
            opt.state |= QStyle::State_Selected | QStyle::State_Active | QStyle::State_Enabled;
            opt.showDecorationSelected = true;
            FView.style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, &P, &FView);
            color = Qt::white;
        } else {
            color = S.Checked ? ColorToQColor(kReportChecked)
                    : S.Selected ? ColorToQColor(kReportSelected)
                                 : pal.color(QPalette::Text);
        }
        const QRect text = cellRect.adjusted(4, 0, -4, 0);
        ReportCell &cache = cells[std::size_t(column)];
        // The text is fetched on every paint and compared, so a new value in the store shows
        // without a call to Invalidate. Only the shortened form is saved.
        const QString source = ReportText(Info, column);
        // Elided once per text and width, not on every paint.
        if (cache.width != text.width() || cache.source != source) {
            cache.source = source;
            cache.width = text.width();
            cache.shown = fm.elidedText(DisplayText(source), Qt::ElideRight, std::max(0, text.width()));
        }
        P.setPen(color);
        P.drawText(text, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, cache.shown);
    };
    if (count == 0) {
        paintCell(Row, 0, Qt::AlignLeft);
        return;
    }
    for (int v = 0; v < count; ++v) {
        // Sections are walked in visual order, but the cache and Columns() are indexed by logical
        // number, so moving a column does not mix up their entries. Columns() must hold an entry
        // for each visible section.
        const int logical = header->logicalIndex(v);
        if (header->isSectionHidden(logical))
            continue;
        const QRect cell(header->sectionPosition(logical), Row.top(), header->sectionSize(logical), Row.height());
        const auto &col = FView.Columns()[std::size_t(logical)];
        const bool right = col.Field && col.Field->Alignment() == stores::TAlignment::taRightJustify;
        paintCell(cell, logical, right ? Qt::AlignRight : Qt::AlignLeft);
    }
}

void TxViewPainter::PaintGroupBand(QPainter &P, const QRect &Band, const QString &Caption)
{
    const QRect area = Band.adjusted(16, 8, -16, -8);
    P.setFont(FView.GroupFont());
    P.setPen(ColorToQColor(kGroupFont));
    P.drawText(area, int(Qt::AlignLeft | Qt::AlignBottom) | Qt::TextSingleLine,
               QFontMetrics(FView.GroupFont()).elidedText(DisplayText(Caption), Qt::ElideRight, area.width()));
    P.save();
    CreateAntialiasedGraphics(P);
    P.setPen(QPen(ColorToQColor(FView.ViewColors().Group.Line), 1.3));
    // For a band 40 high from 0, area.bottom() is 31 and the line lies at 32.5, the middle of
    // pixel row 32. On a whole number it would spread evenly over two rows.
    const qreal y = area.bottom() + 1.5;
    P.drawLine(QPointF(area.left(), y), QPointF(area.right() + 1, y));
    P.restore();
}

void TxViewPainter::PaintGridLines(QPainter &P, const QRect &Area)
{
    const TColumnView *header = FView.Header();
    if (!header)
        return;
    P.setPen(ColorToQColor(kGridLine));
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (header->isSectionHidden(logical))
            continue;
        const int x = header->sectionPosition(logical) + header->sectionSize(logical) - 1;
        if (x >= Area.left() && x <= Area.right())
            P.drawLine(x, Area.top(), x, Area.bottom());
    }
}

// --- TColumnView

TColumnView::TColumnView(QWidget *Parent) : QHeaderView(Qt::Horizontal, Parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMouseTracking(true);
}

// The inner block closes its painter before the base class opens another on the same viewport, as
// Qt allows a widget one active painter at a time. The base class then paints the sections over
// this background through paintSection.
void TColumnView::paintEvent(QPaintEvent *Event)
{
    {
        // The whole header first as an empty section, so the part right of
        // the last column looks like the header, not like the background.
        QPainter p(viewport());
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = viewport()->rect();
        opt.text.clear();
        opt.state = QStyle::State_Enabled | QStyle::State_Raised;
        opt.position = QStyleOptionHeader::End;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, &p, this);
    }
    QHeaderView::paintEvent(Event);
}

void TColumnView::paintSection(QPainter *Painter, const QRect &Rect, int LogicalIndex) const
{
    if (!Rect.isValid())
        return;
    const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
    const bool inside = viewport()->rect().contains(mouse) && Rect.contains(mouse);
    const bool pressed = inside && (QApplication::mouseButtons() & Qt::LeftButton) && sectionsClickable();
    const bool hot = inside && !pressed && underMouse();
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = Rect;
    opt.section = LogicalIndex;
    opt.text.clear();
    opt.state = QStyle::State_Enabled | QStyle::State_Raised;
    if (pressed)
        opt.state |= QStyle::State_Sunken;
    if (hot)
        opt.state |= QStyle::State_MouseOver;
    Painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, Painter, this);
    Painter->setPen(ColorToQColor(kGridLine));
    // Each section but the first draws the line on its left, and the last adds one on its right,
    // so neighbours share a line. Visual order decides, as columns may be moved.
    const int v = visualIndex(LogicalIndex);
    if (v > 0)
        Painter->drawLine(Rect.left(), Rect.top() + 1, Rect.left(), Rect.bottom() + 1);
    if (v == count() - 1)
        Painter->drawLine(Rect.right(), Rect.top() + 1, Rect.right(), Rect.bottom() + 1);
    QRect text = Rect.adjusted(4, 0, -4, 0);
    if (pressed)
        text.translate(1, 1);
    const QString caption = model() ? model()->headerData(LogicalIndex, orientation()).toString() : QString();
    Painter->setPen(palette().color(QPalette::ButtonText));
    Painter->setFont(font());
    Painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine,
                      fontMetrics().elidedText(DisplayText(caption), Qt::ElideRight, text.width()));
    Painter->restore();
}

// --- owner drawing of thumbnails

bool DrawThumbnailImage(QPainter &P, const QRect &Rect, thumbnails::TxThumbnail &Thumb, const QImage &Overlay)
{
    const thumbnails::TThumbnailState state = Thumb.State();
    if (state == thumbnails::tsWaiting || state == thumbnails::tsLoading || state == thumbnails::tsError) {
        const QString text = state == thumbnails::tsError ? foundation::Translate("Error") : foundation::Translate("Loading...");
        QFont f = P.font();
        f.setPointSizeF(14);
        // A small cell takes a smaller font (and, at the last, a shortened
        // text): the text never spills into its neighbours.
        const qreal room = std::max(1, Rect.width() - 2);
        QFontMetricsF metrics(f, P.device());
        // A text 100 wide at 14 points in a room of 50 starts at 7 points, and 6.5 and 6 follow if
        // it is still too wide. The loop ends at 6 at the latest, and elidedText below shortens
        // what does not fit.
        if (const qreal wide = metrics.horizontalAdvance(text); wide > room) {
            // Sizes come in steps: from the proportional one down until it fits.
            for (qreal size = std::max(6.0, 14.0 * room / wide);; size -= 0.5) {
                f.setPointSizeF(std::max(6.0, size));
                metrics = QFontMetricsF(f, P.device());
                if (size <= 6.0 || metrics.horizontalAdvance(text) <= room)
                    break;
            }
        }
        P.save();
        P.setFont(f);
        P.setPen(ColorToQColor(state == thumbnails::tsError ? 0x0000FF : 0xD3D3D3));
        P.setBrush(Qt::NoBrush);
        P.drawText(Rect, int(Qt::AlignCenter) | Qt::TextSingleLine,
                   metrics.elidedText(text, Qt::ElideRight, room));
        P.restore();
        return false;
    }
    auto draw = [&](const QImage &Image) {
        if (Image.isNull())
            return;
        // Twice the left edge plus the width is twice the centre: at 10 with width 100, an image
        // of 60 starts at (20 + 100 - 60) / 2 = 30. A larger image is not scaled and sticks out on
        // both sides.
        const int x = (Rect.left() + Rect.left() + Rect.width() - Image.width()) / 2;
        const int y = (Rect.top() + Rect.top() + Rect.height() - Image.height()) / 2;
        P.drawImage(x, y, Image);
    };
    if (!Overlay.isNull()) {
        draw(Overlay);
    } else if (thumbnails::TxThumbnails *owner = Thumb.Owner()) {
        // The image may be dropped by the pool or replaced by a worker's
        // batch: hold the engine's lock from fetching it until it is drawn.
        // An image not in memory is decoded in the background; the cell
        // stays empty until it comes.
        std::lock_guard lock(owner->OwnerLock());
        draw(Thumb.ImageAhead());
    } else {
        draw(Thumb.Image());
    }
    return state == thumbnails::tsLowQuality;
}

} // namespace widgets
