#pragma once
// Where the cells of the file view lie: made once from the cell size, the
// viewport width and the groups, then looked up. Positions are in content
// coordinates (before scrolling) and by display index.
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

namespace widgets {

class TxViewLayout {
public:
    enum Kind {
        Grid,  // rows of cells as many as fit the width; a group starts a new row
        Rows,  // one cell per row (report, grid, tile)
        Strip, // one row of cells, scrolled sideways
    };
    struct Params {
        Kind kind = Grid;
        QSize cell;
        int width = 0;        // viewport width
        int band = 0;         // height of a group's band (0: no bands)
        std::vector<int> groupCounts; // items of each group, in order
    };

    void Build(const Params &P);

    QSize ContentSize() const { return FContent; }
    int Count() const { return FCount; }
    int Columns() const { return FColumns; }
    QSize Cell() const { return FParams.cell; }
    // The cell of a display index.
    QRect ItemRect(int Index) const;
    // The band of group G (empty without bands) and the whole group.
    QRect BandRect(int G) const;
    QRect GroupRect(int G) const;
    int GroupCount() const { return int(FGroups.size()); }
    int GroupOf(int Index) const;
    // The display index whose cell holds Point, -1 for none.
    int IndexAt(const QPoint &Point) const;
    // Calls Visit for every display index whose cell meets Rect, in order.
    void ForEachIn(const QRect &Rect, const std::function<void(int Index)> &Visit) const;
    // The indices of the next cell in each direction (Index itself at an edge).
    int Above(int Index) const;
    int Below(int Index) const;

private:
    struct GroupGeometry {
        int first = 0;
        int count = 0;
        int top = 0;  // of the band
        int itemsTop = 0;
        int rows = 0;
    };

    Params FParams;
    std::vector<GroupGeometry> FGroups;
    QSize FContent;
    int FCount = 0;
    int FColumns = 1;
};

} // namespace widgets
