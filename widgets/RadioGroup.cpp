/*
 * Maps a list of strings to radio buttons and back to one index. SetItems() gives each button its
 * list position as id in FGroup, so the checked id is the item index and the group itself holds
 * the current choice. Toggles and clicks from the group are passed on as the widget's own signals.
 */
#include "widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QRadioButton>
#include <QVBoxLayout>

namespace widgets {

TRadioGroup::TRadioGroup(QWidget *parent) : QGroupBox(parent), FGroup(new QButtonGroup(this))
{
    FGroup->setExclusive(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    // Moving the check from item 0 to item 2 toggles two buttons. Passing on just the one that
    // became checked gives a single ItemIndexChanged(2).
    connect(FGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit ItemIndexChanged(id);
    });
    connect(FGroup, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
}

void TRadioGroup::SetItems(const QStringList &items)
{
    // buttons() returns a list of its own, so removing and deleting buttons inside the loop
    // doesn't disturb the iteration.
    for (QAbstractButton *b : FGroup->buttons()) {
        FGroup->removeButton(b);
        delete b;
    }
    FItems = items;
    // The items share the height evenly, as in every radio group.
    auto *box = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = box->takeAt(0))
        delete item;
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], this);
        b->setObjectName(QStringLiteral("item%1").arg(i));
        FGroup->addButton(b, i);
        box->addWidget(b, 1);
    }
}

int TRadioGroup::ItemIndex() const
{
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton *b = FGroup->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group never lets its last checked button go.
    FGroup->setExclusive(false);
    for (QAbstractButton *b : FGroup->buttons())
        b->setChecked(false);
    FGroup->setExclusive(true);
}

void TRadioGroup::focusInEvent(QFocusEvent *e)
{
    // Focus goes to the chosen item, as Tab does within a radio group.
    if (QAbstractButton *b = FGroup->checkedButton() ? FGroup->checkedButton() : FGroup->button(0))
        b->setFocus(e->reason());
    else
        QGroupBox::focusInEvent(e);
}

QRadioButton *TRadioGroup::Button(int index) const
{
    return qobject_cast<QRadioButton *>(FGroup->button(index));
}

} // namespace widgets
