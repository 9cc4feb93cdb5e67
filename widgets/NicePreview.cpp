/*
 * Shows a document as a scrolling grid of page sheets and keeps the pictures drawn for them.
 * Changes of zoom, page count or window size go through UpdateLayout, which copies the widget's
 * settings into FLayout, lets Compute place the grid and then sets the scroll bars. Painting walks
 * the visible pages and fetches each picture through GetPageItem, which asks OnPageRequest when
 * none fits the present zoom. FLayout.VertOffset is the true scroll position in 64 bits; the
 * vertical bar only mirrors it, possibly scaled down. BeginUpdate and EndUpdate hold back layout
 * and page painting around a batch of changes.
 */
#include "widgets/NicePreview.h"

#include "foundation/Geometry.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace widgets {

namespace {

// Sizes are rounded to the nearest integer, halves to even.
int roundEven(double v)
{
    const double r = std::nearbyint(v);
    // Written as a negated test so that NaN lands here too. Half the int range is returned to
    // leave room for later sums.
    if (!(r > double(INT_MIN) && r < double(INT_MAX)))
        return v < 0 ? INT_MIN / 2 : INT_MAX / 2;
    return int(r);
}

// Layout sums in 64 bits, handed to the int-based widgets clamped well
// inside the int range, so a document of very many pages cannot overflow.
int clampInt(qint64 v)
{
    constexpr qint64 lim = INT_MAX / 2;
    return int(std::clamp(v, -lim, lim));
}

// The magnifier of the zoom tools, drawn rather than loaded: a lens with a
// plus or a minus, hot spot in the lens's centre.
QCursor zoomCursor(bool in)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Each stroke is drawn wide in white and then narrower in black, so the cursor keeps a light
    // rim on dark ground.
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.drawEllipse(QPointF(11, 11), 8, 8);
    p.setPen(QPen(Qt::black, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(11, 11), 8, 8);
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(QPointF(7, 11), QPointF(15, 11));
    if (in)
        p.drawLine(QPointF(11, 7), QPointF(11, 15));
    // The painter has to let go of the pixmap before the cursor is made from it.
    p.end();
    return QCursor(pm, 11, 11);
}

} // namespace

// The constants are the 10 pixel gaps around the pages: 20 for one page across, 30 for two, 50 for
// four. The bar's thickness sb is always taken off, so the page still fits once the bar appears.
// For two pages of width 800 with w = 1647 and sb = 17: (1647 - 17 - 30) / 2 / 800 = 1. The modes
// zmActualSize and zmCustom, like an empty page size, give 1.
double ZoomFactor(TZoomMode mode, int w, int h, int sb, int sbh, int pageWidth, int pageHeight)
{
    if (pageWidth <= 0 || pageHeight <= 0)
        return 1.0;
    const double byWidth = double(w - sb - 20) / pageWidth;
    switch (mode) {
    case zmFitToWidth: return byWidth;
    case zmWholePage: return std::min(double(h - sbh - 20) / pageHeight, byWidth);
    case zmTwoPages: return double(w - sb - 30) / 2 / pageWidth;
    case zmFourPages: return double(w - sb - 50) / 4 / pageWidth;
    case zmActualSize:
    case zmCustom: break;
    }
    return 1.0;
}

int TPreviewLayout::ScaledWidth() const
{
    return roundEven(double(PageWidth) * double(Magnification));
}

int TPreviewLayout::ScaledHeight() const
{
    return roundEven(double(PageHeight) * double(Magnification));
}

void TPreviewLayout::Compute()
{
    // Laid stays false on every early return, which tells the callers that the other results are
    // not to be used.
    Laid = false;
    if (PageCount <= 0)
        return;
    // A zoom mode is worked out anew from the current window, so the pages follow a resize;
    // zmCustom keeps the Magnification it was given.
    if (LastZoom != zmCustom)
        Magnification = float(ZoomFactor(LastZoom, ClientWidth, ClientHeight, ScrollBarWidth, ScrollBarHeight,
                                         PageWidth, PageHeight));
    const qint64 pw = ScaledWidth();
    const qint64 ph = ScaledHeight();
    if (pw < 0)
        return;
    const qint64 W = ClientWidth, H = ClientHeight;

    // One column always stands; another is added while the width left exceeds a page and its gap.
    // With W = 650 and pw = 200, r runs 430, 220, 10, which makes three columns. The step is at
    // least 10 because pw is not negative here, so the loop ends.
    PageCol = 1;
    for (qint64 r = W - (pw + 20); r > pw + 10; r -= pw + 10)
        ++PageCol;
    if (IsWholePage)
        PageCol = 1;
    // Division rounded up: 7 pages in 3 columns need (7 + 2) / 3 = 3 rows.
    PageRow = (PageCount + PageCol - 1) / PageCol;

    const qint64 LW = (pw + 10) * PageCol + 10;
    // A grid that fits has nothing to scroll, so an old offset must not survive; the same goes for
    // the height below.
    ShowHorz = W < LW;
    if (!ShowHorz)
        HorzOffset = 0;
    const qint64 LH = qint64(PageRow) * (ph + 10) + 10;
    ShowVert = H < LH;
    if (!ShowVert)
        VertOffset = 0;

    // Spare width centres the grid, missing width becomes scroll range; at most one of DeltaX and
    // MaxHScroll is above zero.
    DeltaX = clampInt(std::max<qint64>(0, (W - LW) / 2));
    MaxHScroll = clampInt(std::max<qint64>(0, LW - W));
    // MaxVOffset is the full range in pixels, MaxVScroll the part of it an int-based bar can
    // express. They differ only for extremely tall documents.
    MaxVOffset = std::max<qint64>(0, LH - H);
    MaxVScroll = clampInt(MaxVOffset);

    // Keep the anchor in the middle of the window. C++'s % and / truncate
    // toward zero like the layout's mod and div.
    const double mag = Magnification;
    if (ShowHorz)
        HorzOffset = clampInt(std::clamp<qint64>(qint64(roundEven(Anchor.X * mag)) + (pw + 10) * (Anchor.Page % PageCol)
                                                     - W / 2 + 10,
                                                 0, MaxHScroll));
    // The anchor's distance from the top of the grid, less half the window. Anchor.Y = 500 at
    // magnification 1 in row 2, with ph = 1000 and H = 600, gives 500 + 2020 - 300 + 10 = 2230.
    // The clamp also catches an anchor without a page, whose number is -1.
    if (ShowVert)
        VertOffset = std::clamp<qint64>(
            qint64(roundEven(Anchor.Y * mag)) + (ph + 10) * (Anchor.Page / PageCol) - H / 2 + 10, 0, MaxVOffset);
    Laid = true;
}

int TPreviewLayout::VertBarValue() const
{
    // The offset may lie beyond MaxVOffset, because SetPageIndex puts a page's top there
    // unclamped; the bar then stands at its end.
    const qint64 v = std::clamp<qint64>(VertOffset, 0, MaxVOffset);
    if (MaxVOffset <= MaxVScroll)
        return int(v);
    return int(std::llround(double(v) * MaxVScroll / double(MaxVOffset)));
}

qint64 TPreviewLayout::VertOffsetAt(int barValue) const
{
    const qint64 v = std::clamp(barValue, 0, MaxVScroll);
    if (MaxVOffset <= MaxVScroll)
        return v;
    // The bar's last position maps to MaxVOffset itself, so rounding cannot keep the end of the
    // document out of reach.
    return v == MaxVScroll ? MaxVOffset : qint64(std::llround(double(v) * double(MaxVOffset) / MaxVScroll));
}

TNicePreview::TNicePreview(QWidget *owner) : QAbstractScrollArea(owner)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    resize(200, 200);
    // paintEvent fills the whole exposed area itself, so Qt need not clear it first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(FSmallChange);
    horizontalScrollBar()->setPageStep(FLargeChange);
    verticalScrollBar()->setSingleStep(FSmallChange);
    verticalScrollBar()->setPageStep(FLargeChange);
    // The bars appear only when ApplyScrollBars finds them needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TNicePreview::~TNicePreview()
{
    // The painter must end while the page image it draws on still exists.
    FLastCanvas.reset();
}

void TNicePreview::BeginUpdate()
{
    ++FUpdateCount;
}

void TNicePreview::EndUpdate()
{
    // Calls nest, and only the outermost EndUpdate lays out; one without a matching BeginUpdate
    // does nothing.
    if (FUpdateCount <= 0 || --FUpdateCount > 0)
        return;
    FLayout.HorzOffset = 0;
    FLayout.VertOffset = 0;
    UpdateLayout();
    viewport()->update();
}

void TNicePreview::Clear()
{
    // The painter goes before the pages, since it may still be drawing on one of their images.
    FLastCanvas.reset();
    FPages.clear();
    FPageCount = 0;
    FPageIndex = -1;
    FPageChosen = false;
    // A point of the pages gone means nothing to the next ones, which the
    // layout would otherwise scroll to.
    FPageAnchor = TPageAnchor{};
    FLayout.HorzOffset = 0;
    FLayout.VertOffset = 0;
    UpdateLayout();
    viewport()->update();
}

void TNicePreview::AddPages(int count)
{
    if (count <= 0)
        return;
    // Adding pages ends a page begun with BeginPage. The new ones get no entry in FPages; their
    // pictures are asked for when they are painted.
    FLastCanvas.reset();
    // The sum stops at INT_MAX instead of overflowing.
    FPageCount += std::min(count, INT_MAX - FPageCount);
    UpdateLayout();
    viewport()->update();
}

// Appends a white page and returns a painter on it, or null when no more pages can be counted. The
// widget owns the painter: EndPage and the next call that adds, replaces the last or clears pages
// delete it, so the caller must not keep it.
QPainter *TNicePreview::BeginPage()
{
    FLastCanvas.reset();
    if (FPageCount == INT_MAX)
        return nullptr;
    auto page = std::make_unique<TPageStream>();
    page->Image = QImage(FPageWidth, FPageHeight, QImage::Format_RGB32);
    page->Image.fill(Qt::white);
    // The image lives on the heap, so its address stays good when the pointer to it is moved into
    // FPages.
    QImage *canvas = &page->Image;
    FPages[FPageCount++].Stream = std::move(page);
    UpdateLayout();
    FLastCanvas = std::make_unique<QPainter>(canvas);
    return FLastCanvas.get();
}

void TNicePreview::EndPage()
{
    FLastCanvas.reset();
    viewport()->update();
}

void TNicePreview::SetStream(PPageStream stream)
{
    // Gives the last page its picture, or takes it away when stream is null. With no pages yet the
    // count becomes 1, without a new layout.
    FLastCanvas.reset();
    if (FPageCount == 0)
        FPageCount = 1;
    const int last = FPageCount - 1;
    if (stream)
        FPages[last].Stream = std::move(stream);
    else
        FPages.erase(last);
}

void TNicePreview::SetPageStream(int page, PPageStream stream)
{
    if (page < 0 || page >= PageCount())
        return;
    if (!stream) {
        FPages.erase(page);
    } else {
        TKeptPage &kept = FPages[page];
        kept.Stream = std::move(stream);
        // A fresh stamp makes this picture the most recently seen, so KeepWithinBudget takes it
        // last among those it may drop.
        kept.Seen = ++FPaints;
        KeepWithinBudget();
    }
    viewport()->update();
}

const TPageStream *TNicePreview::Item(int page) const
{
    const auto it = FPages.find(page);
    return it == FPages.end() ? nullptr : it->second.Stream.get();
}

QImage *TNicePreview::CurrentPage()
{
    // Without pages the key is -1, which is not found, so the result is null.
    const auto it = FPages.find(FPageCount - 1);
    if (it == FPages.end() || !it->second.Stream || it->second.Stream->Image.isNull())
        return nullptr;
    return &it->second.Stream->Image;
}

namespace {

// The stream holds what is seen of its page at the zoom of box.
bool covers(const TPageStream &s, const QSize &box, const QRect &seen)
{
    // An empty Box marks a picture not tied to a zoom, good at any size. Otherwise the Box must
    // match exactly, and a picture of only an Area must contain what is seen of Picture; the
    // margin outside Picture does not count.
    if (s.IsEmpty())
        return false;
    if (s.Box.isEmpty())
        return true;
    if (s.Box != box)
        return false;
    return s.Area.isEmpty() || s.Area.contains(seen & s.Picture);
}

} // namespace

bool TNicePreview::IsPageSharp(int page) const
{
    // Only looks, where GetPageItem would ask for a picture. HasPageStream has to come first, as
    // Item is dereferenced after it.
    return HasPageStream(page) && covers(*Item(page), PageBox(), SeenPart(page));
}

QRect TNicePreview::SeenPart(int page) const
{
    if (page < 0 || page >= PageCount() || !FLayout.Laid)
        return QRect();
    const QRect cell = ViewRect(page);
    // The visible part is taken in window coordinates and then moved so that the page's corner is
    // 0, 0.
    const QRect seen = (cell & viewport()->rect()).translated(-cell.topLeft());
    if (seen.isEmpty())
        return QRect();
    const qreal dpr = viewport()->devicePixelRatioF();
    // Rounded outward to whole device pixels, so no partly seen pixel is lost. QRect's right and
    // bottom edges are inclusive, hence the + 1 and - 1: at a ratio of 1.5, 3 to 10 becomes 4 to
    // 16.
    return QRect(QPoint(int(std::floor(seen.left() * dpr)), int(std::floor(seen.top() * dpr))),
                 QPoint(int(std::ceil((seen.right() + 1) * dpr)) - 1, int(std::ceil((seen.bottom() + 1) * dpr)) - 1));
}

QSize TNicePreview::PageBox() const
{
    // In device pixels, the unit in which covers and DrawPageItem compare it with a picture's Box.
    const qreal dpr = viewport()->devicePixelRatioF();
    return QSize(int(std::lround(FLayout.ScaledWidth() * dpr)), int(std::lround(FLayout.ScaledHeight() * dpr)));
}

qint64 TNicePreview::PictureBytes() const
{
    qint64 n = 0;
    for (const auto &[page, kept] : FPages)
        if (kept.Stream)
            n += kept.Stream->Image.sizeInBytes();
    return n;
}

// Drops pictures, longest unseen first, until the total is within kPictureBudget. Visible pages
// and pictures with an empty Box are spared, so the total can stay above the budget.
void TNicePreview::KeepWithinBudget()
{
    qint64 bytes = PictureBytes();
    if (bytes <= kPictureBudget)
        return;
    // When no page is visible these are -1 and -2, and the test below then lets every page be
    // dropped.
    const int first = FirstVisiblePage(), last = LastVisiblePage();
    std::vector<std::pair<quint64, int>> order; // when seen, page
    for (const auto &[i, kept] : FPages)
        if (kept.Stream && !kept.Stream->Box.isEmpty() && (i < first || i > last))
            order.emplace_back(kept.Seen, i);
    // Sorted by stamp, then by page number. The candidates are gathered first because erasing
    // while walking FPages would upset the walk.
    std::sort(order.begin(), order.end());
    for (const auto &[seen, i] : order) {
        if (bytes <= kPictureBudget)
            break;
        bytes -= Item(i)->Image.sizeInBytes();
        FPages.erase(i);
    }
}

const TPageStream *TNicePreview::GetPageItem(int page)
{
    if (page < 0 || page >= PageCount())
        return nullptr;
    const TPageStream *item = Item(page);
    // A picture that is there but not sharp is asked for again. If the handler leaves obj empty,
    // the old picture stays and is drawn stretched; a sharper one can be handed in later through
    // SetPageStream.
    if ((!item || !covers(*item, PageBox(), SeenPart(page))) && OnPageRequest) {
        PPageStream obj;
        OnPageRequest(this, page, obj);
        // The handler may have changed the pages meanwhile.
        if (page >= PageCount())
            return nullptr;
        if (obj)
            FPages[page].Stream = std::move(obj);
    }
    // Looked up anew, because the handler may have replaced or removed the picture item pointed
    // to.
    return Item(page);
}

bool TNicePreview::HasPageStream(int page) const
{
    return page >= 0 && page < PageCount() && Item(page);
}

// Stores the size only; the grid takes it up at the next UpdateLayout.
void TNicePreview::SetPreviewSize(int width, int height)
{
    // The layout divides by the page size.
    FPageWidth = std::max(1, width);
    FPageHeight = std::max(1, height);
}

void TNicePreview::LoadZoom(TZoomMode mode)
{
    switch (mode) {
    case zmFitToWidth: ViewFitToWidth(); break;
    case zmActualSize: ViewActualSize(); break;
    case zmWholePage: ViewWholePage(); break;
    case zmTwoPages: ViewTwoPage(); break;
    case zmFourPages: ViewFourPage(); break;
    case zmCustom: break;
    }
}

namespace {

struct TClientMetrics
{
    int W, H, sb, sbh;
};

TClientMetrics clientMetrics(const QAbstractScrollArea &a)
{
    // The viewport is already smaller by any bar that is showing, while sizeHint gives a bar's
    // thickness even when it is hidden.
    return {a.viewport()->width(), a.viewport()->height(), a.verticalScrollBar()->sizeHint().width(),
            a.horizontalScrollBar()->sizeHint().height()};
}

} // namespace

void TNicePreview::ViewMode(TZoomMode mode)
{
    // Both fields must be set before SetMagnification, whose UpdateLayout works the zoom out again
    // from them. FIsWholePage also holds the grid to one column.
    FIsWholePage = mode == zmWholePage;
    FLastZoom = mode;
    const TClientMetrics m = clientMetrics(*this);
    SetMagnification(float(ZoomFactor(mode, m.W, m.H, m.sb, m.sbh, FPageWidth, FPageHeight)));
}

void TNicePreview::ViewFitToWidth()
{
    ViewMode(zmFitToWidth);
}

void TNicePreview::ViewActualSize()
{
    ViewMode(zmActualSize);
}

void TNicePreview::ViewWholePage()
{
    ViewMode(zmWholePage);
}

void TNicePreview::ViewTwoPage()
{
    ViewMode(zmTwoPages);
}

void TNicePreview::ViewFourPage()
{
    ViewMode(zmFourPages);
}

void TNicePreview::Scroll(int change)
{
    // A positive change moves down. At either end the offset stays as it is and no Changed is
    // sent.
    const qint64 v = std::clamp<qint64>(FLayout.VertOffset + change, 0, FLayout.MaxVOffset);
    if (v != FLayout.VertOffset)
        SetVertOffset(v, true);
}

void TNicePreview::ReadPrinterConfig()
{
    // No printer access in this build: the letter sheet of the fallback.
    FPageWidth = roundEven(3060.0 / 360.0 * logicalDpiX());
    // 3060 / 360 is 8.5 inches and 3960 / 360 is 11, so at 96 dpi the page measures 816 x 1056.
    FPageHeight = roundEven(3960.0 / 360.0 * logicalDpiY());
}

void TNicePreview::PrintAll() {}

void TNicePreview::PrintPage(int) {}

void TNicePreview::SaveToMetafile(const QString &, int) {}

void TNicePreview::SetPageIndex(int value)
{
    if (value == FPageIndex)
        return;
    FPageIndex = value;
    // A chosen page stays current while any part of it is visible, even if an earlier page is
    // visible too; see PageFromView.
    FPageChosen = true;
    // Puts the page's row at the window's top edge, leaving out the gap above it. Near the end of
    // the document this can exceed MaxVOffset.
    FLayout.VertOffset = PageTop(value);
    SetVertBar();
    viewport()->update();
    emit Changed();
}

void TNicePreview::SetMagnification(float value)
{
    // Accepts 0.1 up to but not including 5; the negated test refuses NaN as well. A refused or
    // equal value causes no layout and no Changed.
    if (!(double(value) >= 0.1 && double(value) < 5.0) || value == FMagnification)
        return;
    FMagnification = value;
    // Without a clicked point the zoom is anchored at the middle of the current page's top edge.
    if (FPageAnchor.Page == -1)
        FPageAnchor = TPageAnchor{FPageIndex, FPageWidth / 2, 0};
    UpdateLayout();
    viewport()->update();
}

void TNicePreview::SetPreviewMode(TPreviewMode value)
{
    if (value == FPreviewMode)
        return;
    FPreviewMode = value;
    switch (value) {
    case pmNormal: viewport()->unsetCursor(); break;
    case pmDrag: viewport()->setCursor(Qt::OpenHandCursor); break;
    case pmZoomIn: viewport()->setCursor(zoomCursor(true)); break;
    case pmZoomOut: viewport()->setCursor(zoomCursor(false)); break;
    }
    // The zoom tools set their own magnification, which the next layout would overwrite if a
    // fitting mode were still in force.
    if (value == pmZoomIn || value == pmZoomOut)
        FLastZoom = zmCustom;
    emit Changed();
}

void TNicePreview::SetShadowColor(const QColor &value)
{
    FShadowColor = value;
    viewport()->update();
}

QColor TNicePreview::Color() const
{
    // An invalid colour means none was set, and the palette's is used.
    return FColor.isValid() ? FColor : palette().color(QPalette::Dark);
}

void TNicePreview::SetColor(const QColor &value)
{
    FColor = value;
    viewport()->update();
}

void TNicePreview::SetSmallChange(int value)
{
    // The vertical bar takes the plain value until the next layout, when ApplyScrollBars scales it
    // for very tall documents.
    FSmallChange = value;
    horizontalScrollBar()->setSingleStep(value);
    verticalScrollBar()->setSingleStep(value);
}

void TNicePreview::SetLargeChange(int value)
{
    FLargeChange = value;
    horizontalScrollBar()->setPageStep(value);
    verticalScrollBar()->setPageStep(value);
}

void TNicePreview::SetNotice(const QString &value)
{
    FNotice = value;
    viewport()->update();
}

// The page's place in the grid, before centring and scrolling. Page 4 in 3 columns with pw = 200
// and ph = 300 is in column 1, row 1, so its left is 220 and its top 320.
QRect TNicePreview::PageRect(int page) const
{
    const qint64 pw = FLayout.ScaledWidth(), ph = FLayout.ScaledHeight();
    const int col = std::max(1, FLayout.PageCol);
    return QRect(clampInt(qint64(page % col) * (pw + 10) + 10), clampInt(PageTop(page)), clampInt(pw), clampInt(ph));
}

qint64 TNicePreview::PageTop(int page) const
{
    // Keeps the division valid while no layout has set PageCol yet.
    const int col = std::max(1, FLayout.PageCol);
    return qint64(page / col) * (qint64(FLayout.ScaledHeight()) + 10) + 10;
}

QRect TNicePreview::ViewRect(int page) const
{
    // In 64 bits until the offset is taken off: what is near the window
    // fits an int, what is far lies far outside it either way.
    const QRect r = PageRect(page);
    // Window coordinates are grid coordinates plus the centring shift, less the scroll offsets;
    // mousePressEvent does the reverse.
    return QRect(r.left() + FLayout.DeltaX - FLayout.HorzOffset, clampInt(PageTop(page) - FLayout.VertOffset),
                 r.width(), r.height());
}

bool TNicePreview::PageVisible(int page) const
{
    return page >= 0 && page < PageCount() && ViewRect(page).intersects(viewport()->rect());
}

int TNicePreview::FirstVisiblePage() const
{
    if (!FLayout.Laid || FPageCount == 0)
        return -1;
    const qint64 ph = FLayout.ScaledHeight();
    const int col = std::max(1, FLayout.PageCol);
    // Start a row early and let the rectangles decide.
    const qint64 row = std::max<qint64>(0, (FLayout.VertOffset - 10) / (ph + 10) - 1);
    // Rows only go down, so the first page starting below the window ends the search. With
    // VertOffset = 1000 and ph = 300 it starts at row 990 / 310 - 1 = 2 and finds row 3, which
    // covers 940 to 1239.
    for (qint64 i = row * col; i < PageCount(); ++i) {
        const QRect r = ViewRect(int(i));
        if (r.top() >= viewport()->height())
            break;
        if (r.intersects(viewport()->rect()))
            return int(i);
    }
    return -1;
}

int TNicePreview::LastVisiblePage() const
{
    const int first = FirstVisiblePage();
    // -2 with a first page of -1 makes a loop from first to last run no times.
    if (first < 0)
        return -2;
    int last = first;
    // Pages scrolled out sideways are skipped without ending the loop, as later rows may still
    // have visible ones.
    for (int i = first + 1; i < PageCount(); ++i) {
        const QRect r = ViewRect(i);
        if (r.top() >= viewport()->height())
            break;
        if (r.intersects(viewport()->rect()))
            last = i;
    }
    return last;
}

void TNicePreview::PageFromView()
{
    // Makes the first visible page the current one, unless a chosen page is still in view. It
    // sends no Changed; SetVertOffset does that after calling it.
    if (FPageChosen && PageVisible(FPageIndex))
        return;
    const int first = FirstVisiblePage();
    if (first >= 0) {
        FPageIndex = first;
        FPageChosen = false;
    }
}

void TNicePreview::UpdateLayout()
{
    // Nothing is lost by returning: the outermost EndUpdate lays out once for all the changes.
    if (FUpdateCount > 0)
        return;
    if (FLayoutDepth > 0) {
        // Showing or hiding a scroll bar resized the window meanwhile.
        FLayoutAgain = true;
        return;
    }
    ++FLayoutDepth;
    // Each pass sets FPageIndex to 0, so the page is kept here and put back after the loop.
    const int remembered = FPageIndex;
    bool laid = true;
    // A scroll bar that appears narrows the window, which may make it
    // unnecessary again; a few passes settle it.
    for (int pass = 0; pass < 3; ++pass) {
        FLayoutAgain = false;
        // Measured again in each pass, because the bars set by the pass before may have changed
        // the viewport.
        const TClientMetrics m = clientMetrics(*this);
        FLayout.ClientWidth = m.W;
        FLayout.ClientHeight = m.H;
        FLayout.ScrollBarWidth = m.sb;
        FLayout.ScrollBarHeight = m.sbh;
        FLayout.PageWidth = FPageWidth;
        FLayout.PageHeight = FPageHeight;
        FLayout.PageCount = PageCount();
        FLayout.LastZoom = FLastZoom;
        FLayout.IsWholePage = FIsWholePage;
        FLayout.Magnification = FMagnification;
        FLayout.Anchor = FPageAnchor;
        if (FPageCount == 0) {
            FPageIndex = -1;
            FLayout.Laid = false;
            FLayout.HorzOffset = 0;
            FLayout.VertOffset = 0;
            FLayout.ShowHorz = false;
            FLayout.ShowVert = false;
            FLayout.MaxHScroll = 0;
            FLayout.MaxVOffset = 0;
            FLayout.MaxVScroll = 0;
        } else {
            FPageIndex = 0;
            FLayout.Compute();
            // A fitting mode has just worked out the zoom in Compute; the widget's own copy must
            // follow it.
            FMagnification = FLayout.Magnification;
            if (!FLayout.Laid) {
                laid = false;
                break;
            }
        }
        ApplyScrollBars();
        // Another pass is needed only if setting the bars led back here through resizeEvent. After
        // three passes the last result stands.
        if (!FLayoutAgain)
            break;
    }
    --FLayoutDepth;
    if (!laid)
        return; // a page of negative width: nothing more, no event
    // For a page other than 0 this also scrolls to its top, replacing the offset Compute took from
    // the anchor. For page 0 it returns at once, and the anchor's offset stays.
    if (FPageCount > 0 && remembered >= 0)
        SetPageIndex(remembered);
    viewport()->update();
    emit Changed();
}

void TNicePreview::ApplyScrollBars()
{
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    {
        // Unblocked, setValue would reach scrollContentsBy and be taken for the user's scrolling.
        // The range is set first, since a value outside it would be cut.
        const QSignalBlocker bh(h), bv(v);
        h->setRange(0, FLayout.MaxHScroll);
        h->setValue(FLayout.HorzOffset);
        v->setRange(0, FLayout.MaxVScroll);
        v->setValue(FLayout.VertBarValue());
        // A step of the bar moves the pages about as far as ever, also where
        // its positions stand for more than a pixel each.
        const double scale =
            FLayout.MaxVOffset > FLayout.MaxVScroll ? double(FLayout.MaxVScroll) / double(FLayout.MaxVOffset) : 1;
        // If the pages can move four times as far as the bar, a small change of 20 becomes 5 bar
        // steps. At least 1 is kept, so the arrows still move.
        v->setSingleStep(std::max(1, int(std::lround(FSmallChange * scale))));
        v->setPageStep(std::max(1, int(std::lround(FLargeChange * scale))));
    }
    // Either call can resize the viewport and so re-enter UpdateLayout, which then only notes that
    // another pass is due.
    setHorizontalScrollBarPolicy(FLayout.ShowHorz ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(FLayout.ShowVert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TNicePreview::SetVertOffset(qint64 value, bool raiseChange)
{
    // Expects a value already held between 0 and MaxVOffset; the callers clamp it.
    FLayout.VertOffset = value;
    FPageChosen = false;
    SetVertBar();
    viewport()->update();
    if (raiseChange) {
        // The current page is settled before Changed goes out, so its receivers see the new one.
        PageFromView();
        emit Changed();
    }
}

void TNicePreview::HorzScrolled(int value)
{
    value = std::clamp(value, 0, FLayout.MaxHScroll);
    if (value == FLayout.HorzOffset)
        return;
    FLayout.HorzOffset = value;
    viewport()->update();
}

void TNicePreview::SetVertBar()
{
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(FLayout.VertBarValue());
}

void TNicePreview::VertScrolled(int value)
{
    // The bar standing where the offset already is (a page chosen past the
    // last scroll position, say) moves nothing.
    if (value == FLayout.VertBarValue())
        return;
    // Where one bar step stands for several pixels this loses the finer position, hence the check
    // above that the bar really moved.
    const qint64 offset = FLayout.VertOffsetAt(value);
    if (offset == FLayout.VertOffset)
        return;
    SetVertOffset(offset, true);
}

void TNicePreview::scrollContentsBy(int, int)
{
    // Reached only when the user moved a bar: the layout sets them with
    // their signals blocked.
    HorzScrolled(horizontalScrollBar()->value());
    VertScrolled(verticalScrollBar()->value());
}

void TNicePreview::resizeEvent(QResizeEvent *)
{
    UpdateLayout();
}

void TNicePreview::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QRect client = viewport()->rect();
    p.fillRect(event->rect(), Color());
    // During a batch the layout may not match the pages, so only the background is painted.
    if (FUpdateCount > 0)
        return;
    if (FPageCount == 0) {
        if (!FNotice.isEmpty()) {
            QFont f = font();
            f.setPointSizeF(f.pointSizeF() * 1.2);
            p.setFont(f);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(client.adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, FNotice);
        }
        return;
    }
    if (!FLayout.Laid || FLayout.ScaledWidth() <= 0 || FLayout.ScaledHeight() <= 0)
        return;
    // Wheel and bars settle the page themselves, but dragging does not, so it is brought up to
    // date here.
    PageFromView();
    const int first = FirstVisiblePage();
    const int last = LastVisiblePage();
    for (int i = first; i >= 0 && i <= last; ++i) {
        const QRect r = ViewRect(i);
        if (!r.intersects(client))
            continue;
        // The sheet, its shadow and frame cover r plus 4 pixels right and below.
        if (!r.adjusted(0, 0, 4, 4).intersects(event->rect()))
            continue;
        p.fillRect(r, Qt::white);
        // The two shadow strips begin 4 pixels down and 4 pixels in, which makes the sheet look
        // raised.
        p.fillRect(QRect(r.right() + 1, r.top() + 4, 4, r.height()), FShadowColor);
        p.fillRect(QRect(r.left() + 4, r.bottom() + 1, r.width() - 4, 4), FShadowColor);
        // This can call the page request handler in the middle of the paint.
        const TPageStream *item = GetPageItem(i);
        if (item) {
            // The stamp comes from the counter SetPageStream uses too, so painted and newly
            // arrived pictures sort in one order.
            FPages[i].Seen = ++FPaints;
            if (!item->IsEmpty())
                DrawPageItem(p, *item, r);
        }
        // The frame comes last, so the picture cannot cover it.
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void TNicePreview::DrawPageItem(QPainter &painter, const TPageStream &item, const QRect &rect)
{
    const QSize size = item.Size();
    if (size.isEmpty())
        return;
    const qreal dpr = viewport()->devicePixelRatioF();
    painter.save();
    if (!item.Area.isEmpty() && !item.Box.isEmpty()) {
        // A part of the page: where it lies in its box, scaled from that box
        // to this one (pixel for pixel when they are the same).
        const qreal sx = rect.width() / qreal(item.Box.width()), sy = rect.height() / qreal(item.Box.height());
        // The Area is in pixels of its Box. Drawn into a rect 400 wide, a Box 800 wide gives sx =
        // 0.5, so an Area starting at 200 lands 100 from the page's left edge.
        const QRectF target(rect.left() + item.Area.left() * sx, rect.top() + item.Area.top() * sy,
                            item.Area.width() * sx, item.Area.height() * sy);
        if (item.Box == PageBox() && dpr == 1.0) {
            painter.drawImage(target.topLeft(), item.Image);
        } else {
            // Smoothing is left off for a picture of the present zoom, where it would only blur.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, item.Box != PageBox());
            painter.drawImage(target, item.Image);
        }
        painter.restore();
        return;
    }
    const QSize box = PageBox();
    // Clamping in PageRect can make rect smaller than the scaled page; such a page takes the
    // scaling branch.
    if (!item.Box.isEmpty() && item.Box == box && rect.size() == QSize(FLayout.ScaledWidth(), FLayout.ScaledHeight())) {
        // Drawn for this zoom: pixel for pixel, centred in the box.
        foundation::TRect fit;
        foundation::ScaleToFit(false, true, fit, size.width(), size.height(), box.width(), box.height());
        // The fit is in device pixels while the painter works in logical ones, so it is divided by
        // the ratio.
        const QRectF target(rect.left() + fit.Left / dpr, rect.top() + fit.Top / dpr, (fit.Right - fit.Left) / dpr,
                            (fit.Bottom - fit.Top) / dpr);
        if (dpr == 1.0 && QSize(fit.Right - fit.Left, fit.Bottom - fit.Top) == size)
            painter.drawImage(target.topLeft(), item.Image);
        else
            painter.drawImage(target, item.Image);
    } else {
        // Drawn for another zoom: scaled until a sharp one comes.
        foundation::TRect fit;
        foundation::ScaleToFit(false, true, fit, size.width(), size.height(), rect.width(), rect.height());
        const QRectF target(rect.left() + fit.Left, rect.top() + fit.Top, fit.Right - fit.Left, fit.Bottom - fit.Top);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, item.Image);
    }
    painter.restore();
}

void TNicePreview::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || FPageCount == 0 || !FLayout.Laid)
        return;
    const qint64 pw = FLayout.ScaledWidth(), ph = FLayout.ScaledHeight();
    const double mag = FMagnification;
    // From window to grid coordinates, the reverse of ViewRect.
    const qint64 x = qint64(event->position().x()) + FLayout.HorzOffset - FLayout.DeltaX;
    const qint64 y = qint64(event->position().y()) + FLayout.VertOffset;
    // A cell is the gap before a page plus the page. With pw = 200, x = 430 gives column 2 and 430
    // % 210 - 10 = 0, the left edge of that page; a point in the gap comes out negative and hits
    // no page.
    const qint64 col = x / (pw + 10);
    const qint64 page = col + (y / (ph + 10)) * FLayout.PageCol;
    TPageAnchor a{-1, -1, -1};
    if (mag > 0) {
        const int X = roundEven(double(x % (pw + 10) - 10) / mag);
        const int Y = roundEven(double(y % (ph + 10) - 10) / mag);
        // A point right of the last column belongs to no page (it would
        // otherwise count as the next row's first).
        if (X >= 0 && X < FPageWidth && Y >= 0 && Y < FPageHeight && col < FLayout.PageCol && page >= 0
            && page < PageCount())
            a = TPageAnchor{int(page), X, Y};
    }
    // Stored even for a miss: page -1 makes the next SetMagnification anchor at the current page
    // instead.
    FPageAnchor = a;
    if (a.Page < 0)
        return;
    SetPageIndex(a.Page);
    switch (FPreviewMode) {
    case pmDrag:
        // The offsets are noted after SetPageIndex, which may just have scrolled to the clicked
        // page.
        FIsDragging = true;
        FLastX = int(event->position().x());
        FLastY = int(event->position().y());
        FLastOffX = FLayout.HorzOffset;
        FLastOffY = FLayout.VertOffset;
        viewport()->setCursor(Qt::ClosedHandCursor);
        break;
    case pmZoomIn:
        // Lifts the single-column rule, so pages can stand side by side again after zooming.
        FIsWholePage = false;
        SetMagnification(float(std::min(double(FMagnification) + 0.1, 5.0)));
        break;
    case pmZoomOut:
        FIsWholePage = false;
        // The last step is shortened to the lower limit: 0.15 goes to 0.1.
        SetMagnification(float(std::max(double(FMagnification) - 0.1, 0.1)));
        break;
    case pmNormal: break;
    }
}

void TNicePreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!FIsDragging)
        return;
    // Measured from the point of the press, not from the last move, so clamping adds up no error.
    // Pressed at y = 300 with offset 1000, a mouse at 250 gives 1050.
    const int h = std::clamp(FLastOffX + FLastX - int(event->position().x()), 0, FLayout.MaxHScroll);
    const qint64 v = std::clamp<qint64>(FLastOffY + FLastY - int(event->position().y()), 0, FLayout.MaxVOffset);
    if (h == FLayout.HorzOffset && v == FLayout.VertOffset)
        return;
    FLayout.HorzOffset = h;
    FLayout.VertOffset = v;
    FPageChosen = false;
    {
        // The offset is already stored; a signal from the bar would handle the same move twice.
        const QSignalBlocker bh(horizontalScrollBar());
        horizontalScrollBar()->setValue(h);
    }
    SetVertBar();
    viewport()->update();
}

void TNicePreview::mouseReleaseEvent(QMouseEvent *)
{
    // The mode may have changed during the drag, and the cursor then belongs to the new mode.
    if (FIsDragging && FPreviewMode == pmDrag)
        viewport()->setCursor(Qt::OpenHandCursor);
    FIsDragging = false;
}

void TNicePreview::wheelEvent(QWheelEvent *event)
{
    // Accepted even at the ends of the document, so the wheel never goes on to scroll a parent.
    event->accept();
    // One angle unit moves one pixel, so a usual notch of 120 moves 120 pixels; turning the wheel
    // away from the user is positive and moves up.
    const qint64 v = std::clamp<qint64>(FLayout.VertOffset - event->angleDelta().y(), 0, FLayout.MaxVOffset);
    if (v != FLayout.VertOffset)
        SetVertOffset(v, true);
}

// QWidget's handler ignores the event, which passes it on to the parent.
void TNicePreview::keyPressEvent(QKeyEvent *event)
{
    // The keys belong to the owner's commands, not to the scroll bars.
    QWidget::keyPressEvent(event);
}

} // namespace widgets
