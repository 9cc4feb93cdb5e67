#pragma once
// The page preview: the pages of one document as white sheets on the
// control's colour, in as many columns as fit, zoomed, and scrolled with the
// scroll bars, the wheel or by dragging. The control knows nothing of PDF:
// its owner fills it with one placeholder per page and supplies each page's
// stream when the control asks for it (OnPageRequest), which happens when
// the page comes into view. An owner that renders in the background answers
// nothing at first and hands the page over later with SetPageStream; until
// then the page is a blank sheet.
//
// A stream is a picture of the page. One drawn for a box (the size in
// device pixels of a page at the zoom it was asked for) is shown pixel for
// pixel at that zoom; at another zoom it is shown scaled at once and asked
// for again, so that a sharp one replaces it. At a high zoom a picture may
// hold only the part of the page around what is seen (Area); when the view
// moves past it, it is asked for again. A picture without a box is drawn at
// every zoom without asking again. The pictures kept are bounded: past
// kPictureBudget bytes, those of pages out of view go, least recently seen
// first, and are asked for again when seen again.
//
// Every page is laid out at one size (PageWidth x PageHeight at
// magnification 1, a letter sheet at 96 dots per inch unless set); a page
// stream of another shape is fitted into it, centred.
//
// A page the control has no picture of costs it nothing: a document of ten
// million pages opens (AddPages), scrolls and closes as quickly as one of
// ten, and the vertical layout is reckoned in 64 bits, so every page of it
// can be reached.
//
// Main thread only.
#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>

class QPainter;

namespace widgets {

// A page as the preview draws it: a picture of it, and the box it was
// drawn for (empty: for no zoom in particular). With a box, Picture is where
// the whole page lies in it and Area the part of that the image holds (both
// in the box's pixels; empty: the image is the whole page, centred).
struct TPageStream
{
    QImage Image;
    QSize Box;
    QRect Picture;
    QRect Area;
    // The picture's size in pixels (its shape decides how it is fitted).
    QSize Size() const { return Image.size(); }
    // True when there is nothing to draw.
    bool IsEmpty() const { return Image.isNull(); }
};
using PPageStream = std::unique_ptr<TPageStream>;

// The mouse tools: a click in pmNormal only makes the page under the pointer
// current and sets the zoom anchor.
enum TPreviewMode { pmNormal, pmDrag, pmZoomIn, pmZoomOut };
enum TZoomMode { zmFitToWidth, zmActualSize, zmWholePage, zmTwoPages, zmFourPages, zmCustom };

// The page point kept in view while zooming, in page pixels at
// magnification 1; Page -1 means none.
struct TPageAnchor
{
    int Page = 0;
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPageAnchor &, const TPageAnchor &) = default;
};

// The magnification a zoom mode gives in a client of w x h pixels, with sb
// and sbh the width of a vertical and the height of a horizontal scroll bar;
// 1 for zmActualSize and zmCustom.
double ZoomFactor(TZoomMode mode, int w, int h, int sb, int sbh, int pageWidth, int pageHeight);

// One layout of the pages: from the client size, the page size and count,
// the zoom, the anchor and the offsets, the columns, rows, centring margin,
// scroll ranges, scroll-bar visibility and the offsets that keep the anchor
// in the middle of the window.
struct TPreviewLayout
{
    // In.
    int ClientWidth = 0;
    int ClientHeight = 0;
    int ScrollBarWidth = 0;
    int ScrollBarHeight = 0;
    int PageWidth = 816;
    int PageHeight = 1056;
    int PageCount = 0;
    TZoomMode LastZoom = zmFitToWidth;
    bool IsWholePage = false;
    float Magnification = 1.0f; // replaced by the zoom mode's factor unless zmCustom
    TPageAnchor Anchor;
    int HorzOffset = 0;
    qint64 VertOffset = 0;

    // Out. Laid is false without pages and when the page width came out
    // negative (a client too small for the zoom mode); the rest then keeps
    // its inputs.
    bool Laid = false;
    int PageCol = 1;
    int PageRow = 0;
    int DeltaX = 0;
    int MaxHScroll = 0;
    // The largest vertical offset, and the vertical scroll bar's largest
    // position: the same while it fits the bar's int range, else the bar's
    // positions stand for offsets in proportion.
    qint64 MaxVOffset = 0;
    int MaxVScroll = 0;
    bool ShowHorz = false;
    bool ShowVert = false;

    // Sizes of a page at the magnification, rounded half to even.
    int ScaledWidth() const;
    int ScaledHeight() const;
    void Compute();
    // The vertical scroll bar's position for VertOffset, and the offset a
    // position stands for.
    int VertBarValue() const;
    qint64 VertOffsetAt(int barValue) const;
};

class TNicePreview;
// Asked for a page that is still a placeholder: set pageObj to supply it.
using TPageRequestEvent = std::function<void(TNicePreview *sender, int page, PPageStream &pageObj)>;

class TNicePreview : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TNicePreview(QWidget *owner = nullptr);
    ~TNicePreview() override;

    // Nesting; leaving the outermost update resets the offsets to 0, lays out
    // and repaints. While an update is open nothing is laid out or painted.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    // Removes every page; the next pages start at the top of the first, the
    // zoom anchor back on its top left corner.
    void Clear();
    // Adds count placeholders at once, as BeginPage, SetStream(nullptr) and
    // EndPage would one by one, at no cost per page.
    void AddPages(int count);

    // Building pages: BeginPage adds a page of the page size and answers a
    // painter on it (the page's canvas, a white picture) until EndPage or
    // SetStream (nullptr when the count cannot grow). SetStream puts stream
    // (nullptr: a placeholder) in place of the last page.
    QPainter *BeginPage();
    void EndPage();
    void SetStream(PPageStream stream);
    // Puts the stream of one page in place and repaints (the owner's answer
    // to a request it could not serve at once). Out-of-range pages are
    // ignored.
    void SetPageStream(int page, PPageStream stream);
    // The picture of the last page, nullptr when it has none.
    QImage *CurrentPage();
    // The page item, asking OnPageRequest when it is a placeholder or its
    // picture was drawn for another box; nullptr while it is a placeholder.
    const TPageStream *GetPageItem(int page);
    bool HasPageStream(int page) const;
    // True when the page's picture was drawn for the zoom shown (or for any)
    // and holds what is seen of the page.
    bool IsPageSharp(int page) const;
    // The box of a page at the zoom shown, in device pixels.
    QSize PageBox() const;
    // What is seen of the page's box now, in the box's pixels (empty when
    // none of it is).
    QRect SeenPart(int page) const;
    // The bytes of picture kept over all pages, and how many pages have one.
    qint64 PictureBytes() const;
    int PicturesKept() const { return int(FPages.size()); }
    static constexpr qint64 kPictureBudget = qint64(96) << 20;
    // Sets the page size (without laying out again).
    void SetPreviewSize(int width, int height);

    void LoadZoom(TZoomMode mode);
    void ViewFitToWidth();
    void ViewActualSize();
    void ViewWholePage();
    void ViewTwoPage();
    void ViewFourPage();
    // Moves the vertical offset by change pixels.
    void Scroll(int change);

    // Page size of the default printer; without a way to ask a printer, the
    // letter sheet it falls back to (3060 x 3960 pixels at 360 per inch).
    void ReadPrinterConfig();
    // Accept their arguments and do nothing.
    void PrintAll();
    void PrintPage(int page);
    void SaveToMetafile(const QString &fileName, int page);

    // The current page (0-based), -1 without pages. Setting it scrolls the
    // page's top to the top of the window.
    int PageIndex() const { return FPageIndex; }
    void SetPageIndex(int value);
    int PageCount() const { return FPageCount; }
    int PageWidth() const { return FPageWidth; }
    int PageHeight() const { return FPageHeight; }
    // Ignored unless 0.1 <= value < 5.0 and it differs from the current one.
    float Magnification() const { return FMagnification; }
    void SetMagnification(float value);
    TPreviewMode PreviewMode() const { return FPreviewMode; }
    void SetPreviewMode(TPreviewMode value);
    TZoomMode LastZoom() const { return FLastZoom; }
    void SetLastZoom(TZoomMode value) { FLastZoom = value; }
    bool IsWholePage() const { return FIsWholePage; }
    void SetWholePage(bool value) { FIsWholePage = value; }
    const TPageAnchor &PageAnchor() const { return FPageAnchor; }

    QColor ShadowColor() const { return FShadowColor; }
    void SetShadowColor(const QColor &value);
    // The desk colour; the palette's dark shade unless set.
    QColor Color() const;
    void SetColor(const QColor &value);
    int SmallChange() const { return FSmallChange; }
    void SetSmallChange(int value);
    int LargeChange() const { return FLargeChange; }
    void SetLargeChange(int value);
    QString Title() const { return FTitle; }
    void SetTitle(const QString &value) { FTitle = value; }
    int MarginLeft = 96;
    int MarginTop = 96;
    int MarginRight = 96;
    int MarginBottom = 96;

    // A text shown in the middle of the desk while there are no pages (why
    // a document shows none); empty for none.
    QString Notice() const { return FNotice; }
    void SetNotice(const QString &value);

    // The layout in force and where a page lies on the layout (before the
    // offsets are applied).
    const TPreviewLayout &Layout() const { return FLayout; }
    int HorzOffset() const { return FLayout.HorzOffset; }
    qint64 VertOffset() const { return FLayout.VertOffset; }
    int DeltaX() const { return FLayout.DeltaX; }
    // PageRect's top is kept within the int range: far down a long
    // document, PageTop tells where the page lies.
    QRect PageRect(int page) const;
    qint64 PageTop(int page) const;
    // The first and last page in the window; -1, -2 when none is.
    int FirstVisiblePage() const;
    int LastVisiblePage() const;

    TPageRequestEvent OnPageRequest;

signals:
    // After layout, page and vertical scroll changes.
    void Changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Clears or sets the whole-page layout, takes the mode and its factor.
    void ViewMode(TZoomMode mode);
    void UpdateLayout();
    void ApplyScrollBars();
    void SetVertOffset(qint64 value, bool raiseChange);
    void SetVertBar();
    void HorzScrolled(int value);
    void VertScrolled(int value);
    void PageFromView();
    void DrawPageItem(QPainter &painter, const TPageStream &item, const QRect &rect);
    // Lets pictures of pages out of view go until the kept ones fit the budget.
    void KeepWithinBudget();
    bool PageVisible(int page) const;
    QRect ViewRect(int page) const;

    // Only the pages that have a picture, with when each was last painted.
    struct TKeptPage
    {
        PPageStream Stream;
        quint64 Seen = 0;
    };
    const TPageStream *Item(int page) const;
    int FPageCount = 0;
    std::unordered_map<int, TKeptPage> FPages;
    quint64 FPaints = 0;
    std::unique_ptr<QPainter> FLastCanvas;
    TPreviewLayout FLayout;
    int FSmallChange = 5;
    int FLargeChange = 20;
    bool FIsDragging = false;
    int FLastX = 0;
    int FLastY = 0;
    int FLastOffX = 0;
    qint64 FLastOffY = 0;
    int FPageIndex = -1;
    // A page chosen by number stays current while it is in the window, even
    // when a page of its row lies before it.
    bool FPageChosen = false;
    int FPageWidth = 816;
    int FPageHeight = 1056;
    QString FTitle = QStringLiteral("Printing ...");
    float FMagnification = 1.0f;
    TPageAnchor FPageAnchor;
    TPreviewMode FPreviewMode = pmNormal;
    bool FIsWholePage = false;
    TZoomMode FLastZoom = zmFitToWidth;
    int FUpdateCount = 0;
    QColor FShadowColor = Qt::black;
    QColor FColor; // invalid: the palette's
    QString FNotice;
    int FLayoutDepth = 0; // guards the relayout that showing a scroll bar causes
    bool FLayoutAgain = false;
};

} // namespace widgets
