#pragma once
// The folder tree on the left of the browse layout. When the focused folder
// changes it has the project data module enumerate that folder into the
// project file list and announces it on the bus (TShellTreeNotify); it moves
// to folders named on the bus, remembers the last folder in the desktop
// settings ("Desktop\ShellTree", "Path"), shows recently changed folders in
// bold in the accent colour, and takes print files dropped on a folder with
// a Copy-or-Move menu.
//
// A folder is enumerated only once a worker has seen that it answers, so a
// click on a hung mount never stops the window; such a folder shows as empty
// after kProbeWaitMs, and its files follow if it ever answers.
//
// Main thread only.
#include "forms/BusMessages.h"
#include "forms/CommonFrame.h"

#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMimeData;

namespace widgets {
class TFileTree;
}

namespace forms {

class TShellTreeFrame;

using TShellTreeFrameClass = std::function<TShellTreeFrame *(QWidget *owner)>;

// The class attribute that names the tree frame a browse frame makes.
struct ShellTreeAttribute {
    TShellTreeFrameClass FClass;
    const TShellTreeFrameClass &ShellTree() const { return FClass; }
};

class TShellTreeFrame : public TCommonLayoutFrame {
    Q_OBJECT
public:
    // The delay of TShellTreePathDelay.
    static constexpr int kDelayMs = 100;
    // The stored path's limit, in UTF-8 bytes.
    static constexpr int kMaxStoredPathBytes = 1024;
    // A focused folder that does not answer within this time shows as empty.
    static constexpr int kProbeWaitMs = 2000;
    static constexpr int kFontHeight = 13;
    static constexpr int kNodeHeight = 24;

    explicit TShellTreeFrame(QWidget *owner = nullptr);
    ~TShellTreeFrame() override;

    static foundation::TMessageBusHandlers<TShellTreeFrame> MessageBusHandlers();

    widgets::TFileTree *View() const { return FView; }

    void Save(foundation::IXMLIni &ini) override;
    // Moves to the stored folder, but only when the program got no
    // arguments (the first one names what to show instead).
    void Load(foundation::IXMLIni &ini) override;

    const QStringList &DroppedFiles() const { return FDroppedFiles; }
    // Ends in "/".
    const QString &DroppedPath() const { return FDroppedPath; }
    const QString &DelayPath() const { return FDelayPath; }
    QMenu *TreeMenu() const { return pmTree; }
    QMenu *DropMenu() const { return pmTreeDrop; }
    QAction *DropCopyAction() const { return miDropCopy; }
    QAction *DropMoveAction() const { return miDropMove; }
    // How long a focused folder may take to answer before it shows as
    // empty (kProbeWaitMs unless set).
    void SetProbeWait(int Ms) { FProbeWaitMs = Ms; }

    // Whether the program got arguments; from the application's command
    // line unless set (tests). std::nullopt goes back to the command line.
    static bool ProgramHasArguments();
    static void SetProgramHasArguments(std::optional<bool> Value);

    // The value stored for a path: at most kMaxStoredPathBytes of its UTF-8,
    // cut before a character that would not fit whole.
    static QString StoredPath(const QString &Path);

protected:
    // Shows the drop menu at a screen point; answers the chosen action or
    // nullptr. Tests answer for the user.
    virtual QAction *ExecDropMenu(const QPoint &globalPos);
    bool event(QEvent *e) override;

private:
    void RequestShellTreePath(foundation::TMessageBus2 *Sender, const TShellTreePath &Msg);
    void RequestShellTreePathDelay(foundation::TMessageBus2 *Sender, const TShellTreePathDelay &Msg);
    void RequestShellTreeRefresh(foundation::TMessageBus2 *Sender);
    void RequestShellFolderRefresh(foundation::TMessageBus2 *Sender);

    void folderChanged(const QString &path);
    void loadFolder(int id, const QString &path);
    void dropped(const QString &folder, const QMimeData *data, const QPoint &globalPos);
    void showDropMenu(const QPoint &globalPos);
    void parented();

    QStringList FDroppedFiles;
    QString FDroppedPath;
    QString FDelayPath;
    widgets::TFileTree *FView;
    QMenu *pmTree;
    QAction *miNewFolder;
    QMenu *pmTreeDrop;
    QAction *miDropCopy;
    QAction *miDropMove;
    int FSelect = 0;         // counts focus changes; an answer for an older one is dropped
    bool FAnswered = false;  // the current focus change's folder answered
    int FProbeWaitMs = kProbeWaitMs;
};

} // namespace forms
