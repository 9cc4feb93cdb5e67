// The registry of GUI event handlers: first registration wins, no
// registration answers 1, handler objects live for one call.
#include "conversion/GuiObjectManager.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace conversion;

namespace {

// Shared by PlainHandler and WidgetHandler: made counts constructions, alive those not yet
// destroyed. Tests reset them before counting.
int made = 0;
int alive = 0;

struct PlainHandler : IGUIEventHandler {
    PlainHandler() { ++made; ++alive; }
    ~PlainHandler() override { --alive; }
    int Execute(void *Sender, void *Data) override
    {
        // Data carries no type, so whoever raises the event must pass the record that its handler
        // casts to.
        auto *record = static_cast<GUIPDFPasswordData *>(Data);
        record->Password = QStringLiteral("from plain");
        // Two results reveal whether the sender pointer reached the handler.
        return Sender ? 7 : 8;
    }
};

struct OtherHandler : IGUIEventHandler {
    // Would surface as 99 if a later registration replaced the first.
    int Execute(void *, void *) override { return 99; }
};

struct WidgetHandler : QWidget, IGUIEventHandler {
    explicit WidgetHandler(QWidget *parent) : QWidget(parent) { ++made; ++alive; }
    ~WidgetHandler() override { --alive; }
    int Execute(void *, void *Data) override
    {
        static_cast<GUIMessageData *>(Data)->Message = parentWidget() ? QStringLiteral("owned") : QStringLiteral("no owner");
        return 3;
    }
};

TEST(GUIObjectManager, DispatchesToTheFirstRegistrationOnly)
{
    GUIObjectManager manager;
    manager.RegisterGUI<PlainHandler>(5);
    manager.RegisterGUI<OtherHandler>(5);
    manager.RegisterGUI<WidgetHandler>(1);
    // Reset after the registrations, so that the counts cover just the three events below.
    made = alive = 0;

    GUIPDFPasswordData pdf{QStringLiteral("a.pdf"), QString()};
    int sender = 0;
    EXPECT_EQ(manager.ExecuteEvent(&sender, 5, &pdf), 7);
    EXPECT_EQ(pdf.Password, QStringLiteral("from plain"));
    EXPECT_EQ(manager.ExecuteEvent(nullptr, 5, &pdf), 8);

    GUIMessageData message;
    EXPECT_EQ(manager.ExecuteEvent(&sender, 1, &message), 3);
    EXPECT_EQ(message.Message, QStringLiteral("no owner"));

    EXPECT_EQ(made, 3);   // a fresh object per event
    EXPECT_EQ(alive, 0);  // released after each call
}

TEST(GUIObjectManager, UnregisteredEventAnswersOneAndMakesNothing)
{
    GUIObjectManager &manager = GUIObjectManager::instance();
    EXPECT_EQ(&manager, &GUIObjectManager::instance());
    // This goes into the shared instance, so it outlives the test.
    manager.RegisterGUI<PlainHandler>(12);
    made = 0;
    GUIPasswordData data;
    // Neighbours of the registered 12 are included, so a near match would show as a wrong answer
    // and a non-zero made.
    for (uint32_t id : {0u, 1u, 9u, 10u, 13u})
        EXPECT_EQ(manager.ExecuteEvent(nullptr, id, &data), 1) << id;
    EXPECT_EQ(made, 0);
    manager.Check();
    manager.Check(12);
}

TEST(GUIObjectManager, NewPasswordRecordIsEmpty)
{
    // The test owns this record; the checks do not return early, so the delete is reached.
    PGUIPasswordData record = new GUIPasswordData();
    EXPECT_TRUE(record->FileName.isEmpty());
    EXPECT_TRUE(record->Password.isEmpty());
    EXPECT_FALSE(record->Check);
    EXPECT_FALSE(record->SkipAll);
    delete record;
}

} // namespace
