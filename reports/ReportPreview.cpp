/*
 * Shows a laid-out report in a window where the user can page, zoom, search, print, change the
 * paper and export. The module owns the pages; the view asks it for their count, size and pictures
 * and works out the page shown from the scroll bar. Whatever moves the view ends in pageShown,
 * which brings the page box, the buttons and the zoom box in line. A new page setup makes the
 * module lay out again, after which pagesChanged must run, since matches, outline and scroll
 * ranges belong to the old pages. Exports and new layouts run inside runWithProgress, which
 * handles cancelling and errors.
 */
#include "reports/ReportPreview.h"

#include "forms/PDFViewFrame.h"
#include "foundation/Languages.h"
#include "reports/FRXData.h"
#include "reports/ReportExport.h"
#include "reports/ReportOutput.h"
#include "reports/ReportProperties.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCache>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace reports {

using foundation::Translate;

namespace {

// Must stay in ascending order: zoomStep takes the first larger value going up and the last
// smaller one going down.
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
// These limits are wider than the steps above, so the wheel and the fitting modes can give a zoom
// that is not in the list.
constexpr double kMinZoom = 0.1, kMaxZoom = 8.0;
// The desk around and between the pages, in screen pixels.
constexpr int kGap = 12;
// What the page pictures may hold, in KiB.
constexpr int kCacheKiB = 96 * 1024;

} // namespace

// The pages one below the other on a grey desk, drawn by the module at the
// zoom shown (pictures kept for the pages last seen), the last match marked.
class TReportPageView : public QAbstractScrollArea
{
public:
    TReportPageView(TFRXData &Module, QWidget *Parent) : QAbstractScrollArea(Parent), FModule(Module)
    {
        // The cost is counted in KiB, and paintEvent has to insert its pictures with the same
        // unit.
        FCache.setMaxCost(kCacheKiB);
        viewport()->setAutoFillBackground(false);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Called with the new page number when it differs from the one last reported; a mere change of
    // zoom does not fire it.
    std::function<void(int)> OnPageShown;

    double Zoom() const { return FZoom; }
    TReportPreview::TZoomMode Mode() const { return FMode; }
    void SetZoom(double Zoom, TReportPreview::TZoomMode Mode)
    {
        // Read before anything changes, because CurrentPage divides the scroll position by the old
        // page height. With the new height the same position could fall on another page. The page
        // is then shown from its top.
        const int page = CurrentPage();
        FMode = Mode;
        // In the two fitting modes this value is provisional: Relayout replaces it with the one
        // that fits the window.
        FZoom = qBound(kMinZoom, Zoom, kMaxZoom);
        Relayout();
        GoToPage(page);
    }

    // Screen pixels per report pixel.
    double Scale() const { return FZoom * logicalDpiX() / 96.0; }

    // Pages, sizes and the fitting zoom again (after a new layout or size).
    void Relayout()
    {
        // Pictures are kept by page number alone, so those drawn at the old zoom or layout would
        // otherwise be shown again.
        FCache.clear();
        const QSizeF page = FModule.PagePixels();
        const QSize area = viewport()->size();
        const double dpi = logicalDpiX() / 96.0;
        // The desk's gap is taken off on both sides first. A window 824 wide and a page of 800
        // pixels at 96 dpi give (824 - 24) / 800 = 1. A window too small for the gaps ends at the
        // lower limit.
        if (FMode == TReportPreview::zmPageWidth && page.width() > 0)
            FZoom = qBound(kMinZoom, (area.width() - 2 * kGap) / (page.width() * dpi), kMaxZoom);
        else if (FMode == TReportPreview::zmWholePage && page.width() > 0 && page.height() > 0)
            FZoom = qBound(kMinZoom,
                           qMin((area.width() - 2 * kGap) / (page.width() * dpi),
                                (area.height() - 2 * kGap) / (page.height() * dpi)),
                           kMaxZoom);
        // Set before the scroll ranges below: a new range can move a bar's value, which calls
        // scrollContentsBy and so CurrentPage, and that needs the new page size.
        FPage = (page * Scale()).toSize();
        const int pages = FModule.PageCount();
        // There is a gap above each page and one more below the last. Three pages 1000 high take 3
        // * 1012 + 12 = 3048.
        const QSize content(FPage.width() + 2 * kGap, pages * (FPage.height() + kGap) + kGap);
        horizontalScrollBar()->setRange(0, qMax(0, content.width() - area.width()));
        horizontalScrollBar()->setPageStep(area.width());
        horizontalScrollBar()->setSingleStep(20);
        verticalScrollBar()->setRange(0, qMax(0, content.height() - area.height()));
        verticalScrollBar()->setPageStep(area.height());
        verticalScrollBar()->setSingleStep(20);
        viewport()->update();
    }

    // Page Page's paper in viewport coordinates.
    QRect PageRect(int Page) const
    {
        // Centred while it fits, else from the desk's left edge.
        const int x = FPage.width() + 2 * kGap <= viewport()->width() ? (viewport()->width() - FPage.width()) / 2
                                                                       : kGap - horizontalScrollBar()->value();
        // Pages count from 1. With pages 1000 high and the bar at 0, page 2 starts at 12 + 1012 =
        // 1024.
        const int y = kGap + (Page - 1) * (FPage.height() + kGap) - verticalScrollBar()->value();
        return QRect(QPoint(x, y), FPage);
    }

    int CurrentPage() const
    {
        // Answers 0 for a report without pages, and 1 while the page size is not known yet.
        const int pages = FModule.PageCount();
        if (pages < 1 || FPage.height() <= 0)
            return pages < 1 ? 0 : 1;
        // The page under a line a little below the window's top; at the
        // end of the desk, the last page.
        const QScrollBar *bar = verticalScrollBar();
        // A short last page may not reach the probe line even when scrolled fully down, so the end
        // of the bar settles it. With a maximum of 0 everything fits and the probe decides.
        if (bar->maximum() > 0 && bar->value() >= bar->maximum())
            return pages;
        // With pages 1000 high and a window of 600, the line lies min(200, 500) = 200 below the
        // top. At scroll position 900 that gives 1100 / 1012 + 1 = 2, although the end of page 1
        // is still in view.
        const int probe = bar->value() + qMin(viewport()->height() / 3, FPage.height() / 2);
        return qBound(1, probe / (FPage.height() + kGap) + 1, pages);
    }

    void GoToPage(int Page)
    {
        // The inner qMax keeps the upper bound from falling below the lower one when the report
        // has no pages.
        Page = qBound(1, Page, qMax(1, FModule.PageCount()));
        // This position leaves the gap above the page in view. The bar cuts it to its range, so a
        // page near the end may not reach the top of the window.
        verticalScrollBar()->setValue((Page - 1) * (FPage.height() + kGap));
        // Needed as well as scrollContentsBy, because setting the bar to the value it already has
        // sends no signal.
        shown();
    }

    // Brings Rect (report pixels on the printable area) of Page into view.
    void ShowRect(int Page, const QRectF &Rect)
    {
        // onScreen answers in viewport coordinates; adding the scroll positions gives desk
        // coordinates, which the bars are set in.
        const QRectF r = onScreen(Page, Rect).translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const int top = int(r.top()) - kGap, bottom = int(r.bottom()) + kGap;
        QScrollBar *v = verticalScrollBar();
        // Scrolls as little as needed. With a window of 600, the bar at 0 and a match from 700 to
        // 720, top is 688 and bottom 732, so the bar goes to 132. The qMin favours the top of a
        // rectangle taller than the window.
        if (top < v->value())
            v->setValue(top);
        else if (bottom > v->value() + viewport()->height())
            v->setValue(qMin(top, bottom - viewport()->height()));
        // In view, but on the page before: a third down the window, so that
        // the navigator names the page that holds it.
        if (CurrentPage() != Page)
            v->setValue(int(r.top()) - viewport()->height() / 3);
        QScrollBar *h = horizontalScrollBar();
        if (r.left() < h->value() || r.right() > h->value() + viewport()->width())
            h->setValue(int(r.left()) - kGap);
        shown();
    }

    void SetMark(int Page, const QRectF &Rect)
    {
        // Page 0 means no mark, since pages count from 1.
        FMarkPage = Page;
        FMark = Rect;
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
        const int pages = FModule.PageCount();
        if (pages < 1 || FPage.isEmpty())
            return;
        const double dpr = devicePixelRatioF();
        // The first page that can reach into the window. With pages 1000 high and the bar at 1024,
        // (1024 - 12) / 1012 + 1 = 2. At the top of the desk the negative quotient is cut to 0,
        // which gives page 1.
        const int first = qMax(1, (verticalScrollBar()->value() - kGap) / (FPage.height() + kGap) + 1);
        for (int page = first; page <= pages; ++page) {
            const QRect r = PageRect(page);
            if (r.top() > viewport()->height())
                break;
            p.fillRect(r.translated(3, 3), QColor(0, 0, 0, 90));
            // Four bytes for each device pixel. A page of 800 by 1000 at a pixel ratio of 2 takes
            // 1600 * 2000 * 4 / 1024 = 12500 KiB, below the limit of 24576, so it is kept.
            const qint64 kib = qint64(r.width() * dpr) * qint64(r.height() * dpr) * 4 / 1024;
            if (kib > kCacheKiB / 4) {
                // Too large to keep (a high zoom): only what the window
                // shows is drawn, straight onto it.
                p.save();
                p.setClipRect(r.intersected(viewport()->rect()));
                p.fillRect(r, Qt::white);
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(r.topLeft());
                p.scale(Scale(), Scale());
                // PaintPage draws from the corner of the printable area, so the origin moves in by
                // the margins after scaling, while they are still in report pixels. Print does the
                // same.
                p.translate(FModule.MarginPixels().left(), FModule.MarginPixels().top());
                FModule.PaintPage(p, page);
                p.restore();
            } else {
                const QImage *picture = FCache.object(page);
                if (!picture) {
                    // Drawn by the module at the zoom shown; kept while the
                    // pages last seen fit.
                    QImage image = FModule.PageImage(page, 96.0 * Scale() * dpr);
                    image.setDevicePixelRatio(dpr);
                    picture = new QImage(std::move(image));
                    // The cache takes ownership, and it deletes at once a picture that costs more
                    // than its maximum. The test against a quarter of the maximum above is what
                    // keeps the pointer valid for the drawing below.
                    FCache.insert(page, const_cast<QImage *>(picture), qMax<qint64>(1, kib));
                }
                p.drawImage(r.topLeft(), *picture);
            }
            // Drawn over the picture and not into it, so a moved mark needs a repaint but no new
            // page picture.
            if (page == FMarkPage) {
                p.setPen(QPen(QColor(0xFA, 0xBA, 0x25), 2));
                p.setBrush(QColor(0xFA, 0xBA, 0x25, 70));
                p.drawRect(onScreen(page, FMark));
            }
        }
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        // The page shown before: the geometry already has the new size.
        const int page = FShownPage > 0 ? FShownPage : 1;
        Relayout();
        // A fixed zoom keeps the page size, so the old scroll position still means the same place.
        // A fitting mode has just resized the pages, and the position has to be found again.
        if (FMode != TReportPreview::zmFactor)
            GoToPage(page);
    }

    void scrollContentsBy(int, int) override
    {
        // PageRect works from the bar values at the time of painting, so a repaint is all that
        // scrolling takes; no pixels are shifted.
        viewport()->update();
        shown();
    }

    void wheelEvent(QWheelEvent *event) override
    {
        if (event->modifiers() & Qt::ControlModifier) {
            const double step = event->angleDelta().y() > 0 ? 1.1 : 1 / 1.1;
            // Turning the wheel leaves a fitting mode, since the next Relayout would otherwise
            // overwrite the zoom. The factors 1.1 and 1 / 1.1 cancel out, so one notch up and one
            // down return to the same size, unless a limit was hit.
            SetZoom(FZoom * step, TReportPreview::zmFactor);
            event->accept();
            return;
        }
        QAbstractScrollArea::wheelEvent(event);
    }

private:
    QRectF onScreen(int Page, const QRectF &Rect) const
    {
        const QRect paper = PageRect(Page);
        const QMarginsF margins = FModule.MarginPixels();
        const double s = Scale();
        // The margins are added before scaling. With a left margin of 40, a text at 10 and a scale
        // of 1.5, the result is 75 screen pixels from the paper's left edge.
        return QRectF(paper.left() + (margins.left() + Rect.left()) * s, paper.top() + (margins.top() + Rect.top()) * s,
                      Rect.width() * s, Rect.height() * s);
    }

    void shown()
    {
        const int page = CurrentPage();
        // Scrolling within a page stays quiet. It also keeps the several calls that one jump can
        // cause from reporting the same page twice.
        if (page != FShownPage) {
            FShownPage = page;
            if (OnPageShown)
                OnPageShown(page);
        }
    }

    TFRXData &FModule;
    QCache<int, QImage> FCache;
    double FZoom = 1;
    // Starting in this mode means the first Relayout takes the zoom from the window's width and
    // not from the 1 above.
    TReportPreview::TZoomMode FMode = TReportPreview::zmPageWidth;
    QSize FPage;
    // 0 until a page has been reported; resizeEvent then falls back to page 1.
    int FShownPage = 0;
    int FMarkPage = 0;
    QRectF FMark;
};

// The module is held by reference and has to outlive the window. The order of the calls matters:
// the actions use the widgets, and pagesChanged sets the page box, labels and actions that both
// builders make.
TReportPreview::TReportPreview(TFRXData &Module, QWidget *Parent)
    : QMainWindow(Parent, Qt::Window), FModule(Module)
{
    setObjectName(QStringLiteral("ReportPreview"));
    setWindowTitle(Translate("Preview") + QStringLiteral(" - ") + reportName());
    FLastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (FLastFolder.isEmpty() || !QDir(FLastFolder).exists())
        FLastFolder = QDir::homePath();
    buildWidgets();
    buildActions();
    if (const QScreen *screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen())
        resize(screen->availableSize() * 4 / 5);
    pagesChanged();
}

TReportPreview::~TReportPreview() = default;

QString TReportPreview::reportName() const
{
    // A module without a report, or a name of blanks, gives the translated word, so titles and
    // proposed file names are not empty.
    const QString name = FModule.Report() ? FModule.Report()->Name() : QString();
    return name.trimmed().isEmpty() ? Translate("Report") : name;
}

void TReportPreview::buildWidgets()
{
    FView = new TReportPageView(FModule, this);
    FView->setObjectName(QStringLiteral("View"));
    FView->OnPageShown = [this](int page) { pageShown(page); };
    View = FView;

    tvOutline = new QTreeWidget(this);
    tvOutline->setObjectName(QStringLiteral("tvOutline"));
    tvOutline->setHeaderHidden(true);
    tvOutline->setRootIsDecorated(false);
    // Activation covers the keyboard and the click covers the mouse. Where one click sends both
    // signals, the second jump goes to the same place.
    connect(tvOutline, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { GoToOutline(tvOutline->indexOfTopLevelItem(item)); });
    connect(tvOutline, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { GoToOutline(tvOutline->indexOfTopLevelItem(item)); });

    auto *split = new QSplitter(this);
    split->addWidget(tvOutline);
    split->addWidget(FView);
    // Extra width goes to the pages; the outline keeps its own.
    split->setStretchFactor(1, 1);
    split->setSizes({220, 800});

    pnFind = new QWidget(this);
    pnFind->setObjectName(QStringLiteral("pnFind"));
    auto *findRow = new QHBoxLayout(pnFind);
    findRow->setContentsMargins(6, 3, 6, 3);
    auto *findLabel = new QLabel(Translate("&Find:"), pnFind);
    edFind = new QLineEdit(pnFind);
    edFind->setObjectName(QStringLiteral("edFind"));
    findLabel->setBuddy(edFind);
    auto *btnNext = new QPushButton(Translate("&Next"), pnFind);
    auto *btnPrevious = new QPushButton(Translate("&Previous"), pnFind);
    chkMatchCase = new QCheckBox(Translate("Match &case"), pnFind);
    findRow->addWidget(findLabel);
    findRow->addWidget(edFind, 1);
    findRow->addWidget(btnNext);
    findRow->addWidget(btnPrevious);
    findRow->addWidget(chkMatchCase);
    connect(edFind, &QLineEdit::returnPressed, this, [this] { Find(edFind->text(), false, chkMatchCase->isChecked()); });
    connect(btnNext, &QPushButton::clicked, this, [this] { Find(edFind->text(), false, chkMatchCase->isChecked()); });
    connect(btnPrevious, &QPushButton::clicked, this,
            [this] { Find(edFind->text(), true, chkMatchCase->isChecked()); });
    pnFind->hide();

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(split, 1);
    column->addWidget(pnFind);
    setCentralWidget(central);

    liStatus = new QLabel(this);
    liStatus->setObjectName(QStringLiteral("liStatus"));
    statusBar()->addWidget(liStatus, 1);
    statusBar()->setSizeGripEnabled(false);
}

void TReportPreview::buildActions()
{
    const QColor ink = palette().color(QPalette::ButtonText);
    // Makes a translated action owned by the window. The slot may take the checked state, as the
    // outline's does, or nothing.
    auto action = [this](const char *text, const QKeySequence &key, auto slot, const QIcon &icon = QIcon()) {
        auto *a = new QAction(icon, Translate(text), this);
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        // Adding it to the window itself lets the shortcut work wherever the action is shown.
        addAction(a);
        return a;
    };
    using forms::TPDFViewFrame;
    actPrint = action("&Print...", QKeySequence::Print, [this] { printClicked(); });
    actPageSetup = action("Page &setup...", {}, [this] { pageSetupClicked(); });
    actClose = action("&Close", QKeySequence(Qt::Key_Escape), [this] {
        // Escape has two levels: with the focus in the find bar it just puts the bar away and
        // returns to the pages; anywhere else it closes the window.
        if (pnFind->isVisible() && pnFind->isAncestorOf(focusWidget())) {
            pnFind->hide();
            View->setFocus();
        } else {
            close();
        }
    }, TPDFViewFrame::CloseImage(ink));
    actFind = action("&Find...", QKeySequence::Find, [this] { showFindBar(); });
    actFindNext = action("Find &next", QKeySequence(Qt::Key_F3), [this] {
        if (edFind->text().isEmpty())
            showFindBar();
        else
            Find(edFind->text(), false, chkMatchCase->isChecked());
    });
    actFindPrevious = action("Find pre&vious", QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (edFind->text().isEmpty())
            showFindBar();
        else
            Find(edFind->text(), true, chkMatchCase->isChecked());
    });
    actZoomIn = action("Zoom &in", QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { zoomStep(1); },
                       TPDFViewFrame::PreviewImage(4, ink));
    // Replaces the single key given above. On many keyboards the plus sign needs Shift, so the
    // equals key counts too.
    actZoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    actZoomOut = action("Zoom &out", QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { zoomStep(-1); },
                        TPDFViewFrame::PreviewImage(3, ink));
    actActualSize = action("&Actual size", QKeySequence(Qt::CTRL | Qt::Key_0), [this] { SetZoom(1); },
                           TPDFViewFrame::PreviewImage(2, ink));
    actWholePage = action("&Whole page", QKeySequence(Qt::CTRL | Qt::Key_1), [this] { SetZoomMode(zmWholePage); },
                          TPDFViewFrame::PreviewImage(1, ink));
    actPageWidth = action("Page &width", QKeySequence(Qt::CTRL | Qt::Key_2), [this] { SetZoomMode(zmPageWidth); },
                          TPDFViewFrame::PreviewImage(0, ink));
    actFirst = action("&First page", QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { GoToPage(1); });
    // No check of the range here or in the next action: the view bounds the page number.
    actPrior = action("P&revious page", QKeySequence(Qt::Key_PageUp), [this] { GoToPage(CurrentPage() - 1); },
                      TPDFViewFrame::PreviewImage(5, ink));
    actNext = action("&Next page", QKeySequence(Qt::Key_PageDown), [this] { GoToPage(CurrentPage() + 1); },
                     TPDFViewFrame::PreviewImage(6, ink));
    actLast = action("&Last page", QKeySequence(Qt::CTRL | Qt::Key_End), [this] { GoToPage(PageCount()); });
    actGoTo = action("&Go to page...", QKeySequence(Qt::CTRL | Qt::Key_G), [this] {
        sbPage->setFocus();
        sbPage->selectAll();
    });
    // The triggered signal comes from the user and not from setChecked, which is why fillOutline
    // has to show or hide the tree itself.
    actOutline = action("&Outline", QKeySequence(Qt::Key_F7), [this](bool on) { tvOutline->setVisible(on); });
    actOutline->setCheckable(true);

    pmExport = new QMenu(Translate("&Export"), this);
    pmExport->setObjectName(QStringLiteral("pmExport"));
    pmMail = new QMenu(Translate("&E-mail"), this);
    pmMail->setObjectName(QStringLiteral("pmMail"));
    // The mail filter is a way of sending and not a format. It is left out of the export menu, and
    // its presence decides whether the e-mail menu and button appear.
    TReportExportFilter *mail = FindExportFilter(FModule, QStringLiteral("Mail"));
    for (const auto &filter : FModule.ExportFilters()) {
        TReportExportFilter *f = filter.get();
        if (f == mail)
            continue;
        // The entries keep a bare pointer to the filter, so the module's filters have to live,
        // unreplaced, as long as this window.
        QAction *a = pmExport->addAction(f->Caption() + QStringLiteral("..."), this, [this, f] { exportClicked(f); });
        a->setObjectName(QStringLiteral("export") + f->Name());
        if (mail) {
            QAction *m = pmMail->addAction(f->Caption(), this, [this, f] { MailAs(*f); });
            m->setObjectName(QStringLiteral("mail") + f->Name());
        }
    }

    QMenu *file = menuBar()->addMenu(Translate("&File"));
    file->addAction(actPrint);
    file->addAction(actPageSetup);
    file->addSeparator();
    file->addMenu(pmExport);
    if (mail)
        file->addMenu(pmMail);
    file->addSeparator();
    file->addAction(actClose);
    QMenu *edit = menuBar()->addMenu(Translate("&Edit"));
    edit->addActions({actFind, actFindNext, actFindPrevious});
    QMenu *view = menuBar()->addMenu(Translate("&View"));
    view->addActions({actZoomIn, actZoomOut, actActualSize, actWholePage, actPageWidth});
    view->addSeparator();
    view->addAction(actOutline);
    QMenu *go = menuBar()->addMenu(Translate("&Go"));
    go->addActions({actFirst, actPrior, actNext, actLast, actGoTo});

    auto *tb = addToolBar(Translate("Preview"));
    tb->setObjectName(QStringLiteral("tbPreview"));
    tb->setMovable(false);
    tb->setFloatable(false);
    tb->setIconSize(QSize(24, 24));
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tb->addAction(actPrint);
    auto *exportButton = new QToolButton(tb);
    exportButton->setText(Translate("Export"));
    exportButton->setMenu(pmExport);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    tb->addWidget(exportButton);
    if (mail) {
        auto *mailButton = new QToolButton(tb);
        mailButton->setText(Translate("E-mail"));
        mailButton->setMenu(pmMail);
        mailButton->setPopupMode(QToolButton::InstantPopup);
        tb->addWidget(mailButton);
    }
    tb->addAction(actPageSetup);
    tb->addAction(actFind);
    tb->addAction(actOutline);
    tb->addSeparator();
    for (QAction *a : {actZoomOut, actZoomIn, actActualSize, actWholePage, actPageWidth}) {
        tb->addAction(a);
        // The tool bar puts text beside icons by default, so these buttons are switched one by
        // one.
        if (auto *b = qobject_cast<QToolButton *>(tb->widgetForAction(a)))
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    cbZoom = new QComboBox(tb);
    cbZoom->setObjectName(QStringLiteral("cbZoom"));
    cbZoom->addItem(Translate("Page width"));
    cbZoom->addItem(Translate("Whole page"));
    // The factor travels as item data: zoomChosen reads it back and pageShown looks it up. The two
    // fitting modes must stay at index 0 and 1, which both methods rely on.
    for (double z : kZoomSteps)
        cbZoom->addItem(QStringLiteral("%1%").arg(qRound(z * 100)), z);
    // The activated signal comes from a choice by the user, so an index set by the program does
    // not start another zoom.
    connect(cbZoom, &QComboBox::activated, this, &TReportPreview::zoomChosen);
    tb->addWidget(cbZoom);
    tb->addSeparator();
    tb->addAction(actPrior);
    sbPage = new QSpinBox(tb);
    sbPage->setObjectName(QStringLiteral("sbPage"));
    // The value is reported when typing is finished. Otherwise entering 12 would go to page 1 on
    // the way.
    sbPage->setKeyboardTracking(false);
    // The navigator's own buttons step the pages.
    sbPage->setButtonSymbols(QAbstractSpinBox::NoButtons);
    sbPage->setAlignment(Qt::AlignCenter);
    // A number equal to the page shown is ignored, as going there would throw the view back to the
    // top of that page.
    connect(sbPage, &QSpinBox::valueChanged, this, [this](int page) {
        if (page != CurrentPage())
            GoToPage(page);
    });
    tb->addWidget(sbPage);
    liPages = new QLabel(tb);
    liPages->setObjectName(QStringLiteral("liPages"));
    liPages->setContentsMargins(4, 0, 4, 0);
    tb->addWidget(liPages);
    tb->addAction(actNext);
    for (QAction *a : {actPrior, actNext})
        if (auto *b = qobject_cast<QToolButton *>(tb->widgetForAction(a)))
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The empty widget takes the free width and so pushes the close button to the right end.
    auto *spring = new QWidget(tb);
    spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tb->addWidget(spring);
    tb->addAction(actClose);
    if (auto *b = qobject_cast<QToolButton *>(tb->widgetForAction(actClose)))
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

// Shows the window and returns once it is closed. The local loop keeps handling events meanwhile,
// and closeEvent ends it through FLoop, which is set just while the loop exists.
void TReportPreview::Exec()
{
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    View->setFocus();
    QEventLoop loop;
    FLoop = &loop;
    loop.exec();
    FLoop = nullptr;
}

void TReportPreview::closeEvent(QCloseEvent *Event)
{
    // The base class goes first because it can decide whether the event is accepted; a refused
    // close must not end the loop.
    QMainWindow::closeEvent(Event);
    if (Event->isAccepted() && FLoop)
        FLoop->quit();
}

// --- pages

void TReportPreview::pagesChanged()
{
    // The match is a text index on a page of the old layout and means nothing on the new pages, so
    // the next search starts afresh.
    FMatchPage = 0;
    FMatchIndex = -1;
    FMatchRect = QRectF();
    FView->SetMark(0, QRectF());
    const int pages = PageCount();
    // The range comes before pageShown, since the box cuts a value to its range. An empty report
    // gets 0 to 0.
    sbPage->setRange(pages > 0 ? 1 : 0, pages);
    liPages->setText(Translate("of %1").arg(pages));
    fillOutline();
    FView->Relayout();
    FView->GoToPage(1);
    // Called directly because the view reports just a changed number. Going from five pages to one
    // with page 1 shown would otherwise leave the next button enabled.
    pageShown(CurrentPage());
}

void TReportPreview::pageShown(int Page)
{
    // Without the blocker the new value would come back through valueChanged as a request to go to
    // a page.
    const QSignalBlocker block(sbPage);
    sbPage->setValue(Page);
    actFirst->setEnabled(Page > 1);
    actPrior->setEnabled(Page > 1);
    actNext->setEnabled(Page < PageCount());
    actLast->setEnabled(Page < PageCount());
    // The zoom box tells the zoom shown.
    const QSignalBlocker blockZoom(cbZoom);
    if (FView->Mode() == zmPageWidth)
        cbZoom->setCurrentIndex(0);
    else if (FView->Mode() == zmWholePage)
        cbZoom->setCurrentIndex(1);
    else {
        // Matches when the zoom equals a listed factor exactly, as it does after a step or a
        // choice from the box. At 1.1 nothing is found, and the box shows 110% as a placeholder,
        // which needs index -1.
        const int at = cbZoom->findData(Zoom());
        if (at >= 0) {
            cbZoom->setCurrentIndex(at);
        } else {
            cbZoom->setCurrentIndex(-1);
            cbZoom->setPlaceholderText(QStringLiteral("%1%").arg(qRound(Zoom() * 100)));
        }
    }
}

int TReportPreview::CurrentPage() const
{
    return FView->CurrentPage();
}

int TReportPreview::PageCount() const
{
    return FModule.PageCount();
}

void TReportPreview::GoToPage(int Page)
{
    FView->GoToPage(Page);
    // Asks for the page reached and not the one requested, since the view may have bounded it. The
    // call also puts a page box that disagrees right again.
    pageShown(CurrentPage());
}

// --- zoom

double TReportPreview::Zoom() const
{
    return FView->Zoom();
}

TReportPreview::TZoomMode TReportPreview::ZoomMode() const
{
    return FView->Mode();
}

void TReportPreview::SetZoom(double Factor)
{
    FView->SetZoom(Factor, zmFactor);
    pageShown(CurrentPage());
}

void TReportPreview::SetZoomMode(TZoomMode Mode)
{
    // The present zoom is passed on as a start; for a fitting mode the view computes its own.
    FView->SetZoom(FView->Zoom(), Mode);
    pageShown(CurrentPage());
}

void TReportPreview::zoomChosen(int Index)
{
    if (Index == 0)
        SetZoomMode(zmPageWidth);
    else if (Index == 1)
        SetZoomMode(zmWholePage);
    else if (Index > 1)
        SetZoom(cbZoom->itemData(Index).toDouble());
}

// Goes to the neighbouring listed zoom, from wherever the wheel or a fitting mode left it: from
// 1.1 up to 1.25 or down to 1. The small tolerance keeps a listed value from counting as its own
// neighbour. Beyond the ends the zoom stays, but the mode still becomes a fixed factor.
void TReportPreview::zoomStep(int Direction)
{
    const double now = Zoom();
    double next = now;
    if (Direction > 0) {
        for (double z : kZoomSteps)
            if (z > now + 1e-6) {
                next = z;
                break;
            }
    } else {
        for (double z : kZoomSteps)
            if (z < now - 1e-6)
                next = z;
    }
    SetZoom(next);
}

// --- find

void TReportPreview::showFindBar()
{
    pnFind->show();
    edFind->setFocus();
    edFind->selectAll();
}

// Looks at the texts piece by piece, so words split over two pieces are not found, and a piece
// holding the text twice counts as one match. A changed search text also goes on from the last
// match.
bool TReportPreview::Find(const QString &Text, bool Backward, bool MatchCase)
{
    const int pages = PageCount();
    if (Text.isEmpty() || pages < 1)
        return false;
    const Qt::CaseSensitivity cs = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // From the last match on, or from the start of the page shown; once
    // round the whole report.
    int page = FMatchPage > 0 ? FMatchPage : CurrentPage();
    // Forward the loop starts at index + 1, so -1 means the first text. Backward it starts at
    // min(index, count) - 1, so INT_MAX means the last text, whatever their number.
    int index = FMatchPage > 0 ? FMatchIndex : (Backward ? INT_MAX : -1);
    // One visit more than there are pages: the starting page comes round again for the part
    // skipped at first. With the match at text 3 of page 2, the search begins at text 4 and ends
    // on page 2 from text 0, so a sole match is found again.
    for (int visited = 0; visited <= pages; ++visited) {
        const std::vector<TFRXData::TPageText> texts = FModule.PageTexts(page);
        const int count = int(texts.size());
        const int step = Backward ? -1 : 1;
        for (int i = Backward ? qMin(index, count) - 1 : index + 1; i >= 0 && i < count; i += step) {
            if (!texts[size_t(i)].Text.contains(Text, cs))
                continue;
            FMatchPage = page;
            FMatchIndex = i;
            FMatchRect = texts[size_t(i)].Rect;
            FView->SetMark(page, FMatchRect);
            FView->ShowRect(page, FMatchRect);
            pageShown(CurrentPage());
            liStatus->clear();
            return true;
        }
        if (Backward) {
            page = page > 1 ? page - 1 : pages;
            index = INT_MAX;
        } else {
            page = page < pages ? page + 1 : 1;
            index = -1;
        }
    }
    // Forgetting the place makes the next search start from the page then shown.
    FMatchPage = 0;
    FMatchIndex = -1;
    FMatchRect = QRectF();
    FView->SetMark(0, QRectF());
    liStatus->setText(Translate("Text not found"));
    return false;
}

// --- outline

void TReportPreview::fillOutline()
{
    tvOutline->clear();
    for (const TFRXData::TOutlineItem &item : FModule.Outline()) {
        // One top-level row per item in the module's order. GoToOutline uses the row number as
        // index into the same list, so the tree must not be sorted.
        auto *node = new QTreeWidgetItem(tvOutline, {item.Text});
        node->setToolTip(0, item.Text);
    }
    // HasOutline counts the rows of the tree, so it is right only after they are filled in.
    const bool has = HasOutline();
    actOutline->setEnabled(has);
    actOutline->setChecked(has);
    tvOutline->setVisible(has);
}

bool TReportPreview::HasOutline() const
{
    return tvOutline->topLevelItemCount() > 0;
}

void TReportPreview::GoToOutline(int Index)
{
    const std::vector<TFRXData::TOutlineItem> items = FModule.Outline();
    // Also catches the -1 that the tree answers for an item it does not hold at the top level.
    if (Index < 0 || Index >= int(items.size()))
        return;
    const TFRXData::TOutlineItem &item = items[size_t(Index)];
    FView->GoToPage(item.Page);
    // The page's top is in view by now; this scrolls on when the entry lies further down. A
    // rectangle one pixel in size is enough to name the spot.
    FView->ShowRect(item.Page, QRectF(0, item.Y, 1, 1));
    pageShown(CurrentPage());
}

// --- printing

bool TReportPreview::Print(QPrinter &Printer)
{
    const int pages = PageCount();
    // The printer answers 0 for both ends when no range was chosen, which stands for the whole
    // report.
    int first = Printer.fromPage() > 0 ? Printer.fromPage() : 1;
    int last = Printer.toPage() > 0 ? Printer.toPage() : pages;
    first = qBound(1, first, pages);
    last = qBound(first, last, pages);
    // Puts the origin at the paper's corner and not at the printer's own margins, because the
    // report's margins are added below.
    Printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&Printer))
        return false;
    const QSizeF paper = FModule.PagePixels();
    // At 600 dpi a report pixel becomes 6.25 dots.
    const double dotsPerPixel = Printer.resolution() / 96.0;
    for (int page = first; page <= last; ++page) {
        // Starting the painter already opens the first sheet, so a new one is asked for from the
        // second page on.
        if (page > first && !Printer.newPage()) {
            painter.end();
            return false;
        }
        // Drawn at its own size, shrunk to the printer's paper when larger.
        const QSizeF target = Printer.pageLayout().fullRectPixels(Printer.resolution()).size();
        // A page 1000 pixels wide needs 6250 dots at 600 dpi; on paper 5000 dots wide the fit is
        // 0.8. The 1.0 keeps a small page from being enlarged.
        const double fit = qMin(1.0, qMin(target.width() / (paper.width() * dotsPerPixel),
                                          target.height() / (paper.height() * dotsPerPixel)));
        // Saved and restored for each page, since the scales would otherwise multiply from one
        // page to the next.
        painter.save();
        painter.scale(dotsPerPixel * fit, dotsPerPixel * fit);
        painter.translate(FModule.MarginPixels().left(), FModule.MarginPixels().top());
        FModule.PaintPage(painter, page);
        painter.restore();
    }
    return painter.end();
}

void TReportPreview::printClicked()
{
    QPrinter printer(QPrinter::HighResolution);
    // Gives the dialog the report's paper and orientation to start from.
    printer.setPageLayout(FModule.PageLayout());
    printer.setDocName(reportName());
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, PageCount());
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Print(printer))
        ShowError(Translate("The report cannot be printed on %1.").arg(printer.printerName()));
}

// --- page setup

bool TReportPreview::ApplyPageSetup(const QPageLayout &Layout)
{
    // The module has one progress handler, so the dialog's is lent to it for this layout and the
    // former one put back. The dialog is gone after runWithProgress, and its handler must not be
    // called then.
    const bool done = runWithProgress([this, &Layout](const TReportProgressEvent &progress) {
        const TReportProgressEvent saved = FModule.OnProgress;
        FModule.OnProgress = progress;
        const bool laidOut = FModule.SetPageLayout(Layout);
        FModule.OnProgress = saved;
        return laidOut;
    });
    // Runs after a cancelled or failed layout too, so that the window follows whatever pages the
    // module holds now.
    pagesChanged();
    return done;
}

void TReportPreview::pageSetupClicked()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(FModule.PageLayout());
    QPageSetupDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        ApplyPageSetup(printer.pageLayout());
}

// --- export

bool TReportPreview::runWithProgress(const std::function<bool(const TReportProgressEvent &)> &Work)
{
    QProgressDialog progress(Translate("Please wait..."), Translate("Cancel"), 0, 100, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Closing and resetting by itself is switched off; the dialog lasts until this method returns.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // Refers to the local dialog, so Work must not keep the handler after it returns.
    const TReportProgressEvent relay = [&progress](void *, int Percent, bool &Cancel) {
        // For a modal dialog setValue also handles pending events, which is how a click on Cancel
        // gets noticed during the work. The value stops at 99 because the end of Work, not a
        // percentage, marks completion.
        progress.setValue(qBound(0, Percent, 99));
        Cancel = Cancel || progress.wasCanceled();
    };
    try {
        const bool done = Work(relay);
        // A false answer is taken as cancelled and goes to the status line, while an exception is
        // shown as an error. Both make this method answer false, so callers add a message for
        // success alone.
        if (!done)
            liStatus->setText(Translate("Cancelled"));
        return done;
    } catch (const std::exception &e) {
        ShowError(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TReportPreview::ExportTo(TReportExportFilter &Filter, const QString &FileName)
{
    const bool done = runWithProgress(
        [&](const TReportProgressEvent &progress) { return Filter.Export(FModule, FileName, progress); });
    if (done)
        liStatus->setText(Translate("Exported to %1").arg(QDir::toNativeSeparators(FileName)));
    return done;
}

bool TReportPreview::MailAs(TReportExportFilter &Format)
{
    TReportExportFilter *mail = FindExportFilter(FModule, QStringLiteral("Mail"));
    if (!mail)
        return false;
    QString name = reportName();
    // The attachment's name: the report's, without characters a file name
    // cannot hold.
    name.replace(u'/', u'_');
    // A leading dot would make a hidden file on Unix systems, so ".sales" becomes "_.sales".
    if (name.startsWith(u'.'))
        name.prepend(u'_');
    // The mail filter gets the report and this name without a folder, not the format object; the
    // extension is all that tells it the format.
    const QString file = name + u'.' + Format.Extension();
    const bool sent = runWithProgress([&](const TReportProgressEvent &progress) { return mail->Export(FModule, file, progress); });
    if (sent)
        liStatus->setText(Translate("Sent"));
    return sent;
}

QString TReportPreview::AskFileName(const TReportExportFilter &Filter)
{
    QFileDialog dialog(this, Translate("Export"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(Filter.Caption() + QStringLiteral(" (*.") + Filter.Extension() + u')');
    // Adds the extension when the user types a name without one.
    dialog.setDefaultSuffix(Filter.Extension());
    dialog.setDirectory(FLastFolder);
    dialog.selectFile(reportName() + u'.' + Filter.Extension());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString file = dialog.selectedFiles().first();
    // The next export from this window opens in the folder chosen last; a cancelled dialog leaves
    // it as it was.
    FLastFolder = QFileInfo(file).absolutePath();
    return file;
}

void TReportPreview::exportClicked(TReportExportFilter *Filter)
{
    const QString file = AskFileName(*Filter);
    // An empty name means the dialog was cancelled.
    if (!file.isEmpty())
        ExportTo(*Filter, file);
}

void TReportPreview::ShowError(const QString &Text)
{
    QMessageBox::critical(this, windowTitle(), Text);
}

} // namespace reports
