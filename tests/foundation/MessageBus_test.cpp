/*
 * Tests a message bus that hands a record to the handlers registered for its type, in the order of
 * registration. Small subscriber classes write each call to a shared log, and several append to
 * the record's text, so one comparison shows order, sharing and copying together. Handlers are
 * registered through a class's table with Subscribe or singly with AddHandler, and Unsubscribe
 * removes those of an object. Much of the rest concerns changes during a running send: handlers
 * that add, remove or destroy subscribers, send again or throw.
 */
#include "foundation/MessageBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using foundation::MessageBusAttribute;
using foundation::TMessageBus2;
using foundation::TMessageBusHandlers;
using foundation::TMessageType;

namespace {

struct TPing {
    std::string text;
};
struct TOther {
    int value = 0;
};

// These objects give the record types the names under which a handler table can refer to them as
// text.
inline const foundation::TMessageTypeName<TPing> TPingName{"test::TPing"};
inline const foundation::TMessageTypeName<TOther> TOtherName{"test::TOther"};

// Every call is written to one shared log, so order across subscribers shows.
using Log = std::vector<std::string>;

// A subscriber in the shape forms and frames take: subscribes on creation,
// unsubscribes on destruction; optional actions run inside its handler.
class Subscriber
{
public:
    Subscriber(TMessageBus2 &bus, Log &log, std::string name) : FBus(bus), FLog(log), FName(std::move(name))
    {
        FBus.Subscribe(this);
    }
    virtual ~Subscriber() { FBus.Unsubscribe(this); }

    // The first entry takes its message type from the handler's parameter. The second handler
    // receives just the sender, so its type has to be given in the table.
    static TMessageBusHandlers<Subscriber> MessageBusHandlers()
    {
        return {
            {&Subscriber::OnPingByRef},
            {TMessageType::Of<TOther>(), &Subscriber::OnOtherSenderOnly},
        };
    }

    std::function<void(TPing &)> action;
    TMessageBus2 *lastSender = nullptr;

private:
    // Logs the text as it arrived and then adds its own name, so the next handler's log entry
    // shows who ran before. The action comes last because it may destroy this subscriber; no
    // member is used after it.
    void OnPingByRef(TMessageBus2 *sender, TPing &msg)
    {
        lastSender = sender;
        FLog.push_back(FName + ":" + msg.text);
        msg.text += FName;
        if (action)
            action(msg);
    }
    void OnOtherSenderOnly(TMessageBus2 *sender)
    {
        lastSender = sender;
        FLog.push_back(FName + ":other");
    }

    TMessageBus2 &FBus;
    Log &FLog;
    std::string FName;
};

// Has no handler table and does not subscribe itself; tests add its handlers one by one and must
// remove them where the order of lifetimes requires it.
class ValueReader
{
public:
    explicit ValueReader(Log &log) : FLog(log) {}
    virtual ~ValueReader() = default;
    void OnPingByValue(TMessageBus2 *, TPing msg)
    {
        FLog.push_back("value:" + msg.text);
        msg.text += "lost";
    }
    void OnPingConst(TMessageBus2 *, const TPing &msg) { FLog.push_back("const:" + msg.text); }

private:
    Log &FLog;
};

class NoHandlers
{
public:
    static TMessageBusHandlers<NoHandlers> MessageBusHandlers() { return {}; }
};

// Handlers whose type is named in the different ways the attribute allows.
class Named
{
public:
    explicit Named(Log &log) : FLog(log) {}
    // An entry takes effect if its type can be resolved and agrees with the handler's record
    // parameter. Of these six, the first and the last are ever called.
    static TMessageBusHandlers<Named> MessageBusHandlers()
    {
        return {
            {"test::TPing", &Named::OnPingByName},
            {"test::NoSuchType", &Named::OnPingUnknownName},
            {"test::TOther", &Named::OnPingWrongName},         // names a type the parameter is not
            {TMessageType::Of<TOther>(), &Named::OnPingWrongType},
            {&Named::OnSenderOnlyWithoutType},                 // no type: never reached
            {"test::TOther", &Named::OnOtherSenderOnlyByName},
        };
    }

private:
    void OnPingByName(TMessageBus2 *, const TPing &) { FLog.push_back("byName"); }
    void OnPingUnknownName(TMessageBus2 *, const TPing &) { FLog.push_back("unknownName"); }
    void OnPingWrongName(TMessageBus2 *, const TPing &) { FLog.push_back("wrongName"); }
    void OnPingWrongType(TMessageBus2 *, const TPing &) { FLog.push_back("wrongType"); }
    void OnSenderOnlyWithoutType(TMessageBus2 *) { FLog.push_back("untyped"); }
    void OnOtherSenderOnlyByName(TMessageBus2 *) { FLog.push_back("otherByName"); }
    Log &FLog;
};

class MessageBusTest : public ::testing::Test
{
protected:
    TMessageBus2 bus;
    Log log;
};

TEST_F(MessageBusTest, DeliversInRegistrationOrderAndSharesOneRecordByReference)
{
    Subscriber a(bus, log, "A");
    Subscriber b(bus, log, "B");
    TPing msg{"x"};
    bus.Send(msg);
    // A sees "x" and appends its name, so B sees "xA" and the caller ends up with "xAB".
    EXPECT_EQ(log, (Log{"A:x", "B:xA"}));
    EXPECT_EQ(msg.text, "xAB");
    EXPECT_EQ(a.lastSender, &bus);
    EXPECT_EQ(b.lastSender, &bus);
}

// Within one send the handlers still share a record, even in the by-value form: A's answer reaches
// the const handler as "cA", though not the caller. The reader is registered on both sides of A to
// show this.
TEST_F(MessageBusTest, ByValueFormDropsAnswersAndByValueHandlersSeeACopy)
{
    ValueReader reader(log);
    bus.AddHandler(&reader, &ValueReader::OnPingByValue);
    Subscriber a(bus, log, "A");
    bus.AddHandler(&reader, &ValueReader::OnPingConst);

    const TPing constant{"c"};
    bus.Send(constant);                // the caller's record cannot change
    bus.Send(TPing{"t"});              // a temporary: the by-value form
    TPing mine{"m"};
    bus.Send(mine);                    // the caller's own record: answers arrive
    EXPECT_EQ(constant.text, "c");
    EXPECT_EQ(mine.text, "mA");
    // The by-value handler's own change ("lost") reaches nobody after it.
    EXPECT_EQ(log, (Log{"value:c", "A:c", "const:cA", "value:t", "A:t", "const:tA", "value:m", "A:m", "const:mA"}));
}

TEST_F(MessageBusTest, SenderOnlyHandlerNeedsANamedType)
{
    Subscriber a(bus, log, "A");
    Named n(log);
    bus.Subscribe(&n);
    bus.Send(TOther{1});
    EXPECT_EQ(log, (Log{"A:other", "otherByName"}));
    EXPECT_EQ(a.lastSender, &bus);

    log.clear();
    bus.Send(TPing{"p"});
    // Only the handler whose name resolves to its own parameter type is reached.
    EXPECT_EQ(log, (Log{"A:p", "byName"}));
    EXPECT_TRUE(TMessageType::FromName("test::NoSuchType").IsNone());
    // Named has no destructor that unsubscribes, so this is done by hand before n goes out of
    // scope.
    bus.Unsubscribe(&n);
}

// Sending without handlers, subscribing with an empty table and unsubscribing an object that was
// not subscribed must all pass quietly.
TEST_F(MessageBusTest, TypeWithoutHandlersAndEmptySubscribersAreNoOps)
{
    bus.Send(TOther{5});
    NoHandlers none;
    bus.Subscribe(&none);
    bus.Unsubscribe(&none);
    ValueReader never(log);
    bus.Unsubscribe(&never);
    bus.Send(TPing{"p"});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(bus.HandlerCount(TMessageType::Of<TPing>()), 0);
}

// Registrations are not merged, so one message arrives twice; Unsubscribe goes by object and takes
// out both at once.
TEST_F(MessageBusTest, SubscribingTwiceCallsTwiceAndOneUnsubscribeRemovesBoth)
{
    ValueReader r(log);
    bus.AddHandler(&r, &ValueReader::OnPingConst);
    bus.AddHandler(&r, &ValueReader::OnPingConst);
    bus.Send(TPing{"p"});
    EXPECT_EQ(log, (Log{"const:p", "const:p"}));
    bus.Unsubscribe(&r);
    bus.Send(TPing{"q"});
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(MessageBusTest, UnsubscribeThroughABasePointerFindsTheObject)
{
    struct Base {
        virtual ~Base() = default;
        int pad = 0;
    };
    // Base comes first and has data, so the Base and ValueReader parts of d lie at different
    // addresses. The bus must recognise the whole object and cannot just compare the two pointers.
    struct Derived : Base, ValueReader {
        explicit Derived(Log &l) : ValueReader(l) {}
    };
    Derived d(log);
    bus.AddHandler(static_cast<ValueReader *>(&d), &ValueReader::OnPingConst);
    bus.Unsubscribe(static_cast<Base *>(&d));
    bus.Send(TPing{"p"});
    EXPECT_TRUE(log.empty());
}

TEST_F(MessageBusTest, HandlerAddedDuringASendWaitsForTheNextSend)
{
    Subscriber a(bus, log, "A");
    std::unique_ptr<Subscriber> late;
    // The action runs in both sends, and the check keeps it from creating a second late
    // subscriber. L is registered during "1", misses it, and first sees "2A".
    a.action = [&](TPing &) {
        if (!late)
            late = std::make_unique<Subscriber>(bus, log, "L");
    };
    bus.Send(TPing{"1"});
    bus.Send(TPing{"2"});
    EXPECT_EQ(log, (Log{"A:1", "A:2", "L:2A"}));
}

// Removal during a send: the removed handler is not called afterwards, every
// other handler runs exactly once, in order.
struct RemovalCase {
    // Becomes part of the test's name, so it may contain letters, digits and underscores but no
    // spaces.
    const char *name;
    int remover;            // index of the subscriber whose handler removes
    // Indexes into the four subscribers, A = 0 to D = 3; the remover may be among them.
    std::vector<int> gone;  // subscribers it destroys
    Log expected;
};

class RemovalDuringSend : public MessageBusTest, public ::testing::WithParamInterface<RemovalCase>
{
};

TEST_P(RemovalDuringSend, RemainingHandlersRunOnceEach)
{
    const RemovalCase &c = GetParam();
    std::vector<std::unique_ptr<Subscriber>> subs;
    for (const char *n : {"A", "B", "C", "D"})
        subs.push_back(std::make_unique<Subscriber>(bus, log, n));
    subs[c.remover]->action = [&subs, gone = c.gone](TPing &) {
        const std::vector<int> victims = gone; // the closure may die with its owner
        // The captured reference to subs lives in the closure too, so its address is copied to the
        // stack before the first reset may destroy that closure.
        auto *all = &subs;
        for (int g : victims)
            (*all)[g].reset(); // the destructor unsubscribes, even its own object
    };
    bus.Send(TPing{""});
    EXPECT_EQ(log, c.expected);

    // The next send reaches exactly the survivors.
    log.clear();
    bus.Send(TPing{""});
    // Builds the expected log from the subscribers left, each seeing the names before it. For
    // "later", C is gone, which gives "A:", "B:A", "D:AB". A surviving remover acts again here,
    // but resetting an empty pointer does nothing.
    Log expected;
    std::string seen;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        if (!subs[i])
            continue;
        const std::string name(1, char('A' + i));
        expected.push_back(name + ":" + seen);
        seen += name;
    }
    EXPECT_EQ(log, expected);
}

// A handler adds its name before its action runs, so a removed subscriber can still show in the
// text: in "itselfAndLater" A destroys A, B and D, and C logs "C:A". In "earlier" and "everyone"
// the victims have already been called, so the first log is complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalDuringSend,
    ::testing::Values(RemovalCase{"itself", 1, {1}, {"A:", "B:A", "C:AB", "D:ABC"}},
                      RemovalCase{"later", 1, {2}, {"A:", "B:A", "D:AB"}},
                      RemovalCase{"earlier", 2, {0}, {"A:", "B:A", "C:AB", "D:ABC"}},
                      RemovalCase{"itselfAndLater", 0, {0, 1, 3}, {"A:", "C:A"}},
                      RemovalCase{"everyone", 3, {0, 1, 2, 3}, {"A:", "B:A", "C:AB", "D:ABC"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessageBusTest, NestedSendOfTheSameTypeWhileRemoving)
{
    Subscriber a(bus, log, "A");
    auto b = std::make_unique<Subscriber>(bus, log, "B");
    Subscriber c(bus, log, "C");
    int depth = 0;
    a.action = [&](TPing &) {
        // The counter lets the outer call alone send again; without it the nested message would
        // start another one without end. B still gets "in", is destroyed after that, and is
        // skipped when the outer send goes on to C.
        if (depth++ == 0) {
            bus.Send(TPing{"in"});
            b.reset();
        }
    };
    bus.Send(TPing{"out"});
    EXPECT_EQ(log, (Log{"A:out", "A:in", "B:inA", "C:inAB", "C:outA"}));
    EXPECT_EQ(bus.HandlerCount(TMessageType::Of<TPing>()), 2);
}

TEST_F(MessageBusTest, ExceptionPassesToTheSenderAndStopsDelivery)
{
    Subscriber a(bus, log, "A");
    auto b = std::make_unique<Subscriber>(bus, log, "B");
    Subscriber c(bus, log, "C");
    a.action = [&](TPing &m) {
        // A has already appended its name when the action runs, so "boom" reads "boomA" here. The
        // later "ok" arrives as "okA" and does not throw.
        if (m.text == "boomA") {
            b.reset(); // removal during a send that then fails
            throw std::runtime_error("handler failed");
        }
    };
    EXPECT_THROW(bus.Send(TPing{"boom"}), std::runtime_error);
    EXPECT_EQ(log, (Log{"A:boom"}));

    // The bus is usable afterwards and the removal took effect.
    log.clear();
    bus.Send(TPing{"ok"});
    EXPECT_EQ(log, (Log{"A:ok", "C:okA"}));
}

TEST_F(MessageBusTest, TrySendReportsTheExceptionInsteadOfPassingItOn)
{
    std::string reported;
    // The handler is shared by the whole process and captures a local variable, so it is cleared
    // at the end of the test.
    foundation::SetApplicationExceptionHandler([&](std::exception_ptr e, const char *) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            reported = ex.what();
        }
    });
    Subscriber a(bus, log, "A");
    a.action = [](TPing &) { throw std::runtime_error("in handler"); };
    TPing msg{"x"};
    EXPECT_FALSE(bus.TrySend(msg));
    EXPECT_EQ(reported, "in handler");
    // Goes to A's sender-only handler, which does not run the throwing action, so the result is
    // true.
    EXPECT_TRUE(bus.TrySend(TOther{}));
    foundation::SetApplicationExceptionHandler({});
}

TEST(GlobalMessageBus, IsOneInstance)
{
    EXPECT_EQ(&foundation::GlobalMessageBus(), &foundation::GlobalMessageBus());
}

} // namespace
