#include "widgets/FileTree.h"

#include "files/FolderReader.h"
#include "widgets/FileTreeModel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

namespace widgets {

namespace {

// Every row has the tree's node height.
class TNodeDelegate : public QStyledItemDelegate {
public:
    TNodeDelegate(TFileTree *tree) : QStyledItemDelegate(tree), FTree(tree) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(FTree->NodeHeight());
        return s;
    }

private:
    TFileTree *FTree;
};

bool hasLocalUrls(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &u) { return u.isLocalFile(); });
}

} // namespace

TFileTree::TFileTree(QWidget *parent) : QTreeView(parent), FModel(new TFileTreeModel(this))
{
    setModel(FModel);
    setItemDelegate(new TNodeDelegate(this));
    setHeaderHidden(true);
    // A long name scrolls into view rather than being cut short; a short
    // row is still selected across the whole width.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setAnimated(false);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    // Drops only; holding a drag over a folder opens it, and the tree
    // scrolls near its edges.
    setAcceptDrops(true);
    setDragDropMode(DropOnly);
    setDropIndicatorShown(false);
    setAutoExpandDelay(700);
    setAutoScroll(true);
    SetFontHeight(13);
    makeButtons(devicePixelRatioF());
    connect(FModel, &TFileTreeModel::Listed, this, &TFileTree::listed);
    connect(FModel, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (FBrowse && !FBrowse->At.isValid())
            finishBrowse(false);
    });
}

TFileTree::~TFileTree() = default;

void TFileTree::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    header()->setMinimumSectionSize(viewport()->width());
}

void TFileTree::Activate()
{
    FModel->Activate();
}

void TFileTree::SetNodeHeight(int Value)
{
    FNodeHeight = std::max(1, Value);
    doItemsLayout();
}

void TFileTree::SetFontHeight(int Pixels)
{
    QFont f = font();
    f.setPixelSize(std::max(1, Pixels));
    setFont(f);
}

QString TFileTree::SelectedPath() const
{
    return FModel->PathOf(currentIndex());
}

void TFileTree::FocusFirstWhenNone()
{
    if (!currentIndex().isValid() && FModel->rowCount() > 0)
        SelectFolder(FModel->index(0, 0));
}

void TFileTree::SelectFolder(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        expand(p);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

// --- moving to a path

void TFileTree::BrowseTo(const QString &Path, std::function<void(bool)> Done)
{
    if (FBrowse) {
        auto old = std::move(FBrowse->Done);
        FBrowse.reset();
        if (old)
            old(false);
    }
    const int id = ++FBrowseId;
    FBrowse = TBrowse{id, {}, {}, std::move(Done)};
    Activate();
    FModel->Reader()->Probe(Path, this, [this, id](const files::TPathProbe &probe) {
        if (!FBrowse || FBrowse->Id != id)
            return;
        const QModelIndex root = probe.Nearest.isEmpty() ? QModelIndex() : FModel->RootFor(probe.Nearest);
        if (!root.isValid()) {
            finishBrowse(false);
            return;
        }
        const QString rootPath = FModel->PathOf(root);
        FBrowse->At = root;
        FBrowse->Rest = probe.Nearest.mid(rootPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        step();
    });
}

void TFileTree::listed(const QModelIndex &index)
{
    if (FBrowse && FBrowse->At.isValid() && FBrowse->At == index)
        step();
}

void TFileTree::step()
{
    while (FBrowse) {
        const QModelIndex at = FBrowse->At;
        if (!at.isValid()) {
            finishBrowse(false);
            return;
        }
        if (FBrowse->Rest.isEmpty()) {
            SelectFolder(at);
            finishBrowse(true);
            return;
        }
        const QString name = FBrowse->Rest.first();
        QModelIndex child = FModel->Child(at, name);
        if (!child.isValid()) {
            if (!FModel->IsListed(at)) {
                // Wait for the listing (a first answer of names may do).
                if (!FModel->IsListing(at))
                    FModel->List(at);
                return;
            }
            if (FModel->ListError(at)) {
                // It could be listed a moment ago; now it cannot: stop here.
                FBrowse->Rest.clear();
                continue;
            }
            // The folder exists (the probe saw it) but its parent's listing
            // leaves it out: a hidden folder.
            child = FModel->Pin(at, name);
            if (!child.isValid()) {
                FBrowse->Rest.clear();
                continue;
            }
        }
        FBrowse->At = child;
        FBrowse->Rest.removeFirst();
    }
}

void TFileTree::finishBrowse(bool reached)
{
    if (!FBrowse)
        return;
    auto done = std::move(FBrowse->Done);
    FBrowse.reset();
    FocusFirstWhenNone();
    if (done)
        done(reached);
}

// --- focus

void TFileTree::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeView::currentChanged(current, previous);
    if (current.isValid())
        emit FolderChanged(FModel->PathOf(current));
}

void TFileTree::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The focused folder, or a folder above it, is going: focus the nearest
    // folder that stays before the selection model picks a neighbour.
    QModelIndex c = currentIndex();
    QModelIndex gone;
    for (QModelIndex i = c; i.isValid(); i = i.parent())
        if (i.parent() == parent && i.row() >= start && i.row() <= end) {
            gone = i;
            break;
        }
    if (gone.isValid()) {
        QModelIndex next = parent;
        if (!next.isValid()) {
            // A root goes: the first root that stays.
            const int row = start > 0 ? 0 : end + 1;
            next = row < FModel->rowCount() ? FModel->index(row, 0) : QModelIndex();
        }
        if (next.isValid())
            selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    }
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

// --- look

void TFileTree::makeButtons(qreal dpr)
{
    // Silver triangles on a transparent ground: pointing down when
    // expanded, right when collapsed.
    const QPolygon shapes[2] = {QPolygon({QPoint(2, 0), QPoint(6, 4), QPoint(2, 8)}),
                                QPolygon({QPoint(0, 2), QPoint(8, 2), QPoint(4, 6)})};
    for (int i = 0; i < 2; ++i) {
        QPixmap pm(QSize(kButtonSize, kButtonSize) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.setBrush(QColor(0xC0, 0xC0, 0xC0));
        p.drawPolygon(shapes[i]);
        p.end();
        FButtons[i] = pm;
    }
    FButtonsDpr = dpr;
}

void TFileTree::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    // Only the expand button: no root or tree lines.
    if (!FModel->hasChildren(index))
        return;
    const qreal dpr = devicePixelRatioF();
    if (FButtonsDpr != dpr)
        const_cast<TFileTree *>(this)->makeButtons(dpr);
    const QPixmap &pm = FButtons[isExpanded(index) ? 1 : 0];
    const int indent = indentation();
    const QRect cell(rect.right() + 1 - indent, rect.top(), indent, rect.height());
    painter->drawPixmap(cell.left() + (cell.width() - kButtonSize) / 2, cell.top() + (cell.height() - kButtonSize) / 2,
                        pm);
}

// --- drops

void TFileTree::dragEnterEvent(QDragEnterEvent *event)
{
    if (hasLocalUrls(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFileTree::dragMoveEvent(QDragMoveEvent *event)
{
    // The base opens a folder held under the pointer and scrolls; it takes
    // only drops on a folder.
    QTreeView::dragMoveEvent(event);
    if (!hasLocalUrls(event->mimeData()))
        event->ignore();
}

void TFileTree::dropEvent(QDropEvent *event)
{
    const QModelIndex target = indexAt(event->position().toPoint());
    QTreeView::dropEvent(event); // ends scrolling and the drag state; the model takes nothing
    // The source is told that nothing was moved: what happens to the files
    // is chosen from the menu afterwards, and a source that moved would
    // delete what it believes was taken.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (target.isValid() && hasLocalUrls(event->mimeData()))
        emit Dropped(FModel->PathOf(target), event->mimeData(), viewport()->mapToGlobal(event->position().toPoint()));
}

} // namespace widgets
