/*
 * Ties a frame's life to the message bus and its named timers; the layout and view bases add empty
 * settings hooks and a stored file name.
 */
#include "forms/CommonFrame.h"

#include "foundation/Timers.h"

namespace forms {

TCommonFrame::TCommonFrame(QWidget *owner) : QFrame(owner)
{
    foundation::GlobalMessageBus().Subscribe(this);
}

TCommonFrame::~TCommonFrame()
{
    foundation::GlobalMessageBus().Unsubscribe(this);
    if (foundation::ITimers *timers = foundation::GlobalTimers())
        timers->DelTimers(this);
}

void TCommonLayoutFrame::Save(foundation::IXMLIni &) {}

void TCommonLayoutFrame::Load(foundation::IXMLIni &) {}

void TCommonViewFrame::Open(const QString &fileName)
{
    FFileName = fileName;
}

} // namespace forms
