#include "thumbnails/ThumbnailTask.h"

#include "interpreters/InterpreterServer.h"
#include "thumbnails/Thumbnails.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <exception>
#include <pthread.h>

namespace thumbnails {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRenderBatchInterval = std::chrono::milliseconds(100);
constexpr auto kInfoBatchInterval = std::chrono::milliseconds(400);
// At shutdown every render is cancelled (its interpreter or renderer
// killed) before the wait: the workers end within moments, and the wait is
// only a bound for one that does not.
constexpr auto kShutdownWait = std::chrono::milliseconds(2000);
constexpr int kInfoSlot = -1;

void logException(const char *where, const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        qWarning("%s ended: %s", where, x.what());
    } catch (...) {
        qWarning("%s ended by an unknown exception", where);
    }
}

} // namespace

// --- the run

std::shared_ptr<TxThumbnailTask> TxThumbnailTask::Create(TxThumbnails *Thumbnails)
{
    std::shared_ptr<TxThumbnailTask> run(new TxThumbnailTask(Thumbnails));
    ThumbnailTaskManager().Add(run);
    run->FRegistered = true;
    return run;
}

TxThumbnailTask::TxThumbnailTask(TxThumbnails *Thumbnails) : FQueue(this), FThumbnails(Thumbnails)
{
    FOptions = Thumbnails->Options();
    for (int i = 0; i < Thumbnails->Count(); ++i) {
        TxThumbnail *thumb = Thumbnails->Images(i);
        if (auto infoClass = thumb->InfoLoaderClass())
            FInfoList.push_back(infoClass(this, thumb->FileName()));
    }
    FTask.resize(std::size_t(std::max(0, Thumbnails->TaskCount())));
}

TxThumbnailTask::~TxThumbnailTask()
{
    // Every thread has given up its reference, so each one is at its very
    // end; the last reference may be dropped by one of them, which cannot
    // join itself.
    auto release = [](TSlot *slot) {
        if (!slot || !slot->Thread.joinable())
            return;
        if (slot->Thread.get_id() == std::this_thread::get_id())
            slot->Thread.detach();
        else
            slot->Thread.join();
    };
    release(FInfoTask.get());
    for (auto &slot : FTask)
        release(slot.get());
}

void TxThumbnailTask::Run()
{
    auto self = shared_from_this();
    FReceiver = ThumbnailTaskManager().Receiver();

    FInfoTask = std::make_unique<TSlot>();
    FInfoTask->Present = true;
    FInfoTask->Thread = std::thread([self] {
        pthread_setname_np(pthread_self(), "ThumbnailInfo");
        self->InfoLoop();
    });

    // Pop takes the last element: push in list order so that the first
    // thumbnail is taken first.
    const int count = FThumbnails->Count();
    for (int i = 0; i < count; ++i) {
        TxThumbnail *thumb = FThumbnails->Images(i);
        TxThumbnailLoaderClass loaderClass = thumb->LoaderClass();
        std::shared_ptr<TxThumbnailLoader> loader = loaderClass(this, thumb->FileName());
        loader->SetClass(loaderClass);
        FQueue.Push(loader);
    }

    const int n = std::min(int(FTask.size()), count);
    FTask.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        FTask[std::size_t(i)] = std::make_unique<TSlot>();
        FTask[std::size_t(i)]->Present = true;
    }
    for (int i = 0; i < n; ++i)
        FTask[std::size_t(i)]->Thread = std::thread([self, i] {
            const QByteArray name = QByteArray("ThumbTask_") + QByteArray::number(i);
            pthread_setname_np(pthread_self(), name.constData());
            self->WorkerLoop(i);
        });
}

QString TxThumbnailTask::WorkerName(int I) const
{
    return QStringLiteral("ThumbnailTask_%1_%2").arg(quintptr(this)).arg(I);
}

void TxThumbnailTask::WorkerLoop(int Slot)
{
    TSlot &slot = *FTask[std::size_t(Slot)];
    try {
        // Print files of this worker go to interpreters that stay between
        // files; they end with the run (a new folder, a new run).
        interpreters::TResidentSet residents;
        TThumbnailWorkerControl control(slot.Terminated, &residents);
        auto last = Clock::now();
        auto batch = std::make_shared<TxThumbnailLoaderList>();
        auto handOver = [&] {
            if (batch->empty() || control.Terminated())
                return;
            PostBatch(Slot, 0, std::move(batch));
            batch = std::make_shared<TxThumbnailLoaderList>();
            last = Clock::now();
        };
        while (!control.Terminated()) {
            std::shared_ptr<TxThumbnailLoader> loader;
            {
                std::unique_lock g(FLock);
                loader = FQueue.Pop();
            }
            if (!loader || !WithEngine([&](TxThumbnails &engine) { engine.Connect().Get(*loader); }))
                break;
            // A file that failed before, unchanged since, is not tried again.
            const bool knownFailure = loader->State() == tsError;
            const bool render = loader->State() != tsLoaded && !knownFailure;
            if (render) {
                // A render may hold the worker up to its time limit (a
                // hostile file): the thumbnails gathered so far go first.
                handOver();
                {
                    // A stop that came since the loop's check found no
                    // render to cancel: it is seen here, under the lock
                    // Terminate takes after setting the flag.
                    std::lock_guard g(FCancelLock);
                    if (control.Terminated())
                        break;
                    slot.Current = loader.get();
                }
                struct ClearCurrent {
                    TxThumbnailTask *run;
                    TSlot &slot;
                    ~ClearCurrent()
                    {
                        std::lock_guard g(run->FCancelLock);
                        slot.Current = nullptr;
                    }
                } clearCurrent{this, slot};
                loader->Load(control);
            }
            if (control.Terminated())
                break;
            if (loader->State() == tsError && !knownFailure && !loader->Reason().isEmpty()
                && !WithEngine([&](TxThumbnails &engine) { engine.Connect().PostFailure(*loader); }))
                break;
            if (loader->State() == tsLoading) {
                loader->SetState(tsLowQuality);
                // One second pass, after the first pass of the whole list; a
                // loader that stays provisional is not queued again.
                if (loader->Pass() == 0) {
                    std::shared_ptr<TxThumbnailLoader> copy = loader->MakeCopy();
                    if (copy) {
                        std::unique_lock g(FLock);
                        FQueue.Push(copy);
                    }
                }
            } else if (loader->State() != tsError) {
                loader->SetState(tsLoaded);
            }
            batch->push_back(std::move(loader));
            // A rendered thumbnail goes at once: the next file may hold the
            // worker for its whole time limit. Thumbnails read from the
            // cache come in quick succession: they are gathered until 100 ms
            // have passed since the last batch, so that the view repaints in
            // steps rather than per file.
            if (render || Clock::now() - last > kRenderBatchInterval)
                handOver();
        }
        handOver();
    } catch (...) {
        logException(qPrintable(WorkerName(Slot)), std::current_exception());
    }
    PostEnd(Slot);
}

void TxThumbnailTask::InfoLoop()
{
    TSlot &slot = *FInfoTask;
    try {
        auto last = Clock::now();
        auto batch = std::make_shared<TxThumbnailLoaderList>();
        for (auto &info : FInfoList) {
            if (slot.Terminated.load())
                break;
            info->LoadInfo();
            // The run keeps owning its info loaders; the batch only refers to them.
            batch->push_back(std::shared_ptr<TxThumbnailCustomLoader>(std::shared_ptr<void>(), info.get()));
            if (Clock::now() - last > kInfoBatchInterval && !slot.Terminated.load()) {
                PostBatch(kInfoSlot, 1, std::move(batch));
                batch = std::make_shared<TxThumbnailLoaderList>();
                last = Clock::now();
            }
        }
        if (!batch->empty() && !slot.Terminated.load())
            PostBatch(kInfoSlot, 1, std::move(batch));
    } catch (...) {
        logException("ThumbnailInfoTask", std::current_exception());
    }
    PostEnd(kInfoSlot);
}

void TxThumbnailTask::PostBatch(int Slot, int Message, std::shared_ptr<TxThumbnailLoaderList> Batch)
{
    // Posted as a queued call holding the run and the batch: a call that is
    // never delivered (receiver gone, program ending) frees both all the same.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        FReceiver, [self, Slot, Message, Batch] { self->Dispatch(Slot, Message, *Batch); }, Qt::QueuedConnection);
}

void TxThumbnailTask::PostEnd(int Slot)
{
    try {
        auto self = shared_from_this();
        QMetaObject::invokeMethod(FReceiver, [self, Slot] { self->TaskEnded(Slot); }, Qt::QueuedConnection);
    } catch (...) {
        logException("Thumbnail task end", std::current_exception());
    }
    // Last step of the thread: after this the thread touches nothing.
    TSlot &slot = Slot == kInfoSlot ? *FInfoTask : *FTask[std::size_t(Slot)];
    {
        std::lock_guard g(FTerminateCS);
        slot.Finished = true;
    }
    FEnded.notify_all();
}

void TxThumbnailTask::Dispatch(int Slot, int Message, TxThumbnailLoaderList &Batch)
{
    // Main thread. A stopped run, a detached task or a gone engine gets nothing.
    if (FDetached)
        return;
    TSlot *slot = Slot == kInfoSlot ? FInfoTask.get() : FTask[std::size_t(Slot)].get();
    if (!slot || !slot->Present || FThumbnails->Task().get() != this)
        return;
    const TxThumbnailUpdateEvent &event = Message == 0 ? FThumbnails->OnUpdate : FThumbnails->OnUpdateInfo;
    if (!event)
        return;
    auto list = std::make_shared<TThumbnailList>();
    {
        std::lock_guard owner(FThumbnails->OwnerLock());
        for (auto &loader : Batch) {
            const int index = FThumbnails->Find(loader->FileName(), 0);
            if (index < 0)
                continue;
            TxThumbnail *thumb = FThumbnails->Images(index);
            loader->CopyToThumbnail(*thumb);
            list->Add(thumb);
        }
    }
    event(FThumbnails, list);
}

void TxThumbnailTask::Reap(int Slot)
{
    TSlot *slot = Slot == kInfoSlot ? FInfoTask.get() : FTask[std::size_t(Slot)].get();
    if (slot && slot->Thread.joinable() && slot->Thread.get_id() != std::this_thread::get_id()) {
        // The thread has posted its end; it finishes at once.
        slot->Thread.join();
    }
}

void TxThumbnailTask::TaskEnded(int Slot)
{
    // Main thread: the termination handler.
    TSlot *slot = Slot == kInfoSlot ? FInfoTask.get() : FTask[std::size_t(Slot)].get();
    if (slot) {
        std::unique_lock g(FTerminateCS);
        FEnded.wait(g, [slot] { return slot->Finished; });
        slot->Present = false;
    }
    Reap(Slot);
    CheckAllClear();
}

int TxThumbnailTask::RunningTasks() const
{
    int n = 0;
    if (FInfoTask && FInfoTask->Present)
        ++n;
    for (const auto &slot : FTask)
        if (slot && slot->Present)
            ++n;
    return n;
}

qsizetype TxThumbnailTask::Pending() const
{
    return FQueue.Count();
}

void TxThumbnailTask::CheckAllClear()
{
    if (RunningTasks() != 0)
        return;
    auto keep = shared_from_this();
    if (!FDetached && FThumbnails->Task().get() == this)
        FThumbnails->FTask.reset();
    if (FRegistered) {
        FRegistered = false;
        ThumbnailTaskManager().Remove(this);
    }
}

void TxThumbnailTask::Terminate(int Slot)
{
    TSlot *slot = Slot == kInfoSlot ? FInfoTask.get() : FTask[std::size_t(Slot)].get();
    if (!slot)
        return;
    slot->Terminated.store(true, std::memory_order_release);
    std::lock_guard g(FCancelLock);
    if (slot->Current)
        slot->Current->Cancel();
}

bool TxThumbnailTask::WaitFor(int Slot, Clock::time_point Until)
{
    TSlot *slot = Slot == kInfoSlot ? FInfoTask.get() : FTask[std::size_t(Slot)].get();
    if (!slot)
        return true;
    std::unique_lock g(FTerminateCS);
    return FEnded.wait_until(g, Until, [slot] { return slot->Finished; });
}

void TxThumbnailTask::CutOff()
{
    // Waits for a worker that is using the engine (a cache read or write),
    // never for a render.
    std::unique_lock g(FEngineLock);
    FEngineGone = true;
}

void TxThumbnailTask::Stop()
{
    // Main thread, never under the owner lock: a worker in SetResult may wait for it.
    auto keep = shared_from_this();
    FDetached = true;
    if (FInfoTask && FInfoTask->Present)
        Terminate(kInfoSlot);
    for (int i = 0; i < int(FTask.size()); ++i)
        Terminate(i);
    // No wait: a cancelled render ends within moments, but one that ignores
    // the cancel must not hold the window. A worker still busy is cut off
    // from the engine, which may go as soon as Stop returns; it is reaped
    // when its end is posted (TaskEnded).
    bool leftOver = false;
    for (int i = 0; i < int(FTask.size()); ++i) {
        if (!FTask[std::size_t(i)] || !FTask[std::size_t(i)]->Present)
            continue;
        if (!WaitFor(i, Clock::now())) {
            leftOver = true;
            continue;
        }
        FTask[std::size_t(i)]->Present = false;
        Reap(i);
    }
    if (leftOver)
        CutOff();
    CheckAllClear();
}

void TxThumbnailTask::MoveFirst(const TxThumbnail &Thumb)
{
    MoveIndex(Thumb, 0);
}

void TxThumbnailTask::MoveIndex(const TxThumbnail &Thumb, qsizetype Idx)
{
    std::shared_ptr<TxThumbnailLoader> found;
    {
        std::shared_lock g(FLock);
        // From the head (the next taken) down: the thumbnails a view moves
        // forward are those it shows, mostly near the head already, and a
        // run may hold thousands.
        for (qsizetype i = FQueue.Count() - 1; i >= 0; --i) {
            auto loader = FQueue.Items(i);
            if (loader->FileName() == Thumb.FileName()) {
                found = std::move(loader);
                break;
            }
        }
    }
    if (!found)
        return;
    std::unique_lock g(FLock);
    if (Idx == 0)
        FQueue.MoveFirst(found);
    else
        FQueue.MoveIndex(found, Idx);
}

// --- the registry

TThumbnailTaskManager &ThumbnailTaskManager()
{
    // Never destroyed: leftover tasks are ended by Shutdown, not at exit.
    static auto *manager = new TThumbnailTaskManager;
    return *manager;
}

void TThumbnailTaskManager::Add(const std::shared_ptr<TxThumbnailTask> &Run)
{
    std::lock_guard g(FLock);
    FTasks.push_back(Run);
}

void TThumbnailTaskManager::Remove(const TxThumbnailTask *Run)
{
    std::shared_ptr<TxThumbnailTask> released;
    {
        std::lock_guard g(FLock);
        for (auto it = FTasks.begin(); it != FTasks.end(); ++it)
            if (it->get() == Run) {
                released = std::move(*it);
                FTasks.erase(it);
                break;
            }
    }
    // released may free the run here, outside the registry lock.
}

int TThumbnailTaskManager::Count() const
{
    std::lock_guard g(FLock);
    return int(FTasks.size());
}

QObject *TThumbnailTaskManager::Receiver()
{
    if (!FReceiver)
        FReceiver = new QObject;
    return FReceiver;
}

void TThumbnailTaskManager::Terminate()
{
    std::vector<std::shared_ptr<TxThumbnailTask>> runs;
    {
        std::lock_guard g(FLock);
        runs = FTasks;
    }
    for (const auto &run : runs) {
        if (run->FInfoTask)
            run->Terminate(kInfoSlot);
        for (int i = 0; i < int(run->FTask.size()); ++i)
            run->Terminate(i);
    }
}

bool TThumbnailTaskManager::Shutdown()
{
    std::vector<std::shared_ptr<TxThumbnailTask>> runs;
    {
        std::lock_guard g(FLock);
        runs.swap(FTasks);
    }
    // Every render is cancelled before the first wait, so that they all end
    // at the same time and the wait is one bound, not one per task.
    for (const auto &run : runs) {
        run->FDetached = true;
        run->FRegistered = false;
        if (run->FInfoTask)
            run->Terminate(kInfoSlot);
        for (int i = 0; i < int(run->FTask.size()); ++i)
            run->Terminate(i);
    }
    const auto until = Clock::now() + kShutdownWait;
    std::vector<std::shared_ptr<TxThumbnailTask>> leftover;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        TxThumbnailTask &run = **it;
        bool ended = true;
        auto finish = [&](int slot) {
            if (run.WaitFor(slot, until))
                run.Reap(slot);
            else
                ended = false;
        };
        if (run.FInfoTask)
            finish(kInfoSlot);
        for (int i = 0; i < int(run.FTask.size()); ++i)
            if (run.FTask[std::size_t(i)])
                finish(i);
        if (!ended) {
            run.CutOff();
            leftover.push_back(*it);
        }
    }
    if (!leftover.empty()) {
        // A task that no cancel reaches (a loader that cannot be cancelled,
        // a read from a file system that no longer answers) keeps its run
        // and the receiver: freeing either under it would crash. They are
        // left to the end of the process, which must then end without
        // freeing what the task may still touch (see ProgramStart).
        qWarning("Thumbnail tasks still running at shutdown: %d runs left", int(leftover.size()));
        std::lock_guard g(FLock);
        FLeftover.insert(FLeftover.end(), leftover.begin(), leftover.end());
        return false;
    }
    // Pending calls are deleted with the receiver, freeing their batches.
    delete FReceiver;
    FReceiver = nullptr;
    runs.clear();
    return true;
}

} // namespace thumbnails
