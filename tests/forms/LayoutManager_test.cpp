/*
 * Registers frame classes under layout names, switches host widgets between them and checks which
 * frame each host then holds. The fixture supplies a manager with two working layouts and one
 * whose creation throws. Frames are watched through QPointer, which turns null on deletion, so a
 * frame that was kept can be told from one that was destroyed.
 */
#include "forms/LayoutManager.h"

#include "forms/CommonFrame.h"
#include "support/TestProjectData.h"

#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace forms;

namespace {

// Has no behaviour of its own; being a distinct type is what lets dynamic_cast tell which
// registered class was created.
class TBrowseFrame : public TCommonLayoutFrame
{
public:
    using TCommonLayoutFrame::TCommonLayoutFrame;
};
class TOtherFrame : public TCommonLayoutFrame
{
public:
    using TCommonLayoutFrame::TCommonLayoutFrame;
};

class LayoutManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager.RegisterLayout("Browse", ClassOf<TBrowseFrame>());
        manager.RegisterLayout("Other", ClassOf<TOtherFrame>());
        manager.RegisterLayout("Broken", [](QWidget *) -> TCommonLayoutFrame * { throw std::runtime_error("no"); });
    }
    TLayoutManager manager;
};

} // namespace

TEST_F(LayoutManagerTest, SwitchingKeepsTheFrameOfTheSameNameInAnyCaseAndReplacesOthers)
{
    QWidget host;
    EXPECT_EQ(TLayoutManager::CurrentFrame(&host), nullptr);
    QPointer<TCommonLayoutFrame> browse = manager.SwitchLayout("browse", &host);
    ASSERT_TRUE(dynamic_cast<TBrowseFrame *>(browse.data()));
    // The frame keeps the name as it was asked for, "browse", not the registered spelling
    // "Browse".
    EXPECT_EQ(browse->Layout(), "browse");
    EXPECT_EQ(browse->parentWidget(), &host);
    EXPECT_EQ(TLayoutManager::CurrentFrame(&host), browse);
    EXPECT_EQ(manager.SwitchLayout("BROWSE", &host), browse);

    QPointer<TCommonLayoutFrame> other = manager.SwitchLayout("Other", &host);
    // Null at once, with no event loop run in between: the old frame is deleted during the switch,
    // not by deleteLater.
    EXPECT_TRUE(browse.isNull());
    EXPECT_EQ(TLayoutManager::CurrentFrame(&host), other);
    EXPECT_TRUE(host.updatesEnabled());

    // An unknown name changes nothing.
    EXPECT_THROW(manager.SwitchLayout("Nope", &host), std::invalid_argument);
    EXPECT_EQ(TLayoutManager::CurrentFrame(&host), other);

    // A frame class that fails leaves no freed frame recorded.
    EXPECT_THROW(manager.SwitchLayout("Broken", &host), std::runtime_error);
    // The old frame is already gone when the exception arrives, unlike with an unknown name, which
    // is rejected while the old frame still stands.
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(TLayoutManager::CurrentFrame(&host), nullptr);
    EXPECT_TRUE(host.updatesEnabled());
    EXPECT_TRUE(manager.IsRegistered("OTHER"));
    EXPECT_FALSE(manager.IsRegistered("Nope"));
}

TEST_F(LayoutManagerTest, TheFrameFillsItsWindowAndDiesWithIt)
{
    auto *host = new QWidget;
    host->resize(300, 200);
    QPointer<TCommonLayoutFrame> frame = manager.SwitchLayout("Browse", host);
    host->show();
    // Applies pending geometry at once, so the sizes can be compared without waiting for events.
    host->layout()->activate();
    EXPECT_EQ(frame->geometry(), host->rect());
    manager.SwitchLayout("Other", host);
    host->layout()->activate();
    EXPECT_EQ(host->layout()->count(), 1);
    QPointer<TCommonLayoutFrame> other = TLayoutManager::CurrentFrame(host);
    EXPECT_EQ(other->geometry(), host->rect());
    delete host;
    EXPECT_TRUE(other.isNull());

    QMainWindow window;
    // In a QMainWindow the frame becomes the central widget, and a switch replaces that widget.
    TCommonLayoutFrame *central = manager.SwitchLayout("Browse", &window);
    EXPECT_EQ(window.centralWidget(), central);
    EXPECT_EQ(manager.SwitchLayout("Other", &window), window.centralWidget());
}

TEST_F(LayoutManagerTest, ViewFramesRememberTheirFile)
{
    TCommonViewFrame frame;
    frame.Open("/x/a.pdf");
    EXPECT_EQ(frame.FileName(), "/x/a.pdf");
}
