#pragma once
// The base of the system's dialogs: a form of fixed size, centred on the
// screen when first shown, with an OK/Cancel panel along its bottom. The
// dialog's own controls go into ClientArea(), above that panel.
//
// OK (the default button, also Enter) ends a modal showing with Accepted,
// Cancel and Esc with Rejected. A derived dialog that decides in its OK
// handler disconnects btnOK's clicked signal from accept().
//
// Main thread only.
#include "forms/CommonForm.h"

class QPushButton;

namespace forms {

class TCommonDialog : public TCommonForm
{
    Q_OBJECT
public:
    explicit TCommonDialog(QWidget *owner = nullptr);

    QWidget *ClientArea() const { return FClientArea; }
    QWidget *ButtonPanel() const { return FButtonPanel; }
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QWidget *FClientArea;
    QWidget *FButtonPanel;
    bool FPlaced = false;
};

} // namespace forms
