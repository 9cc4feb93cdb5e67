#pragma once
// The folders of the computer as a tree. Its roots are the home folder, the
// file system ("/") and the mounted volumes; a folder lists its subfolders
// (hidden ones left out) the first time it is opened. Every read of the file
// system happens in a worker (TFolderReader), so a mount that hangs leaves
// its folder empty but never stops the window.
//
// Listed folders are watched, so that folders made, removed, renamed or
// locked elsewhere show up: a changed folder is read again and merged, its
// vanished subfolders leave the tree (their rows are removed), new ones are
// inserted in logical name order. The watches are set in a thread of their
// own, since setting one can wait on a hung mount too. The mount table is
// watched as well: volumes come and go as they are mounted.
//
// Main thread only.
#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QThread;

namespace files {
class TFolderReader;
struct TFolderListing;
struct TVolume;
}

namespace widgets {


class TFileTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum TRole {
        PathRole = Qt::UserRole + 1, // the folder's clean absolute path
        RecentRole,                  // written to in the last three days
        RootRole,                    // a root of the tree
    };
    // A folder written to less than this long ago counts as recent.
    static constexpr qint64 kRecentMs = qint64(3) * 24 * 3600 * 1000;
    // Changes to one folder within this time are read in one go.
    static constexpr int kChangeDelayMs = 200;

    explicit TFileTreeModel(QObject *parent = nullptr);
    ~TFileTreeModel() override;

    // Puts up the home folder and the file system and starts reading the
    // volumes; later calls do nothing.
    void Activate();
    bool IsActive() const { return FActive; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QStringList mimeTypes() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    Qt::DropActions supportedDropActions() const override;
    // Takes nothing: what a drop does is the tree's owner's choice.
    bool dropMimeData(const QMimeData *, Qt::DropAction, int, int, const QModelIndex &) override { return false; }

    QString PathOf(const QModelIndex &index) const;
    bool IsRoot(const QModelIndex &index) const;
    // A listing of the folder answered completely (or failed) at least once.
    bool IsListed(const QModelIndex &index) const;
    // A listing of the folder is on its way.
    bool IsListing(const QModelIndex &index) const;
    // errno of the folder's last listing; 0 when it was listed.
    int ListError(const QModelIndex &index) const;
    // The shown subfolder Name of Parent; invalid when there is none.
    QModelIndex Child(const QModelIndex &parent, const QString &name) const;
    // The root a clean path lies in: of those that hold it, the one with the
    // longest path. Invalid when none does (not active, or a relative text).
    QModelIndex RootFor(const QString &cleanPath) const;
    // Reads the subfolders of the folder (again); Listed follows.
    void List(const QModelIndex &index);
    // Shows the subfolder Name of Parent, which its listing leaves out (a
    // hidden folder reached by its path); it stays while it exists.
    QModelIndex Pin(const QModelIndex &parent, const QString &name);
    // Reads every listed folder and the volumes again.
    void Refresh();

    // The colour of the names and of recent folders' names.
    void SetColors(const QColor &text, const QColor &accent);
    // The clock of the recent-folder rule, ms since the epoch (tests).
    void SetClock(std::function<qint64()> nowMs) { FNow = std::move(nowMs); }
    files::TFolderReader *Reader() const { return FReader; }
    // Folders being watched (for tests).
    int WatchCount() const { return int(FWatchCount.size()); }

signals:
    // The subfolders of the folder arrived, in part or in full, or reading
    // them failed.
    void Listed(const QModelIndex &index);
    // A root came or went.
    void RootsChanged();

private:
    struct TNode;
    TNode *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const TNode *node) const;
    void apply(const files::TFolderListing &listing);
    void merge(TNode *node, const files::TFolderListing &listing);
    void removeRows(TNode *parent, int first, int last);
    void forget(TNode *node);
    void watch(TNode *node);
    void setVolumes(const std::vector<files::TVolume> &volumes);
    void readVolumes();
    void mountsChanged();
    void folderChanged(const QString &path);
    void readChangedFolders();
    bool isRecent(const TNode *node) const;
    QIcon iconOf(const TNode *node) const;

    files::TFolderReader *FReader;
    std::vector<std::unique_ptr<TNode>> FRoots;
    QMultiHash<QString, TNode *> FByPath;
    QHash<QString, int> FWatchCount;
    QObject *FWatcher = nullptr; // lives in FWatchThread
    QThread *FWatchThread = nullptr;
    QSet<QString> FChanged;
    QTimer FChangeTimer;
    QSocketNotifier *FMountNotifier = nullptr;
    int FMountFd = -1;
    bool FActive = false;
    bool FVolumesAgain = false;
    bool FVolumesPending = false;
    QColor FText;
    QColor FAccent;
    std::function<qint64()> FNow;
    QIcon FFolderIcon;
    QIcon FHomeIcon;
    QIcon FComputerIcon;
    QIcon FDriveIcon;
};

} // namespace widgets
