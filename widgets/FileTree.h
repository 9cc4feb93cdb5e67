#pragma once
// The folder tree control: a tree view over TFileTreeModel with the folder
// tree's look (no lines, silver triangles as the only expand buttons, one
// row height), recent folders in bold in the accent colour, files dropped
// on a folder handed to its owner, and moves to a path.
//
// A folder that is shown never leaves the tree without a focused folder:
// when the focused folder (or one above it) goes away, its nearest parent
// that stays is focused first.
//
// Main thread only.
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <optional>

class QMimeData;

namespace widgets {

class TFileTreeModel;

class TFileTree : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 9;

    explicit TFileTree(QWidget *parent = nullptr);
    ~TFileTree() override;

    TFileTreeModel *Model() const { return FModel; }
    // Puts up the roots (once).
    void Activate();

    // Moves to the deepest folder along Path that exists and can be listed,
    // expanding its parents; a hidden folder on the way is shown. When no
    // part of Path can be shown the focus stays where it was. Either way,
    // when no folder is focused afterwards the first one is. Done, when
    // given, hears whether a folder along Path was reached. A newer move
    // ends an older one (whose Done hears false).
    void BrowseTo(const QString &Path, std::function<void(bool reached)> Done = {});
    bool Browsing() const { return FBrowse.has_value(); }
    // The focused folder's path; empty when none.
    QString SelectedPath() const;
    // Focuses the first folder when none is focused.
    void FocusFirstWhenNone();
    // Focuses and shows the folder.
    void SelectFolder(const QModelIndex &index);

    // Row height and the tree's font, in pixels.
    int NodeHeight() const { return FNodeHeight; }
    void SetNodeHeight(int Value);
    void SetFontHeight(int Pixels);

    // The expand-button pictures (expanded, collapsed), drawn at start.
    const QPixmap &ButtonImage(bool Expanded) const { return FButtons[Expanded ? 1 : 0]; }

signals:
    // The focused folder changed.
    void FolderChanged(const QString &path);
    // Files were dropped on a folder; Data is valid during the call only.
    void Dropped(const QString &folder, const QMimeData *data, const QPoint &globalPos);

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct TBrowse {
        int Id = 0;
        QStringList Rest; // path parts below At still to go
        QPersistentModelIndex At;
        std::function<void(bool)> Done;
    };
    void makeButtons(qreal dpr);
    void step();
    void finishBrowse(bool reached);
    void listed(const QModelIndex &index);

    TFileTreeModel *FModel;
    std::optional<TBrowse> FBrowse;
    int FBrowseId = 0;
    int FNodeHeight = 24;
    QPixmap FButtons[2];
    qreal FButtonsDpr = 0;
};

} // namespace widgets
