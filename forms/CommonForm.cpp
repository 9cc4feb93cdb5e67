/*
 * Registers a form on the message bus, styles its buttons at the first polish and drops its timers
 * and registrations on destruction.
 */
#include "forms/CommonForm.h"

#include "forms/ProjectData.h"
#include "foundation/Geometry.h"
#include "foundation/Timers.h"

#include <QKeyEvent>

namespace forms {

// Qt::Window keeps the form a top-level window even when it has an owner.
TCommonForm::TCommonForm(QWidget *owner) : QDialog(owner, Qt::Window)
{
    resize(foundation::ScaleDPI(527), foundation::ScaleDPI(337));
    foundation::GlobalMessageBus().Subscribe(this);
}

TCommonForm::~TCommonForm()
{
    // The timers object can be absent, so it is tested first.
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->DelTimers(this);
    foundation::GlobalMessageBus().Unsubscribe(this);
}

bool TCommonForm::event(QEvent *e)
{
    if (e->type() == kShowFormEvent) {
        setVisible(true);
        e->accept();
        return true;
    }
    if (e->type() == QEvent::Polish && !FPolished) {
        // Polished once before the first show: the derived constructor has
        // made its buttons by now.
        FPolished = true;
        if (const TProjectData *data = ProjectData())
            data->SetButtonAppearance(this);
    }
    return QDialog::event(e);
}

void TCommonForm::keyPressEvent(QKeyEvent *e)
{
    // Bypasses QDialog::keyPressEvent, which would close the form on Esc and click the default
    // button on Enter.
    QWidget::keyPressEvent(e);
}

} // namespace forms
