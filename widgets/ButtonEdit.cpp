/*
 * Joins a line edit and a tool button into one input widget and passes their signals on as its
 * own; the edit alone holds the text.
 */
#include "widgets/ButtonEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace widgets {

TButtonEdit::TButtonEdit(QWidget *parent) : QWidget(parent), FEdit(new QLineEdit(this)), FButton(new QToolButton(this))
{
    FEdit->setObjectName(QStringLiteral("edit"));
    FButton->setObjectName(QStringLiteral("button"));
    FButton->setText(QStringLiteral("..."));
    // Tab focus only: a click on the button does not take the focus from the edit.
    FButton->setFocusPolicy(Qt::TabFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(FEdit, 1);
    row->addWidget(FButton);
    setFocusProxy(FEdit);
    connect(FEdit, &QLineEdit::textChanged, this, &TButtonEdit::textChanged);
    connect(FEdit, &QLineEdit::returnPressed, this, &TButtonEdit::returnPressed);
    connect(FButton, &QToolButton::clicked, this, &TButtonEdit::ButtonClicked);
}

QString TButtonEdit::text() const
{
    return FEdit->text();
}

void TButtonEdit::setText(const QString &value)
{
    // The edit's own signal, forwarded by the constructor, announces the change.
    FEdit->setText(value);
}

} // namespace widgets
