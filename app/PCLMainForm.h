#pragma once
// The product's main form: the framework's main form, whose place is stored
// under "Desktop\PCLMainForm".
//
// Main thread only.
#include "app/MainForm.h"

namespace app {

class TPCLMainForm : public TMainForm
{
    Q_OBJECT
public:
    explicit TPCLMainForm(QWidget *owner = nullptr);
};

} // namespace app
