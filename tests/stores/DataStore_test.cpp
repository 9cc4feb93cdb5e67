#include "stores/DataStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

using namespace stores;

namespace {

struct TestInfo : TDataInfo {
    int Value = 0;
    int Batch = 0;
};

// Counts the queued calls the main thread receives, so that a test can tell
// which delivery (batch) an applied record came with.
struct CallCounter : QObject {
    int calls = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++calls;
        return false;
    }
};

// What LoadInfo does is chosen by the identifier: "nil" has no
// information, "throw" raises, "block" waits until released; anything else
// gives its length. Each call adds Step to the fake clock.
class TestStore : public TDataStore {
public:
    using TDataStore::TDataStore;
    ~TestStore() override { StopUpdate(-1); }

    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int blocked = 0;
    std::atomic<int> loads{0};
    std::atomic<qint64> now{0};
    qint64 step = 0;
    CallCounter *counter = nullptr;
    QList<int> applied; // record numbers in order
    QList<int> batchOf; // the delivery each came with
    QByteArray threadName; // of the information task, as the kernel keeps it

    void release()
    {
        std::lock_guard g(lock);
        released = true;
        changed.notify_all();
    }
    void waitBlocked(int n)
    {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return blocked >= n; });
    }
    int add(const QString &id)
    {
        Data()->Append();
        Data()->FieldByName(QStringLiteral("ID"))->SetValue(id);
        fieldIsLoaded()->SetValue(false);
        Data()->Post();
        return Data()->RecNo();
    }
    bool loaded(int recNo) const { return fieldIsLoaded()->ValueAt(recNo).toBool(); }
    int value(int recNo) const { return Data()->FieldByName(QStringLiteral("Value"))->ValueAt(recNo).toInt(); }

protected:
    void TaskStarted(int) override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard g(lock);
        threadName = name;
    }
    void CreateFields() override
    {
        TDataStore::CreateFields();
        CreateField(QStringLiteral("ID"), TFieldType::ftWideString, true, 64);
        CreateField(QStringLiteral("Value"), TFieldType::ftInteger, true, 0);
    }
    std::unique_ptr<TDataInfo> LoadInfo(const QVariant &ID, int) override
    {
        ++loads;
        now += step;
        const QString id = ID.toString();
        if (id == QLatin1String("throw"))
            throw std::runtime_error("unreadable");
        if (id == QLatin1String("block")) {
            std::unique_lock g(lock);
            ++blocked;
            changed.notify_all();
            changed.wait(g, [&] { return released; });
        }
        if (id == QLatin1String("nil"))
            return nullptr;
        auto info = std::make_unique<TestInfo>();
        info->Value = int(id.size());
        return info;
    }
    void ApplyInfo(TDataInfo &Info, int) override
    {
        Data()->FieldByName(QStringLiteral("Value"))->SetValue(static_cast<TestInfo &>(Info).Value);
        applied << Data()->RecNo();
        batchOf << (counter ? counter->calls : 0);
    }
    QString GetMainField() const override { return QStringLiteral("ID"); }
    TField *GetIDField() const override { return Data()->FieldByName(QStringLiteral("ID")); }
    void CollectID(TFileIDList &List) override
    {
        if (fieldOwner()->AsString().isEmpty())
            List.Add(Data()->RecNo(), GetIDField()->Value());
    }
};

TStorePtr<TestStore> makeStore()
{
    return MakeStore<TestStore>(QStringLiteral("store"));
}

// Adds ids in one bulk change that asks for information.
void fill(TestStore &s, const QStringList &ids)
{
    s.BeginUpdate();
    for (const QString &id : ids)
        s.add(id);
    s.EndUpdate(true);
}

bool waitIdle(TestStore &s)
{
    QElapsedTimer t;
    t.start();
    while (s.Updating() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return !s.Updating();
}

TEST(DataStore, NewRecordsGetTheirInformationInTheBackground)
{
    auto s = makeStore();
    fill(*s, {QStringLiteral("aaa"), QStringLiteral("nil"), QStringLiteral("throw"), QStringLiteral("bb")});
    ASSERT_TRUE(waitIdle(*s));
    EXPECT_TRUE(s->loaded(1));
    EXPECT_EQ(s->value(1), 3);
    EXPECT_EQ(s->value(4), 2);
    // No information (none, or an error while reading) leaves the record for
    // a later EnsureData.
    EXPECT_FALSE(s->loaded(2));
    EXPECT_FALSE(s->loaded(3));
    EXPECT_EQ(s->applied, (QList<int>{1, 4}));
}

TEST(DataStore, TheInformationTaskIsNamedAfterTheStoreWithinTheKernelsFifteenBytes)
{
    const struct {
        QString store;
        QByteArray thread;
    } cases[] = {
        {QStringLiteral("store"), "store_FileInfo"},
        {QStringLiteral("thumbnails"), "thumbnails_File"},
        // Eight two-byte letters: the fifteenth byte would split the eighth.
        {QStringLiteral("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"), QByteArray("\xc3\xa4").repeated(7)},
    };
    for (const auto &c : cases) {
        auto s = MakeStore<TestStore>(c.store);
        fill(*s, {QStringLiteral("aaa")});
        ASSERT_TRUE(waitIdle(*s));
        std::lock_guard g(s->lock);
        EXPECT_EQ(s->threadName, c.thread) << c.store.toStdString();
    }
}

TEST(DataStore, BatchesAreHandedOverOnceMoreThanTheIntervalHasPassed)
{
    auto s = makeStore();
    CallCounter counter;
    qApp->installEventFilter(&counter);
    s->counter = &counter;
    s->step = 100;
    s->SetTickSource([&] { return s->now.load(); });
    QStringList ids;
    for (int i = 1; i <= 10; ++i)
        ids << QString(i, QLatin1Char('x'));
    fill(*s, ids);
    ASSERT_TRUE(waitIdle(*s));
    qApp->removeEventFilter(&counter);
    // 100 ms a record: a batch after records 4 (400 ms) and 8, the rest at the end.
    ASSERT_EQ(s->batchOf.size(), 10);
    const QList<int> b = s->batchOf;
    for (int i : {1, 2, 3})
        EXPECT_EQ(b[i], b[0]);
    EXPECT_LT(b[0], b[4]);
    for (int i : {5, 6, 7})
        EXPECT_EQ(b[i], b[4]);
    EXPECT_LT(b[4], b[8]);
    EXPECT_EQ(b[9], b[8]);
}

TEST(DataStore, ABulkChangeWithoutRecordsToLoadStartsNoTask)
{
    auto s = makeStore();
    s->BeginUpdate();
    s->add(QStringLiteral("a"));
    s->EndUpdate(false);
    EXPECT_FALSE(s->Updating());
    s->BeginUpdate();
    s->EndUpdate(true); // nothing new
    EXPECT_FALSE(s->Updating());
    EXPECT_EQ(s->loads, 0);
}

TEST(DataStore, NestedUpdatesActOnceAtTheOutermostEnd)
{
    auto s = makeStore();
    s->BeginUpdate();
    s->BeginUpdate();
    s->add(QStringLiteral("ab"));
    s->EndUpdate(true);
    EXPECT_FALSE(s->Updating());
    EXPECT_TRUE(s->Data()->ControlsDisabled());
    s->EndUpdate(true);
    EXPECT_FALSE(s->Data()->ControlsDisabled());
    ASSERT_TRUE(waitIdle(*s));
    EXPECT_EQ(s->value(1), 2);
}

TEST(DataStore, ASecondBulkChangeStopsTheFirstTaskWithoutWaitingForIt)
{
    auto s = makeStore();
    fill(*s, {QStringLiteral("block"), QStringLiteral("aaaa")});
    s->waitBlocked(1);
    // The first task is inside a slow record: the next bulk change must not
    // wait for it, and its results (late) are dropped.
    QElapsedTimer t;
    t.start();
    fill(*s, {QStringLiteral("cc")});
    EXPECT_LT(t.elapsed(), 5000); // waiting for it would never end: it is held until release
    s->release();
    ASSERT_TRUE(waitIdle(*s));
    EXPECT_EQ(s->applied, (QList<int>{3}));
    EXPECT_FALSE(s->loaded(2));
}

TEST(DataStore, ClearDropsTheBatchesOfTheRecordsItRemoved)
{
    auto s = makeStore();
    fill(*s, {QStringLiteral("aaaaa"), QStringLiteral("block")});
    s->waitBlocked(1);
    s->Clear();
    s->BeginUpdate();
    s->add(QStringLiteral("new"));
    s->EndUpdate(false);
    s->release();
    s->StopUpdate(-1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s->applied.isEmpty());
    EXPECT_EQ(s->value(1), 0);
    EXPECT_FALSE(s->loaded(1));
}

TEST(DataStore, EnsureDataLoadsOnlyWhatIsNotLoaded)
{
    auto s = makeStore();
    s->BeginUpdate();
    s->add(QStringLiteral("nil"));
    s->add(QStringLiteral("four"));
    s->add(QStringLiteral("throw"));
    s->EndUpdate(false);
    s->Locate(1);
    s->EnsureData();
    EXPECT_TRUE(s->loaded(1)); // no information still counts as loaded
    s->Locate(2);
    s->EnsureData();
    EXPECT_EQ(s->value(2), 4);
    s->Locate(3);
    s->EnsureData();
    EXPECT_TRUE(s->loaded(3));
    const int loads = s->loads;
    s->Locate(2);
    s->EnsureData();
    EXPECT_EQ(s->loads, loads);

    // ValidateInfo marks only records that got information and stays put.
    s->BeginUpdate();
    s->add(QStringLiteral("nil"));
    s->add(QStringLiteral("xy"));
    s->EndUpdate(false);
    s->Locate(4);
    s->ValidateInfo();
    EXPECT_FALSE(s->loaded(4));
    s->Locate(5);
    s->ValidateInfo();
    EXPECT_EQ(s->Data()->RecNo(), 5);
    EXPECT_EQ(s->value(5), 2);
}

TEST(DataStore, DeleteWaitsForTheLastRecordOnlyWhileATaskCanLoadIt)
{
    auto s = makeStore();
    fill(*s, {QStringLiteral("a"), QStringLiteral("bbb")});
    s->Delete(1);
    EXPECT_TRUE(s->loaded(2));
    EXPECT_EQ(s->Data()->RecNo(), 1);
    // A last record that no task will load does not make Delete hang.
    fill(*s, {QStringLiteral("nil")});
    s->Delete(1);
    EXPECT_FALSE(s->loaded(3));
}

TEST(DataStore, DestroyingTheStoreWhileItLoadsDeliversNothingLate)
{
    QStringList ids;
    for (int i = 0; i < 2000; ++i)
        ids << QStringLiteral("id%1").arg(i);
    {
        auto s = makeStore();
        fill(*s, ids);
    }
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST(DataStore, TheManagerSharesStoresByNameUntilTheLastUserLeaves)
{
    TDataStoreManager m;
    int made = 0;
    const TDataStoreClass cls = [&](const QString &name) -> TStorePtr<TDataStore> {
        ++made;
        return MakeStore<TestStore>(name);
    };
    TDataStore *a = m.RequestStore(QStringLiteral("Files"), cls);
    TDataStore *b = m.RequestStore(QStringLiteral("FILES"), cls);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(a->Name(), QStringLiteral("Files"));
    m.ReleaseStore(a);
    EXPECT_EQ(m.Count(), 1);
    m.ReleaseStore(b);
    EXPECT_EQ(m.Count(), 0);
}

} // namespace
