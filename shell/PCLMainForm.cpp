/*
 * Sets up TMainForm under the name "PCLMainForm" and adds nothing else.
 */
#include "shell/PCLMainForm.h"

namespace shell {

TPCLMainForm::TPCLMainForm(QWidget *owner) : TMainForm(owner, QStringLiteral("PCLMainForm")) {}

} // namespace shell
