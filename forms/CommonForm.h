#pragma once
// The base of the system's forms: a top-level window wired to the rest of the
// system for its whole life.
//
// - Its glow buttons take the project's shared look before the form is first
//   shown (TProjectData::SetButtonAppearance), so buttons a derived
//   constructor makes are covered.
// - It is on the message bus from construction to destruction. A derived form
//   lists its handlers in its own static MessageBusHandlers() and calls
//   foundation::GlobalMessageBus().Subscribe(this) in its constructor (single
//   handlers: AddHandler(this, ...)). ~TCommonForm removes every registration
//   of the form; a form whose handlers use members that die before that
//   unsubscribes at the start of its own destructor.
// - Its named timers (those whose handler belongs to the form) are removed
//   when it is destroyed.
// - Members that the form makes and frees are ordinary C++ members.
//
// It is a QDialog so that it can be shown modally with exec() and carry a
// modal result (Accepted, Rejected), but it behaves as a plain window: Esc and
// Enter mean nothing to it (TCommonDialog gives them their dialog meaning).
// The event kShowFormEvent makes it visible.
//
// Main thread only.
#include "foundation/MessageBus.h"

#include <QDialog>
#include <QEvent>

namespace forms {

// Sent to a form to make it visible; the form accepts it.
inline constexpr QEvent::Type kShowFormEvent = QEvent::Type(QEvent::User + 4);

class TCommonForm : public QDialog
{
    Q_OBJECT
    Q_CLASSINFO("ComponentOwner", "true")
public:
    // owner: the parent window, or nullptr for an independent window.
    explicit TCommonForm(QWidget *owner = nullptr);
    ~TCommonForm() override;

    static foundation::TMessageBusHandlers<TCommonForm> MessageBusHandlers() { return {}; }

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    bool FPolished = false;
};

} // namespace forms
