#pragma once
// The product's browse layout ("Browse"): the browse frame with the
// product's folder tree and its "Convert" tab, and the registration that
// the program start calls before the main form is made.
//
// Main thread only.
#include "forms/LayoutBrowseFrame.h"
#include "forms/ShellTreeFrame.h"

namespace app {

// The folder tree of the product's browse layout.
class TPCLShellTreeFrame : public forms::TShellTreeFrame
{
    Q_OBJECT
public:
    using forms::TShellTreeFrame::TShellTreeFrame;
};

class TPCLBrowseFrame : public forms::TLayoutBrowseFrame
{
    Q_OBJECT
public:
    // The layout's folder tree class.
    static forms::ShellTreeAttribute ShellTreeAttribute();

    explicit TPCLBrowseFrame(QWidget *owner = nullptr);
    void SelectionChanged() override {}
};

// Registers TPCLBrowseFrame under the layout name "Browse" with the layout
// manager. Call once at start-up, before the main form switches layouts.
void RegisterPCLBrowseLayout();

} // namespace app
