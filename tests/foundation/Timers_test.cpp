#include "foundation/Timers.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using foundation::TTimerEvent;
using foundation::TTimerOptions;
using foundation::TTimerOptionType;
using foundation::TTimers;

namespace {

constexpr TTimerOptions kReset = TTimerOptionType::toReset;
constexpr int kWaitMs = 10000;

// Order of calls is what the tests compare: intervals only decide the order,
// and a last "end" timer tells when everything before it has had its turn.
class TimersTest : public ::testing::Test
{
protected:
    TTimers timers;
    std::vector<std::string> log;
    bool ended = false;

    foundation::TTimerHandler note(std::string what)
    {
        return [this, what](TTimerEvent *) { log.push_back(what); };
    }
    int add(int ms, const QString &name, TTimerOptions o, std::string what)
    {
        return timers.AddTimer(ms, name, o, note(std::move(what)), this, nullptr);
    }
    // Waits until an unnamed timer added now with this interval has fired and
    // no timer is left (a slow machine may fire several in one pass).
    void runUntilEnd(int ms)
    {
        ended = false;
        timers.AddTimer(ms, QString(), {}, [this](TTimerEvent *) { ended = true; }, nullptr, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return ended && timers.Count() == 0; }, kWaitMs));
    }
};

TEST_F(TimersTest, ANamedRequestWhilePendingKeepsTheFirstUnlessReset)
{
    struct Case {
        TTimerOptions second;
        std::vector<std::string> expected;
    };
    for (const Case &c : {Case{{}, {"first", "marker"}}, Case{kReset, {"marker", "second"}}}) {
        log.clear();
        const int h1 = add(50, "X", {}, "first");
        add(150, QString(), {}, "marker");
        const int h2 = add(400, "x", c.second, "second"); // names compare without case
        EXPECT_EQ(h1, h2);
        runUntilEnd(600);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(timers.Count(), 0);
    }
}

TEST_F(TimersTest, UnnamedTimersNeverMerge)
{
    const int a = add(10, QString(), kReset, "a");
    const int b = add(10, QString(), kReset, "b");
    EXPECT_NE(a, b);
    runUntilEnd(100);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimersTest, AFiredTimersHandleNamesNothing)
{
    const int h = add(5, "Once", {}, "once");
    runUntilEnd(50);
    timers.DelTimer(h); // nothing left to remove
    const int again = add(5, "ONCE", {}, "again");
    EXPECT_NE(again, h);
    runUntilEnd(50);
    EXPECT_EQ(log, (std::vector<std::string>{"once", "again"}));
}

TEST_F(TimersTest, RemovalByHandleNameAndOwner)
{
    struct Owner {
        int id;
    };
    Owner frame{1}, other{2};
    int byHandle = add(20, "A", {}, "byHandle");
    add(20, "ByName", {}, "byName");
    timers.AddTimer(20, "F1", {}, note("frame1"), &frame, nullptr);
    timers.AddTimer(20, QString(), {}, note("frame2"), &frame, nullptr);
    timers.AddTimer(20, "O", {}, note("other"), &other, nullptr);
    timers.DelTimer(byHandle);
    timers.DelTimer(QStringLiteral("BYNAME"));
    timers.DelTimers(&frame);
    timers.DelTimer(QStringLiteral("missing"));
    runUntilEnd(100);
    EXPECT_EQ(log, (std::vector<std::string>{"other"}));
}

TEST_F(TimersTest, HandlerThatRestartsItsOwnName)
{
    for (const bool reset : {true, false}) {
        log.clear();
        int calls = 0;
        timers.AddTimer(
            10, "Self", {},
            [&, reset](TTimerEvent *sender) {
                log.push_back("call" + std::to_string(++calls));
                EXPECT_EQ(sender->Name(), QStringLiteral("Self"));
                if (calls == 1)
                    timers.AddTimer(20, "self", reset ? kReset : TTimerOptions(), note("restarted"), this, nullptr);
            },
            this, nullptr);
        runUntilEnd(200);
        const std::vector<std::string> expected =
            reset ? std::vector<std::string>{"call1", "restarted"} : std::vector<std::string>{"call1"};
        EXPECT_EQ(log, expected);
        EXPECT_EQ(timers.Count(), 0);
    }
}

TEST_F(TimersTest, HandlerDeletingItselfAndATimerDueInTheSamePass)
{
    int victim = 0;
    const int self = timers.AddTimer(
        10, "Killer", {},
        [&](TTimerEvent *sender) {
            log.push_back("killer");
            timers.DelTimer(victim);
            timers.DelTimer(sender->Handle()); // its own, while it runs
            EXPECT_EQ(sender->Name(), QStringLiteral("Killer")); // the sender outlives that
        },
        this, nullptr);
    victim = add(10, "Victim", {}, "victim");
    EXPECT_NE(self, victim);
    runUntilEnd(100);
    EXPECT_EQ(log, (std::vector<std::string>{"killer"}));
    EXPECT_EQ(timers.Count(), 0);
}

TEST_F(TimersTest, DestroyedQObjectOwnerIsNeverCalled)
{
    struct Frame : QObject {
        int calls = 0;
        void onTimer(TTimerEvent *) { ++calls; }
    };
    auto doomed = std::make_unique<Frame>();
    Frame survivor;
    int *doomedCalls = &doomed->calls;
    int seen = -1;
    timers.AddTimer(10, "Doomed", {}, doomed.get(), &Frame::onTimer);
    timers.AddTimer(10, "Survivor", {}, &survivor, &Frame::onTimer);
    seen = *doomedCalls;
    doomed.reset(); // no DelTimers: destruction alone must cancel the call
    runUntilEnd(100);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(survivor.calls, 1);
}

TEST_F(TimersTest, ExceptionGoesToTheApplicationHandlerAndOthersStillFire)
{
    std::string reported;
    foundation::SetApplicationExceptionHandler([&](std::exception_ptr e, const char *where) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            reported = std::string(where) + ": " + ex.what();
        }
    });
    timers.AddTimer(
        5, "Bad", {}, [](TTimerEvent *) { throw std::runtime_error("broken"); }, this, nullptr);
    add(10, QString(), {}, "after");
    runUntilEnd(100);
    foundation::SetApplicationExceptionHandler({});
    EXPECT_EQ(reported, "timer handler \"Bad\": broken");
    EXPECT_EQ(log, (std::vector<std::string>{"after"}));
    EXPECT_EQ(timers.Count(), 0);
}

TEST_F(TimersTest, HandlersRunInTheMainThread)
{
    QThread *seen = nullptr;
    timers.AddTimer(1, QString(), {}, [&](TTimerEvent *) { seen = QThread::currentThread(); }, this, nullptr);
    runUntilEnd(20);
    EXPECT_EQ(seen, QCoreApplication::instance()->thread());
}

} // namespace
