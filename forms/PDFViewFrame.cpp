/*
 * Shows the PDFs of the project file list one document at a time, with page, zoom and file
 * commands on a toolbar, a menu and keys. Open collects the entries that have a PDF, and
 * SelectDocument hands one path to the renderer, whose Opened callback fills the view with
 * placeholders. The view then asks for pages through PageRequest, and PageReady gives it the
 * finished pictures. FCurrentFile indexes FPDFFiles, not the project list; Entry holds the project
 * index. Page numbers are 1-based in the page box and GoToPage, and 0-based in the view.
 */
#include "forms/PDFViewFrame.h"

#include "files/FileList.h"
#include "forms/ProjectData.h"
#include "foundation/CustomInfo.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "pdf/PageRenderer.h"
#include "pdf/PdfLibrary.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <mutex>

namespace forms {

using foundation::Translate;

namespace {

// Must stay above gPdfInfoRegistered: objects at namespace scope are initialised in the order they
// are written, and the registration reads this key.
const QString kPdfInfo = QStringLiteral("pdf");

} // namespace

// Tells the list how to free what SetPDFCustomInfo stores. The list knows the object only as
// void*, so the cast back to TPDFCustomInfo is what makes the delete valid. Repeated calls do
// nothing after the first.
void RegisterPDFCustomInfo()
{
    static std::once_flag once;
    std::call_once(once, [] {
        foundation::TCustomInfo::RegisterDispose(kPdfInfo, [](const QString &, void *data) {
            delete static_cast<TPDFCustomInfo *>(data);
        });
    });
}

namespace {
// Registered at start-up, before any entry can carry the information.
[[maybe_unused]] const bool gPdfInfoRegistered = (RegisterPDFCustomInfo(), true);
} // namespace

// Notes fileName as the PDF that stands for entry i. The object made here is handed over as a raw
// pointer and is freed by the registered disposer, so callers must not delete it.
void SetPDFCustomInfo(files::TFileList &list, int i, const QString &fileName)
{
    RegisterPDFCustomInfo();
    list.SetInfo(i, kPdfInfo, new TPDFCustomInfo{fileName});
}

QString GetPDFCustomInfo(files::TFileList &list, int i)
{
    // The cast relies on kPdfInfo entries holding nothing but TPDFCustomInfo. An entry without the
    // information gives an empty name, which Open takes to mean that there is no PDF for it.
    const auto *info = static_cast<const TPDFCustomInfo *>(list.GetInfo(i, kPdfInfo));
    return info ? info->FileName : QString();
}

// --- pictures

namespace {

// Draws one 32 x 32 picture at 1x and 2x.
template <class Draw>
QIcon drawnIcon(Draw draw)
{
    // Draw works in 0..32 coordinates at both scales; the painter's scale maps them to the 64 x 64
    // pixmap. The transparent fill is needed because a new pixmap has undefined contents, and the
    // painter ends before the pixmap is copied into the icon.
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pm(32 * scale, 32 * scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

const QColor kAccent(0xFA, 0xBA, 0x25);

// Outlines a page with its top right corner cut off by 5 units. For QRectF(8, 3, 16, 26) the top
// edge runs from (8, 3) to (19, 3), the cut goes down to (24, 8), and the bottom lies at y 29.
void sheet(QPainter &p, const QRectF &r, const QColor &ink)
{
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    const qreal fold = 5;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
}

void magnifier(QPainter &p, const QColor &ink, bool plus)
{
    p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(13, 13), 8.5, 8.5);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
    p.setPen(QPen(kAccent, 2.4, Qt::SolidLine, Qt::RoundCap));
    // The horizontal stroke alone reads as minus. The vertical one crosses it at the lens centre
    // (13, 13) and makes it a plus.
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    if (plus)
        p.drawLine(QPointF(13, 9), QPointF(13, 17));
}

void arrow(QPainter &p, const QColor &color, const QPointF &tip, qreal dx, qreal dy)
{
    // A filled head pointing along (dx, dy) with its point at tip.
    const QPointF back(tip.x() - dx * 9, tip.y() - dy * 9);
    // (dx, dy) must have length 1, and (-dy, dx) is perpendicular to it, so the head is 9 long and
    // 14 wide. Tip (2, 16) with direction (-1, 0) puts the base at x 11, with corners at y 9 and y
    // 23.
    const QPointF side(-dy * 7, dx * 7);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF({tip, back + side, back - side}));
}

} // namespace

// The index is the picture's fixed number, used by the constructor when it makes the actions;
// renumbering a case changes the picture of a command there. An index outside the cases gives a
// null icon.
QIcon TPDFViewFrame::PreviewImage(int index, const QColor &ink)
{
    switch (index) {
    case 0: // FitToWidth
        return drawnIcon([&](QPainter &p) {
            sheet(p, QRectF(8, 3, 16, 26), ink);
            p.setPen(QPen(kAccent, 2.2));
            // The line reaches under both heads, whose bases are at x 11 and x 21, so no gap shows
            // between them.
            p.drawLine(QPointF(6, 16), QPointF(26, 16));
            arrow(p, kAccent, QPointF(2, 16), -1, 0);
            arrow(p, kAccent, QPointF(30, 16), 1, 0);
        });
    case 1: // WholePage
        return drawnIcon([&](QPainter &p) {
            sheet(p, QRectF(10, 7, 12, 18), ink);
            p.setPen(QPen(kAccent, 2.2, Qt::SolidLine, Qt::SquareCap));
            for (const QPointF &c : {QPointF(4, 3), QPointF(28, 3), QPointF(4, 29), QPointF(28, 29)}) {
                // The signs turn each bracket inward: the corner (28, 3) gets sx -1 and sy 1, so
                // its arms end at (23, 3) and (28, 8).
                const qreal sx = c.x() < 16 ? 1 : -1, sy = c.y() < 16 ? 1 : -1;
                p.drawLine(c, QPointF(c.x() + 5 * sx, c.y()));
                p.drawLine(c, QPointF(c.x(), c.y() + 5 * sy));
            }
        });
    case 2: // ActualSize
        return drawnIcon([&](QPainter &p) {
            sheet(p, QRectF(5, 3, 22, 26), ink);
            QFont f;
            // Sized in pixels rather than points, so the text follows the 32-unit grid and doubles
            // with the painter's scale.
            f.setPixelSize(11);
            f.setBold(true);
            p.setFont(f);
            p.setPen(kAccent);
            p.drawText(QRectF(5, 8, 22, 18), Qt::AlignCenter, QStringLiteral("1:1"));
        });
    case 3: return drawnIcon([&](QPainter &p) { magnifier(p, ink, false); }); // ZoomOut
    case 4: return drawnIcon([&](QPainter &p) { magnifier(p, ink, true); });  // ZoomIn
    case 5: // Up
        return drawnIcon([&](QPainter &p) {
            p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
            // The shaft ends at y 12, exactly where the head's base lies: its tip at 3 plus its
            // length of 9. The other arrows that follow meet their shafts the same way.
            p.drawLine(QPointF(16, 28), QPointF(16, 12));
            arrow(p, ink, QPointF(16, 3), 0, -1);
        });
    case 6: // Down
        return drawnIcon([&](QPainter &p) {
            p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(16, 4), QPointF(16, 20));
            arrow(p, ink, QPointF(16, 29), 0, 1);
        });
    case 7: // prev
        return drawnIcon([&](QPainter &p) {
            sheet(p, QRectF(13, 4, 16, 22), ink);
            p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(22, 20), QPointF(10, 20));
            arrow(p, kAccent, QPointF(1, 20), -1, 0);
        });
    case 8: // next
        return drawnIcon([&](QPainter &p) {
            sheet(p, QRectF(3, 4, 16, 22), ink);
            p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 20), QPointF(22, 20));
            arrow(p, kAccent, QPointF(31, 20), 1, 0);
        });
    default: return QIcon();
    }
}

QIcon TPDFViewFrame::CloseImage(const QColor &ink)
{
    return drawnIcon([&](QPainter &p) {
        p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
    });
}

// --- the frame

TPDFViewFrame::TPDFViewFrame(QWidget *owner) : TCommonViewFrame(owner)
{
    RegisterPDFCustomInfo();
    // Both callbacks capture this, which is why the destructor resets the renderer before anything
    // else.
    FRenderer = std::make_unique<pdf::TPageRenderer>();
    FRenderer->OnOpened = [this](const pdf::TPageRendererOpenResult &r) { Opened(r); };
    FRenderer->OnPageReady = [this](int page, const pdf::TPageRendererPicture &p) { PageReady(page, p); };

    // Read once: the pictures are painted here with this colour and do not follow a later palette
    // change.
    const QColor ink = palette().color(QPalette::ButtonText);
    // Makes a command owned by the frame. Its key works while the focus is in the frame or one of
    // its children, and addAction is what makes the key live for commands placed on neither
    // toolbar nor menu, such as Up and Down.
    auto action = [&](const char *text, const QIcon &icon, const QKeySequence &key, auto slot) {
        auto *a = new QAction(icon, Translate(text), this);
        if (!key.isEmpty())
            a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    miPrevPage = action("Previous page", PreviewImage(5, ink), QKeySequence(Qt::Key_PageUp), [this] {
        // PageIndex() + 1 is the current page as GoToPage counts it, and the last term is the
        // step. On the first page this asks for page 0, which GoToPage clamps back to the first.
        GoToPage(View->PageIndex() + 1 - 1);
    });
    miNextPage = action("Next page", PreviewImage(6, ink), QKeySequence(Qt::Key_PageDown), [this] {
        GoToPage(View->PageIndex() + 1 + 1);
    });
    miUp = action("Up", QIcon(), QKeySequence(Qt::Key_Up), [this] { View->Scroll(-View->LargeChange()); });
    miDown = action("Down", QIcon(), QKeySequence(Qt::Key_Down), [this] { View->Scroll(View->LargeChange()); });
    miZoomIn = action("Zoom In", PreviewImage(4, ink), {}, [this] { ZoomBy(0.1); });
    miZoomOut = action("Zoom Out", PreviewImage(3, ink), {}, [this] { ZoomBy(-0.1); });
    miActualSize = action("Actual size", PreviewImage(2, ink), {}, [this] { View->ViewActualSize(); });
    miFitToWidth = action("Fit to width", PreviewImage(0, ink), {}, [this] { View->ViewFitToWidth(); });
    miWholePage = action("Whole page", PreviewImage(1, ink), {}, [this] { View->ViewWholePage(); });
    // Each file command shows its own picture: "prev" for the previous file,
    // "next" for the next.
    miPrevFile = action("Previous file", PreviewImage(7, ink), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                        [this] { SelectDocument(FCurrentFile - 1); });
    miNextFile = action("Next file", PreviewImage(8, ink), QKeySequence(Qt::CTRL | Qt::Key_PageDown),
                        [this] { SelectDocument(FCurrentFile + 1); });
    // Closes the whole top-level window that holds the frame, not just the frame.
    miClose = action("Close", CloseImage(ink), QKeySequence(Qt::Key_Escape), [this] { window()->close(); });

    tb1 = new QToolBar(this);
    tb1->setObjectName(QStringLiteral("tb1"));
    tb1->setMovable(false);
    tb1->setFloatable(false);
    tb1->setIconSize(QSize(32, 32));
    tb1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Works only after the action has been added, as the toolbar creates the button at that point.
    auto iconOnly = [this](QAction *a) {
        if (auto *b = qobject_cast<QToolButton *>(tb1->widgetForAction(a)))
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    };
    tb1->addAction(miPrevPage);
    iconOnly(miPrevPage);
    tb1->addAction(miNextPage);
    iconOnly(miNextPage);

    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    edPage = new QLineEdit(tb1);
    edPage->setObjectName(QStringLiteral("edPage"));
    edPage->setAlignment(Qt::AlignCenter);
    edPage->setFont(big);
    // Sent on Enter and when the box loses the focus, so a half-typed number is also accepted or
    // replaced when the user clicks elsewhere.
    connect(edPage, &QLineEdit::editingFinished, this, &TPDFViewFrame::AcceptPageText);
    tb1->addWidget(edPage);
    // Empty until a document with pages is shown: no placeholder reads as a page.
    liPages = new QLabel(tb1);
    liPages->setObjectName(QStringLiteral("liPages"));
    liPages->setFont(big);
    liPages->setContentsMargins(4, 0, 8, 0);
    tb1->addWidget(liPages);
    // Called before View exists, so the box starts at its smallest width; Opened calls it again
    // once the page count is known.
    FitPageBox();

    for (QAction *a : {miZoomIn, miZoomOut, miActualSize, miFitToWidth, miWholePage, miPrevFile, miNextFile})
        tb1->addAction(a);
    // An expanding spacer that pushes Close to the far end of the toolbar.
    auto *rasi1 = new QWidget(tb1);
    rasi1->setMinimumWidth(foundation::ScaleDPI(175));
    rasi1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tb1->addWidget(rasi1);
    tb1->addAction(miClose);
    iconOnly(miClose);
    // Every toolbar button can be reached with Tab, as the zoom commands have
    // no keys of their own.
    for (QAction *a : tb1->actions())
        if (auto *b = qobject_cast<QToolButton *>(tb1->widgetForAction(a)))
            b->setFocusPolicy(Qt::TabFocus);

    View = new widgets::TNicePreview(this);
    View->setObjectName(QStringLiteral("View"));
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    // The stream argument is left unfilled: the picture comes later through PageReady, which hands
    // it over with SetPageStream.
    View->OnPageRequest = [this](widgets::TNicePreview *, int page, widgets::PPageStream &) { PageRequest(page); };
    connect(View, &widgets::TNicePreview::Changed, this, &TPDFViewFrame::PageChanged);
    // Pages that leave the view are not drawn on for nothing.
    connect(View, &widgets::TNicePreview::Changed, this,
            [this] { FRenderer->Retain(View->FirstVisiblePage(), View->LastVisiblePage()); });

    pmView = new QMenu(this);
    pmView->addAction(miPrevPage);
    pmView->addAction(miNextPage);
    pmView->addAction(miPrevFile);
    pmView->addAction(miNextFile);
    pmView->addAction(miClose);
    // A scroll area reports this position in viewport coordinates, so the viewport does the
    // mapping.
    connect(View, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmView->popup(View->viewport()->mapToGlobal(pos)); });

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    liFileName = new QLabel(StatusBar);
    liFileName->setObjectName(QStringLiteral("liFileName"));
    liFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    liNotice = new QLabel(StatusBar);
    liNotice->setObjectName(QStringLiteral("liNotice"));
    // The same colour as kAccent, written out for the style sheet; change both together.
    liNotice->setStyleSheet(QStringLiteral("color: #faba25;"));
    liFileIndex = new QLabel(StatusBar);
    liFileIndex->setObjectName(QStringLiteral("liFileIndex"));
    for (QLabel *l : {liFileName, liNotice, liFileIndex})
        l->setContentsMargins(6, 0, 6, 0);
    StatusBar->addWidget(liFileName, 1);
    StatusBar->addWidget(liNotice);
    StatusBar->addPermanentWidget(liFileIndex);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tb1);
    layout->addWidget(View, 1);
    layout->addWidget(StatusBar);
    // Focus given to the frame goes on to the page view rather than to the page box.
    setFocusProxy(View);
}

TPDFViewFrame::~TPDFViewFrame()
{
    // No result may reach a half-destroyed frame, nor the page box's
    // editingFinished, which its focus loss sends while the children go.
    FRenderer.reset();
    disconnect(edPage, nullptr, this, nullptr);
}

// Rebuilds FPDFFiles from the project list, then selects the element made from fileName's entry.
// With a.pdf, b.doc without a PDF and c.doc with one, FPDFFiles holds entries 0 and 2. Opening
// c.doc finds entry 2 and sets FCurrentFile to 1; opening b.doc matches nothing and ends at the
// notice below.
void TPDFViewFrame::Open(const QString &fileName)
{
    TCommonViewFrame::Open(fileName);
    FPDFFiles.clear();
    FCurrentFile = -1;
    int entry = -1;
    if (TProjectData *data = ProjectData()) {
        files::TFileList &list = *data->Files();
        for (int i = 0; i < list.Count(); ++i) {
            const QString path = list.GetPath(i);
            if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
                FPDFFiles.push_back({path, i});
            else if (const QString pdf = GetPDFCustomInfo(list, i); !pdf.isEmpty())
                FPDFFiles.push_back({pdf, i});
        }
        entry = list.IndexOF(fileName);
    }
    for (std::size_t i = 0; i < FPDFFiles.size(); ++i)
        if (entry >= 0 && FPDFFiles[i].Entry == entry)
            FCurrentFile = int(i);
    if (FCurrentFile >= 0) {
        SelectDocument(FCurrentFile);
        return;
    }
    // Nothing to select: say so rather than show an empty desk.
    FRenderer->Close();
    View->BeginUpdate();
    View->Clear();
    View->EndUpdate();
    // With FCurrentFile at -1, Previous file is disabled, while Next file stays enabled when
    // FPDFFiles has an element and leads to the first one.
    UpdateFileControls();
    liFileName->setText(fileName);
    liFileIndex->setText(QStringLiteral("0 / %1").arg(FPDFFiles.size()));
    liPages->clear();
    // Comes after the view is cleared, because ShowNotice picks the place for the text by the page
    // count.
    ShowNotice(entry < 0 ? Translate("This file is not in the list of files being viewed, so it cannot be shown.")
                         : Translate("This file has not been converted to PDF, so it cannot be shown."));
}

// Shows element i of FPDFFiles. An index out of range is ignored, so the file commands can pass
// FCurrentFile plus or minus 1 unchecked.
void TPDFViewFrame::SelectDocument(int i)
{
    if (i < 0 || i >= int(FPDFFiles.size()))
        return;
    FCurrentFile = i;
    const TDocument &doc = FPDFFiles[std::size_t(i)];
    // Calls the base class by name: this class's own Open would rebuild FPDFFiles while doc still
    // refers into it.
    TCommonViewFrame::Open(doc.Path);
    UpdateFileControls();
    QString shown = doc.Path;
    // A converted file is shown under its own path, not that of its PDF. The index is checked
    // because the project list may have become shorter since Open recorded it; the PDF's path is
    // then kept.
    if (TProjectData *data = ProjectData(); data && doc.Entry < data->Files()->Count())
        shown = data->Files()->GetPath(doc.Entry);
    liFileName->setText(shown);
    liFileIndex->setText(QStringLiteral("%1 / %2").arg(i + 1).arg(FPDFFiles.size()));
    // Each document may report trouble once, so the flag starts afresh here.
    FDamageTold = false;
    ShowNotice(QString());
    // The pages arrive once the document is open (Opened).
    FRenderer->Open(doc.Path);
    View->BeginUpdate();
    View->Clear();
    View->EndUpdate();
    liPages->clear();
}

void TPDFViewFrame::Opened(const pdf::TPageRendererOpenResult &result)
{
    // One placeholder per page, none of which costs anything before it is
    // seen: a document may declare millions of pages.
    View->BeginUpdate();
    View->Clear();
    View->AddPages(result.PageCount);
    View->EndUpdate();
    liPages->setText(View->PageCount() > 0 ? QStringLiteral("/ %1").arg(View->PageCount()) : QString());
    // Needs the pages added above, since the box is sized by their count.
    FitPageBox();
    GoToPage(1);
    switch (result.Error) {
    case 0: break;
    case pdf::pdfErrPassword:
        ShowNotice(Translate("This document is protected by a password and cannot be shown."));
        return;
    case pdf::pdfErrFileNotFound: ShowNotice(Translate("The file cannot be found.")); return;
    case pdf::pdfErrRender:
        ShowNotice(Translate("The document could not be opened: %1").arg(result.ErrorText));
        return;
    default: ShowNotice(Translate("The file is damaged or is not a PDF document and cannot be shown.")); return;
    }
    if (result.Damaged && result.PageCount == 0) {
        // Cut short before any page: there is nothing of it to show.
        ShowNotice(Translate("The file is damaged or is not a PDF document and cannot be shown."));
    } else if (result.Damaged) {
        // Also keeps PageReady from replacing this notice with the error of a single page.
        FDamageTold = true;
        ShowNotice(Translate("This file is damaged: only what could be read is shown."));
    } else if (result.PageCount == 0) {
        ShowNotice(Translate("This document has no pages."));
    }
}

void TPDFViewFrame::PageReady(int page, const pdf::TPageRendererPicture &picture)
{
    if (!picture.Image.isNull()) {
        // The view takes over the stream. Box, Picture and Area travel with the image they were
        // rendered for.
        auto stream = std::make_unique<widgets::TPageStream>();
        stream->Image = picture.Image;
        stream->Box = picture.Box;
        stream->Picture = picture.Picture;
        stream->Area = picture.Area;
        View->SetPageStream(page, std::move(stream));
        return;
    }
    // The page stays a blank sheet; say once why.
    if (!FDamageTold) {
        FDamageTold = true;
        ShowNotice(Translate("The page could not be drawn: %1").arg(picture.Error));
    }
}

void TPDFViewFrame::PageRequest(int page)
{
    // Pages out of sight are given up first, then this one is requested at the current page box
    // with the part of it that is seen.
    FRenderer->Retain(View->FirstVisiblePage(), View->LastVisiblePage());
    FRenderer->Request(page, View->PageBox(), View->SeenPart(page));
}

// Takes a 1-based page and clamps it. In a document of 10 pages, 0 gives index 0 and 12 gives
// index 9. Without pages the upper bound is -1, and the outer max turns it into 0, so the order of
// max and min matters.
void TPDFViewFrame::GoToPage(int n)
{
    View->SetPageIndex(std::max(0, std::min(n - 1, View->PageCount() - 1)));
}

void TPDFViewFrame::PageChanged()
{
    const int index = View->PageIndex();
    // Without pages the bound is -1, so Next page is disabled as well.
    miNextPage->setEnabled(index < View->PageCount() - 1);
    miPrevPage->setEnabled(index > 0);
    edPage->setText(View->PageCount() > 0 ? QString::number(index + 1) : QString());
}

void TPDFViewFrame::AcceptPageText()
{
    // Leading non-digits are skipped and the digits that follow are the
    // page; anything after them is ignored. A number too large for any
    // document is refused like any page past the last.
    const QString text = edPage->text();
    qsizetype i = 0;
    // Compares with ASCII digits instead of using isDigit, which also accepts digits of other
    // scripts that the subtraction below would misread.
    while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9'))
        ++i;
    // -1 means no number. "p. 12 of 40" gives 12, "abc" stays at -1, and "0" gives 0, which the
    // range check refuses. The test against INT_MAX after each digit keeps the product within 64
    // bits and makes the later cast to int valid.
    qint64 n = -1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        n = (n < 0 ? 0 : n) * 10 + (text[i].unicode() - u'0');
        if (n > INT_MAX) {
            n = -1;
            break;
        }
    }
    if (n >= 1 && n <= View->PageCount())
        GoToPage(int(n));
    // Written back even when the page did not change, so refused text or extra characters give way
    // to the current page number.
    edPage->setText(View->PageCount() > 0 ? QString::number(View->PageIndex() + 1) : QString());
}

void TPDFViewFrame::UpdateFileControls()
{
    miNextFile->setEnabled(FCurrentFile < int(FPDFFiles.size()) - 1);
    miPrevFile->setEnabled(FCurrentFile > 0);
}

void TPDFViewFrame::ShowNotice(const QString &text)
{
    // On the desk while it is empty, in the status bar beside the pages.
    FNotice = text;
    // The view gets the text in either case; the label repeats it only when pages are there. Call
    // this after the pages have been added or cleared.
    View->SetNotice(text);
    liNotice->setText(View->PageCount() > 0 ? text : QString());
}

void TPDFViewFrame::ZoomBy(double step)
{
    // Leaves the whole-page and preset zoom modes first, so that the magnification set below
    // counts as a custom one.
    View->SetWholePage(false);
    View->SetLastZoom(widgets::zmCustom);
    const double m = double(View->Magnification()) + step;
    // Only the limit in the direction of the step applies: 4.95 plus 0.1 stops at 5.0, and 0.15
    // minus 0.1 stops at 0.1. A value already above 5.0 is zoomed out gradually, without a jump to
    // the limit.
    View->SetMagnification(float(step > 0 ? std::min(m, 5.0) : std::max(m, 0.1)));
}

void TPDFViewFrame::FitPageBox()
{
    // Wide enough for the largest page number of the document; the count
    // beside it keeps room for three digits so the toolbar does not shift
    // between most documents.
    const int digits = int(QString::number(std::max(1, View ? View->PageCount() : 1)).size());
    const int need = edPage->fontMetrics().horizontalAdvance(QString(std::max(2, digits), u'0')) + 14;
    edPage->setFixedWidth(std::max(foundation::ScaleDPI(32), need));
    // The label's margins are added because its minimum width includes them.
    liPages->setMinimumWidth(liPages->fontMetrics().horizontalAdvance(QStringLiteral("/ 000"))
                             + liPages->contentsMargins().left() + liPages->contentsMargins().right());
}

} // namespace forms
