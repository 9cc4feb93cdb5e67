/*
 * Supplies the browse layout with its own folder tree class and tab title, and registers a factory
 * that makes the frame on demand.
 */
#include "app/PCLBrowseFrame.h"

#include "forms/LayoutManager.h"
#include "foundation/Languages.h"

#include <QTabWidget>

namespace app {

// Static because the base constructor needs the result before this object exists.
forms::ShellTreeAttribute TPCLBrowseFrame::ShellTreeAttribute()
{
    return {[](QWidget *owner) -> forms::TShellTreeFrame * { return new TPCLShellTreeFrame(owner); }};
}

TPCLBrowseFrame::TPCLBrowseFrame(QWidget *owner) : forms::TLayoutBrowseFrame(owner, ShellTreeAttribute())
{
    Toolbar()->setTabText(tiConvert, foundation::Translate("Convert"));
}

void RegisterPCLBrowseLayout()
{
    forms::LayoutManager().RegisterLayout(QStringLiteral("Browse"),
                                          [](QWidget *owner) -> forms::TCommonLayoutFrame * { return new TPCLBrowseFrame(owner); });
}

} // namespace app
