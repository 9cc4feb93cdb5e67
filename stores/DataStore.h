#pragma once
// An in-memory table of records whose costly extra information is read in
// the background. Records are added in bulk between BeginUpdate and
// EndUpdate; at the end the identifiers of the new records go to one
// information task per level, which loads them one by one and hands the
// results to the main thread in batches (one whenever more than 300 ms have
// passed, and the rest at the end), where each is written into its record.
//
// Threads: every public operation is for the main thread, as is the table.
// LoadInfo runs in the information task (and in the main thread for
// EnsureData and ValidateInfo): it gets an identifier, must not touch the
// table or any other state of the store, and returns a new object.
//
// Stopping a task never blocks the main thread for longer than asked: a task
// told to stop finishes the record it is reading, drops its results and
// ends. The tasks call the store's virtual operations, so they must have
// ended before a descendant's part of the store is destroyed: destroy a
// store through TStoreDeleter (MakeStore's pointers do), or call
// StopUpdate(-1) first in the most derived destructor.
#include "stores/MemData.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace options {
class TCustomProperties;
}

namespace stores {

// The information of one record, made by LoadInfo.
class TDataInfo {
public:
    virtual ~TDataInfo() = default;
};

struct TFileIDRec {
    int RecNo = 0;
    QVariant ID;
};

class TFileIDList {
public:
    void Add(int RecNo, const QVariant &ID) { FItems.push_back({RecNo, ID}); }
    // Appends copies of Other's items.
    void Assign(const TFileIDList &Other) { FItems.insert(FItems.end(), Other.FItems.begin(), Other.FItems.end()); }
    int Count() const { return int(FItems.size()); }
    const QVariant &ID(int Index) const { return FItems.at(std::size_t(Index)).ID; }
    int RecNo(int Index) const { return FItems.at(std::size_t(Index)).RecNo; }

private:
    std::vector<TFileIDRec> FItems;
};

struct TFileInfoRec {
    int RecNo = 0;
    std::unique_ptr<TDataInfo> Info;
};

// A batch of loaded information; owns its objects.
class TFileInfoList {
public:
    void Add(int RecNo, std::unique_ptr<TDataInfo> Info) { FItems.push_back({RecNo, std::move(Info)}); }
    int Count() const { return int(FItems.size()); }
    TDataInfo *Info(int Index) const { return FItems.at(std::size_t(Index)).Info.get(); }
    int RecNo(int Index) const { return FItems.at(std::size_t(Index)).RecNo; }

private:
    std::vector<TFileInfoRec> FItems;
};

class TDataStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchInterval = 300; // ms between handed-over batches

    // A store named Name over a table of its own. Call Initialize before use
    // (MakeStore does), since it runs the descendant's CreateFields.
    explicit TDataStore(const QString &Name);
    // A store over a table given from outside: neither created, opened,
    // filled with fields nor freed by the store.
    explicit TDataStore(TMemData *Data);
    // Stops the tasks and waits until each has ended (one record at most).
    ~TDataStore() override;

    // Creates the fields (unless alien), opens the table and takes the base
    // field references. Once; later calls do nothing.
    void Initialize();

    TMemData *Data() const { return FData; }
    const QString &Name() const { return FName; }
    int UpdateCount() const { return FUpdateCount; }
    TField *fieldIsLoaded() const { return FfieldIsLoaded; }
    TField *fieldOwner() const { return FfieldOwner; }
    TField *fieldOwnerID() const { return FfieldOwnerID; }
    TField *fieldIsOwner() const { return FfieldIsOwner; }
    TField *fieldVisible() const { return FfieldVisible; }
    TField *fieldOrderID() const { return FfieldOrderID; }
    TField *fieldIsFolder() const { return FfieldIsFolder; }
    QString MainField() const { return GetMainField(); }
    QString GroupField() const { return GetGroupField(); }
    TField *IDField() const { return GetIDField(); }
    int InfoLevels() const { return FInfoLevels; }

    void BeginUpdate();
    // Only the outermost call acts: stops the running tasks, ends the bulk
    // change and, with bFindInfo, starts the tasks for the new records.
    void EndUpdate(bool bFindInfo);
    // Stops the tasks and empties the table.
    virtual void Clear();
    // Loads the current record's level-0 information now, unless loaded.
    void EnsureData();
    // As EnsureData for a record with an identifier, keeping the current
    // record; a record without information stays not loaded.
    void ValidateInfo();
    void Locate(int RecNo) { FData->SetRecNo(RecNo); }
    // Copies the current record's values into Target's fields of the same
    // names (Target in edit or insert state).
    void CopyRecord(TMemData &Target) const;
    // Waits (letting events run) until the last record is loaded, has an
    // owner, or no task is left that would load it; then makes RecNo current
    // and calls DoDelete.
    void Delete(int RecNo);
    // Tells each task to stop and waits for it at most MaxWait ms (-1: until
    // it has ended); a task still busy then ends by itself later.
    void StopUpdate(int MaxWait);
    // True while a task has identifiers it has not yet handed back.
    bool Updating() const;

    void AddRef() { ++FRefCount; }
    // True when the last user left.
    bool Release() { return --FRefCount <= 0; }

    // Not fired by any operation.
    std::function<void(TDataStore *)> OnFinishUpdate;

    // The millisecond clock behind the batch interval, read by the tasks (a
    // monotonic clock unless replaced, e.g. by a test). Set before EndUpdate.
    void SetTickSource(std::function<qint64()> Ticks) { FTicks = std::move(Ticks); }

protected:
    // Information task: the information of ID, nullptr when there is none.
    virtual std::unique_ptr<TDataInfo> LoadInfo(const QVariant &ID, int Level) = 0;
    // Main thread, inside an edit of the record.
    virtual void ApplyInfo(TDataInfo &Info, int Level) = 0;
    virtual void SetTaskLevel(int Level) { (void)Level; }
    // Information task: before its first message / when it ends.
    virtual void TaskStarted(int Level) { (void)Level; }
    virtual void TaskFinished(int Level) { (void)Level; }
    virtual void CreateFields();
    virtual QString GetGroupField() const { return QString(); }
    virtual QString GetMainField() const = 0;
    virtual TField *GetIDField() const = 0;
    virtual void DoAfterUpdate() {}
    // Adds the current record's (record number, identifier) when it needs information.
    virtual void CollectID(TFileIDList &List) = 0;
    virtual void DoBeforeApply() {}
    virtual void DoDelete() {}

public:
    virtual QObject *GetCustomData() { return nullptr; }
    virtual void AdjustProperties(options::TCustomProperties *Properties) { (void)Properties; }
    virtual bool CanCheckRecord() { return true; }

protected:
    // Makes a field of the table's type with its display label, or, for a
    // table given from outside, looks it up by name (nullptr when absent).
    TField *CreateField(const QString &Name, TFieldType Type, bool Visible, int Size,
                        const QString &Label = QString());

private:
    struct Task;
    struct Mailbox;
    void startTask(int Level, const TFileIDList &IDs);
    void stopTasks(int MaxWait);
    void reapTasks(bool Wait);
    void runTask(Task &T);
    void applyBatch(quint64 Generation, int Level, const std::shared_ptr<TFileInfoList> &Batch);
    void listDone(quint64 Generation, int Level);
    bool lastRecordPending() const;

    bool FAlienData = false;
    bool FInitialized = false;
    TMemData *FData = nullptr;
    std::unique_ptr<TMemData> FOwnData;
    QString FName;
    int FUpdateCount = 0;
    int FLastRecNo = 0;
    TField *FfieldOwnerID = nullptr;
    TField *FfieldIsLoaded = nullptr;
    TField *FfieldIsOwner = nullptr;
    TField *FfieldOwner = nullptr;
    TField *FfieldVisible = nullptr;
    TField *FfieldOrderID = nullptr;
    TField *FfieldIsFolder = nullptr;
    int FInfoLevels = 1;
    // Receives the tasks' batches in the main thread; gone first on destruction.
    std::shared_ptr<Mailbox> FInfoTaskDispatch;
    std::vector<std::shared_ptr<Task>> FFileInfoTask; // one slot per level
    std::vector<std::shared_ptr<Task>> FStopped;      // told to stop, not yet ended
    int FRefCount = 0;
    std::function<qint64()> FTicks;
};

// Waits for the store's tasks to end, then frees it.
struct TStoreDeleter {
    void operator()(TDataStore *Store) const;
};
template <class T>
using TStorePtr = std::unique_ptr<T, TStoreDeleter>;

// A store of class T, initialised.
template <class T, class... A>
TStorePtr<T> MakeStore(A &&...Args)
{
    TStorePtr<T> store(new T(std::forward<A>(Args)...));
    store->Initialize();
    return store;
}

using TDataStoreClass = std::function<TStorePtr<TDataStore>(const QString &Name)>;

// Named stores shared by their users; owns them.
class TDataStoreManager {
public:
    TDataStoreManager();
    ~TDataStoreManager();
    // The store of that name (without case), made with StoreClass when
    // absent; counts one more user.
    TDataStore *RequestStore(const QString &Key, const TDataStoreClass &StoreClass);
    // One user less; the last one frees the store.
    void ReleaseStore(TDataStore *Store);
    int Count() const { return int(FStore.size()); }

private:
    QHash<QString, std::shared_ptr<TDataStore>> FStore; // case-folded name -> store with TStoreDeleter
};

// The process's manager (main thread).
TDataStoreManager &DataStoreManager();

} // namespace stores
