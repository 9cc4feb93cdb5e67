#include "mail/SendProgressDialog.h"

#include "foundation/Geometry.h"
#include "foundation/Languages.h"
#include "widgets/InfiniteProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace mail {

using foundation::ScaleDPI;

namespace {

QPointer<TSendProgressDialog> &current()
{
    static QPointer<TSendProgressDialog> dialog;
    return dialog;
}

} // namespace

TSendProgressDialog::TSendProgressDialog(QWidget *owner) : forms::TCommonForm(owner)
{
    setObjectName(QStringLiteral("SendProgressDialog"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Above a modal dialog that it covers, so its Cancel button can be used.
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(ScaleDPI(326), ScaleDPI(130));

    Progress = new widgets::TxInfiniteProgress(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setGeometry(rect());
    Progress->SetColor(QColor(0x33, 0x33, 0x33));
    Progress->Colors().SetColor(widgets::TProgressColors::ActiveStart, 0xFFADD8E6u); // light blue
    Progress->Colors().SetColor(widgets::TProgressColors::ActiveFinish, 0xFFD3D3D3u); // light grey
    Progress->SetActive(true);

    // Right of the spinner, which keeps to the middle third of the window.
    btnCancel = new QPushButton(foundation::Translate("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(width() - ScaleDPI(83), height() - ScaleDPI(33), ScaleDPI(75), ScaleDPI(25));
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &TSendProgressDialog::requestCancel);
}

TSendProgressDialog::~TSendProgressDialog()
{
    if (FLastForm)
        FLastForm->setEnabled(true);
    if (current() == this)
        current() = nullptr;
}

void TSendProgressDialog::Open()
{
    if (isVisible())
        return; // already covering its form
    FLastForm = QApplication::activeWindow();
    if (FLastForm == this)
        FLastForm = nullptr;
    if (FLastForm) {
        FLastForm->setEnabled(false);
        // Stacked with the form it covers, without becoming its child (a
        // child window would be disabled with it).
        create();
        if (QWindow *parentWindow = FLastForm->windowHandle())
            windowHandle()->setTransientParent(parentWindow);
    }
    if (QScreen *s = FLastForm && FLastForm->screen() ? FLastForm->screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    show();
    activateWindow();
    btnCancel->setFocus();
    QCoreApplication::processEvents();
}

void TSendProgressDialog::requestCancel()
{
    if (FCancelRequested)
        return;
    FCancelRequested = true;
    btnCancel->setEnabled(false);
    emit Cancel();
}

void TSendProgressDialog::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        requestCancel();
        return;
    }
    forms::TCommonForm::keyPressEvent(e);
}

void TSendProgressDialog::closeEvent(QCloseEvent *e)
{
    // Only HideSendProgress ends this window; a close request asks to stop.
    e->ignore();
    requestCancel();
}

TSendProgressDialog *ShowSendProgress()
{
    if (!current())
        current() = new TSendProgressDialog();
    current()->Open();
    return current();
}

void HideSendProgress()
{
    delete current().data();
    current() = nullptr;
}

TSendProgressDialog *SendProgress()
{
    return current();
}

} // namespace mail
