/*
 * Keeps a tree of folders for a view and fills it as folders are opened. List asks the reader for
 * a folder, apply takes the answer, and merge turns the difference from the held children into row
 * removals, updates and insertions. A complete listing sets a watch on its folder; watch signals
 * are gathered by a timer and end in List again, so the tree follows the disk. Answers and signals
 * find their nodes by path, and one path may belong to several nodes. The tree stays in the
 * model's thread; only the file system watcher runs in another.
 */
#include "widgets/FileTreeModel.h"

#include "files/FolderReader.h"
#include "foundation/Languages.h"
#include "foundation/NameCompare.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QFont>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace widgets {

namespace {

// How long closing waits for the watch thread; a thread stuck in a hung
// mount is left behind rather than waited for.
constexpr int kWatchThreadWaitMs = 1000;

// rkNone marks a folder below a root. setVolumes adds and removes rkVolume roots only, so the
// other two stay once they are put up.
enum TRootKind { rkNone = -1, rkHome, rkFileSystem, rkVolume };

// The order of siblings. merge and Pin find insert places with it, so children must be kept in
// this order or new rows land in the wrong place.
bool nameLess(const QString &a, const QString &b)
{
    return foundation::LogicalCompare(a, b) < 0;
}

// The watches, set and removed in a thread of their own. It tells when a
// watch is in place: the folder is then read once more, so that a change
// made between its listing and its watch is not missed.
class TWatcher : public QObject {
    Q_OBJECT
public:
    // The inner watcher is a child, so moveToThread on this object takes it along.
    TWatcher() : FWatcher(new QFileSystemWatcher(this))
    {
        connect(FWatcher, &QFileSystemWatcher::directoryChanged, this, &TWatcher::Changed);
    }
    void Add(const QString &path)
    {
        // Only a watch that was really set is announced, as the announcement causes another
        // listing.
        if (FWatcher->addPath(path))
            emit Watching(path);
    }
    void Remove(const QString &path) { FWatcher->removePath(path); }

signals:
    void Changed(const QString &path);
    void Watching(const QString &path);

private:
    QFileSystemWatcher *FWatcher;
};

} // namespace

// One folder of the tree. Model indexes and the path map hold its bare address, so it lives behind
// a unique_ptr: the vectors may shift their elements while the node itself stays where it is.
struct TFileTreeModel::TNode {
    TNode *Parent = nullptr;
    // Place in the parent's Children, or among the roots. indexOf builds indexes from it, so it
    // must be right again before an insertion or removal is declared finished.
    int Row = 0;
    QString Name; // shown; the label for a root
    QString Path;
    int RootKind = rkNone;
    bool Hidden = false;
    // Keeps a hidden folder in the tree through later listings, as long as they still contain it.
    bool Pinned = false;
    bool MountPoint = false;
    // Set once a listing has given details; until then LastWrite means nothing and HasSubfolders
    // is a guess.
    bool Details = false;
    // True at first, so that a folder not yet looked into can be expanded.
    bool HasSubfolders = true;
    qint64 LastWrite = 0;
    bool Listed = false;    // answered completely (or failed) at least once
    bool Requested = false; // a listing is on its way
    bool Dirty = false;     // changed while a listing was on its way
    // This node holds one count in FWatchCount; forget gives it back.
    bool Watched = false;
    // The errno value of the last listing, 0 when it succeeded.
    int Error = 0;
    std::vector<std::unique_ptr<TNode>> Children;

    // Restores Row from the given place on, after an insertion or removal there; earlier nodes
    // have not moved.
    void Renumber(int from = 0)
    {
        for (std::size_t i = std::size_t(from); i < Children.size(); ++i)
            Children[i]->Row = int(i);
    }
};

TFileTreeModel::TFileTreeModel(QObject *parent)
    : QAbstractItemModel(parent), FReader(new files::TFolderReader(this)),
      FNow([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    QFileIconProvider icons;
    FFolderIcon = icons.icon(QAbstractFileIconProvider::Folder);
    FComputerIcon = icons.icon(QAbstractFileIconProvider::Computer);
    FDriveIcon = icons.icon(QAbstractFileIconProvider::Drive);
    // The folder icon stands in when the icon theme has no home icon.
    FHomeIcon = QIcon::fromTheme(QStringLiteral("user-home"), FFolderIcon);

    FChangeTimer.setSingleShot(true);
    FChangeTimer.setInterval(kChangeDelayMs);
    connect(&FChangeTimer, &QTimer::timeout, this, &TFileTreeModel::readChangedFolders);
}

TFileTreeModel::~TFileTreeModel()
{
    if (FMountFd >= 0)
        ::close(FMountFd);
    if (FWatchThread) {
        FWatchThread->quit();
        // The wait succeeds only when the thread has finished; only then may the thread object be
        // deleted.
        if (!FWatchThread->wait(kWatchThreadWaitMs)) {
            // Stuck setting a watch on a hung mount: leave it (and its
            // watcher) behind; destroying a running thread would end the
            // program.
            FWatchThread->setParent(nullptr);
        } else {
            delete FWatchThread;
        }
    }
}

// --- roots

void TFileTreeModel::Activate()
{
    if (FActive)
        return;
    FActive = true;

    // Appends a root. It is not read here: the first listing comes when a view fetches the row or
    // a caller uses List.
    auto addRoot = [this](const QString &path, const QString &label, int kind) {
        auto node = std::make_unique<TNode>();
        node->Path = path;
        node->Name = label;
        node->RootKind = kind;
        node->Row = int(FRoots.size());
        FByPath.insert(path, node.get());
        const int row = int(FRoots.size());
        beginInsertRows({}, row, row);
        FRoots.push_back(std::move(node));
        endInsertRows();
    };
    const QString home = files::TFolderReader::CleanPath(QDir::homePath());
    // A home folder of "/" would repeat the file system root, so it gets no row of its own.
    if (!home.isEmpty() && home != QLatin1String("/"))
        addRoot(home, foundation::Translate("Home"), rkHome);
    addRoot(QStringLiteral("/"), foundation::Translate("File System"), rkFileSystem);

    // The mount table signals a change as a priority event on its file.
    FMountFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the mount table the tree still works, but volumes are then read again only by
    // Refresh.
    if (FMountFd >= 0) {
        FMountNotifier = new QSocketNotifier(FMountFd, QSocketNotifier::Exception, this);
        connect(FMountNotifier, &QSocketNotifier::activated, this, &TFileTreeModel::mountsChanged);
    }
    readVolumes();
    // Tells of the fixed roots; setVolumes sends the signal again when volumes come or go.
    emit RootsChanged();
}

void TFileTreeModel::mountsChanged()
{
    // The event stays raised until the file is read again.
    char buffer[4096];
    ::lseek(FMountFd, 0, SEEK_SET);
    // What is read is thrown away, as reading to the end only clears the event. The volumes
    // themselves come from the reader.
    while (::read(FMountFd, buffer, sizeof buffer) > 0) {
    }
    readVolumes();
}

// Keeps at most one volume request under way. Calls made meanwhile are folded into a single
// repeat: three mount events during one read lead to one more read, which sees the final state.
void TFileTreeModel::readVolumes()
{
    if (FVolumesPending) {
        FVolumesAgain = true;
        return;
    }
    FVolumesPending = true;
    FReader->Volumes(this, [this](const std::vector<files::TVolume> &volumes) {
        FVolumesPending = false;
        setVolumes(volumes);
        if (FVolumesAgain) {
            FVolumesAgain = false;
            readVolumes();
        }
    });
}

// Compares the volumes with the volume roots by path. A volume that is still there keeps its node,
// and with it the folders already loaded below it.
void TFileTreeModel::setVolumes(const std::vector<files::TVolume> &volumes)
{
    bool changed = false;
    // Volumes that went.
    for (int i = int(FRoots.size()) - 1; i >= 0; --i) {
        // Going from the end, an erased root does not shift the rows still to be looked at.
        TNode *root = FRoots[std::size_t(i)].get();
        if (root->RootKind != rkVolume)
            continue;
        const bool present =
            std::any_of(volumes.begin(), volumes.end(), [root](const files::TVolume &v) { return v.Path == root->Path; });
        if (present)
            continue;
        // The views hear of the removal while the nodes still exist, which lets the tree control
        // move its focus away first. forget needs the nodes alive too, so the erase comes last.
        beginRemoveRows({}, i, i);
        forget(root);
        FRoots.erase(FRoots.begin() + i);
        for (std::size_t r = 0; r < FRoots.size(); ++r)
            FRoots[r]->Row = int(r);
        endRemoveRows();
        changed = true;
    }
    // Volumes that came, after the fixed roots in label order.
    for (const files::TVolume &v : volumes) {
        // Only volume roots are compared, so a volume mounted at the home folder's path still gets
        // a row beside the home root.
        const bool present = std::any_of(FRoots.begin(), FRoots.end(), [&v](const auto &r) {
            return r->RootKind == rkVolume && r->Path == v.Path;
        });
        if (present)
            continue;
        // Passes the fixed roots, then the volumes whose label does not sort after the new one.
        // With Home, File System, "Backup" and "Music", the label "Data" stops at "Music" and gets
        // row 3. An equal label goes after the one already there.
        int row = 0;
        while (row < int(FRoots.size()) &&
               (FRoots[std::size_t(row)]->RootKind != rkVolume || !nameLess(v.Label, FRoots[std::size_t(row)]->Name)))
            ++row;
        auto node = std::make_unique<TNode>();
        node->Path = v.Path;
        node->Name = v.Label;
        node->RootKind = rkVolume;
        node->MountPoint = true;
        FByPath.insert(node->Path, node.get());
        beginInsertRows({}, row, row);
        FRoots.insert(FRoots.begin() + row, std::move(node));
        for (std::size_t r = 0; r < FRoots.size(); ++r)
            FRoots[r]->Row = int(r);
        endInsertRows();
        changed = true;
    }
    if (changed)
        emit RootsChanged();
}

// The root with the longest path that holds the folder wins: "/home/u/Pictures" lies in both "/"
// and "/home/u" and gets the second. The result is an invalid index when no root holds it.
QModelIndex TFileTreeModel::RootFor(const QString &cleanPath) const
{
    const TNode *best = nullptr;
    for (const auto &r : FRoots)
        if (files::TFolderReader::IsInside(cleanPath, r->Path) && (!best || r->Path.size() > best->Path.size()))
            best = r.get();
    return best ? indexOf(best) : QModelIndex();
}

// --- the item model

TFileTreeModel::TNode *TFileTreeModel::nodeOf(const QModelIndex &index) const
{
    // The pointer is not checked, so an index kept across changes must be a persistent one.
    return index.isValid() ? static_cast<TNode *>(index.internalPointer()) : nullptr;
}

QModelIndex TFileTreeModel::indexOf(const TNode *node) const
{
    return node ? createIndex(node->Row, 0, const_cast<TNode *>(node)) : QModelIndex();
}

QModelIndex TFileTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // An invalid parent stands for the top level, whose rows are the roots.
    const TNode *p = nodeOf(parent);
    const auto &list = p ? p->Children : FRoots;
    if (row >= int(list.size()))
        return {};
    return createIndex(row, 0, list[std::size_t(row)].get());
}

QModelIndex TFileTreeModel::parent(const QModelIndex &child) const
{
    const TNode *n = nodeOf(child);
    // A root has no Parent, which gives the invalid index that a top-level row must return.
    return n ? indexOf(n->Parent) : QModelIndex();
}

int TFileTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const TNode *p = nodeOf(parent);
    return int(p ? p->Children.size() : FRoots.size());
}

int TFileTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// A folder counts as recent when its last write is less than kRecentMs old. A time ahead of the
// clock gives a negative age and counts too.
bool TFileTreeModel::isRecent(const TNode *node) const
{
    // Roots and mount points are the roots of their own drive: never recent.
    if (node->RootKind != rkNone || node->MountPoint || !node->Details || node->LastWrite <= 0)
        return false;
    return FNow() - node->LastWrite < kRecentMs;
}

QIcon TFileTreeModel::iconOf(const TNode *node) const
{
    switch (node->RootKind) {
    case rkHome:
        return FHomeIcon;
    case rkFileSystem:
        return FComputerIcon;
    case rkVolume:
        return FDriveIcon;
    default:
        return node->MountPoint ? FDriveIcon : FFolderIcon;
    }
}

QVariant TFileTreeModel::data(const QModelIndex &index, int role) const
{
    const TNode *n = nodeOf(index);
    if (!n)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return n->Name;
    case Qt::DecorationRole:
        return iconOf(n);
    case Qt::ToolTipRole:
        // A root shows a label in place of its path, so the tool tip supplies the path.
        return n->RootKind != rkNone ? QVariant(n->Path) : QVariant();
    case Qt::FontRole:
        if (isRecent(n)) {
            // Only the weight is set, so the standard delegate takes family and size from the
            // view's font.
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (isRecent(n) && FAccent.isValid())
            return FAccent;
        return FText.isValid() ? QVariant(FText) : QVariant();
    case PathRole:
        return n->Path;
    case RecentRole:
        return isRecent(n);
    case RootRole:
        return n->RootKind != rkNone;
    default:
        return {};
    }
}

Qt::ItemFlags TFileTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

// Answers without reading the disk. Children already held decide first, then a finished listing
// that left none; only before that does the reported or assumed HasSubfolders count.
bool TFileTreeModel::hasChildren(const QModelIndex &parent) const
{
    const TNode *n = nodeOf(parent);
    if (!n)
        return !FRoots.empty();
    if (!n->Children.empty())
        return true;
    if (n->Listed)
        return false;
    return n->HasSubfolders;
}

// True only until the first listing is asked for, so a view starts a folder once; later readings
// come from watches, Refresh or direct calls of List.
bool TFileTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const TNode *n = nodeOf(parent);
    return n && !n->Listed && !n->Requested;
}

void TFileTreeModel::fetchMore(const QModelIndex &parent)
{
    if (canFetchMore(parent))
        List(parent);
}

QStringList TFileTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

bool TFileTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    // A drop must be on a folder; the empty ground below the rows has no valid parent and is
    // refused.
    return data && data->hasUrls() && parent.isValid();
}

Qt::DropActions TFileTreeModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QString TFileTreeModel::PathOf(const QModelIndex &index) const
{
    const TNode *n = nodeOf(index);
    return n ? n->Path : QString();
}

bool TFileTreeModel::IsRoot(const QModelIndex &index) const
{
    const TNode *n = nodeOf(index);
    return n && n->RootKind != rkNone;
}

bool TFileTreeModel::IsListed(const QModelIndex &index) const
{
    const TNode *n = nodeOf(index);
    return n && n->Listed;
}

bool TFileTreeModel::IsListing(const QModelIndex &index) const
{
    const TNode *n = nodeOf(index);
    return n && n->Requested;
}

int TFileTreeModel::ListError(const QModelIndex &index) const
{
    const TNode *n = nodeOf(index);
    return n ? n->Error : 0;
}

// Looks for an exact name, case included, among the children held now. A hidden folder is found
// only after Pin has added it.
QModelIndex TFileTreeModel::Child(const QModelIndex &parent, const QString &name) const
{
    const TNode *p = nodeOf(parent);
    if (!p)
        return {};
    for (const auto &c : p->Children)
        if (c->Name == name)
            return indexOf(c.get());
    return {};
}

// Stores the colours without a signal, so rows take them when next painted. With an invalid
// accent, recent rows use the text colour; with an invalid text colour, the view decides.
void TFileTreeModel::SetColors(const QColor &text, const QColor &accent)
{
    FText = text;
    FAccent = accent;
}

// --- listing

void TFileTreeModel::List(const QModelIndex &index)
{
    TNode *n = nodeOf(index);
    if (!n)
        return;
    // The listing under way may already have passed the place that changed. The mark makes apply
    // ask once more when it ends, however many calls came in between.
    if (n->Requested) {
        n->Dirty = true;
        return;
    }
    // Set before the reader is called, since apply passes over nodes that are not waiting. The
    // answer finds its nodes by path, so a node removed meanwhile is simply not found.
    n->Requested = true;
    FReader->List(n->Path, this, [this](const files::TFolderListing &listing) { apply(listing); });
}

// May run more than once for a request: an answer that is neither complete nor failed is merged,
// but the node goes on waiting for the rest.
void TFileTreeModel::apply(const files::TFolderListing &listing)
{
    // Every node showing this folder that asked for it (the home folder is
    // both a root and a folder under "/").
    const QList<TNode *> nodes = FByPath.values(listing.Path);
    // Persistent, because a listener of one signal may cause the removal of a node later in the
    // list.
    QList<QPersistentModelIndex> done;
    for (TNode *n : nodes) {
        if (!n->Requested)
            continue;
        merge(n, listing);
        if (listing.Complete || listing.Error) {
            n->Requested = false;
            n->Listed = true;
        }
        done << QPersistentModelIndex(indexOf(n));
    }
    // After every merge: a listener may move the tree or ask again.
    for (const QPersistentModelIndex &i : done) {
        TNode *n = nodeOf(i);
        if (!n)
            continue;
        // The repeat is asked for before the signal goes out, so a listener already sees the
        // folder as being listed again.
        if (!n->Requested && n->Dirty) {
            n->Dirty = false;
            List(i);
        }
        emit Listed(i);
    }
}

// Brings a node's children in line with a listing. Removals come first and insertions last, so
// insert places are counted among the children that stay, and those keep their nodes and subtrees.
void TFileTreeModel::merge(TNode *node, const files::TFolderListing &listing)
{
    const QModelIndex parentIndex = indexOf(node);
    node->Error = listing.Error;
    if (listing.Error) {
        if (!node->Children.empty())
            removeRows(node, 0, int(node->Children.size()) - 1);
        // Takes away the expand button; the signal below makes the views draw the row anew.
        node->HasSubfolders = false;
        // A folder that is gone leaves its parent's listing too.
        if ((listing.Error == ENOENT || listing.Error == ENOTDIR) && node->Parent)
            List(indexOf(node->Parent));
        emit dataChanged(parentIndex, parentIndex);
        return;
    }

    // The pointers lead into the listing, which outlives this call.
    QHash<QString, const files::TFolderEntry *> entries;
    for (const files::TFolderEntry &e : listing.Entries)
        entries.insert(e.Name, &e);
    auto shown = [&](const TNode *child) {
        const files::TFolderEntry *e = entries.value(child->Name);
        return e && (!e->Hidden || child->Pinned);
    };

    // Subfolders that went, in runs from the end. A first answer of names
    // only has not yet told the links to folders apart: it removes nothing.
    for (int i = listing.Complete ? int(node->Children.size()) - 1 : -1; i >= 0;) {
        // Finds the start of a run and removes it in one step. With a, b, c, d where b and c went:
        // d stays, the run grows from row 2 back to row 1, rows 1 to 2 go, and the search goes on
        // at row 0.
        if (shown(node->Children[std::size_t(i)].get())) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !shown(node->Children[std::size_t(first - 1)].get()))
            --first;
        removeRows(node, first, i);
        i = first - 1;
    }

    // Details of those that stay.
    QSet<QString> present;
    for (const auto &c : node->Children) {
        present.insert(c->Name);
        const files::TFolderEntry *e = entries.value(c->Name);
        // An entry with a name only must not wipe out details learnt earlier.
        if (!e || !e->Details)
            continue;
        // An unchanged row sends no signal, which spares the views a redraw at each repeated
        // listing.
        if (c->Details && c->LastWrite == e->LastWrite && c->HasSubfolders == e->HasSubfolders &&
            c->MountPoint == e->MountPoint)
            continue;
        c->Details = true;
        c->LastWrite = e->LastWrite;
        c->HasSubfolders = e->HasSubfolders;
        c->MountPoint = e->MountPoint;
        const QModelIndex ci = indexOf(c.get());
        emit dataChanged(ci, ci);
    }

    // Subfolders that came, in runs at their places in name order.
    std::vector<const files::TFolderEntry *> added;
    // Hidden folders are left out here; they come into the tree through Pin.
    for (const files::TFolderEntry &e : listing.Entries)
        if (!e.Hidden && !present.contains(e.Name))
            added.push_back(&e);
    std::sort(added.begin(), added.end(), [](const files::TFolderEntry *a, const files::TFolderEntry *b) { return nameLess(a->Name, b->Name); });
    std::size_t pos = 0;
    // Both lists are sorted, so pos only moves forward. With children a, d, g and new b, c, e: b
    // and c go in together as rows 1 to 2, pos moves to d at row 3 and past it, and e goes in as
    // row 4, before g.
    for (std::size_t k = 0; k < added.size();) {
        while (pos < node->Children.size() && nameLess(node->Children[pos]->Name, added[k]->Name))
            ++pos;
        std::size_t end = k + 1;
        while (end < added.size() && (pos == node->Children.size() || nameLess(added[end]->Name, node->Children[pos]->Name)))
            ++end;
        beginInsertRows(parentIndex, int(pos), int(pos + (end - k) - 1));
        std::vector<std::unique_ptr<TNode>> run;
        for (std::size_t j = k; j < end; ++j) {
            const files::TFolderEntry &e = *added[j];
            auto c = std::make_unique<TNode>();
            c->Parent = node;
            c->Name = e.Name;
            // The root's path already ends in a slash: "/" and "usr" give "/usr", not "//usr".
            c->Path = node->Path == QLatin1String("/") ? QLatin1Char('/') + e.Name : node->Path + QLatin1Char('/') + e.Name;
            c->Hidden = e.Hidden;
            c->MountPoint = e.MountPoint;
            c->Details = e.Details;
            c->LastWrite = e.LastWrite;
            c->HasSubfolders = e.HasSubfolders;
            FByPath.insert(c->Path, c.get());
            run.push_back(std::move(c));
        }
        node->Children.insert(node->Children.begin() + std::ptrdiff_t(pos), std::make_move_iterator(run.begin()),
                              std::make_move_iterator(run.end()));
        node->Renumber(int(pos));
        endInsertRows();
        pos += end - k;
        k = end;
    }

    if (listing.Complete) {
        // Now the rows themselves decide: a folder whose only subfolders are hidden ones not
        // pinned loses its expand button.
        node->HasSubfolders = !node->Children.empty();
        watch(node);
    }
    emit dataChanged(parentIndex, parentIndex);
}

// Removes the rows first to last, both included. The nodes are forgotten before the erase destroys
// them, and the rest renumbered before the views are told it is done.
void TFileTreeModel::removeRows(TNode *parent, int first, int last)
{
    beginRemoveRows(indexOf(parent), first, last);
    for (int i = first; i <= last; ++i)
        forget(parent->Children[std::size_t(i)].get());
    parent->Children.erase(parent->Children.begin() + first, parent->Children.begin() + last + 1);
    parent->Renumber(first);
    endRemoveRows();
}

// Takes a node and its whole subtree out of the path map and the watch counts. It must run before
// the node is destroyed, or the map would keep a dangling pointer.
void TFileTreeModel::forget(TNode *node)
{
    for (const auto &c : node->Children)
        forget(c.get());
    // Removes this node's entry only; another node may show the same path.
    FByPath.remove(node->Path, node);
    if (node->Watched) {
        node->Watched = false;
        auto it = FWatchCount.find(node->Path);
        // The watch goes with its last holder: a home folder shown twice has count 2, and losing
        // one row leaves the watch in place.
        if (it != FWatchCount.end() && --it.value() == 0) {
            FWatchCount.erase(it);
            if (auto *w = static_cast<TWatcher *>(FWatcher))
                QMetaObject::invokeMethod(w, [w, path = node->Path] { w->Remove(path); }, Qt::QueuedConnection);
        }
    }
}

// Adds a folder that listings leave out, such as a hidden one on the way to a path. The caller
// must know that it exists, as the disk is not asked. A child already there is returned unchanged.
QModelIndex TFileTreeModel::Pin(const QModelIndex &parent, const QString &name)
{
    TNode *p = nodeOf(parent);
    // The name must be a single path part, since the node goes exactly one level below its parent.
    if (!p || name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    if (QModelIndex existing = Child(parent, name); existing.isValid())
        return existing;
    std::size_t pos = 0;
    while (pos < p->Children.size() && nameLess(p->Children[pos]->Name, name))
        ++pos;
    auto c = std::make_unique<TNode>();
    c->Parent = p;
    c->Name = name;
    c->Path = p->Path == QLatin1String("/") ? QLatin1Char('/') + name : p->Path + QLatin1Char('/') + name;
    c->Hidden = name.startsWith(QLatin1Char('.'));
    // Without this mark the parent's next complete listing would remove the hidden folder again.
    c->Pinned = true;
    FByPath.insert(c->Path, c.get());
    TNode *raw = c.get();
    beginInsertRows(parent, int(pos), int(pos));
    p->Children.insert(p->Children.begin() + std::ptrdiff_t(pos), std::move(c));
    p->Renumber(int(pos));
    endInsertRows();
    return indexOf(raw);
}

void TFileTreeModel::Refresh()
{
    readVolumes();
    // The nodes are gathered before any is listed, so the walk over the map is over when answers
    // begin to change it.
    QList<QPersistentModelIndex> listed;
    for (auto it = FByPath.cbegin(); it != FByPath.cend(); ++it)
        if (it.value()->Listed)
            listed << QPersistentModelIndex(indexOf(it.value()));
    for (const QPersistentModelIndex &i : listed)
        List(i);
}

// --- watching

void TFileTreeModel::watch(TNode *node)
{
    // Each complete listing comes through here, but a node is counted only once.
    if (node->Watched)
        return;
    node->Watched = true;
    // Nodes with the same path share a watch; only the first of them asks for it.
    if (FWatchCount[node->Path]++ > 0)
        return;
    if (!FWatcher) {
        FWatchThread = new QThread(this);
        FWatchThread->setObjectName(QStringLiteral("FolderWatch"));
        // Made without a parent, as an object that has one cannot be moved to another thread.
        auto *w = new TWatcher;
        w->moveToThread(FWatchThread);
        // The watcher is deleted in its own thread, when that thread finishes.
        connect(FWatchThread, &QThread::finished, w, &QObject::deleteLater);
        connect(w, &TWatcher::Changed, this, &TFileTreeModel::folderChanged, Qt::QueuedConnection);
        // A new watch counts as a change and brings one more listing. That does not repeat without
        // end, because the node is marked as watched by then and watch returns at once.
        connect(w, &TWatcher::Watching, this, &TFileTreeModel::folderChanged, Qt::QueuedConnection);
        FWatcher = w;
        FWatchThread->start();
    }
    auto *w = static_cast<TWatcher *>(FWatcher);
    // Queued, since setting a watch can block on a hung mount and must do so in the watch thread.
    // The path is copied because the node may be gone when the call runs.
    QMetaObject::invokeMethod(w, [w, path = node->Path] { w->Add(path); }, Qt::QueuedConnection);
}

void TFileTreeModel::folderChanged(const QString &path)
{
    FChanged.insert(path);
    // A running timer is not started anew. A folder that changes without pause is thus still read
    // at intervals, where a restart would put the reading off for as long as the changes go on.
    if (!FChangeTimer.isActive())
        FChangeTimer.start();
}

void TFileTreeModel::readChangedFolders()
{
    // Emptied before the loop, so changes reported from now on wait for the next round.
    const QSet<QString> paths = std::exchange(FChanged, {});
    // A folder neither listed nor being listed is passed over: it has no children to correct, and
    // its first listing will read the current state. For one being listed, List only marks it to
    // be read again.
    for (const QString &path : paths)
        for (TNode *n : FByPath.values(path))
            if (n->Listed || n->Requested)
                List(indexOf(n));
}

} // namespace widgets

#include "FileTreeModel.moc"
