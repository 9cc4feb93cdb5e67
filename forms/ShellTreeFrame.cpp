/*
 * Shows the folder tree and turns a change of its selected folder into a filled project file list
 * and a notice on the message bus. Each change takes a new number in FSelect; the probe, the
 * listing and the delayed notice that follow stop as soon as their number is no longer the current
 * one. Bus messages steer the tree the other way, to a path or to a refresh. Files dropped on a
 * folder are collected at once, and a menu shown after the drop has returned chooses between copy
 * and move.
 */
#include "forms/ShellTreeFrame.h"

#include "files/FileEnum.h"
#include "files/FileList.h"
#include "files/FileOperation.h"
#include "files/FolderReader.h"
#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "foundation/Timers.h"
#include "foundation/XmlIni.h"
#include "widgets/FileTree.h"
#include "widgets/FileTreeModel.h"
#include "widgets/ViewColors.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QTimer>
#include <QVBoxLayout>

namespace forms {

using foundation::TMessageBus2;
using foundation::TMessageType;

namespace {

// Empty means that the command line decides; a value set here overrides it.
std::optional<bool> gProgramHasArguments;

const QString kSection = QStringLiteral("Desktop\\ShellTree");
const QString kPathValue = QStringLiteral("Path");

} // namespace

TShellTreeFrame::TShellTreeFrame(QWidget *owner) : TCommonLayoutFrame(owner)
{
    pmTree = new QMenu(this);
    miNewFolder = pmTree->addAction(foundation::Translate("New folder..."));
    pmTreeDrop = new QMenu(this);
    miDropCopy = pmTreeDrop->addAction(foundation::Translate("Copy"));
    miDropMove = pmTreeDrop->addAction(foundation::Translate("Move"));

    FView = new widgets::TFileTree(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->addWidget(FView);
    setFrameShape(QFrame::NoFrame);

    const widgets::TViewColorScheme &scheme = widgets::ViewColorScheme();
    const QColor text = foundation::ColorToQColor(scheme.Text);
    FView->setStyleSheet(QStringLiteral("QTreeView { background-color: %1; color: %2; border: none; }")
                             .arg(foundation::ColorToQColor(scheme.Background).name(), text.name()));
    FView->Model()->SetColors(text, foundation::ColorToQColor(scheme.Accent));
    FView->SetFontHeight(kFontHeight);
    FView->SetNodeHeight(kNodeHeight);

    connect(FView, &widgets::TFileTree::FolderChanged, this, &TShellTreeFrame::folderChanged);
    connect(FView, &widgets::TFileTree::Dropped, this, &TShellTreeFrame::dropped);

    foundation::GlobalMessageBus().Subscribe(this);
    foundation::GlobalMessageBus().AddHandler(this, &TShellTreeFrame::RequestShellTreePath);
    // A parent given to the constructor was set while the base class was being built, when this
    // class's event() could not yet see the change, so the call is made here.
    if (parentWidget())
        parented();
}

TShellTreeFrame::~TShellTreeFrame()
{
    foundation::GlobalMessageBus().Unsubscribe(this);
    // The timer service may already be gone when the frame is destroyed.
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->DelTimers(this);
}

foundation::TMessageBusHandlers<TShellTreeFrame> TShellTreeFrame::MessageBusHandlers()
{
    // The refresh handlers take no message parameter from which a type could be read, so their
    // message types are named explicitly.
    return {
        {&TShellTreeFrame::RequestShellTreePathDelay},
        {TMessageType::Of<TShellTreeRefresh>(), &TShellTreeFrame::RequestShellTreeRefresh},
        {TMessageType::Of<TShellFolderRefresh>(), &TShellTreeFrame::RequestShellFolderRefresh},
    };
}

bool TShellTreeFrame::ProgramHasArguments()
{
    if (gProgramHasArguments)
        return *gProgramHasArguments;
    // The first argument is the program itself: a plain start gives size 1, and a start with one
    // folder gives 2.
    return QCoreApplication::arguments().size() > 1;
}

void TShellTreeFrame::SetProgramHasArguments(std::optional<bool> Value)
{
    gProgramHasArguments = Value;
}

QString TShellTreeFrame::StoredPath(const QString &Path)
{
    QByteArray utf8 = Path.toUtf8();
    if (utf8.size() > kMaxStoredPathBytes) {
        // Cutting inside a character would leave bytes that read back as
        // something else.
        qsizetype cut = kMaxStoredPathBytes;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where
        // that character starts. With a limit of 4, "abcé" is 5 bytes; byte 4 is the second half
        // of "é", so the cut moves to 3 and "abc" is kept. Reading utf8[cut] is within bounds
        // because the size exceeds the limit.
        while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    return QString::fromUtf8(utf8);
}

// --- parent and screen

bool TShellTreeFrame::event(QEvent *e)
{
    const bool result = TCommonLayoutFrame::event(e);
    // The event also comes when the parent is taken away, and then there is nothing to set up.
    if (e->type() == QEvent::ParentChange && parentWidget())
        parented();
    return result;
}

void TShellTreeFrame::parented()
{
    const int ppi = foundation::ScaleDPI(96);
    if (ppi != 96) {
        // Scaled from the constants and not from the current size, so that being given a new
        // parent again does not enlarge the text twice. At 144 ppi a height of 12 becomes 18.
        FView->SetFontHeight(int(foundation::MulDiv64(kFontHeight, ppi, 96)));
        // Measured from the font just set, so it has to follow SetFontHeight.
        FView->SetNodeHeight(QFontMetrics(FView->font()).height() + 2);
    }
    FView->Activate();
}

// --- focus changes

void TShellTreeFrame::folderChanged(const QString &path)
{
    // Asking a worker first is this frame's turn of the message loop: a
    // newer focus change meanwhile takes over, and a folder on a hung mount
    // is never enumerated here.
    const int id = ++FSelect;
    FAnswered = false;
    // The result of the probe is not looked at: what counts is that the folder answered at all.
    FView->Model()->Reader()->Probe(path, this, [this, id, path](const files::TPathProbe &) {
        if (id != FSelect)
            return;
        FAnswered = true;
        loadFolder(id, path);
    });
    // With no answer in time, the list is emptied and the folder announced anyway, so the views do
    // not go on showing the previous folder's files. FSelect is left alone, so a late answer still
    // loads the folder and announces it again.
    QTimer::singleShot(FProbeWaitMs, this, [this, id, path] {
        if (id != FSelect || FAnswered)
            return;
        if (TProjectData *data = ProjectData())
            data->Files()->Clear();
        TShellTreeNotify::Send(path);
    });
}

void TShellTreeFrame::loadFolder(int id, const QString &path)
{
    if (TProjectData *data = ProjectData())
        data->Load(files::PathToPIDL(path));
    // The listing lets the message loop run: a newer focus change may have
    // listed and announced its own folder meanwhile, and the list is its.
    if (id != FSelect)
        return;
    // Listing a large folder and loading it into the views are two long
    // steps; the window gets a turn between them.
    QTimer::singleShot(0, this, [this, id, path] {
        // Checked once more, because the focus may have moved while this call was queued.
        if (id == FSelect)
            TShellTreeNotify::Send(path);
    });
}

// --- bus

void TShellTreeFrame::RequestShellTreePath(TMessageBus2 *, const TShellTreePath &Msg)
{
    FView->BrowseTo(Msg.Path);
}

void TShellTreeFrame::RequestShellTreePathDelay(TMessageBus2 *, const TShellTreePathDelay &Msg)
{
    // Kept in a member and not captured, so a delayed browse goes to the newest path: requests for
    // /a and then /b within the delay end at /b.
    FDelayPath = Msg.Path;
    foundation::ITimers *timers = foundation::GlobalTimers();
    if (!timers) {
        // These single shots are not restarted by a later request; each one runs, and reads
        // whatever FDelayPath holds by then.
        QTimer::singleShot(kDelayMs, this, [this] { FView->BrowseTo(FDelayPath); });
        return;
    }
    timers->AddTimer(
        kDelayMs, QString(), foundation::TTimerOptionType::toReset,
        [this](foundation::TTimerEvent *) { FView->BrowseTo(FDelayPath); }, foundation::ObjectIdentity(this), this);
}

void TShellTreeFrame::RequestShellTreeRefresh(TMessageBus2 *)
{
    FView->Model()->Refresh();
}

void TShellTreeFrame::RequestShellFolderRefresh(TMessageBus2 *)
{
    // Takes the same way as a focus change, with a new number, so a listing still under way for
    // the same folder is superseded too.
    if (FView->currentIndex().isValid())
        folderChanged(FView->SelectedPath());
}

// --- drops

void TShellTreeFrame::dropped(const QString &folder, const QMimeData *data, const QPoint &globalPos)
{
    FDroppedFiles.clear();
    TProjectData *project = ProjectData();
    auto e = files::CreateFileEnum(std::make_shared<files::TEnumListClient>([this](files::IFileEnum &, const QString &name, bool isFolder) {
                                if (!isFolder)
                                    FDroppedFiles << name;
                            }),
                                   project ? project->FileFilter() : nullptr);
    // Read while the drop is still in progress, since the mime data need not outlive it. The menu
    // later works only from FDroppedFiles and FDroppedPath.
    e->EnumFiles(data);
    if (FDroppedFiles.isEmpty())
        return;
    FDroppedPath = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // After the drop has returned: the source is not kept waiting on the menu.
    QTimer::singleShot(0, this, [this, globalPos] { showDropMenu(globalPos); });
}

QAction *TShellTreeFrame::ExecDropMenu(const QPoint &globalPos)
{
    return pmTreeDrop->exec(globalPos);
}

void TShellTreeFrame::showDropMenu(const QPoint &globalPos)
{
    QAction *chosen = ExecDropMenu(globalPos);
    // Closing the menu without a choice gives a null action, which matches neither item, so no
    // file is touched.
    if (chosen != miDropCopy && chosen != miDropMove)
        return;
    files::TFileOperation::Run(chosen == miDropCopy ? files::TFileOperationKind::Copy : files::TFileOperationKind::Move, FDroppedFiles,
                               FDroppedPath, this);
}

// --- settings

void TShellTreeFrame::Save(foundation::IXMLIni &ini)
{
    TCommonLayoutFrame::Save(ini);
    if (ini.OpenKey(kSection, true))
        ini.WriteString(kPathValue, StoredPath(FView->SelectedPath()));
}

void TShellTreeFrame::Load(foundation::IXMLIni &ini)
{
    TCommonLayoutFrame::Load(ini);
    // The stored folder is not browsed to when the program was started with arguments; the base
    // class has loaded its own settings by then.
    if (ProgramHasArguments())
        return;
    // Opened without creating it, so that reading leaves the settings unchanged.
    if (!ini.OpenKey(kSection, false))
        return;
    FView->BrowseTo(ini.ReadString(kPathValue, QString()));
}

} // namespace forms
