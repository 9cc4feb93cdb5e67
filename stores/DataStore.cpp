/*
 * Fills a table in bulk and completes its records from worker threads. EndUpdate collects the
 * identifiers of the added records and startTask gives a copy to one thread per level. runTask
 * calls LoadInfo for each identifier and posts batches through the mailbox to the main thread,
 * where applyBatch writes them into the table and listDone marks the list as finished. A
 * generation number ties each posted call to the task that sent it, so results of a stopped task
 * are ignored. Initialize must run before the other table operations, and the tasks must have
 * ended before a descendant's part is destroyed.
 */
#include "stores/DataStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace stores {

// One information task: a thread that waits for ID lists and hands back
// batches. Everything under Lock but Thread (main thread only).
struct TDataStore::Task {
    // Name, Level, Generation and Ticks are set by startTask before the thread exists and stay
    // unchanged, so the thread reads them without taking Lock.
    QString Name;
    int Level = 0;
    quint64 Generation = 0;
    std::function<qint64()> Ticks;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    // startTask puts in one list before the thread starts; once it is done, the thread sleeps on
    // Wake until another list or Stop arrives.
    std::deque<std::unique_ptr<TFileIDList>> Inbox;
    bool Stop = false;
    // Set under Lock as the last change the thread makes here. stopTasks waits for it, and
    // reapTasks joins only once it is set, so that a join is short.
    bool Ended = false;
    bool Busy = false; // main thread: a list was sent and its end not yet seen

    bool stopRequested()
    {
        std::lock_guard g(Lock);
        return Stop;
    }
};

// The receiver of the tasks' batches. A task posts only while holding Lock
// and only when Receiver is set, so clearing it under the lock (before the
// object is deleted, which drops what is still queued for it) ends delivery.
struct TDataStore::Mailbox {
    std::mutex Lock;
    QObject *Receiver = nullptr;

    // Queued delivery makes Call run in the receiver's thread, not in the posting task. Without a
    // receiver the call is simply dropped.
    void post(std::function<void()> Call)
    {
        std::lock_guard g(Lock);
        if (Receiver)
            QMetaObject::invokeMethod(Receiver, std::move(Call), Qt::QueuedConnection);
    }
};

namespace {
// Numbers start at 1 and are shared by all stores of the process, so a restarted level never gets
// the number of the task it replaces.
quint64 nextGeneration()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void TStoreDeleter::operator()(TDataStore *Store) const
{
    if (Store) {
        // While the object is still whole, the tasks may call its virtual operations; waiting
        // here, before delete, keeps them from running against a half-destroyed descendant.
        Store->StopUpdate(-1);
        delete Store;
    }
}

TDataStore::TDataStore(const QString &Name) : FName(Name) {}

TDataStore::TDataStore(TMemData *Data) : FAlienData(true), FData(Data) {}

TDataStore::~TDataStore()
{
    if (FInfoTaskDispatch) {
        QObject *receiver = nullptr;
        {
            std::lock_guard g(FInfoTaskDispatch->Lock);
            // The receiver is taken away under the lock, so no task can be posting to it when it
            // is deleted. Calls already queued go with it, and applyBatch cannot run on a dying
            // store while stopTasks waits.
            std::swap(receiver, FInfoTaskDispatch->Receiver);
        }
        delete receiver;
    }
    stopTasks(-1);
}

void TDataStore::Initialize()
{
    if (FInitialized)
        return;
    FInitialized = true;
    if (!FAlienData) {
        FOwnData = std::make_unique<TMemData>();
        FData = FOwnData.get();
    }
    // Virtual, hence called here and not from the constructor, where a descendant's version would
    // not yet be reached. The table needs its fields before Open.
    CreateFields();
    if (!FAlienData)
        FData->Open();
    // A table given from outside may lack some of these fields, which leaves null pointers; the
    // code below therefore tests a field before using it.
    FfieldIsLoaded = FData->FindField(QStringLiteral("IsLoaded"));
    FfieldOwner = FData->FindField(QStringLiteral("Owner"));
    FfieldOwnerID = FData->FindField(QStringLiteral("OwnerID"));
    FfieldIsOwner = FData->FindField(QStringLiteral("IsOwner"));
    FfieldVisible = FData->FindField(QStringLiteral("Visible"));
    FfieldOrderID = FData->FindField(QStringLiteral("OrderID"));
    FfieldIsFolder = FData->FindField(QStringLiteral("IsFolder"));
    FInfoTaskDispatch = std::make_shared<Mailbox>();
    FInfoTaskDispatch->Receiver = new QObject;
    // One empty slot per level; startTask, applyBatch and listDone index this vector by level, so
    // it must have its full size before the first update.
    FFileInfoTask.assign(std::size_t(FInfoLevels), nullptr);
}

TField *TDataStore::CreateField(const QString &Name, TFieldType Type, bool Visible, int Size, const QString &Label)
{
    if (FAlienData)
        return FData->FindField(Name);
    TField *f = FData->AddField(Name, Type, Size, Visible);
    f->SetDisplayLabel(Label);
    return f;
}

void TDataStore::CreateFields()
{
    CreateField(QStringLiteral("OrderID"), TFieldType::ftInteger, false, 0, QStringLiteral("Order"));
    CreateField(QStringLiteral("IsLoaded"), TFieldType::ftBoolean, false, 0);
    CreateField(QStringLiteral("Owner"), TFieldType::ftWideString, false, 255);
    CreateField(QStringLiteral("OwnerID"), TFieldType::ftInteger, false, 0);
    CreateField(QStringLiteral("Visible"), TFieldType::ftBoolean, false, 0);
    CreateField(QStringLiteral("IsFolder"), TFieldType::ftBoolean, false, 0);
    CreateField(QStringLiteral("IsOwner"), TFieldType::ftBoolean, false, 0);
}

void TDataStore::BeginUpdate()
{
    // Only the outermost call notes the last record number; a nested call would otherwise move the
    // mark past records already added in this update.
    if (FUpdateCount++ > 0)
        return;
    FData->Last();
    FLastRecNo = FData->RecNo();
    FData->SetLoading(true);
    FData->DisableControls();
}

void TDataStore::EndUpdate(bool bFindInfo)
{
    // A call without a matching BeginUpdate is ignored, so the count cannot fall below zero. With
    // two nested calls, the inner one lowers 2 to 1 and returns, and the outer one reaches 0 and
    // goes on.
    if (FUpdateCount == 0 || --FUpdateCount > 0)
        return;
    stopTasks(0);
    FData->SetLoading(false);
    DoAfterUpdate();
    FData->SetRecNo(FLastRecNo);
    if (bFindInfo) {
        TFileIDList ids;
        // Only records added since BeginUpdate are visited: with 10 records before and 3 added, r
        // runs from 11 to 13. Each is made current because CollectID reads the current record.
        for (int r = FLastRecNo + 1; r <= FData->RecordCount(); ++r) {
            FData->SetRecNo(r);
            CollectID(ids);
        }
        if (ids.Count() > 0) {
            for (int level = 0; level < FInfoLevels; ++level)
                startTask(level, ids);
        }
    }
    FData->EnableControls();
}

void TDataStore::Clear()
{
    // Stopping comes first, since a result still under way carries a record number that could soon
    // belong to a different record.
    stopTasks(0);
    FData->Close();
    FData->Open();
    // After a Clear inside an update, every record added later counts as new, so EndUpdate scans
    // from record 1.
    FLastRecNo = 0;
}

void TDataStore::EnsureData()
{
    if (FData->RecNo() < 1 || (FfieldIsLoaded && FfieldIsLoaded->AsBoolean()))
        return;
    std::unique_ptr<TDataInfo> info;
    try {
        info = LoadInfo(IDField()->Value(), 0);
    } catch (...) {
        // Unreadable information counts as none; the record is still marked.
    }
    FData->Edit();
    if (FfieldIsOwner)
        FfieldIsOwner->SetValue(false);
    DoBeforeApply();
    if (info)
        ApplyInfo(*info, 0);
    if (FfieldIsLoaded)
        FfieldIsLoaded->SetValue(true);
    FData->Post();
}

void TDataStore::ValidateInfo()
{
    if (FData->RecNo() < 1 || (FfieldIsLoaded && FfieldIsLoaded->AsBoolean()) || IDField()->IsNull()
        || IDField()->AsString().isEmpty())
        return;
    const int recNo = FData->RecNo();
    std::unique_ptr<TDataInfo> info;
    try {
        info = LoadInfo(IDField()->Value(), 0);
    } catch (...) {
    }
    if (info) {
        FData->Edit();
        ApplyInfo(*info, 0);
        if (FfieldIsLoaded)
            FfieldIsLoaded->SetValue(true);
        FData->Post();
    }
    FData->SetRecNo(recNo);
}

void TDataStore::CopyRecord(TMemData &Target) const
{
    for (int i = 0; i < FData->FieldCount(); ++i) {
        const TField *f = FData->Field(i);
        // RecId is skipped in any letter case, so Target keeps its own value there.
        if (f->FieldName().compare(QLatin1String("RecId"), Qt::CaseInsensitive) == 0)
            continue;
        if (TField *t = Target.FindField(f->FieldName()))
            t->SetValue(f->Value());
    }
}

bool TDataStore::lastRecordPending() const
{
    if (FData->IsEmpty())
        return false;
    // Looking at the last record is enough, because EndUpdate lists the identifiers in rising
    // record order and the task loads and posts them in that order.
    const int last = FData->RecordCount();
    if (FfieldIsLoaded && FfieldIsLoaded->ValueAt(last).toBool())
        return false;
    // A record with an owner gets no background information.
    return !(FfieldOwner && !FfieldOwner->ValueAt(last).toString().isEmpty());
}

void TDataStore::Delete(int RecNo)
{
    // Each posted batch or listDone wakes this wait. If the last record's information cannot be
    // read, the record stays pending, but listDone clears Busy and the loop still ends.
    while (lastRecordPending() && Updating())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    FData->SetRecNo(RecNo);
    DoDelete();
}

bool TDataStore::Updating() const
{
    for (const auto &t : FFileInfoTask)
        if (t && t->Busy)
            return true;
    return false;
}

void TDataStore::StopUpdate(int MaxWait)
{
    stopTasks(MaxWait);
}

void TDataStore::startTask(int Level, const TFileIDList &IDs)
{
    auto t = std::make_shared<Task>();
    t->Name = FName + QStringLiteral("_FileInfo");
    t->Level = Level;
    t->Generation = nextGeneration();
    t->Ticks = FTicks ? FTicks : std::function<qint64()>(steadyMs);
    FFileInfoTask.at(std::size_t(Level)) = t;
    SetTaskLevel(Level);
    auto list = std::make_unique<TFileIDList>();
    list->Assign(IDs);
    t->Inbox.push_back(std::move(list));
    t->Busy = true;
    // The lambda holds its own reference to the task, so the task's lock and condition outlive
    // every use the thread makes of them.
    t->Thread = std::thread([this, t, mailbox = FInfoTaskDispatch] {
        (void)mailbox; // keeps the mailbox alive as long as the thread
        // The kernel keeps 15 bytes of a thread's name; a cut never splits a character.
        QByteArray name = t->Name.toUtf8();
        // A name of 15 bytes or fewer stays whole. If a two-byte character occupies bytes 14 and
        // 15, counted from 0, byte 15 is a continuation byte, so cut goes from 15 to 14 and the
        // whole character is dropped.
        qsizetype cut = std::min<qsizetype>(name.size(), 15);
        while (cut > 0 && cut < name.size() && (quint8(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.truncate(cut);
        pthread_setname_np(pthread_self(), name.constData());
        runTask(*t);
    });
}

void TDataStore::runTask(Task &T)
{
    const std::shared_ptr<Mailbox> mailbox = FInfoTaskDispatch;
    const quint64 generation = T.Generation;
    const int level = T.Level;
    try {
        TaskStarted(level);
        for (;;) {
            std::unique_ptr<TFileIDList> ids;
            {
                std::unique_lock g(T.Lock);
                T.Wake.wait(g, [&] { return T.Stop || !T.Inbox.empty(); });
                // Stop wins over a waiting list, so a stopped task begins no further work.
                if (T.Stop)
                    break;
                ids = std::move(T.Inbox.front());
                T.Inbox.pop_front();
            }
            auto batch = std::make_shared<TFileInfoList>();
            qint64 tick = T.Ticks();
            bool stopped = false;
            for (int i = 0; i < ids->Count(); ++i) {
                if (T.stopRequested()) {
                    stopped = true;
                    break;
                }
                std::unique_ptr<TDataInfo> info;
                try {
                    info = LoadInfo(ids->ID(i), level);
                } catch (...) {
                    // One unreadable record must not end the list.
                }
                if (info)
                    batch->Add(ids->RecNo(i), std::move(info));
                // With records that take 120 ms each, the elapsed time is 120, 240, then 360, so
                // the first batch goes out after the third record. Exactly 300 ms does not send
                // one.
                if (T.Ticks() - tick > kBatchInterval && batch->Count() > 0) {
                    mailbox->post([this, generation, level, batch] { applyBatch(generation, level, batch); });
                    // The posted batch now belongs to the queued call; the thread goes on with a
                    // new one so that both threads never share a list.
                    batch = std::make_shared<TFileInfoList>();
                    tick = T.Ticks();
                }
            }
            if (stopped || T.stopRequested())
                break;
            // Sent even when empty. listDone is posted after it and queued calls run in order, so
            // Busy falls only when the last results have been handled.
            mailbox->post([this, generation, level, batch] { applyBatch(generation, level, batch); });
            mailbox->post([this, generation, level] { listDone(generation, level); });
        }
    } catch (...) {
        // A thread body must not let an exception end the process.
    }
    try {
        TaskFinished(level);
    } catch (...) {
    }
    {
        std::lock_guard g(T.Lock);
        T.Ended = true;
    }
    T.Wake.notify_all();
}

void TDataStore::applyBatch(quint64 Generation, int Level, const std::shared_ptr<TFileInfoList> &Batch)
{
    // A batch of a task stopped since it was sent belongs to records that
    // may no longer be the ones it was read for.
    const auto &t = FFileInfoTask.at(std::size_t(Level));
    if (!t || t->Generation != Generation)
        return;
    for (int i = 0; i < Batch->Count(); ++i) {
        const int recNo = Batch->RecNo(i);
        // The number is checked again because the table may have shrunk since the list was made.
        // Outside browse state the item is dropped, so that an edit in progress is not disturbed.
        if (recNo < 1 || recNo > FData->RecordCount() || FData->State() != TMemData::dsBrowse)
            continue;
        FData->SetRecNo(recNo);
        FData->Edit();
        try {
            DoBeforeApply();
            ApplyInfo(*Batch->Info(i), Level);
            // Only level 0 marks a record as loaded; other levels add to it without changing the
            // mark.
            if (Level == 0 && FfieldIsLoaded)
                FfieldIsLoaded->SetValue(true);
            FData->Post();
        } catch (const std::exception &e) {
            // Cancelling returns the table to browse state; otherwise the state test above would
            // skip the remaining items of the batch.
            FData->Cancel();
            qWarning("Information of record %d not applied: %s", recNo, e.what());
        }
    }
}

void TDataStore::listDone(quint64 Generation, int Level)
{
    const auto &t = FFileInfoTask.at(std::size_t(Level));
    if (t && t->Generation == Generation)
        t->Busy = false;
}

void TDataStore::stopTasks(int MaxWait)
{
    for (auto &t : FFileInfoTask) {
        if (!t)
            continue;
        {
            // Setting Stop under the lock keeps the thread from missing the wake-up between
            // testing its condition and falling asleep.
            std::lock_guard g(t->Lock);
            t->Stop = true;
        }
        t->Wake.notify_all();
        t->Busy = false;
        // The emptied slot makes applyBatch and listDone ignore calls this task has already
        // queued, while FStopped keeps its thread until it can be joined.
        FStopped.push_back(std::move(t));
        t = nullptr;
    }
    if (MaxWait != 0) {
        // One deadline serves all tasks: a MaxWait of 200 means 200 ms in total, not 200 for each.
        // A negative value waits without limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(MaxWait, 0));
        for (auto &t : FStopped) {
            std::unique_lock g(t->Lock);
            if (MaxWait < 0)
                t->Wake.wait(g, [&] { return t->Ended; });
            else
                t->Wake.wait_until(g, until, [&] { return t->Ended; });
        }
    }
    reapTasks(false);
}

void TDataStore::reapTasks(bool Wait)
{
    for (auto it = FStopped.begin(); it != FStopped.end();) {
        Task &t = **it;
        bool ended = false;
        {
            // The lock is released before the erase below, which may destroy the mutex. The join
            // must precede the erase too, because destroying a joinable std::thread ends the
            // process.
            std::lock_guard g(t.Lock);
            ended = t.Ended;
        }
        if (ended || Wait) {
            if (t.Thread.joinable())
                t.Thread.join();
            it = FStopped.erase(it);
        } else {
            ++it;
        }
    }
}

// --- TDataStoreManager

TDataStoreManager::TDataStoreManager() = default;
TDataStoreManager::~TDataStoreManager() = default;

TDataStore *TDataStoreManager::RequestStore(const QString &Key, const TDataStoreClass &StoreClass)
{
    // "Files" and "FILES" lead to the same store; StoreClass still receives the name as the first
    // caller wrote it.
    const QString k = Key.toCaseFolded();
    auto it = FStore.find(k);
    if (it == FStore.end()) {
        TStorePtr<TDataStore> made = StoreClass(Key);
        if (!made)
            return nullptr;
        // The deleter is handed over along with the pointer, so erasing the entry also waits for
        // the tasks first.
        it = FStore.insert(k, std::shared_ptr<TDataStore>(made.release(), TStoreDeleter()));
    }
    it.value()->AddRef();
    return it.value().get();
}

void TDataStoreManager::ReleaseStore(TDataStore *Store)
{
    for (auto it = FStore.begin(); it != FStore.end(); ++it) {
        if (it.value().get() == Store) {
            // After two requests the first release lowers the count to 1 and the store stays; the
            // second reaches 0 and the erase frees it, so the caller's pointer is dead afterwards.
            // A store not held here is ignored.
            if (Store->Release())
                FStore.erase(it);
            return;
        }
    }
}

TDataStoreManager &DataStoreManager()
{
    static TDataStoreManager manager;
    return manager;
}

} // namespace stores
