#pragma once
// The browser that fills the main window: the folder tree on the left; on
// the right a tabbed command bar over the file view, which shows the chosen
// folder's subfolders and print files as thumbnails or as a list, and a
// bottom bar with the zoom slider.
//
// The frame owns the thumbnail engine of the shown folder, the file store
// behind the view's columns, the check overlays and the clipboard source.
// It loads a folder when the tree announces it on the bus (the project file
// list already holds its entries), keeps the project file list in display
// order, renders the visible thumbnails first, opens the focused file by
// sending the file-to-view notification and carries the file commands:
// copy, cut, paste, copy to, move to, delete to the trash, select, check
// and e-mail. Each command is one QAction shared by its buttons, the view's
// menu and its key.
//
// A product derives from it, names its folder tree class and implements
// SelectionChanged (called whenever the selected or checked files may have
// changed).
//
// Main thread only. Needs the project data module and its timers. The
// engine renders in its own workers; copies, moves and deletions run in
// workers of their own and never leave the window waiting.
#include "files/DropFileSource.h"
#include "files/FileOperation.h"
#include "forms/BusMessages.h"
#include "forms/CommonFrame.h"
#include "forms/ShellTreeFrame.h"
#include "stores/FileStore.h"
#include "widgets/View.h"

#include <QDate>
#include <QHash>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QAction;
class QLabel;
class QSlider;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QMenu;

namespace foundation {
class TTimerEvent;
}

namespace thumbnails {
class TCheckedThumbnails;
class TxThumbnail;
class TxThumbnails;
class IThumbnailList;
}

namespace forms {

class TAdvertiseFrame;

// What the e-mail command does with the selected files: the product registers
// its e-mail dialog's sending at start. Until one is registered the command
// does nothing.
using TEMailFilesCommand = std::function<bool(const QStringList &files)>;
const TEMailFilesCommand &EMailFilesCommand();
void RegisterEMailFilesCommand(TEMailFilesCommand command);

class TLayoutBrowseFrame : public TCommonLayoutFrame {
    Q_OBJECT
public:
    static constexpr int kTreeWidth = 200;
    static constexpr int kZoomDelayMs = 200;
    static constexpr int kZoomPositions = 14;
    static constexpr int kDefaultZoomPosition = 12;
    static constexpr double kNewDays = 3.0;
    // Thumbnails a multi-file drag picture shows at most.
    static constexpr int kDragTiles = 11;
    static constexpr int kDragSize = 128;
    // Tabs of the command bar, in order.
    enum TTab { tiView, tiFile, tiSelect, tiTools, tiINet, tiConvert };
    // Images of the sort buttons.
    enum TSortImage { siAscending = 2, siDescending = 3, siGrouped = 5 };

    TLayoutBrowseFrame(QWidget *owner, const ShellTreeAttribute &tree);
    ~TLayoutBrowseFrame() override;

    static foundation::TMessageBusHandlers<TLayoutBrowseFrame> MessageBusHandlers();

    void Save(foundation::IXMLIni &ini) override;
    void Load(foundation::IXMLIni &ini) override;
    // The selected or checked files may have changed.
    virtual void SelectionChanged() = 0;

    // Shows the project file list as the folder Folder (empty: reload the
    // list as it is and forget the folder, so the next announcement of any
    // folder reloads). Does nothing when Folder is the folder shown last
    // and nothing marked the frame modified.
    void LoadFolder(const QString &Folder);
    // Rewrites the project file list in display order.
    void SyncFileList();
    // Lets the engine render the visible thumbnails first.
    void UpdatePriorities();
    // Applies the zoom slider's size now (the slider applies it 200 ms
    // after its last move).
    void ApplyThumbnailSize();
    // Opens the focused item: a folder in the tree, a file in the file view.
    void OpenFocused();

    // The files of the items that are checked or selected, in item order,
    // folders included (ending in "/").
    QStringList SelectedFiles() const;

    // --- commands
    void CopyFiles(bool Cut);
    void PasteFiles();
    void CopyOrMoveTo(files::TFileOperationKind Kind);
    void DeleteFiles();
    void EMailFiles();
    void SelectAll();
    void CheckSelected(bool Check);
    void ToggleCheck();
    void ShowFoldersClick();
    void ViewStyleClick(bool List);
    void SortDateClick();
    void SortNameClick();

    // --- state
    bool Modified() const { return FModified; }
    // The folder loaded last; empty before the first load and after a zoom.
    const QString &LastFolder() const { return FLastPIDL; }
    // The folder the view shows, kept across a zoom (the paste target).
    const QString &CurrentFolder() const { return FCurrentFolder; }
    int LastVisible() const { return FLastVisible; }
    int SortDateImage() const { return FSortDateImage; }
    int SortNameImage() const { return FSortNameImage; }
    bool Busy() const { return FWorker.joinable(); }

    widgets::TxView *View() const { return FView; }
    stores::TFileStore *Store() const { return FStore.get(); }
    TShellTreeFrame *ShellTreeFrame() const { return FShellTreeFrame; }
    thumbnails::TxThumbnails *Thumbnails() const { return FThumbnails.get(); }
    thumbnails::TCheckedThumbnails *Checked() const { return FChecked.get(); }
    TAdvertiseFrame *AdvertiseFrame() const { return FAdvertiseFrame; }
    QSlider *ZoomSlider() const { return trackThumb; }
    QTabWidget *Toolbar() const { return pgToolbar; }
    QLabel *AdvertiseLabel() const { return lblAdvertise; }
    QSplitter *Splitter() const { return sp1; }
    QMenu *ViewMenu() const { return pmView; }
    const files::TDropFileSource &DropSource() const { return FDropSource; }

    QAction *acList, *acThumbnails, *acSortName, *acSortDate, *acShowFolders;
    QAction *acCopyTo, *acMoveTo, *acDelete, *acCopy, *acCut, *acPaste;
    QAction *acSelectAll, *acCheck, *acUncheck, *acViewCheck, *acRename, *acEMail, *acOpen;

    // The picture of a drag: one thumbnail scaled to fit Box (at most
    // kDragSize), or for Count > 1 up to kDragTiles of Thumbs tossed onto
    // a kDragSize square with a badge showing Count.
    static QImage MakeDragImage(const std::vector<QImage> &Thumbs, int Count, int Box, quint32 Seed);
    // The unchecked (0) and checked (1) check box of Size pixels.
    static QPixmap CheckBoxImage(bool Checked, int Size);
    // A file modified at Modified is new on Today when it is less than
    // three days older than Today's midnight.
    static bool IsNew(const QDateTime &Modified, const QDate &Today);
    // The picture's hot spot for a drag started at Start in the view.
    static QPoint DragHotSpot(const QSize &Image, const QPoint &Start);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The folder picker of Copy to and Move to; empty when cancelled.
    virtual QString ChooseFolder();
    // A yes/no question; true for yes.
    virtual bool Confirm(const QString &Title, const QString &Text);
    // Runs the drag; the base shows it with QDrag.
    virtual void ExecDrag(QMimeData *Data, const QImage &Picture, const QPoint &HotSpot, Qt::DropActions Actions);
    // Today for the "new" mark (tests fix it).
    virtual QDate Today() const;

private:
    void RequestShellTreeNotify(foundation::TMessageBus2 *Sender, const TShellTreeNotify &Msg);
    void RequestShellTreePathDelay(foundation::TMessageBus2 *Sender, const TShellTreePathDelay &Msg);
    void RequestThumbnailSize(foundation::TMessageBus2 *Sender, const TThumbnailSizeNotify &Msg);
    void RequestFullScreen(foundation::TMessageBus2 *Sender);
    void RequestSelectFile(foundation::TMessageBus2 *Sender, const TSelectFileNotify &Msg);
    void RequestFocusFile(foundation::TMessageBus2 *Sender, const TFocusFileNotify &Msg);
    void RequestFileModified(foundation::TMessageBus2 *Sender, const TFileModifiedNotify &Msg);
    void RequestClearCache(foundation::TMessageBus2 *Sender);

    void buildControls();
    void buildActions();
    QWidget *sheet(const std::vector<QAction *> &actions, QWidget *label = nullptr, int labelAt = 0);
    void drawImage(widgets::TxView *Sender, QPainter &Canvas, const QRect &Rect, widgets::TxViewInfo &Info);
    void thumbnailsUpdated(const std::shared_ptr<class thumbnails::IThumbnailList> &List);
    void itemCheckChanged(int Item);
    void trackThumbChange(int Position);
    void zoomTimer(foundation::TTimerEvent *Sender);
    void tabChanged(int Index);
    void dragStarting(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers);
    void updateSortIcons();
    void refreshAfterChange();
    void restartRun();
    void trashEnded(const QStringList &Refused, const QStringList &Errors);
    void deleteEnded(const QStringList &Errors);
    void runWorker(std::function<void()> Work);
    int itemOf(const thumbnails::TxThumbnail *Thumb) const;
    thumbnails::TxThumbnail *thumbOf(int Item) const;
    void startRunIfActive();
    void rememberChecks();
    // A reload of the folder shown keeps its selection, focused item and
    // scroll position; another folder opens at its top.
    struct TPlace {
        QString Folder;
        QStringList Selected;
        QString Focused;
        QPoint Scroll;
        bool Kept = false;
    };
    void rememberPlace();
    void restorePlace(const TPlace &Place, const QHash<QString, int> &ItemOf);
    TPlace FPlace;

    TAdvertiseFrame *FAdvertiseFrame = nullptr;
    std::unique_ptr<thumbnails::TxThumbnails> FThumbnails;
    int FLastVisible = 0;
    bool FModified = false;
    files::TDropFileSource FDropSource;
    std::unique_ptr<thumbnails::TCheckedThumbnails> FChecked;
    QHash<QString, QImage> FCheckedData;
    QString FLastPIDL;
    QString FCurrentFolder;
    widgets::TxView *FView = nullptr;
    stores::TStorePtr<stores::TFileStore> FStore;
    TShellTreeFrame *FShellTreeFrame = nullptr;

    QSplitter *sp1 = nullptr;
    // The tree's width, kept until the splitter is wide enough to give it:
    // sizes set before the first layout are scaled down with the splitter.
    int FPendingTreeWidth = 0;
    void applyTreeWidth();
    QWidget *pnBrowse = nullptr;
    QStackedWidget *FBody = nullptr;
    QWidget *pnThumbnail = nullptr;
    QLabel *lblInfo = nullptr;
    QLabel *lblAdvertise = nullptr;
    QSlider *trackThumb = nullptr;
    QTabWidget *pgToolbar = nullptr;
    QMenu *pmView = nullptr;
    int FSortDateImage = siGrouped;
    int FSortNameImage = siAscending;
    bool FSliderDetached = false;
    std::thread FWorker;
};

} // namespace forms
