#pragma once
// A framed group of radio buttons, one per item, whose value is the index of
// the checked item (-1 when none). Arrow keys move between the items.
//
// Main thread only.
#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace widgets {

class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex NOTIFY ItemIndexChanged USER true)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
public:
    explicit TRadioGroup(QWidget *parent = nullptr);

    QStringList Items() const { return FItems; }
    // Replaces the buttons; no item is checked afterwards.
    void SetItems(const QStringList &items);
    int ItemIndex() const;
    // An index outside the items unchecks every item.
    void SetItemIndex(int index);
    QRadioButton *Button(int index) const;

protected:
    void focusInEvent(QFocusEvent *e) override;

signals:
    void ItemIndexChanged(int index);
    // The user checked an item (a click or a key); not sent for SetItemIndex.
    void Clicked(int index);

private:
    QStringList FItems;
    QButtonGroup *FGroup;
};

} // namespace widgets
