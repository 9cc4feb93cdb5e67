/*
 * Checks how task factories are registered under numbers and combine functions under texts, and
 * what a lookup gives back. Each factory made by classOf puts its id into the task it builds, and
 * idOf builds a task to read that id, so a test can tell which registration a number leads to. The
 * first test has a manager of its own; the second uses the shared one, where FindCombine finds the
 * same function.
 */
#include "conversion/ConverterManager.h"

#include <gtest/gtest.h>

using namespace options;
using namespace conversion;

namespace {

class NamedTask : public TCustomTask
{
public:
    NamedTask(TCustomProperties *p, int id) : TCustomTask(p), Id(id) {}
    TConvertResult Convert(const QString &, const QString &, foundation::PCustomInfo) override { return crOK; }
    int Id;
};

TCustomTaskClass classOf(int id)
{
    return [id](TCustomProperties *p) { return std::make_unique<NamedTask>(p, id); };
}

int idOf(const TCustomTaskClass &c)
{
    // An empty factory cannot be called; -1 lets a lookup without a result be compared like an id.
    if (!c)
        return -1;
    TCustomProperties set;
    return static_cast<NamedTask *>(c(&set).get())->Id;
}

TEST(ConverterManager, RegistersByOrdinalAndRefusesDuplicates)
{
    TConverterManager m;
    m.RegisterTask(ByteSetRange(1, 3), classOf(1));
    m.RegisterTask(ByteSetRange(0, 1), 100, classOf(2)); // 100 and 101
    EXPECT_EQ(idOf(m.GetTask(2)), 1);
    EXPECT_EQ(idOf(m.GetTask(101)), 2);
    EXPECT_EQ(idOf(m.GetTask(4)), -1);

    try {
        m.SetTask(3, classOf(9));
        FAIL() << "a second registration must be refused";
    } catch (const TaskException &e) {
        EXPECT_STREQ(e.what(), "Task 3 already exist");
    }
    EXPECT_EQ(idOf(m.GetTask(3)), 1);

    // The forced form skips the check of the first form but still refuses a
    // duplicate; members before it stay.
    TByteSet set = ByteSetRange(5, 6);
    set.set(2);
    EXPECT_THROW(m.RegisterTaskForce(set, classOf(3)), TaskException);
    EXPECT_EQ(idOf(m.GetTask(2)), 1);
    m.RegisterTaskForce(ByteSetRange(7, 8), classOf(4));
    EXPECT_EQ(idOf(m.GetTask(8)), 4);
}

TConvertResult combineNothing(TCustomTask *, const QString &) { return crSkip; }

TEST(ConverterManager, ClearKeepsCombineFunctions)
{
    TConverterManager &m = ConverterManager();
    m.SetTask(50, classOf(5));
    // Clear leaves combine functions in place, so this text stays taken in the shared manager
    // after the test and cannot be registered there again.
    m.RegisterCombine("MGRTEST", &combineNothing);
    EXPECT_THROW(m.RegisterCombine("MGRTEST", &combineNothing), TaskException);
    EXPECT_EQ(m.GetCombine("mgrtest"), nullptr); // texts compare with case
    m.Clear();
    EXPECT_FALSE(m.GetTask(50));
    EXPECT_EQ(m.GetCombine("MGRTEST"), &combineNothing);
    EXPECT_EQ(FindCombine("MGRTEST"), &combineNothing); // what the task's EndCombine asks
}

} // namespace
