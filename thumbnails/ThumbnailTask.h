#pragma once
// A run of the thumbnail engine: one info task and up to TaskCount render
// workers sharing one queue of loaders, and the process-wide registry of runs.
//
// Threads: Run, Stop, MoveFirst and MoveIndex are called in the main thread.
// Batches and the end of each task reach the main thread as queued calls to
// the registry's receiver object. A run is held by shared_ptr by its
// threads and by every posted call, so it outlives them all.
//
// Locks, outermost first: a worker's hold on the engine (FEngineLock), the
// engine's owner lock, the run lock (FLock), the queue's own lock. A worker
// never holds the run lock while rendering or storing, nor the engine while
// rendering. The main thread never stops or waits for a run while it holds
// the owner lock.
#include "foundation/Queue.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailLoader.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace thumbnails {

class TxThumbnails;
class TxThumbnailTask;

// Pending loaders: Push inserts at the front, Pop takes the last.
class TxThumbnailQueue : public foundation::TQueue<std::shared_ptr<TxThumbnailLoader>> {
public:
    explicit TxThumbnailQueue(TxThumbnailTask *Owner) : FOwner(Owner) {}
    TxThumbnailTask *Owner() const { return FOwner; }

private:
    TxThumbnailTask *FOwner;
};

class TxThumbnailTask : public std::enable_shared_from_this<TxThumbnailTask> {
public:
    // Main thread: a run over the engine's current list, registered with the
    // registry. Use Create: a run lives in a shared_ptr.
    static std::shared_ptr<TxThumbnailTask> Create(TxThumbnails *Thumbnails);
    ~TxThumbnailTask();
    TxThumbnailTask(const TxThumbnailTask &) = delete;
    TxThumbnailTask &operator=(const TxThumbnailTask &) = delete;

    const TxThumbnailOptions &Options() const { return FOptions; }
    // Worker: runs Use with the engine and answers true, unless the workers
    // were cut off from it (a stop or the shutdown left one running; the
    // engine may be gone then): false. Cutting the workers off waits for a
    // Use that runs, so a Use reads or writes the cache (with a look at the
    // file's size and time) and never renders.
    template <class F>
    bool WithEngine(F &&Use)
    {
        std::shared_lock g(FEngineLock);
        if (FEngineGone)
            return false;
        Use(*FThumbnails);
        return true;
    }

    // Main thread: starts the info task and min(TaskCount, count) workers.
    void Run();
    // Main thread: detaches every task from delivery, asks every task to
    // end and cancels the loaders being rendered, and returns without
    // waiting for a render: a worker still busy is cut off from the engine
    // (this waits only for one that is reading or writing the cache) and
    // ends by itself. Batches still on their way are dropped.
    void Stop();
    // Main thread: the pending loader of Thumb's file (exact name) is taken
    // next / after Idx others; nothing when none is pending.
    void MoveFirst(const TxThumbnail &Thumb);
    void MoveIndex(const TxThumbnail &Thumb, qsizetype Idx);

    // Number of render workers started; number of tasks (the info task
    // included) whose end the main thread has not yet taken in.
    int WorkerCount() const { return int(FTask.size()); }
    int RunningTasks() const;
    // Number of loaders not yet taken.
    qsizetype Pending() const;
    // Any thread: worker I's name in messages ("ThumbnailTask_<run>_<i>");
    // the thread itself is named "ThumbTask_<i>", as long as a thread name
    // may be.
    QString WorkerName(int I) const;

private:
    friend class TThumbnailTaskManager;
    friend class TxThumbnails;

    // One task: the info task (FInfoTask, slot -1 in calls) or worker i
    // (FTask[i], slot i).
    struct TSlot {
        std::thread Thread;
        std::atomic<bool> Terminated{false};
        bool Finished = false; // under FTerminateCS
        bool Present = false;  // main thread: the task is referenced
        TxThumbnailLoader *Current = nullptr; // under FCancelLock
    };

    explicit TxThumbnailTask(TxThumbnails *Thumbnails);
    void WorkerLoop(int Slot);
    void InfoLoop();
    void PostBatch(int Slot, int Message, std::shared_ptr<TxThumbnailLoaderList> Batch);
    void PostEnd(int Slot);
    void Dispatch(int Slot, int Message, TxThumbnailLoaderList &Batch);
    void TaskEnded(int Slot);
    void CheckAllClear();
    void Terminate(int Slot);
    // Waits until Until at most for the task of Slot to end; true when it did.
    bool WaitFor(int Slot, std::chrono::steady_clock::time_point Until);
    // Workers use the engine no more: waits for one in WithEngine.
    void CutOff();
    void Reap(int Slot);

    std::shared_mutex FLock;          // the run lock
    std::mutex FTerminateCS;          // slot end flags
    std::condition_variable FEnded;
    std::mutex FCancelLock;           // a leaf lock: the loaders being rendered
    std::shared_mutex FEngineLock;    // held by a worker while it uses the engine
    bool FEngineGone = false;         // under FEngineLock: CutOff ran
    TxThumbnailOptions FOptions;
    TxThumbnailQueue FQueue;
    std::vector<std::unique_ptr<TxThumbnailInfoLoader>> FInfoList;
    TxThumbnails *const FThumbnails;  // used by workers only through WithEngine; the info task never uses it
    std::vector<std::unique_ptr<TSlot>> FTask; // the workers
    std::unique_ptr<TSlot> FInfoTask;
    QObject *FReceiver = nullptr;     // the registry's receiver
    bool FDetached = false;           // main thread only: deliver nothing more
    bool FRegistered = false;         // main thread only
};

// The registry of runs: a run stays registered until every one of its tasks
// has ended, or until Shutdown, an explicit step of the program's end.
class TThumbnailTaskManager {
public:
    void Add(const std::shared_ptr<TxThumbnailTask> &Run);
    void Remove(const TxThumbnailTask *Run);
    int Count() const;

    // Main thread: asks every task of every registered run to end and
    // cancels their loaders, without waiting: what they were doing ends as
    // stopped, not as a failure of its file.
    void Terminate();
    // Main thread: asks every task of every registered run to end, cancels
    // their loaders, then waits for them all within one bound (2 s) and
    // forgets every run. True when every task ended and was joined. A task
    // that did not end is cut off from its engine, and its run and the
    // receiver are left alive to the end of the process (never freed under
    // it): the process must then end without running its destructors.
    bool Shutdown();

    // Main thread: the object that receives the runs' queued calls.
    QObject *Receiver();

private:
    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TxThumbnailTask>> FTasks;
    // Runs whose tasks did not end by Shutdown: kept to the end of the process.
    std::vector<std::shared_ptr<TxThumbnailTask>> FLeftover;
    QObject *FReceiver = nullptr;
};

// The one registry of the process; never destroyed (see Shutdown).
TThumbnailTaskManager &ThumbnailTaskManager();

} // namespace thumbnails
