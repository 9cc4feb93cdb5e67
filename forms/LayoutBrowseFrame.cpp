/*
 * Shows a folder as thumbnails beside an optional shell tree and runs the file commands on them. A
 * folder announcement on the bus reaches LoadFolder, which rebuilds the view from the project's
 * file list and links each item with its thumbnail in both directions, so finished pictures find
 * their item and painting finds its picture. FLastPIDL and FModified decide whether an
 * announcement of the same folder reloads it. Deletions run in one worker thread, which posts its
 * results back to the main thread; the view and the thumbnail list are touched in the main thread.
 */
#include "forms/LayoutBrowseFrame.h"

#include "files/FileList.h"
#include "files/Trash.h"
#include "forms/AdvertiseFrame.h"
#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/SystemUtils.h"
#include "foundation/Timers.h"
#include "foundation/XmlIni.h"
#include "thumbnails/CheckedThumbnails.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailCache.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/FileTree.h"
#include "widgets/GlowButton.h"
#include "widgets/ViewColors.h"
#include "widgets/ViewPainter.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace forms {

using foundation::Translate;
using foundation::TMessageBus2;
using foundation::TMessageType;

namespace {

const QString kSection = QStringLiteral("desktop\\browse");
const QString kZoomTimer = QStringLiteral("ThumbnailsZoomChanged");

// A function-local static is made at its first use, so a command can be registered even during
// static initialisation. All frames share it.
TEMailFilesCommand &emailFilesCommand()
{
    static TEMailFilesCommand command;
    return command;
}

// Slider position to unscaled pixels: 0 gives 64 and 4 gives 128. RequestThumbnailSize holds the
// inverse formula, so the two must change together.
int thumbnailSizeOf(int position)
{
    return 64 + 16 * position;
}

// A name without a trailing "/" (a folder item's file name carries one).
QString plainPath(const QString &name)
{
    // "/a/b/" becomes "/a/b", while a lone "/" stays, since chopping it would leave an empty path.
    return name.size() > 1 && name.endsWith(QLatin1Char('/')) ? name.chopped(1) : name;
}

QStringList plainPaths(const QStringList &names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString &n : names)
        out << plainPath(n);
    return out;
}

// The sort buttons' pictures: an arrow up, an arrow down, or date groups.
QIcon sortIcon(int image)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xD3, 0xD3, 0xD3), 1.6));
    if (image == TLayoutBrowseFrame::siGrouped) {
        for (int y : {3, 8, 13}) {
            p.drawLine(QPointF(2, y), QPointF(5, y));
            p.drawLine(QPointF(7, y), QPointF(14, y));
        }
    } else {
        const bool up = image == TLayoutBrowseFrame::siAscending;
        p.drawLine(QPointF(8, 2), QPointF(8, 14));
        // Up puts the tip at y 2 and the ends of the head at y 7; down mirrors this to 14 and 9.
        const qreal tip = up ? 2 : 14, back = up ? 7 : 9;
        p.drawLine(QPointF(8, tip), QPointF(4, back));
        p.drawLine(QPointF(8, tip), QPointF(12, back));
    }
    return QIcon(pm);
}

} // namespace

// --- making

TLayoutBrowseFrame::TLayoutBrowseFrame(QWidget *owner, const ShellTreeAttribute &tree)
    : TCommonLayoutFrame(owner)
{
    // The tree enters the splitter before buildControls adds the browse panel, which puts the tree
    // on the left.
    setFrameShape(QFrame::NoFrame);
    sp1 = new QSplitter(Qt::Horizontal, this);
    sp1->setChildrenCollapsible(false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sp1);

    // Without a tree class FShellTreeFrame stays null, and the width and settings code tests for
    // that.
    if (tree.ShellTree()) {
        FShellTreeFrame = tree.ShellTree()(this);
        sp1->addWidget(FShellTreeFrame);
    }
    if (stores::TFileStoreClass storeClass = stores::FileStoreClass())
        FStore = storeClass(QStringLiteral("store"));

    // The actions must exist first, because buildControls wraps them in buttons; the shared button
    // look below in turn needs the buttons.
    buildActions();
    buildControls();

    TProjectData *data = ProjectData();
    if (data)
        data->SetButtonAppearance(this);
    pgToolbar->setCurrentIndex(0);
    FModified = false;

    // The promotional tab and line only when the product has something to
    // promote; the line comes from the frame's class.
    const bool advertise = data && data->AdvertiseView();
    pgToolbar->setTabVisible(tiConvert, advertise);
    lblAdvertise->setVisible(advertise);
    if (advertise) {
        // This instance exists only to be asked for its caption and is freed at the end of the
        // block. The frame that is shown is made by tabChanged.
        std::unique_ptr<TCommonFrame> probe(data->AdvertiseView()(nullptr));
        if (auto *frame = qobject_cast<TAdvertiseFrame *>(probe.get()))
            lblAdvertise->setText(frame->BottomCaption());
    }

    FChecked = std::make_unique<thumbnails::TCheckedThumbnails>();
    // The stacked widget becomes the view's parent, so the view outlives the body of the
    // destructor, which has to detach it from the thumbnails and the store.
    FView = new widgets::TxView;
    FBody->insertWidget(0, FView);
    FBody->setCurrentWidget(FView);
    FView->SetViewStyle(widgets::elsThumbnail);
    // The project's ratio counts only when it is positive; otherwise the view keeps its own.
    FView->SetRatio(data && data->ThumbnailRatio() > 0 ? data->ThumbnailRatio() : FView->Ratio());
    FView->SetThumbnailSize(foundation::ScaleDPI(thumbnailSizeOf(kDefaultZoomPosition)));
    // The view gets a plain pointer while FStore keeps ownership, so the view must let go of the
    // store before it is freed.
    FView->SetStore(FStore.get());
    FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FView->setContextMenuPolicy(Qt::CustomContextMenu);
    FView->SetGroupStyle(widgets::vgsDate);
    FView->SetAutoGroup(true);
    FView->SetSortStyle(widgets::vssDate);
    FView->SetSortDirection(widgets::esdDescending);
    FView->OnDrawImage = [this](widgets::TxView *sender, QPainter &canvas, const QRect &rect, widgets::TxViewInfo &info) {
        drawImage(sender, canvas, rect, info);
    };
    connect(FView, &widgets::TxView::ScrollEnd, this, &TLayoutBrowseFrame::UpdatePriorities);
    // Scrolling with a mouse button held, as when dragging the scroll bar, does not reorder the
    // queue at every step; wheel and keyboard scrolling does.
    connect(FView, &widgets::TxView::Scrolled, this, [this] {
        if (!(QApplication::mouseButtons() & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton)))
            UpdatePriorities();
    });
    connect(FView, &QAbstractItemView::doubleClicked, this, [this] { OpenFocused(); });
    // The view's keys act on the view only, not on the tree beside it.
    FView->addActions({acOpen, acViewCheck, acCopy, acCut, acPaste, acDelete, acSelectAll});
    connect(FView, &widgets::TxView::ItemCheckChanged, this, &TLayoutBrowseFrame::itemCheckChanged);
    connect(FView, &widgets::TxView::DragStarting, this, &TLayoutBrowseFrame::dragStarting);
    connect(FView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmView->popup(FView->viewport()->mapToGlobal(pos)); });
    connect(FView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    FView->SetDragManagerEnabled(true);

    const int check = foundation::ScaleDPI(16);
    FView->ViewColors().CheckImage[0] = CheckBoxImage(false, check);
    FView->ViewColors().CheckImage[1] = CheckBoxImage(true, check);

    // Without a thumbnail class FThumbnails stays null and LoadFolder returns at once. The methods
    // that use it test for this.
    if (data && data->ThumbnailClass()) {
        FThumbnails = std::make_unique<thumbnails::TxThumbnails>(data->ThumbnailClass(), data);
        FThumbnails->SetTaskCount(thumbnails::TxThumbnails::MachineTaskCount());
        // The pictures are rendered at the view's cell size, so this has to follow SetRatio and
        // SetThumbnailSize above.
        FThumbnails->Options().Width = FView->CellImageSize().width();
        FThumbnails->Options().Height = FView->CellImageSize().height();
        // One handler serves both callbacks, since it looks at each thumbnail's picture state and
        // its information anyway.
        auto updated = [this](thumbnails::TxThumbnails *, std::shared_ptr<thumbnails::IThumbnailList> list) { thumbnailsUpdated(list); };
        FThumbnails->OnUpdate = updated;
        FThumbnails->OnUpdateInfo = updated;
    }
    FChecked->SetThumbnailSize(foundation::ScaleDPI(256));
    // An overlay that becomes ready later repaints its item here, as itemCheckChanged adds an item
    // with an empty picture.
    FChecked->OnBitmapReady = [this](thumbnails::TCheckedThumbnails *, const std::vector<int> &items) {
        for (int item : items)
            FView->RepaintItem(item);
    };

    // Subscribed only now because the handlers use the view, the slider and the thumbnails.
    // RequestShellTreeNotify is added singly, as it is not in MessageBusHandlers().
    foundation::GlobalMessageBus().Subscribe(this);
    foundation::GlobalMessageBus().AddHandler(this, &TLayoutBrowseFrame::RequestShellTreeNotify);
    // The splitter usually has no real width yet, so the wanted tree width waits here until a
    // resize lets applyTreeWidth use it.
    FPendingTreeWidth = kTreeWidth;
    sp1->installEventFilter(this);
    applyTreeWidth();
}

void TLayoutBrowseFrame::applyTreeWidth()
{
    // The width is applied only when something is left for the browse panel. With a tree of 200
    // and a handle of 5, a splitter 205 wide still waits, and one 800 wide is split into 200 and
    // 595.
    if (!FShellTreeFrame || FPendingTreeWidth <= 0 || sp1->width() <= FPendingTreeWidth + sp1->handleWidth())
        return;
    sp1->setSizes({FPendingTreeWidth, sp1->width() - FPendingTreeWidth - sp1->handleWidth()});
    // Cleared once applied, so later resizes do not undo a width the user has dragged.
    FPendingTreeWidth = 0;
}

bool TLayoutBrowseFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The splitter already has its new width when this event arrives. The event is passed on, so
    // the splitter still handles it.
    if (watched == sp1 && event->type() == QEvent::Resize)
        applyTreeWidth();
    return TCommonLayoutFrame::eventFilter(watched, event);
}

TLayoutBrowseFrame::~TLayoutBrowseFrame()
{
    // The bus goes first, so that no message reaches a frame half taken down; the base destructor
    // would unsubscribe only after the members here are gone.
    foundation::GlobalMessageBus().Unsubscribe(this);
    // The worker posts its result through this object, so it has to end while the object still
    // exists. Destroying a joinable std::thread would also terminate the program.
    if (FWorker.joinable())
        FWorker.join();
    // Nothing may draw an item whose thumbnail or overlay is gone.
    if (FView)
        FView->OnDrawImage = nullptr;
    FChecked.reset();
    FThumbnails.reset();
    // The view is a child widget and is destroyed later than FStore, so its pointer to the store
    // is cleared first.
    if (FView)
        FView->SetStore(nullptr);
    FStore.reset();
}

// RequestFullScreen and RequestClearCache take no message argument, so their entries name the
// message type explicitly.
foundation::TMessageBusHandlers<TLayoutBrowseFrame> TLayoutBrowseFrame::MessageBusHandlers()
{
    return {
        {&TLayoutBrowseFrame::RequestShellTreePathDelay},
        {&TLayoutBrowseFrame::RequestThumbnailSize},
        {TMessageType::Of<TFullScreenNotify>(), &TLayoutBrowseFrame::RequestFullScreen},
        {&TLayoutBrowseFrame::RequestSelectFile},
        {&TLayoutBrowseFrame::RequestFocusFile},
        {&TLayoutBrowseFrame::RequestFileModified},
        {TMessageType::Of<TClearThumbnailCache>(), &TLayoutBrowseFrame::RequestClearCache},
    };
}

void TLayoutBrowseFrame::buildActions()
{
    // The text is both the translation key and, translated, the caption. A shortcut works only
    // while a widget carrying the action, or a child of it, has the focus.
    auto make = [this](const char *text, auto slot, QKeySequence key = {}) {
        auto *a = new QAction(Translate(text), this);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    acList = make("List", [this] { ViewStyleClick(true); });
    acThumbnails = make("Thumbnails", [this] { ViewStyleClick(false); });
    // An action group is exclusive by default, so checking List unchecks Thumbnails and the
    // reverse.
    auto *styles = new QActionGroup(this);
    for (QAction *a : {acList, acThumbnails}) {
        a->setCheckable(true);
        styles->addAction(a);
    }
    acThumbnails->setChecked(true);
    acSortName = make("Name", [this] { SortNameClick(); });
    acSortDate = make("Date", [this] { SortDateClick(); });
    acShowFolders = make("Show folders", [this] { ShowFoldersClick(); });
    // A click flips the check of such an action before its slot runs. For the two sort actions
    // updateSortIcons then sets it again from the view's real order.
    for (QAction *a : {acSortName, acSortDate, acShowFolders})
        a->setCheckable(true);
    acSortDate->setChecked(true);
    acShowFolders->setChecked(true);
    // Before any button is made: a button takes the text-only style when
    // its action has no picture yet.
    updateSortIcons();
    acCopyTo = make("Copy to...", [this] { CopyOrMoveTo(files::TFileOperationKind::Copy); });
    acMoveTo = make("Move to...", [this] { CopyOrMoveTo(files::TFileOperationKind::Move); });
    acDelete = make("Delete", [this] { DeleteFiles(); }, QKeySequence::Delete);
    acCopy = make("Copy", [this] { CopyFiles(false); }, QKeySequence::Copy);
    acCut = make("Cut", [this] { CopyFiles(true); }, QKeySequence::Cut);
    acPaste = make("Paste", [this] { PasteFiles(); }, QKeySequence::Paste);
    acSelectAll = make("Select all", [this] { SelectAll(); }, QKeySequence::SelectAll);
    acCheck = make("Check selected", [this] { CheckSelected(true); });
    acUncheck = make("Uncheck selected", [this] { CheckSelected(false); });
    acViewCheck = make("Check", [this] { ToggleCheck(); }, QKeySequence(Qt::Key_Space));
    acRename = make("Rename", [] {});
    acRename->setEnabled(false);
    acEMail = make("E-Mail", [this] { EMailFiles(); });
    acOpen = make("Open", [this] { OpenFocused(); }, QKeySequence(Qt::Key_Return));
    // Replaces the single key given above, so that the Enter key of the number pad opens as well.
    acOpen->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    acCheck->setIcon(QIcon(CheckBoxImage(true, 16)));
    acUncheck->setIcon(QIcon(CheckBoxImage(false, 16)));

    pmView = new QMenu(this);
    pmView->addAction(acViewCheck);
    pmView->addSeparator();
    pmView->addAction(acCopy);
    pmView->addAction(acCut);
    pmView->addAction(acDelete);
}

// Makes a toolbar page with one button for each action. The label goes in front of the action at
// index labelAt, so 2 puts it after two buttons; labelAt must be below the number of actions or
// the label is never placed. The page has no parent until addTab takes it.
QWidget *TLayoutBrowseFrame::sheet(const std::vector<QAction *> &actions, QWidget *label, int labelAt)
{
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    int i = 0;
    for (QAction *a : actions) {
        if (label && i++ == labelAt)
            row->addWidget(label);
        auto *b = new widgets::TGlowButton(page);
        b->setDefaultAction(a);
        // Decided once, when the button is made: an action that gets its picture later keeps a
        // text-only button.
        b->setToolButtonStyle(a->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        b->setMinimumWidth(foundation::ScaleDPI(80));
        b->setMinimumHeight(foundation::ScaleDPI(28));
        row->addWidget(b);
    }
    row->addStretch(1);
    return page;
}

void TLayoutBrowseFrame::buildControls()
{
    pnBrowse = new QWidget;
    auto *column = new QVBoxLayout(pnBrowse);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pgToolbar = new QTabWidget(pnBrowse);
    pgToolbar->setDocumentMode(true);
    auto *lbSortBy = new QLabel(Translate("Sort by:"));
    lbSortBy->setContentsMargins(12, 0, 4, 0);
    // The order of the addTab calls fixes the tab indexes, and tiConvert must match it.
    pgToolbar->addTab(sheet({acList, acThumbnails, acSortName, acSortDate, acShowFolders}, lbSortBy, 2),
                      Translate("View"));
    pgToolbar->addTab(sheet({acCopyTo, acMoveTo, acDelete, acCopy, acCut, acPaste}), Translate("File"));
    pgToolbar->addTab(sheet({acSelectAll, acCheck, acUncheck}), Translate("Selection"));
    pgToolbar->addTab(sheet({acRename}), Translate("Tools"));
    pgToolbar->addTab(sheet({acEMail}), Translate("Internet"));
    // This page stays empty: tabChanged swaps what FBody shows below the toolbar instead.
    pgToolbar->addTab(new QWidget, Translate("Convert"));
    QFont f = pgToolbar->font();
    // A font whose size is set in points reports a pixel size of -1 and is left unscaled.
    if (f.pixelSize() > 0)
        f.setPixelSize(foundation::ScaleDPI(f.pixelSize()));
    pgToolbar->setFont(f);
    pgToolbar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(pgToolbar, &QTabWidget::currentChanged, this, &TLayoutBrowseFrame::tabChanged);
    column->addWidget(pgToolbar);

    FBody = new QStackedWidget(pnBrowse);
    column->addWidget(FBody, 1);

    pnThumbnail = new QWidget(pnBrowse);
    pnThumbnail->setObjectName(QStringLiteral("pnThumbnail"));
    pnThumbnail->setAutoFillBackground(true);
    QPalette pal = pnThumbnail->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Shadow));
    pnThumbnail->setPalette(pal);
    auto *bottom = new QHBoxLayout(pnThumbnail);
    bottom->setContentsMargins(8, 2, 8, 2);
    lblInfo = new QLabel(QStringLiteral("   "), pnThumbnail);
    lblInfo->setStyleSheet(QStringLiteral("color: white;"));
    lblAdvertise = new QLabel(pnThumbnail);
    lblAdvertise->setTextFormat(Qt::RichText);
    // With this off the label emits linkActivated instead of opening the link itself, and the
    // handler below passes the link to OpenLink.
    lblAdvertise->setOpenExternalLinks(false);
    QPalette linkPal = lblAdvertise->palette();
    linkPal.setColor(QPalette::Link, foundation::ColorToQColor(widgets::ViewColorScheme().Link));
    lblAdvertise->setPalette(linkPal);
    connect(lblAdvertise, &QLabel::linkActivated, this, [](const QString &link) { foundation::OpenLink(link); });
    trackThumb = new QSlider(Qt::Horizontal, pnThumbnail);
    trackThumb->setRange(0, kZoomPositions - 1);
    // Set before valueChanged is connected, so the starting value does not start the zoom timer.
    trackThumb->setValue(kDefaultZoomPosition);
    trackThumb->setTickPosition(QSlider::NoTicks);
    trackThumb->setFixedWidth(foundation::ScaleDPI(160));
    trackThumb->setToolTip(Translate("Thumbnail size"));
    connect(trackThumb, &QSlider::valueChanged, this, &TLayoutBrowseFrame::trackThumbChange);
    bottom->addWidget(lblInfo);
    bottom->addWidget(lblAdvertise);
    bottom->addStretch(1);
    bottom->addWidget(trackThumb);
    column->addWidget(pnThumbnail);

    sp1->addWidget(pnBrowse);
    // The browse panel takes up the change when the splitter is resized, while the tree keeps its
    // width.
    sp1->setStretchFactor(sp1->indexOf(pnBrowse), 1);
}

// The checked box carries a cross. For Size 16 the frame runs from 1 to 14 and the strokes join
// the corners at 4 and 11. Size must be large enough for these insets.
QPixmap TLayoutBrowseFrame::CheckBoxImage(bool Checked, int Size)
{
    QPixmap pm(Size, Size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = Checked ? QColor(0xD3, 0xD3, 0xD3) : QColor(0x80, 0x80, 0x80);
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1, 1, Size - 3, Size - 3));
    if (Checked) {
        p.drawLine(QPointF(4, Size - 5), QPointF(Size - 5, 4));
        p.drawLine(QPointF(Size - 5, Size - 5), QPointF(4, 4));
    }
    return pm;
}

// Measures the age back from the start of Today. A file changed at 18:00 yesterday is 0.25 days
// old; one changed today has a negative age and so counts as new for any positive limit.
bool TLayoutBrowseFrame::IsNew(const QDateTime &Modified, const QDate &Today)
{
    if (!Modified.isValid())
        return false;
    const QDateTime midnight(Today, QTime(0, 0));
    const double days = double(Modified.msecsTo(midnight)) / 86400000.0;
    return days < kNewDays;
}

QDate TLayoutBrowseFrame::Today() const
{
    return QDate::currentDate();
}

// --- the item of a thumbnail and back

int TLayoutBrowseFrame::itemOf(const thumbnails::TxThumbnail *Thumb) const
{
    // The thumbnail's data is the view item that LoadFolder stored with SetData. A null or not yet
    // linked thumbnail gives -1, which callers skip.
    const auto *info = Thumb ? static_cast<const widgets::TxViewInfo *>(Thumb->Data()) : nullptr;
    return info ? info->Item() : -1;
}

thumbnails::TxThumbnail *TLayoutBrowseFrame::thumbOf(int Item) const
{
    // Null for an item number the view has no info for, and for items whose link RequestClearCache
    // has cut. Callers have to test the result.
    const widgets::TxViewInfo *info = FView->Info(Item);
    return info ? static_cast<thumbnails::TxThumbnail *>(info->Data) : nullptr;
}

// --- loading a folder

void TLayoutBrowseFrame::LoadFolder(const QString &Folder)
{
    if (!FThumbnails)
        return;
    // Repeated announcements of the folder shown cost nothing unless something marked it modified.
    // An empty Folder always reloads.
    if (!Folder.isEmpty() && Folder == FLastPIDL && !FModified)
        return;
    rememberPlace();
    // Taking the place out also resets its Kept mark, so the next reload records a new one.
    const TPlace place = std::exchange(FPlace, TPlace());
    // An empty Folder stands for the folder already shown, so the selection and scroll position
    // are restored for it too.
    const bool sameFolder = !place.Folder.isEmpty() && (Folder.isEmpty() || Folder == place.Folder);
    FLastPIDL = Folder;
    // Keeps the last named folder even when Folder is empty; pasting and the folder chooser use
    // it.
    if (!Folder.isEmpty())
        FCurrentFolder = Folder;
    FModified = false;
    // The run ends before Load below replaces the thumbnails it works on.
    FThumbnails->Stop();

    // Has to come before the view is cleared, since it finds the file names through the items and
    // their thumbnails.
    rememberChecks();

    FView->BeginUpdate();
    FView->Clear();
    // FThumbnails was made only with project data present, and its test above covers this call
    // too.
    files::TFileList *files = ProjectData()->Files();
    FThumbnails->Load(*files);
    QHash<QString, qint32> recnos;
    if (FStore) {
        stores::LoadFileStoreFromFileList(*FStore, *files);
        // The record number is an integer kept in a pointer-sized slot, hence the double cast. It
        // is read after the store is filled and looked up by path below.
        for (int i = 0; i < files->Count(); ++i)
            recnos.insert(files->GetPath(i), qint32(quintptr(files->GetInfo(i, QStringLiteral("recno")))));
    }
    const QDate today = Today();
    for (int i = 0; i < FThumbnails->Count(); ++i) {
        thumbnails::TxThumbnail *t = FThumbnails->Images(i);
        const QString &name = t->FileName();
        // A folder gets no date and sorts as day 0. Its slash is chopped before QFileInfo, which
        // would return an empty name otherwise, and then put back: "/p/trip/" is shown as "trip/".
        const bool folder = name.endsWith(QLatin1Char('/'));
        const QDateTime modified = folder ? QDateTime() : t->GetDate();
        const QString caption =
            folder ? QFileInfo(name.chopped(1)).fileName() + QLatin1Char('/') : QFileInfo(name).fileName();
        widgets::TxViewInfo *info = FView->Add(caption, folder ? 0.0 : widgets::DateTimeToDays(modified));
        // Together with SetData below this links item and thumbnail; thumbOf and itemOf depend on
        // both halves.
        info->Data = t;
        if (FStore)
            info->RecNo = recnos.value(name);
        if (!folder && IsNew(modified, today))
            info->State = widgets::fsNew;
        info->Hint = t->State() == thumbnails::tsError ? t->ErrorReason() : QString();
        t->SetData(info);
    }

    // Maps file names to item numbers. It is built before the sort and used after it, so item
    // numbers must not depend on the display order.
    QHash<QString, int> byName;
    for (int i = 0; i < FView->Count(); ++i)
        if (thumbnails::TxThumbnail *t = thumbOf(i))
            byName.insert(t->FileName(), i);
    for (auto it = FCheckedData.cbegin(); it != FCheckedData.cend(); ++it) {
        // A checked file that is no longer in the folder loses its check here.
        const int item = byName.value(it.key(), -1);
        if (item < 0)
            continue;
        FChecked->Add(item, it.value());
        FView->SetChecked(item, true);
    }
    FCheckedData.clear();

    if (FView->GroupStyle() == widgets::vgsDate && FView->AutoGroup())
        FView->SetGroupStyle(widgets::vgsDate);
    FView->Sort();
    if (FView->ViewStyle() == widgets::elsReport)
        FView->FitColumnWidths();
    FView->EndUpdate();
    // The place is restored only after the sort and EndUpdate, when the items have their final
    // order. A different folder starts at the top left.
    if (sameFolder) {
        restorePlace(place, byName);
    } else {
        FView->horizontalScrollBar()->setValue(0);
        FView->verticalScrollBar()->setValue(0);
    }

    // Writes the sorted order back to the project's list, which was the source of this load and is
    // no longer needed as such.
    SyncFileList();
    SelectionChanged();
    // The run starts first, because UpdatePriorities does nothing unless one is running.
    startRunIfActive();
    UpdatePriorities();
}

// Moves the overlay pictures out of FChecked into FCheckedData, keyed by file name, so they need
// not be made again. The check marks in the view are not touched; the caller gives the pictures
// back and then clears FCheckedData.
void TLayoutBrowseFrame::rememberChecks()
{
    // Checks survive a reload, matched by file name.
    FChecked->Stop();
    for (int item : FView->CheckedItems())
        if (thumbnails::TxThumbnail *t = thumbOf(item))
            FCheckedData.insert(t->FileName(), FChecked->Get(item));
    FChecked->Clear();
}

void TLayoutBrowseFrame::rememberPlace()
{
    // Once per reload: a zoom keeps it before its thumbnails go.
    if (FPlace.Kept)
        return;
    // RequestClearCache calls this before it cuts the items from their thumbnails. The later call
    // from LoadFolder must then keep that record, since thumbOf would find no names any more.
    FPlace.Kept = true;
    FPlace.Folder = FCurrentFolder;
    for (int item : FView->SelectedItems())
        if (thumbnails::TxThumbnail *t = thumbOf(item))
            FPlace.Selected << t->FileName();
    if (thumbnails::TxThumbnail *t = thumbOf(FView->FocusedItem()))
        FPlace.Focused = t->FileName();
    FPlace.Scroll = QPoint(FView->horizontalScrollBar()->value(), FView->verticalScrollBar()->value());
}

// The order matters: moving the focus can change the selection and can scroll, so the selection is
// replaced after it and the scroll bars are set last. Files that have gone are passed over.
void TLayoutBrowseFrame::restorePlace(const TPlace &Place, const QHash<QString, int> &ItemOf)
{
    if (const int focused = ItemOf.value(Place.Focused, -1); focused >= 0)
        FView->SetFocusedItem(focused);
    QItemSelection selection;
    for (const QString &name : Place.Selected)
        if (const int item = ItemOf.value(name, -1); item >= 0)
            selection.select(FView->IndexOf(item), FView->IndexOf(item));
    FView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    FView->horizontalScrollBar()->setValue(Place.Scroll.x());
    FView->verticalScrollBar()->setValue(Place.Scroll.y());
}

void TLayoutBrowseFrame::startRunIfActive()
{
    // Behind another window (the file view) the run waits until it returns.
    const QWidget *active = QApplication::activeWindow();
    // With no active window at all, the run starts as well.
    if (!active || active == window())
        FThumbnails->ReadImages();
}

// Has to follow each change of the display order, so that the project's list keeps the order seen
// on screen. Without project data there is nothing to fill.
void TLayoutBrowseFrame::SyncFileList()
{
    TProjectData *data = ProjectData();
    if (!data)
        return;
    files::TFileList *files = data->Files();
    files->Clear();
    for (int item : FView->DisplayOrder())
        if (thumbnails::TxThumbnail *t = thumbOf(item))
            files->Add(t->FileName());
}

void TLayoutBrowseFrame::UpdatePriorities()
{
    if (!FThumbnails || !FThumbnails->Running())
        return;
    // Moving to the front one by one reverses an order, so the loop below walks backwards: for A,
    // B, C it moves C, then B, then A, which leaves A ahead of B.
    const std::vector<int> visible = FView->VisibleItems();
    std::vector<thumbnails::TxThumbnail *> thumbs;
    thumbs.reserve(visible.size());
    for (int item : visible)
        if (thumbnails::TxThumbnail *t = thumbOf(item))
            thumbs.push_back(t);
    // The list changes only in this thread, so the walk needs no lock;
    // moving takes the run's own locks.
    for (auto it = thumbs.rbegin(); it != thumbs.rend(); ++it)
        FThumbnails->MoveFirst(**it);
    // With 12 visible thumbnails this is 12, the place right behind indexes 0 to 11, where
    // drawImage queues a rough picture.
    FLastVisible = int(thumbs.size());
    if (!thumbs.empty())
        FThumbnails->MoveFirst(*thumbs.back());
}

void TLayoutBrowseFrame::drawImage(widgets::TxView *, QPainter &Canvas, const QRect &Rect, widgets::TxViewInfo &Info)
{
    // Data is null while the cache is being cleared; a repaint in that time draws no picture.
    auto *thumb = static_cast<thumbnails::TxThumbnail *>(Info.Data);
    if (!thumb || !FThumbnails)
        return;
    // Only a checked item has an overlay, and it may still be empty when its picture is not ready.
    const QImage overlay = FView->Checked(Info.Item()) ? FChecked->Get(Info.Item()) : QImage();
    // A rough picture is refined right after the visible ones.
    if (widgets::DrawThumbnailImage(Canvas, Rect, *thumb, overlay))
        FThumbnails->MoveIndex(*thumb, FLastVisible);
}

void TLayoutBrowseFrame::thumbnailsUpdated(const std::shared_ptr<thumbnails::IThumbnailList> &List)
{
    for (thumbnails::TxThumbnail *t : *List) {
        // A thumbnail that is not linked to an item yet is skipped.
        const int item = itemOf(t);
        if (item < 0)
            continue;
        // A file that cannot be rendered says why where it stands.
        FView->Info(item)->Hint = t->State() == thumbnails::tsError ? t->ErrorReason() : QString();
        if (thumbnails::TxThumbnailInfo *extra = t->Info()) {
            widgets::TxViewInfo *info = FView->Info(item);
            // The carriage return separates the name from the information line in the caption. The
            // date is taken again as well, but nothing is sorted here, so the item stays where it
            // is until the next sort.
            info->Caption = QFileInfo(t->FileName()).fileName() + QLatin1Char('\r') + extra->ToString();
            info->Date = widgets::DateTimeToDays(t->GetDate());
        }
        FView->RepaintItem(item);
    }
}

void TLayoutBrowseFrame::itemCheckChanged(int Item)
{
    // The overlay starts as an empty picture, and OnBitmapReady repaints the item once it is
    // there.
    if (FView->Checked(Item))
        FChecked->Add(Item, QImage());
    else
        FChecked->Delete(Item);
    // Changes made between BeginUpdate and EndUpdate do not refresh the selection item by item;
    // LoadFolder and CheckSelected call SelectionChanged once at their end.
    if (!FView->Updating())
        SelectionChanged();
}

// --- zoom

void TLayoutBrowseFrame::trackThumbChange(int)
{
    // Load moves the slider itself and then applies the size directly, so no delayed zoom may
    // follow.
    if (FSliderDetached)
        return;
    // Each change asks for the same named timer with a reset, so dragging over several positions
    // is meant to end in one zoom after the last move.
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->AddTimer(kZoomDelayMs, kZoomTimer, foundation::TTimerOptionType::toReset, this,
                         &TLayoutBrowseFrame::zoomTimer);
}

void TLayoutBrowseFrame::zoomTimer(foundation::TTimerEvent *)
{
    ApplyThumbnailSize();
}

void TLayoutBrowseFrame::ApplyThumbnailSize()
{
    const int size = thumbnailSizeOf(trackThumb->value());
    // The slider's value is applied now: a zoom still waiting would free
    // and read every thumbnail again.
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->DelTimer(kZoomTimer);
    // The folder is the same: its items, their order, checks and selection
    // stay; only the pictures go, to be read again at the new size. Nothing
    // here grows with the folder beyond one pass over its thumbnails. The
    // next announcement of a folder, this one too, reads it anew.
    FLastPIDL.clear();
    // Set along with the cleared folder name, so the next announcement passes the test at the top
    // of LoadFolder.
    FModified = true;
    // The overlays are put aside before FChecked changes its size below.
    rememberChecks();
    if (FThumbnails)
        FThumbnails->ResetImages();
    FView->BeginUpdate();
    // The hints held render errors of the old pictures; each file is tried again and reports anew.
    for (int i = 0; i < FView->Count(); ++i)
        FView->Info(i)->Hint.clear();
    FChecked->SetThumbnailSize(foundation::ScaleDPI(size));
    FView->SetThumbnailSize(foundation::ScaleDPI(size));
    // The new size must be in the options before the run starts below. It is read from the view
    // after SetThumbnailSize, because the cell also depends on the ratio.
    if (FThumbnails) {
        FThumbnails->Options().Width = FView->CellImageSize().width();
        FThumbnails->Options().Height = FView->CellImageSize().height();
    }
    // The view has kept its check marks, so the items are taken from there and each gets its
    // stored overlay back by file name.
    for (int item : FView->CheckedItems())
        if (thumbnails::TxThumbnail *t = thumbOf(item); t && FCheckedData.contains(t->FileName()))
            FChecked->Add(item, FCheckedData.value(t->FileName()));
    FCheckedData.clear();
    FView->EndUpdate();
    if (FThumbnails) {
        startRunIfActive();
        UpdatePriorities();
    }
    // Sent unscaled. This frame receives it too, but RequestThumbnailSize works out the position
    // the slider already has, so the exchange ends there.
    TThumbnailSizeNotify::Send(size);
}

// --- bus

void TLayoutBrowseFrame::RequestShellTreeNotify(TMessageBus2 *, const TShellTreeNotify &Msg)
{
    // Does not fill the project's file list first, unlike RequestShellTreePathDelay: LoadFolder
    // takes whatever the list holds now.
    LoadFolder(Msg.FPath);
}

void TLayoutBrowseFrame::RequestShellTreePathDelay(TMessageBus2 *, const TShellTreePathDelay &Msg)
{
    TProjectData *data = ProjectData();
    if (!data)
        return;
    // The project's list has to be read before LoadFolder, which builds the view from it.
    data->Load(files::PathToPIDL(Msg.Path));
    LoadFolder(Msg.Path);
}

void TLayoutBrowseFrame::RequestThumbnailSize(TMessageBus2 *, const TThumbnailSizeNotify &Msg)
{
    // 128 gives 4, and 120 gives 3, since the division drops the remainder. The slider limits
    // positions outside its range. Setting it only on a real difference keeps the message from
    // coming back as another zoom.
    const int position = (Msg.Size - 64) / 16;
    if (position != trackThumb->value())
        trackThumb->setValue(position);
}

void TLayoutBrowseFrame::RequestFullScreen(TMessageBus2 *)
{
    OpenFocused();
}

void TLayoutBrowseFrame::RequestSelectFile(TMessageBus2 *, const TSelectFileNotify &Msg)
{
    for (int i = 0; i < FView->Count(); ++i) {
        thumbnails::TxThumbnail *t = thumbOf(i);
        // Paths are compared without regard to case, and the first match ends the search.
        if (!t || t->FileName().compare(Msg.FFileName, Qt::CaseInsensitive) != 0)
            continue;
        // Any mode other than select or unselect turns the check over. The change then passes
        // through itemCheckChanged like a click.
        FView->SetChecked(i, Msg.FMode == sfmSelect    ? true
                             : Msg.FMode == sfmUnselect ? false
                                                        : !FView->Checked(i));
        return;
    }
}

void TLayoutBrowseFrame::RequestFocusFile(TMessageBus2 *, const TFocusFileNotify &Msg)
{
    if (!FThumbnails)
        return;
    // The file is looked up among the thumbnails, then followed to its item; an unknown name
    // leaves the focus where it is.
    const int i = FThumbnails->Find(Msg.FileName);
    if (i >= 0)
        if (const int item = itemOf(FThumbnails->Images(i)); item >= 0)
            FView->SetFocusedItem(item);
}

void TLayoutBrowseFrame::RequestFileModified(TMessageBus2 *, const TFileModifiedNotify &)
{
    // Only marks the folder. The view reloads with the next folder announcement.
    FModified = true;
}

void TLayoutBrowseFrame::RequestClearCache(TMessageBus2 *)
{
    if (!FThumbnails || !FThumbnails->ImageTable())
        return;
    // As for a zoom: every thumbnail goes (the run with them), the items
    // keep their checks and place by name, and the folder is shown anew.
    rememberChecks();
    rememberPlace();
    // The links are cut before Clear frees the thumbnails. The warning below runs an event loop in
    // which the view may repaint, and drawImage then finds null instead of a freed object.
    for (int i = 0; i < FView->Count(); ++i)
        FView->Info(i)->Data = nullptr;
    FThumbnails->Clear();
    // A failure is only reported; the folder is loaded again either way, since its thumbnails are
    // already gone.
    try {
        thumbnails::ClearThumbnailCache(*FThumbnails->ImageTable());
    } catch (const std::exception &e) {
        QMessageBox::warning(this, Translate("Clear Cache"),
                             Translate("The thumbnail cache could not be emptied: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    // Without this LoadFolder would ignore the folder as already shown. After a zoom FLastPIDL is
    // empty, which LoadFolder takes as the current folder.
    FModified = true;
    LoadFolder(FLastPIDL);
}

// --- open

void TLayoutBrowseFrame::OpenFocused()
{
    const int focused = FView->FocusedItem();
    thumbnails::TxThumbnail *thumb = thumbOf(focused);
    if (!thumb || !FThumbnails)
        return;
    // For a file the run is started again at the end of this method; for a folder that is left to
    // the load that the path message leads to.
    FThumbnails->Stop();
    if (thumb->FileName().endsWith(QLatin1Char('/'))) {
        TShellTreePath::Send(plainPath(thumb->FileName()));
        return;
    }
    // The checked files go along as one text with a line break after each name; without any
    // checked file it is empty.
    QString checked;
    for (int item : FView->CheckedItems())
        if (thumbnails::TxThumbnail *t = thumbOf(item))
            checked += t->FileName() + QStringLiteral("\r\n");
    TFileNotify msg = TFileNotify::Create(thumb->FileName(), checked);
    // Handlers of the messages below may destroy this frame, so its life is tested after each Send
    // before a member is touched.
    QPointer<TLayoutBrowseFrame> live(this);
    TFileNotify::Send(msg);
    if (!live)
        return;
    TShellFolderRefresh::Send();
    if (!live || !FThumbnails)
        return;
    // The refresh may have replaced all thumbnails, so the earlier pointer is not used again. The
    // file is found by the name in msg, which is read after the message has been handled.
    const int i = FThumbnails->Find(msg.ViewFile);
    if (i >= 0)
        if (const int item = itemOf(FThumbnails->Images(i)); item >= 0) {
            FView->MakeVisible(item);
            FView->SetFocusedItem(item);
        }
    FThumbnails->ReadImages();
    UpdatePriorities();
}

// --- file commands

QStringList TLayoutBrowseFrame::SelectedFiles() const
{
    // An item that is checked, selected or both is listed once, in item order rather than display
    // order. Folder names keep their trailing slash, which is why the file operations pass the
    // result through plainPaths.
    QStringList files;
    for (int i = 0; i < FView->Count(); ++i)
        if (FView->Checked(i) || FView->Selected(i))
            if (thumbnails::TxThumbnail *t = thumbOf(i))
                files << t->FileName();
    return files;
}

void TLayoutBrowseFrame::CopyFiles(bool Cut)
{
    FDropSource.Files = plainPaths(SelectedFiles());
    // With nothing selected or checked the clipboard keeps what it holds.
    if (!FDropSource.Files.isEmpty())
        FDropSource.CopyToClipboard(Cut);
}

void TLayoutBrowseFrame::refreshAfterChange()
{
    // Must be set before the messages go out: an announcement that comes back for the same folder
    // would be ignored otherwise.
    FModified = true;
    TShellTreeRefresh::Send();
    // The tree refresh alone leaves the view as it was: the folder is read
    // again, and being modified, the view reloads it.
    TShellFolderRefresh::Send();
}

void TLayoutBrowseFrame::PasteFiles()
{
    QStringList files;
    bool cut = false;
    if (FCurrentFolder.isEmpty() || !files::TDropFileSource::ReadFiles(QApplication::clipboard()->mimeData(), files, cut))
        return;
    // The target is given a trailing slash exactly once: "/a" and "/a/" both give "/a/".
    const QString target = FCurrentFolder.endsWith(QLatin1Char('/')) ? FCurrentFolder : FCurrentFolder + QLatin1Char('/');
    files::TFileOperation *op =
        files::TFileOperation::Run(cut ? files::TFileOperationKind::Move : files::TFileOperationKind::Copy, files, target, this);
    // With the frame as context the handler is dropped if the frame is gone by then. After an
    // error or a cancel the clipboard is kept, so the paste can be repeated.
    connect(op, &files::TFileOperation::Ended, this, [this, op, cut] {
        // Cut files pasted once are gone from where the clipboard names them.
        if (cut && op->Errors().isEmpty() && !op->IsCanceled())
            QApplication::clipboard()->clear();
        refreshAfterChange();
    });
}

QString TLayoutBrowseFrame::ChooseFolder()
{
    return QFileDialog::getExistingDirectory(this, Translate("Destination folder"), FCurrentFolder);
}

void TLayoutBrowseFrame::CopyOrMoveTo(files::TFileOperationKind Kind)
{
    const QStringList files = plainPaths(SelectedFiles());
    const QString folder = ChooseFolder();
    // An empty name means that the chooser was cancelled, and nothing is started.
    if (folder.isEmpty())
        return;
    files::TFileOperation *op = files::TFileOperation::Run(Kind, files, folder, this);
    // Only a move is followed by a refresh, since it takes files away from the folder shown.
    if (Kind == files::TFileOperationKind::Move)
        connect(op, &files::TFileOperation::Ended, this, &TLayoutBrowseFrame::refreshAfterChange);
}

// No is the default button, so pressing Enter without thinking declines.
bool TLayoutBrowseFrame::Confirm(const QString &Title, const QString &Text)
{
    return QMessageBox::question(this, Title, Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void TLayoutBrowseFrame::restartRun()
{
    if (!FThumbnails)
        return;
    FThumbnails->ReadImages();
    UpdatePriorities();
}

void TLayoutBrowseFrame::runWorker(std::function<void()> Work)
{
    // Assigning to a std::thread that is still joinable would terminate the program. The join also
    // means that one worker runs at a time.
    if (FWorker.joinable())
        FWorker.join();
    FWorker = std::thread([work = std::move(Work)] {
        // An exception leaving a thread's function would end the program, so it stops here.
        try {
            work();
        } catch (...) {
        }
    });
}

void TLayoutBrowseFrame::DeleteFiles()
{
    if (Busy())
        return;
    const QStringList files = plainPaths(SelectedFiles());
    // Both readers stop before the question, so neither is at work on the files while they are
    // being moved.
    if (FThumbnails)
        FThumbnails->Stop();
    FChecked->Stop();
    // With no files no question is asked. A single file is named in the question, several are
    // counted.
    if (files.isEmpty()
        || !Confirm(Translate("Delete"), files.size() == 1
                                             ? Translate("Move \"%1\" to the trash?").arg(QFileInfo(files[0]).fileName())
                                             : Translate("Move these %1 items to the trash?").arg(files.size()))) {
        // Nothing changed: the thumbnails go on where they stopped.
        restartRun();
        return;
    }
    // The worker gets its own copy of the list and touches no widget. Each file that fails ends up
    // in one of two lists: refused, when no trash can take it, or errors, with its message.
    runWorker([this, files] {
        QStringList refused, errors;
        for (const QString &f : files) {
            QString error;
            bool noTrash = false;
            // Deleting for good is offered only where no trash can take the item.
            if (files::TTrash::MoveToTrash(f, &error, &noTrash))
                continue;
            if (noTrash)
                refused << f;
            else
                errors << error;
        }
        // Dropped when the frame is gone (it waits for this worker first).
        QMetaObject::invokeMethod(
            this, [this, refused, errors] { trashEnded(refused, errors); }, Qt::QueuedConnection);
    });
}

void TLayoutBrowseFrame::trashEnded(const QStringList &Refused, const QStringList &Errors)
{
    // The worker's last act was to post this call, so the wait is short. Joining frees FWorker for
    // the second worker below.
    if (FWorker.joinable())
        FWorker.join();
    // At most ten messages are shown, so the box stays a readable size.
    if (!Errors.isEmpty())
        QMessageBox::warning(this, Translate("Delete"), Errors.mid(0, 10).join(QLatin1Char('\n')));
    QStringList names;
    for (const QString &f : Refused.mid(0, 10))
        names << QFileInfo(f).fileName();
    // The names are inserted last, so a percent sign in a file name is not mistaken for a
    // placeholder. When permission is declined the refused files stay, and the refresh shows what
    // did go to the trash.
    if (Refused.isEmpty()
        || !Confirm(Translate("Delete permanently"),
                    Translate("The trash cannot take these %1 items:\n%2\n\nDelete them permanently? This cannot be undone.")
                        .arg(Refused.size())
                        .arg(names.join(QLatin1Char('\n'))))) {
        refreshAfterChange();
        return;
    }
    // Works like the trash worker: errors are collected in the thread and handled in deleteEnded
    // in the main thread.
    runWorker([this, Refused] {
        QStringList errors;
        for (const QString &f : Refused) {
            QString error;
            if (!files::TTrash::DeletePermanently(f, &error))
                errors << error;
        }
        QMetaObject::invokeMethod(this, [this, errors] { deleteEnded(errors); }, Qt::QueuedConnection);
    });
}

void TLayoutBrowseFrame::deleteEnded(const QStringList &Errors)
{
    if (FWorker.joinable())
        FWorker.join();
    if (!Errors.isEmpty())
        QMessageBox::warning(this, Translate("Delete"), Errors.mid(0, 10).join(QLatin1Char('\n')));
    // Refreshes even after errors, since some of the files may be gone.
    refreshAfterChange();
}

const TEMailFilesCommand &EMailFilesCommand()
{
    return emailFilesCommand();
}

// Replaces a command registered earlier; an empty one turns the e-mail command off.
void RegisterEMailFilesCommand(TEMailFilesCommand command)
{
    emailFilesCommand() = std::move(command);
}

void TLayoutBrowseFrame::EMailFiles()
{
    const QStringList files = SelectedFiles();
    // An empty function tests as false, so without a registered command nothing happens. The names
    // are sent as they are, with the slash of folders.
    if (const TEMailFilesCommand &send = emailFilesCommand())
        send(files);
}

void TLayoutBrowseFrame::SelectAll()
{
    FView->SelectAll();
}

void TLayoutBrowseFrame::CheckSelected(bool Check)
{
    // The update bracket lets itemCheckChanged skip SelectionChanged for each item; it runs once
    // at the end.
    FView->BeginUpdate();
    for (int item : FView->SelectedItems())
        FView->SetChecked(item, Check);
    FView->EndUpdate();
    SelectionChanged();
}

void TLayoutBrowseFrame::ToggleCheck()
{
    const std::vector<int> selected = FView->SelectedItems();
    if (selected.empty())
        return;
    // The first selected item decides for all, so a mixed selection becomes uniform: if the first
    // is checked, all end up unchecked.
    const bool value = !FView->Checked(selected.front());
    for (int item : selected)
        FView->SetChecked(item, value);
}

void TLayoutBrowseFrame::ShowFoldersClick()
{
    if (TProjectData *data = ProjectData())
        data->FileOptions()->ShowFolders = acShowFolders->isChecked();
    // The folder's name stays the same although its contents will differ, so only this mark makes
    // LoadFolder read it again.
    FModified = true;
    TShellTreeRefresh::Send();
    TShellFolderRefresh::Send();
}

void TLayoutBrowseFrame::ViewStyleClick(bool List)
{
    // Columns exist to be fitted only in the list style. Setting the action's check afterwards
    // does not emit triggered, so this is not entered again. Another style shows other items,
    // hence the new priorities.
    FView->SetViewStyle(List ? widgets::elsReport : widgets::elsThumbnail);
    if (List)
        FView->FitColumnWidths();
    (List ? acList : acThumbnails)->setChecked(true);
    UpdatePriorities();
}

// --- sorting

void TLayoutBrowseFrame::updateSortIcons()
{
    acSortDate->setIcon(sortIcon(FSortDateImage));
    acSortName->setIcon(sortIcon(FSortNameImage));
    // buildActions calls this before the view exists; the order then counts as by date. setChecked
    // does not emit triggered, so no sort is started from here.
    const bool byName = FView && FView->SortStyle() == widgets::vssName;
    acSortName->setChecked(byName);
    acSortDate->setChecked(!byName);
}

void TLayoutBrowseFrame::SortDateClick()
{
    // The button is down exactly while the view sorts by date.
    FView->BeginUpdate();
    // The first click only returns to date order with the picture used last. Further clicks go
    // round: ascending, descending, grouped, ascending.
    if (FView->SortStyle() != widgets::vssDate)
        FView->SetSortStyle(widgets::vssDate);
    else
        FSortDateImage = FSortDateImage == siAscending    ? siDescending
                         : FSortDateImage == siDescending ? siGrouped
                                                          : siAscending;
    FView->SetAutoGroup(FSortDateImage == siGrouped);
    // Grouped has no direction of its own and sorts newest first, like descending.
    FView->SetSortDirection(FSortDateImage == siAscending ? widgets::esdAscending : widgets::esdDescending);
    FView->EndUpdate();
    updateSortIcons();
    // The order on screen has changed, so the project's list and the queue follow it.
    SyncFileList();
    UpdatePriorities();
}

void TLayoutBrowseFrame::SortNameClick()
{
    // Coming from date order a click keeps the last name direction; only a click while already
    // sorted by name turns it over.
    if (FView->SortStyle() == widgets::vssName)
        FSortNameImage = FSortNameImage == siAscending ? siDescending : siAscending;
    FView->BeginUpdate();
    FView->SetSortStyle(widgets::vssName);
    // Grouping belongs to the date order and is switched off here; FSortDateImage remembers it for
    // the way back.
    FView->SetAutoGroup(false);
    FView->SetSortDirection(FSortNameImage == siAscending ? widgets::esdAscending : widgets::esdDescending);
    FView->EndUpdate();
    updateSortIcons();
    SyncFileList();
    UpdatePriorities();
}

// --- drag out

QPoint TLayoutBrowseFrame::DragHotSpot(const QSize &Image, const QPoint &Start)
{
    // Keeps the hot spot between the top left corner and the middle of the picture: for 96 x 96, a
    // start of (70, -5) gives (48, 0). An empty picture gives (0, 0).
    return QPoint(std::min(Image.width() / 2, std::max(0, Start.x())),
                  std::min(Image.height() / 2, std::max(0, Start.y())));
}

QImage TLayoutBrowseFrame::MakeDragImage(const std::vector<QImage> &Thumbs, int Count, int Box, quint32 Seed)
{
    // Count is the number of files dragged and may exceed the number of pictures passed. A single
    // file shows its plain picture, and without one the result is a null image.
    if (Count == 1) {
        if (Thumbs.empty() || Thumbs.front().isNull())
            return {};
        const int side = std::min(Box, kDragSize);
        return Thumbs.front()
            .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage picture(kDragSize, kDragSize, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // The same Seed and pictures give the same scatter of tiles.
    QRandomGenerator random(Seed);
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const int tiles = std::min<int>(int(Thumbs.size()), kDragTiles);
    for (int i = 0; i < tiles; ++i) {
        // An empty picture is skipped before any random number is drawn, so it does not shift the
        // tiles after it.
        if (Thumbs[std::size_t(i)].isNull())
            continue;
        const QImage scaled = Thumbs[std::size_t(i)].scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // A half-transparent white border of four pixels around the picture.
        QImage tile(scaled.width() + 8, scaled.height() + 8, QImage::Format_ARGB32_Premultiplied);
        tile.fill(QColor(255, 255, 255, 128));
        {
            // The inner block ends this painter before the tile is rotated below. The white ground
            // keeps transparent parts of a picture from showing the half-transparent border
            // colour.
            QPainter t(&tile);
            t.fillRect(QRect(4, 4, scaled.width(), scaled.height()), Qt::white);
            t.drawImage(4, 4, scaled);
        }
        // Gives whole degrees from -45 to 44.
        const int angle = int(random.bounded(90)) - 45;
        QTransform turn;
        turn.rotate(angle);
        const QImage turned = tile.transformed(turn, Qt::SmoothTransformation);
        // The bound is exclusive, so the + 1 lets a tile touch the far edge. A tile that rotation
        // has made larger than the picture gives a bound of 1 and so sits at 0.
        const int x = int(random.bounded(std::max(1, kDragSize - turned.width() + 1)));
        const int y = int(random.bounded(std::max(1, kDragSize - turned.height() + 1)));
        p.drawImage(x, y, turned);
    }
    // The badge with the count at the bottom right.
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(10);
    f.setBold(true);
    p.setFont(f);
    const QString text = QString::number(Count);
    const QRectF textBox = p.fontMetrics().boundingRect(text);
    // The larger side of the text sets the circle: a text box of 18 x 16 gives a diameter of 22.5.
    // Longer numbers thus enlarge the badge, which stays 2 pixels from the right and bottom edges.
    const qreal d = std::max(textBox.width(), textBox.height()) + 4.5;
    const QRectF outer(kDragSize - 2 - d, kDragSize - 2 - d, d, d);
    p.setPen(QPen(QColor(0x19, 0x19, 0x70), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(outer);
    const QRectF inner = outer.adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient fill(inner.topLeft(), inner.bottomLeft());
    fill.setColorAt(0, QColor(0x00, 0x00, 0xFF));
    fill.setColorAt(1, QColor(0xAD, 0xD8, 0xE6));
    p.setBrush(fill);
    p.setPen(QPen(QColor(0xF0, 0xFF, 0xFF), 2.1));
    p.drawEllipse(inner);
    p.setPen(Qt::white);
    p.drawText(outer, Qt::AlignCenter | Qt::TextSingleLine, text);
    return picture;
}

void TLayoutBrowseFrame::ExecDrag(QMimeData *Data, const QImage &Picture, const QPoint &HotSpot,
                                  Qt::DropActions Actions)
{
    // Qt deletes the drag object after exec, and the drag takes ownership of Data.
    auto *drag = new QDrag(FView);
    drag->setMimeData(Data);
    if (!Picture.isNull()) {
        drag->setPixmap(QPixmap::fromImage(Picture));
        drag->setHotSpot(HotSpot);
    }
    // Returns only when the drag has ended. A move is proposed whenever it is allowed, otherwise a
    // copy.
    drag->exec(Actions, Actions & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
}

void TLayoutBrowseFrame::dragStarting(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers)
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty())
        return;
    // A plain left drag offers moving alone; the right button or Ctrl also lets the target copy or
    // link.
    const Qt::DropActions actions = (Button == Qt::RightButton || (Modifiers & Qt::ControlModifier))
                                        ? Qt::CopyAction | Qt::MoveAction | Qt::LinkAction
                                        : Qt::MoveAction;
    const int count = FView->SelectedOrChecked();
    std::vector<QImage> thumbs;
    if (FThumbnails) {
        // The pictures may be changed by the run, so they are copied while the lock is held; the
        // deep copies can then be drawn without it.
        std::lock_guard owner(FThumbnails->OwnerLock());
        // For a single file the picture comes from the focused item; for several, from the first
        // kDragTiles of them that have a thumbnail.
        if (count == 1) {
            if (thumbnails::TxThumbnail *t = thumbOf(FView->FocusedItem()))
                thumbs.push_back(t->Image().copy());
        } else {
            for (int i = 0; i < FView->Count() && int(thumbs.size()) < kDragTiles; ++i)
                if (FView->Checked(i) || FView->Selected(i))
                    if (thumbnails::TxThumbnail *t = thumbOf(i))
                        thumbs.push_back(t->Image().copy());
        }
    }
    const QSize cell = FView->CellImageSize();
    const QImage picture =
        MakeDragImage(thumbs, count, std::min(cell.width(), cell.height()), QRandomGenerator::global()->generate());
    const QPoint start = FView->viewport()->mapFromGlobal(QCursor::pos());
    // SelectedFiles was called without plainPaths above, so the slash of folders is removed here
    // before the names are handed over.
    files::TDropFileSource source;
    source.Files = plainPaths(files);
    ExecDrag(source.MimeData(false), picture, DragHotSpot(picture.size(), start), actions);
    // The drop may have moved the files away, so the folder is read again, also after a drag that
    // was given up.
    FModified = true;
    TShellFolderRefresh::Send();
}

// --- the promotional tab

void TLayoutBrowseFrame::tabChanged(int Index)
{
    TProjectData *data = ProjectData();
    if (Index == tiConvert && data && data->AdvertiseView()) {
        // Made at the first visit to the tab and kept in FBody from then on; later visits only
        // switch to it.
        if (!FAdvertiseFrame) {
            FAdvertiseFrame = qobject_cast<TAdvertiseFrame *>(data->AdvertiseView()(nullptr));
            if (!FAdvertiseFrame)
                return;
            FBody->addWidget(FAdvertiseFrame);
        }
        FBody->setCurrentWidget(FAdvertiseFrame);
    } else {
        // Every tab other than the promotional one shows the thumbnails, so leaving it always
        // brings them back.
        FBody->setCurrentWidget(FView);
    }
}

// --- settings

void TLayoutBrowseFrame::Save(foundation::IXMLIni &ini)
{
    TCommonLayoutFrame::Save(ini);
    if (ini.OpenKey(kSection, true)) {
        // A tree never laid out has no width of its own yet: keep the one it waits for.
        ini.WriteInteger(QStringLiteral("ShellTreeWidth"), !FShellTreeFrame        ? kTreeWidth
                                                          : FPendingTreeWidth > 0 ? FPendingTreeWidth
                                                                                  : FShellTreeFrame->width());
        // Stored as unscaled pixels, which do not depend on the screen's scaling.
        ini.WriteInteger(QStringLiteral("ThumbnailSize"), thumbnailSizeOf(trackThumb->value()));
        ini.WriteInteger(QStringLiteral("SortStyle"), int(FView->SortStyle()));
        ini.WriteInteger(QStringLiteral("SortDirection"), int(FView->SortDirection()));
        ini.WriteBool(QStringLiteral("SortGroup"), FView->AutoGroup());
    }
    // The tree saves its own settings even when this frame's key could not be opened.
    if (FShellTreeFrame)
        FShellTreeFrame->Save(ini);
}

void TLayoutBrowseFrame::Load(foundation::IXMLIni &ini)
{
    TCommonLayoutFrame::Load(ini);
    FSliderDetached = true;
    // Clears the flag on every way out of this method, an exception included; otherwise the slider
    // would stay without effect.
    struct Reattach {
        bool &flag;
        ~Reattach() { flag = false; }
    } reattach{FSliderDetached};
    if (ini.OpenKey(kSection, false)) {
        const int treeWidth = ini.ReadInteger(QStringLiteral("ShellTreeWidth"), kTreeWidth);
        const int size = ini.ReadInteger(QStringLiteral("ThumbnailSize"), thumbnailSizeOf(kDefaultZoomPosition));
        const int style = ini.ReadInteger(QStringLiteral("SortStyle"), int(widgets::vssDate));
        const int direction = ini.ReadInteger(QStringLiteral("SortDirection"), int(widgets::esdAscending));
        const bool group = ini.ReadBool(QStringLiteral("SortGroup"), true);
        if (FShellTreeFrame) {
            // At least 1, because applyTreeWidth takes 0 as nothing waiting. If the splitter has
            // no width yet, the value waits for its first resize.
            FPendingTreeWidth = std::max(1, treeWidth);
            applyTreeWidth();
        }
        // The message comes back to RequestThumbnailSize, which moves the slider.
        // ApplyThumbnailSize then reads the size from the slider, so this order is needed.
        TThumbnailSizeNotify::Send(size);
        ApplyThumbnailSize();
        FView->BeginUpdate();
        // Any stored number other than the one for the name order means date, and any direction
        // other than descending means ascending.
        FView->SetSortStyle(style == int(widgets::vssName) ? widgets::vssName : widgets::vssDate);
        FView->SetSortDirection(direction == int(widgets::esdDescending) ? widgets::esdDescending : widgets::esdAscending);
        FView->SetAutoGroup(group);
        FView->EndUpdate();
        // The arrow pictures are worked out from what the view now uses. Only the picture of the
        // active order changes; the other button keeps its own.
        const bool byName = FView->SortStyle() == widgets::vssName;
        const bool ascending = FView->SortDirection() == widgets::esdAscending;
        if (byName)
            FSortNameImage = ascending ? siAscending : siDescending;
        else
            FSortDateImage = FView->AutoGroup() ? siGrouped : ascending ? siAscending : siDescending;
        updateSortIcons();
    } else {
        // Nothing stored yet: the size in use is still announced, so that
        // the main form's menu shows it.
        TThumbnailSizeNotify::Send(thumbnailSizeOf(trackThumb->value()));
    }
    if (FShellTreeFrame)
        FShellTreeFrame->Load(ini);
}

} // namespace forms
