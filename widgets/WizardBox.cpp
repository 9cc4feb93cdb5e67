/*
 * Shows a list of wizard pages, some under group headings, as one widget that draws its own rows.
 * FPages holds all rows and FIndexes the ones on show; UpdateIndexes rebuilds the latter when a
 * page is added or the current row changes, opening only the current row's group. Painting and
 * clicks share RowRect, which goes by a row's position in FIndexes. Clicks and keys go through
 * Choose, which asks OnChanging first and tells OnChange after; SetPageIndex calls neither.
 */
#include "widgets/WizardBox.h"

#include "foundation/Geometry.h"
#include "widgets/VisualStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace widgets {

using foundation::ScaleDPI;

namespace {

constexpr int kTop = 16;
constexpr int kRowHeight = 32;
constexpr int kLeft = 24;
constexpr int kIndent = 16;
constexpr int kBar = 6;
// The current row under the default look, and its bar darkened to 80 %.
constexpr foundation::TColor kCurrentFill = 0xFFE6CC;

} // namespace

TxWizardBox::TxWizardBox(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
}

void TxWizardBox::Clear()
{
    FPages.clear();
    FIndexes.clear();
    FPageIndex = -1;
    update();
}

// "Files\Copy" followed by "Files\Move" gives a heading in row 0 and pages in rows 1 and 2, both
// with Group 0. Only the group of the last row is compared, so pages of one group must be added
// one after another; otherwise a second heading with the same caption appears. Just the first
// backslash splits: "A\B\C" is page "B\C" in group "A".
void TxWizardBox::AddPage(const QString &caption, const foundation::TxmlNode *page)
{
    const qsizetype slash = caption.indexOf(u'\\');
    if (slash < 0) {
        FPages.push_back({caption, page, -1});
    } else {
        const QString group = caption.left(slash);
        int groupRow = -1;
        if (!FPages.empty()) {
            const TRow &last = FPages.back();
            const int lastGroup = last.Page ? last.Group : int(FPages.size()) - 1;
            if (lastGroup >= 0 && FPages[size_t(lastGroup)].Caption == group)
                groupRow = lastGroup;
        }
        if (groupRow < 0) {
            FPages.push_back({group, nullptr, -1});
            groupRow = int(FPages.size()) - 1;
        }
        FPages.push_back({caption.mid(slash + 1), page, groupRow});
    }
    UpdateIndexes();
}

int TxWizardBox::IndexOfPage(const foundation::TxmlNode *page) const
{
    // Headings hold a null Page, so a null argument would otherwise find the first heading.
    if (!page)
        return -1;
    for (size_t i = 0; i < FPages.size(); ++i) {
        if (FPages[i].Page == page)
            return int(i);
    }
    return -1;
}

void TxWizardBox::SetPageIndex(int index)
{
    FPageIndex = index >= 0 && index < Count() ? index : -1;
    UpdateIndexes();
}

void TxWizardBox::UpdateIndexes()
{
    int openGroup = -1;
    if (FPageIndex >= 0) {
        const TRow &current = FPages[size_t(FPageIndex)];
        openGroup = current.Page ? current.Group : FPageIndex;
    }
    FIndexes.clear();
    for (int i = 0; i < Count(); ++i) {
        const TRow &row = FPages[size_t(i)];
        // With heading 0, its pages 1 and 2, heading 3 and its page 4, current row 1 shows 0, 1,
        // 2, 3, and current row 4 shows 0, 3, 4.
        if (!row.Page || row.Group < 0 || row.Group == openGroup)
            FIndexes.append(i);
    }
    updateGeometry();
    update();
}

QRect TxWizardBox::RowRect(int index) const
{
    const qsizetype at = FIndexes.indexOf(index);
    if (at < 0)
        return {};
    // The whole offset is scaled at once, so rounding does not add up from row to row. A row
    // hidden in a closed group has no position and got an empty rectangle above.
    return QRect(0, ScaleDPI(kTop + int(at) * kRowHeight), width(), ScaleDPI(kRowHeight));
}

QSize TxWizardBox::sizeHint() const
{
    return QSize(ScaleDPI(200), ScaleDPI(kTop + int(FIndexes.size()) * kRowHeight + kTop));
}

void TxWizardBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A custom style paints the current row as its selected items; the
    // default look uses the light blue of the step lists.
    const bool styled = !ActiveVisualStyle().isEmpty();
    const QColor fill = styled ? palette().color(QPalette::Highlight) : foundation::ColorToQColor(kCurrentFill);
    const QColor bar = styled ? fill.darker(125)
                              : foundation::ColorToQColor(foundation::ScaleColorLightness(kCurrentFill, 0.8));
    const QColor currentText = styled ? palette().color(QPalette::HighlightedText) : QColor(Qt::black);

    for (int i : FIndexes) {
        const TRow &row = FPages[size_t(i)];
        const QRect r = RowRect(i);
        const bool current = i == FPageIndex;
        if (current) {
            p.fillRect(r, fill);
            p.fillRect(QRect(r.left(), r.top(), ScaleDPI(kBar), r.height()), bar);
            if (hasFocus()) {
                // The keyboard is here: amber in the Carbon look, dotted otherwise.
                p.setPen(styled ? QPen(QColor(0xFA, 0xBA, 0x25)) : QPen(Qt::black, 1, Qt::DotLine));
                p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
        QFont f = font();
        f.setBold(current || !row.Page);
        p.setFont(f);
        p.setPen(current ? currentText : palette().color(QPalette::WindowText));
        const int x = ScaleDPI(kLeft + (row.Page && row.Group >= 0 ? kIndent : 0));
        const QRect text(x, r.top(), r.right() - x - ScaleDPI(8), r.height());
        // The 16 units held back leave room for the arrow, which is centred 10 past the text and
        // reaches at most 4 further.
        const QString shown = p.fontMetrics().elidedText(row.Caption, Qt::ElideRight, text.width() - ScaleDPI(16));
        QRect used;
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown, &used);
        if (!row.Page) {
            // The same rule as in UpdateIndexes, so the arrow points down exactly when the group's
            // pages are listed.
            const bool open = FPageIndex >= 0 && (FPageIndex == i || FPages[size_t(FPageIndex)].Group == i);
            const qreal s = ScaleDPI(4);
            const QPointF c(used.right() + ScaleDPI(10), r.center().y() + 0.5);
            QPainterPath arrow;
            if (open) {
                arrow.moveTo(c.x() - s, c.y() - s / 2);
                arrow.lineTo(c.x() + s, c.y() - s / 2);
                arrow.lineTo(c.x(), c.y() + s / 2 + 1);
            } else {
                arrow.moveTo(c.x() - s / 2, c.y() - s);
                arrow.lineTo(c.x() + s / 2 + 1, c.y());
                arrow.lineTo(c.x() - s / 2, c.y() + s);
            }
            arrow.closeSubpath();
            p.fillPath(arrow, p.pen().color());
        }
    }
}

void TxWizardBox::Choose(int index)
{
    if (index < 0 || index >= Count() || index == FPageIndex)
        return;
    bool allow = true;
    if (OnChanging)
        OnChanging(FPageIndex, allow, index);
    if (!allow)
        return;
    // Checks the range again, so if OnChanging has emptied the list the result is no current row.
    SetPageIndex(index);
    if (OnChange)
        OnChange();
}

void TxWizardBox::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    for (int i : FIndexes) {
        if (RowRect(i).contains(e->position().toPoint())) {
            Choose(i);
            // Choose may rebuild FIndexes, which this loop is walking, so the loop must not go on.
            return;
        }
    }
}

void TxWizardBox::keyPressEvent(QKeyEvent *e)
{
    // This is -1 while no row is current: Down then starts at the first row, and Up gives -2 and
    // does nothing.
    const qsizetype at = FIndexes.indexOf(FPageIndex);
    qsizetype to = -1;
    int step = 1;
    switch (e->key()) {
    case Qt::Key_Up:
        to = at - 1;
        step = -1;
        break;
    case Qt::Key_Down:
        to = at < 0 ? 0 : at + 1;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = FIndexes.size() - 1;
        step = -1;
        break;
    default:
        return QWidget::keyPressEvent(e);
    }
    // The open group's row stands for a page already listed below it.
    const int openGroup = FPageIndex >= 0 ? FPages[size_t(FPageIndex)].Group : -1;
    // With rows 0, 1, 2, 3 on show and page 1 of group 0 current, Up lands on heading 0, steps on
    // to -1 and changes nothing, while Home moves from 0 to 1. Without an open group the value is
    // -1, which no row has, so nothing is skipped.
    while (to >= 0 && to < FIndexes.size() && FIndexes[to] == openGroup)
        to += step;
    if (to >= 0 && to < FIndexes.size())
        Choose(FIndexes[to]);
}

} // namespace widgets
