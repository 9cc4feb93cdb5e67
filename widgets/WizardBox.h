#pragma once
// The step list of a wizard: one row per page, in the order the wizard will
// show them. A page captioned "Group\Page" is listed under a group row; only
// the group of the current page is open (its pages listed, indented), every
// other group shows its row alone. The current row is highlighted and bold;
// group rows are bold with an arrow, down for the open group, right otherwise.
//
// A click on a drawn row (or Up/Down/Home/End) asks OnChanging, which may
// refuse; when allowed the row becomes current and OnChange runs. A group
// row stands for its first page, which the wizard resolves.
//
// Main thread only.
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace foundation {
class TxmlNode;
}

namespace widgets {

class TxWizardBox : public QWidget
{
    Q_OBJECT
public:
    struct TRow
    {
        QString Caption;                          // the row's own text
        const foundation::TxmlNode *Page = nullptr; // nullptr for a group row
        int Group = -1;                           // the group row a page belongs to
    };

    explicit TxWizardBox(QWidget *parent = nullptr);

    void Clear();
    // Appends a page. "Group\Page" puts it under a group row, a new one
    // unless the row before belongs to that group.
    void AddPage(const QString &caption, const foundation::TxmlNode *page);
    int Count() const { return int(FPages.size()); }
    const TRow &Row(int index) const { return FPages.at(size_t(index)); }
    bool IsGroupRow(int index) const { return FPages.at(size_t(index)).Page == nullptr; }
    // The row of a page; -1 when it is not listed.
    int IndexOfPage(const foundation::TxmlNode *page) const;
    // The current row; -1 when none.
    int PageIndex() const { return FPageIndex; }
    void SetPageIndex(int index);
    // The rows drawn, top down.
    const QList<int> &Indexes() const { return FIndexes; }
    // Where a drawn row is painted; an empty rectangle for a hidden row.
    QRect RowRect(int index) const;

    std::function<void(int oldIndex, bool &allow, int newIndex)> OnChanging;
    std::function<void()> OnChange;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void UpdateIndexes();
    void Choose(int index);

    std::vector<TRow> FPages;
    QList<int> FIndexes;
    int FPageIndex = -1;
};

} // namespace widgets
