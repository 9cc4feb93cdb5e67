/*
 * Exercises TQueue from one thread and from several. A table of cases pushes elements, applies one
 * step such as a move or removal and compares the order in which they pop. Further tests cover an
 * empty queue, access by index, calls made while the caller holds the lock, and two producers
 * running against two consumers.
 */
#include "foundation/Queue.h"

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

using Q = TQueue<const char *>;

struct OrderCase {
    const char *name;
    std::vector<const char *> pushed;
    std::function<void(Q &)> step;
    std::vector<const char *> popped;
};

// The queue holds pointers, so elements match by address. The cases share these variables to have
// the same address when pushing, moving and comparing.
const char *A = "A", *B = "B", *C = "C", *D = "D", *X = "X";

class QueueOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(QueueOrder, PopsInExpectedOrder)
{
    Q q;
    for (const char *v : GetParam().pushed)
        q.Push(v);
    GetParam().step(q);
    std::vector<const char *> got;
    // An empty queue pops a null pointer, which ends the loop.
    while (const char *v = q.Pop())
        got.push_back(v);
    EXPECT_EQ(got, GetParam().popped);
}

// MoveIndex counts from the end that pops next: moving D to 1 in A, B, C, D gives A, D, B, C.
// Remove takes out one match, the one pushed last, so A, B, A leaves A, B.
INSTANTIATE_TEST_SUITE_P(Table, QueueOrder, ::testing::Values(
    OrderCase{"fifo", {A, B, C}, [](Q &) {}, {A, B, C}},
    OrderCase{"moveFirst", {A, B, C, D}, [](Q &q) { q.MoveFirst(C); }, {C, A, B, D}},
    OrderCase{"moveIndex1", {A, B, C, D}, [](Q &q) { q.MoveIndex(D, 1); }, {A, D, B, C}},
    OrderCase{"moveIndex0", {A, B, C, D}, [](Q &q) { q.MoveIndex(C, 0); }, {C, A, B, D}},
    OrderCase{"moveIndexPastEnd", {X, A, B}, [](Q &q) { q.MoveIndex(X, 10); }, {A, B, X}},
    OrderCase{"moveAbsent", {A, B}, [](Q &q) { q.MoveFirst(C); q.MoveIndex(C, 0); }, {A, B}},
    OrderCase{"remove", {A, B, A}, [](Q &q) { q.Remove(A); }, {A, B}},
    OrderCase{"empty", {}, [](Q &) {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Queue, EmptyPopGivesDefaultAndReadsAreSafe)
{
    TQueue<QString> q;
    EXPECT_EQ(q.Pop(), QString());
    q.Push(QStringLiteral("a"));
    q.Push(QStringLiteral("b"));
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.Items(0), QStringLiteral("b"));  // index 0 is the tail
    EXPECT_EQ(q.IndexOf(QStringLiteral("a")), 1);
    EXPECT_EQ(q.IndexOf(QStringLiteral("z")), -1);
    EXPECT_THROW(q.Items(2), std::out_of_range);
    // Operations may run while the caller holds the lock.
    q.Lock();
    // Push and Pop take the lock again on the same thread, so it has to be recursive or this would
    // deadlock.
    q.Push(QStringLiteral("c"));
    EXPECT_EQ(q.Pop(), QStringLiteral("a"));
    q.Unlock();
}

TEST(Queue, ThreadsPushAndPopEveryElementOnce)
{
    TQueue<std::intptr_t> q;
    constexpr int perThread = 20000;
    std::atomic<int> popped{0};
    // Slots are indexed by value, 1 to 40000. Zero is not pushed because Pop returns it for an
    // empty queue.
    std::vector<std::atomic<int>> seen(2 * perThread + 1);
    auto producer = [&](int base) {
        for (int i = 1; i <= perThread; ++i)
            q.Push(base + i);
    };
    auto consumer = [&] {
        // Consumers stop by the shared count, as an empty queue may just mean that the producers
        // are behind.
        while (popped.load() < 2 * perThread) {
            if (std::intptr_t v = q.Pop()) {
                seen[std::size_t(v)]++;
                popped++;
            } else {
                std::this_thread::yield();
            }
        }
    };
    // The bases give the producers separate ranges, 1 to 20000 and 20001 to 40000.
    std::thread p1(producer, 0), p2(producer, perThread), c1(consumer), c2(consumer);
    p1.join();
    p2.join();
    c1.join();
    c2.join();
    for (int i = 1; i <= 2 * perThread; ++i)
        ASSERT_EQ(seen[std::size_t(i)].load(), 1) << i;
}

} // namespace
