/*
 * Checks the shared registry that maps page names to factories for wizard frames. Each test looks
 * names up and creates a page from the factory it gets, to see the page's real type.
 */
#include "wizard/WizardManager.h"

#include "wizard/CommonWizardFrame.h"
#include "wizard/WizardFileFrame.h"

#include <gtest/gtest.h>

using namespace wizard;

namespace {

// This class and the next differ in type alone, so dynamic_cast can tell which registration was
// used.
class TOne : public TCommonWizardFrame
{
public:
    using TCommonWizardFrame::TCommonWizardFrame;
};
class TTwo : public TCommonWizardFrame
{
public:
    using TCommonWizardFrame::TCommonWizardFrame;
};

TEST(WizardManager, FilePageIsThereFromTheStart)
{
    const TWizardFrameClass make = WizardManager().GetFrameClass(QStringLiteral("selectfile"));
    ASSERT_TRUE(make);
    // With no parent widget, the page belongs to the unique_ptr.
    std::unique_ptr<TCommonWizardFrame> page(make(nullptr));
    EXPECT_NE(dynamic_cast<TWizardFileFrame *>(page.get()), nullptr);
}

TEST(WizardManager, NamesIgnoreCaseAndALaterRegistrationWins)
{
    RegisterWizardFrame(QStringLiteral("Pages"), WizardFrameClassOf<TOne>());
    // This overload takes the arguments in the other order; both feed the same table.
    RegisterWizardFrame(WizardFrameClassOf<TTwo>(), QStringLiteral("PAGES"));
    EXPECT_TRUE(WizardManager().IsRegistered(QStringLiteral("pages")));
    EXPECT_FALSE(WizardManager().IsRegistered(QStringLiteral("Page")));
    EXPECT_FALSE(WizardManager().GetFrameClass(QStringLiteral("nothing")));
    std::unique_ptr<TCommonWizardFrame> page(WizardManager().GetFrameClass(QStringLiteral("Pages"))(nullptr));
    EXPECT_NE(dynamic_cast<TTwo *>(page.get()), nullptr);
    EXPECT_TRUE(WizardManager().Names().contains(QStringLiteral("PAGES")));
}

} // namespace
