#pragma once
// Answers the modal windows a test meets, as a user would: each message box
// is recorded and answered with OK; any other modal window is handed to the
// test's handler (left alone without one).
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace testsupport {

class TModalCloser : public QObject
{
public:
    explicit TModalCloser(std::function<void(QWidget *modal)> onModal = {}) : FOnModal(std::move(onModal))
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Check(); });
        FTimer.start();
    }

    // The texts of the message boxes answered, in order.
    QStringList Messages;

private:
    void Check()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            Messages << box->text();
            box->done(QMessageBox::Ok);
        } else if (FOnModal) {
            FOnModal(w);
        }
    }

    std::function<void(QWidget *)> FOnModal;
    QTimer FTimer;
};

} // namespace testsupport
