/*
 * Lays the dialog out as a stretching client area over a button strip of fixed height, and routes
 * both buttons and Esc to accept() or reject(). The rest is spread over the dialog's life: the
 * constructor only builds, the size is frozen when the dialog is polished and the place is chosen
 * at the first show. A derived constructor can therefore still resize or move the dialog freely.
 */
#include "forms/CommonDialog.h"

#include "foundation/Geometry.h"
#include "foundation/Languages.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace forms {

using foundation::ScaleDPI;

TCommonDialog::TCommonDialog(QWidget *owner) : TCommonForm(owner)
{
    // Replaces the plain window flags that TCommonForm passed to QDialog.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FClientArea = new QWidget(this);
    FClientArea->setObjectName(QStringLiteral("ClientArea"));
    layout->addWidget(FClientArea, 1);

    // The panel's right part holds the two buttons at fixed places.
    FButtonPanel = new QWidget(this);
    FButtonPanel->setObjectName(QStringLiteral("pnlButtons"));
    FButtonPanel->setFixedHeight(ScaleDPI(41));
    auto *row = new QHBoxLayout(FButtonPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto *right = new QWidget(FButtonPanel);
    right->setFixedSize(ScaleDPI(191), ScaleDPI(41));
    row->addWidget(right);
    layout->addWidget(FButtonPanel);

    btnOK = new QPushButton(foundation::Translate("&Ok"), right);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // Both buttons sit at fixed places in the 191 x 41 part: OK spans 12 to 87 and Cancel 100 to
    // 175, with 8 above and below.
    btnOK->setGeometry(ScaleDPI(12), ScaleDPI(8), ScaleDPI(75), ScaleDPI(25));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton(foundation::Translate("&Cancel"), right);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(ScaleDPI(100), ScaleDPI(8), ScaleDPI(75), ScaleDPI(25));
    // An auto-default button becomes the default while it has focus; without this, Enter on a
    // focused Cancel would not press OK.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TCommonDialog::event(QEvent *e)
{
    // Equal minimum and maximum mean the size is already fixed, and it is left alone.
    if (e->type() == QEvent::Polish && minimumSize() != maximumSize())
        setFixedSize(size()); // the size the derived dialog chose
    return TCommonForm::event(e);
}

void TCommonDialog::showEvent(QShowEvent *e)
{
    // Spontaneous shows come from the window system, such as a restore, and WA_Moved means that
    // code has already placed the window; neither is centred. FPlaced keeps a dialog shown again
    // where the user left it.
    if (!e->spontaneous() && !FPlaced && !testAttribute(Qt::WA_Moved)) {
        FPlaced = true;
        QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (s)
            move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    TCommonForm::showEvent(e);
}

// The final call goes straight to QDialog, past TCommonForm::keyPressEvent, which would leave
// Enter without effect.
void TCommonDialog::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        reject();
        return;
    }
    // Enter presses the default button.
    QDialog::keyPressEvent(e);
}

} // namespace forms
