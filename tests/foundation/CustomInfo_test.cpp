/*
 * Tests a chain of named data pointers together with the table that numbers the names. Add fills
 * or extends the chain from a head node, Get searches it without regard to case, and Destroy hands
 * the data to the procedure registered for its name. The procedures write name=value to a shared
 * log before freeing the integer, so the log shows what was released and in which order.
 */
#include "foundation/CustomInfo.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

using namespace foundation;

namespace {

// Records which disposals ran, in order; the procedures own and free the data.
struct DisposeLog {
    QStringList calls;
};
// The dispose procedures capture nothing, so they reach the log through this function. It outlives
// each test, and SetUp has to clear it.
DisposeLog &disposeLog()
{
    static DisposeLog l;
    return l;
}

void registerCounting(const QString &name)
{
    TCustomInfo::RegisterDispose(name, [](const QString &n, void *data) {
        // Data stored under these names must come from new int, since it is deleted here. The
        // value is logged before that.
        auto *v = static_cast<int *>(data);
        disposeLog().calls.append(n.toLower() + QLatin1Char('=') + QString::number(*v));
        delete v;
    });
}

class CustomInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disposeLog().calls.clear();
        registerCounting(QStringLiteral("ci_a"));
        registerCounting(QStringLiteral("ci_b"));
        registerCounting(QStringLiteral("ci_c"));
        head.reset(TCustomInfo::Create());
    }
    void TearDown() override
    {
        // Destroy empties the chain but keeps the head node, which the unique_ptr frees
        // afterwards. A test may already have called it, so a second call on an emptied chain must
        // do nothing harmful.
        TCustomInfo::Destroy(head.get());
    }
    std::unique_ptr<TCustomInfo> head;
};

TEST_F(CustomInfoTest, FreshHeadTakesFirstName)
{
    int *v = new int(1);
    PCustomInfo n = TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), v);
    // A fresh head has no name yet and is filled in place, so no second node appears.
    EXPECT_EQ(n, head.get());
    EXPECT_EQ(head->FNext, nullptr);
    EXPECT_EQ(TCustomInfo::Get(head.get(), QStringLiteral("CI_A")), v);
}

TEST_F(CustomInfoTest, AddOfExistingNameReplacesAndDisposesOld)
{
    TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), new int(1));
    TCustomInfo::Add(head.get(), QStringLiteral("ci_b"), new int(2));
    int *v = new int(3);
    TCustomInfo::Add(head.get(), QStringLiteral("Ci_B"), v);
    EXPECT_EQ(disposeLog().calls, QStringList{QStringLiteral("ci_b=2")});
    ASSERT_NE(head->FNext, nullptr);
    // Still two nodes: the new value went into the existing ci_b node, found despite the different
    // case.
    EXPECT_EQ(head->FNext->FNext, nullptr);
    EXPECT_EQ(TCustomInfo::Get(head.get(), QStringLiteral("ci_b")), v);
}

TEST_F(CustomInfoTest, StoringTheSameBlockAgainKeepsIt)
{
    int *v = new int(5);
    TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), v);
    // Disposing the old value here would free the very block being stored.
    TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), v);
    EXPECT_TRUE(disposeLog().calls.isEmpty());
    EXPECT_EQ(*static_cast<int *>(TCustomInfo::Get(head.get(), QStringLiteral("ci_a"))), 5);
}

TEST_F(CustomInfoTest, GetOfUnknownNamesIsNullAndInternsNothing)
{
    TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), new int(1));
    EXPECT_EQ(TCustomInfo::Get(head.get(), QStringLiteral("ci_b")), nullptr);
    EXPECT_EQ(TCustomInfo::Get(head.get(), QStringLiteral("never_interned_name")), nullptr);
    // FindID only looks, unlike GetID, which would add the name and hide a Get that had interned
    // it.
    EXPECT_EQ(TInfoHash::FindID(QStringLiteral("never_interned_name")), -1);
    EXPECT_EQ(TCustomInfo::Get(head.get(), QString()), nullptr);
}

TEST_F(CustomInfoTest, DestroyDisposesInChainOrderAndLeavesPlainValues)
{
    TCustomInfo::Add(head.get(), QStringLiteral("ci_c"), new int(1));
    // No procedure is registered for this name, so 42 is dropped without being treated as an
    // address. The null under ci_b is skipped too, although ci_b has a procedure.
    TCustomInfo::Add(head.get(), QStringLiteral("ci_plain_number"), reinterpret_cast<void *>(quintptr(42)));
    TCustomInfo::Add(head.get(), QStringLiteral("ci_a"), new int(3));
    TCustomInfo::Add(head.get(), QStringLiteral("ci_b"), nullptr);
    TCustomInfo::Destroy(head.get());
    EXPECT_EQ(disposeLog().calls, (QStringList{QStringLiteral("ci_c=1"), QStringLiteral("ci_a=3")}));
    EXPECT_EQ(head->FNext, nullptr);
    EXPECT_EQ(head->FData, nullptr);
}

TEST(InfoHash, IdsInOrderOfFirstUseWithoutCase)
{
    const int a = TInfoHash::GetID(QStringLiteral("ih_pdf"));
    const int b = TInfoHash::GetID(QStringLiteral("ih_recno"));
    EXPECT_GT(a, 0);
    // Holds only while both names are new and nothing else is numbered between the two calls.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(TInfoHash::GetID(QStringLiteral("IH_PDF")), a);
    // Zero is kept for the empty name, so real numbers start above it.
    EXPECT_EQ(TInfoHash::GetID(QString()), 0);
    EXPECT_EQ(TInfoHash::GetName(a), QStringLiteral("ih_pdf"));
    EXPECT_EQ(TInfoHash::GetName(100000), QString());
}

} // namespace
