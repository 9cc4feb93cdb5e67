/*
 * Provides the "Browse" layout: a browse frame that creates TPCLShellTreeFrame as its folder tree,
 * registered as a factory with the layout manager.
 */
#include "shell/PCLBrowseFrame.h"

#include "foundation/Languages.h"
#include "shell/LayoutManager.h"

#include <QTabWidget>

namespace shell {

browsing::ShellTreeAttribute TPCLBrowseFrame::ShellTreeAttribute()
{
    return {[](QWidget *owner) -> browsing::TShellTreeFrame * { return new TPCLShellTreeFrame(owner); }};
}

// ShellTreeAttribute runs before the base is constructed, so it must not use the frame's state.
TPCLBrowseFrame::TPCLBrowseFrame(QWidget *owner) : browsing::TLayoutBrowseFrame(owner, ShellTreeAttribute())
{
    Toolbar()->setTabText(tiConvert, foundation::Translate("Convert"));
}

void RegisterPCLBrowseLayout()
{
    LayoutManager().RegisterLayout(QStringLiteral("Browse"),
                                   [](QWidget *owner) -> TCommonLayoutFrame * { return new TPCLBrowseFrame(owner); });
}

} // namespace shell
