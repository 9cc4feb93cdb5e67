/*
 * Stacks groups of equal cells from top to bottom and answers position queries by arithmetic
 * instead of storing a rectangle per cell. Build replaces all earlier geometry, giving each group
 * its first display index and its top; both only grow from group to group, which the binary
 * searches in the other methods rely on. Before the first Build there are no groups, so lookups
 * give empty rectangles, -1 or the index passed in.
 */
#include "widgets/ViewLayout.h"

#include <algorithm>

namespace widgets {

void TxViewLayout::Build(const Params &P)
{
    FParams = P;
    FGroups.clear();
    FCount = 0;
    // At least 1 by 1, since the cell size is a divisor here and in ForEachIn.
    const QSize cell(std::max(1, P.cell.width()), std::max(1, P.cell.height()));
    FParams.cell = cell;
    switch (P.kind) {
    case Grid: FColumns = std::max(1, P.width / cell.width()); break;
    case Rows: FColumns = 1; break;
    case Strip: FColumns = 0x3FFFFFFF; break;
    }
    int y = 0;
    for (int count : P.groupCounts) {
        GroupGeometry g;
        g.first = FCount;
        g.count = count;
        g.top = y;
        g.itemsTop = y + P.band;
        // Rounds up so that a part-filled row counts: 10 items in 4 columns give (10 + 3) / 4 = 3
        // rows. An empty group gets 0 rows and takes only its band's height.
        g.rows = P.kind == Strip ? (count > 0 ? 1 : 0) : (count + FColumns - 1) / FColumns;
        y = g.itemsTop + g.rows * cell.height();
        FCount += count;
        FGroups.push_back(g);
    }
    int width = P.width;
    if (P.kind == Strip)
        width = FCount * cell.width();
    else if (P.kind == Rows)
        width = std::max(P.width, cell.width());
    FContent = QSize(width, y);
}

int TxViewLayout::GroupOf(int Index) const
{
    if (Index < 0 || Index >= FCount || FGroups.empty())
        return -1;
    // Finds the first group starting after Index and steps back one. An empty group shares its
    // first index with the next group, so the step lands on the one that holds the item: counts 3,
    // 0, 2 start at 0, 3, 3, and index 3 gives group 2.
    const auto it = std::upper_bound(FGroups.begin(), FGroups.end(), Index,
                                     [](int i, const GroupGeometry &g) { return i < g.first; });
    return int(it - FGroups.begin()) - 1;
}

QRect TxViewLayout::ItemRect(int Index) const
{
    const int g = GroupOf(Index);
    if (g < 0)
        return QRect();
    const GroupGeometry &gg = FGroups[std::size_t(g)];
    const QSize cell = FParams.cell;
    const int i = Index - gg.first;
    if (FParams.kind == Strip)
        return QRect(QPoint(i * cell.width(), gg.itemsTop), cell);
    return QRect(QPoint((i % FColumns) * cell.width(), gg.itemsTop + (i / FColumns) * cell.height()), cell);
}

QRect TxViewLayout::BandRect(int G) const
{
    if (G < 0 || G >= GroupCount() || FParams.band == 0)
        return QRect();
    return QRect(0, FGroups[std::size_t(G)].top, FContent.width(), FParams.band);
}

QRect TxViewLayout::GroupRect(int G) const
{
    if (G < 0 || G >= GroupCount())
        return QRect();
    const GroupGeometry &g = FGroups[std::size_t(G)];
    return QRect(0, g.top, FContent.width(), g.itemsTop - g.top + g.rows * FParams.cell.height());
}

int TxViewLayout::IndexAt(const QPoint &Point) const
{
    int found = -1;
    // A one-pixel rectangle meets at most one cell of a grid, so found is set once or stays -1, as
    // on a band.
    ForEachIn(QRect(Point, QSize(1, 1)), [&](int i) { found = i; });
    return found;
}

void TxViewLayout::ForEachIn(const QRect &Rect, const std::function<void(int)> &Visit) const
{
    if (Rect.isEmpty() || FGroups.empty())
        return;
    const QSize cell = FParams.cell;
    // The first group that reaches into Rect.
    auto it = std::upper_bound(FGroups.begin(), FGroups.end(), Rect.top(),
                               [](int y, const GroupGeometry &g) { return y < g.top; });
    // The group before may have started above Rect and still reach into it.
    if (it != FGroups.begin())
        --it;
    for (; it != FGroups.end() && it->top <= Rect.bottom(); ++it) {
        const GroupGeometry &g = *it;
        if (g.count == 0)
            continue;
        const int r0 = std::max(0, (Rect.top() - g.itemsTop) / cell.height());
        const int r1 = std::min(g.rows - 1, (Rect.bottom() - g.itemsTop) / cell.height());
        // Division truncates toward zero, so a rectangle wholly inside the band would otherwise
        // hit row 0: with itemsTop 64, bottom 50 and cell height 100, -14 / 100 is 0.
        if (Rect.bottom() < g.itemsTop || r0 > r1)
            continue;
        if (FParams.kind == Strip) {
            const int c0 = std::max(0, Rect.left() / cell.width());
            const int c1 = std::min(g.count - 1, Rect.right() / cell.width());
            for (int c = c0; c <= c1; ++c)
                Visit(g.first + c);
            continue;
        }
        const int c0 = std::max(0, Rect.left() / cell.width());
        const int c1 = std::min(FColumns - 1, Rect.right() / cell.width());
        // The same truncation would turn a rectangle left of the content into column 0.
        if (Rect.right() < 0 || c0 > c1)
            continue;
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                const int i = r * FColumns + c;
                // The last row may be part-filled.
                if (i >= g.count)
                    break;
                Visit(g.first + i);
            }
        }
    }
}

// Keeps the column where it can and otherwise takes the last item of the row reached. With 10
// items in 4 columns, index 7 would go to 11 and is held at 9.
int TxViewLayout::Below(int Index) const
{
    const int g = GroupOf(Index);
    if (g < 0)
        return Index;
    if (FParams.kind == Strip)
        return std::min(Index + 1, FCount - 1);
    const GroupGeometry &gg = FGroups[std::size_t(g)];
    const int i = Index - gg.first, col = i % FColumns;
    if (i / FColumns + 1 < gg.rows)
        return gg.first + std::min(i + FColumns, gg.count - 1);
    // From a group's last row the move goes to the first row of the next group that has items,
    // skipping empty ones.
    for (std::size_t n = std::size_t(g) + 1; n < FGroups.size(); ++n) {
        if (FGroups[n].count > 0)
            return FGroups[n].first + std::min(col, FGroups[n].count - 1);
    }
    return Index;
}

int TxViewLayout::Above(int Index) const
{
    const int g = GroupOf(Index);
    if (g < 0)
        return Index;
    if (FParams.kind == Strip)
        return std::max(Index - 1, 0);
    const GroupGeometry &gg = FGroups[std::size_t(g)];
    const int i = Index - gg.first, col = i % FColumns;
    // Rows above another row in the group are full, so no clamping is needed.
    if (i >= FColumns)
        return Index - FColumns;
    for (int n = g - 1; n >= 0; --n) {
        const GroupGeometry &p = FGroups[std::size_t(n)];
        if (p.count == 0)
            continue;
        // Enters the earlier group at its last row: with 10 items in 4 columns that is row 2, and
        // column 3 gives min(8 + 3, 9) = 9.
        const int lastRow = (p.count - 1) / FColumns;
        return p.first + std::min(lastRow * FColumns + col, p.count - 1);
    }
    return Index;
}

} // namespace widgets
