#pragma once
// The window that covers the sending of an e-mail: borderless, centred on the
// screen, 326 x 130, an endless spinner on dark grey and a Cancel button (Esc
// too). While it is open the form that was active is disabled; closing it
// enables that form again. At most one exists at a time.
//
// The spinner turns only while the event loop runs, so whoever shows this
// window does the long work elsewhere and waits in the event loop.
//
// Main thread only.
#include "forms/CommonForm.h"

#include <QPointer>

class QPushButton;

namespace widgets {
class TxInfiniteProgress;
}

namespace mail {


class TSendProgressDialog : public forms::TCommonForm
{
    Q_OBJECT
public:
    explicit TSendProgressDialog(QWidget *owner = nullptr);
    ~TSendProgressDialog() override;

    // Remembers the active form and disables it, shows this window (not
    // modally: it returns at once) and lets the event loop draw it.
    void Open();

    widgets::TxInfiniteProgress *Progress = nullptr;
    QPushButton *btnCancel = nullptr;
    // The form disabled by Open; nullptr when there was none or it is gone.
    QWidget *LastForm() const { return FLastForm; }
    bool CancelRequested() const { return FCancelRequested; }

signals:
    // The user asked to stop (button or Esc); sent once.
    void Cancel();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void requestCancel();

    QPointer<QWidget> FLastForm;
    bool FCancelRequested = false;
};

// Makes and opens the progress window (an open one is reused) and answers it.
TSendProgressDialog *ShowSendProgress();
// Frees the progress window, if any.
void HideSendProgress();
// The open progress window; nullptr when none.
TSendProgressDialog *SendProgress();

} // namespace mail
