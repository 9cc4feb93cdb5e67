/*
 * Passes a fixed object name to TMainForm, which does everything else.
 */
#include "app/PCLMainForm.h"

namespace app {

TPCLMainForm::TPCLMainForm(QWidget *owner) : TMainForm(owner, QStringLiteral("PCLMainForm")) {}

} // namespace app
