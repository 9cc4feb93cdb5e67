/*
 * Keeps a locked table of overlay images by item and runs at most one worker thread that can fill
 * it. RunTask starts the worker, Store puts images in the table, and Ready and the end of the body
 * come back to the main thread as queued calls to batch and ended. Each task has a number, and
 * those two ignore calls whose number is not the current one. Clear stops the worker before it
 * drops the queue and the table.
 */
#include "thumbnails/CheckedThumbnails.h"

#include <QLoggingCategory>
#include <QMetaObject>

// The pictures live in the thumbnails library's own resource file; a static
// library keeps it only when asked for it by name.
static void initImageResources()
{
    Q_INIT_RESOURCE(images);
}

namespace thumbnails {

Q_LOGGING_CATEGORY(lcChecked, "tolvreth.checked", QtWarningMsg)

TCheckedThumbnails::TCheckedThumbnails(QObject *parent) : QObject(parent)
{
    initImageResources();
    FCheckMark.load(QStringLiteral(":/images/check.png"), "PNG");
}

TCheckedThumbnails::~TCheckedThumbnails()
{
    Clear();
}

void TCheckedThumbnails::Add(int, const QImage &) {}

QImage TCheckedThumbnails::Get(int Item) const
{
    std::lock_guard g(FLock);
    return FChecked.value(Item);
}

void TCheckedThumbnails::Update(int Item, bool Checked)
{
    {
        // The inner scope frees the mutex before Add, since one thread cannot lock a std::mutex
        // twice and an Add that stores would need it.
        std::lock_guard g(FLock);
        FChecked.remove(Item);
    }
    if (Checked)
        Add(Item, QImage());
}

void TCheckedThumbnails::Delete(int Item)
{
    if (FQueue)
        FQueue->Remove(Item);
}

void TCheckedThumbnails::Stop()
{
    if (!FTask)
        return;
    // Ending is cooperative: the body must poll Terminated(), or the join below waits until it
    // returns by itself.
    FTask->FTerminated.store(true, std::memory_order_release);
    if (FThread.joinable())
        FThread.join();
    FTask.reset();
}

void TCheckedThumbnails::Clear()
{
    Stop();
    FQueue.reset();
    std::lock_guard g(FLock);
    FChecked.clear();
}

void TCheckedThumbnails::SetThumbnailSize(int Value)
{
    Clear();
    FThumbnailSize = Value;
}

int TCheckedThumbnails::Count() const
{
    std::lock_guard g(FLock);
    return int(FChecked.size());
}

void TCheckedThumbnails::Store(int Item, const QImage &Overlay)
{
    std::lock_guard g(FLock);
    FChecked.insert(Item, Overlay);
}

TCheckedThumbnails::TCheckedQueue &TCheckedThumbnails::EnsureQueue()
{
    if (!FQueue)
        FQueue = std::make_unique<TCheckedQueue>();
    return *FQueue;
}

void TCheckedThumbnails::TTaskControl::Ready(std::vector<int> Items)
{
    // Copied here because the task control may be gone by the time the queued call runs.
    TCheckedThumbnails *owner = FOwner;
    const int id = FId;
    QMetaObject::invokeMethod(owner, [owner, id, Items = std::move(Items)] { owner->batch(id, Items); },
                              Qt::QueuedConnection);
}

void TCheckedThumbnails::RunTask(std::function<void(TTaskControl &)> Body)
{
    Stop();
    FTask = std::make_unique<TTaskControl>();
    FTask->FOwner = this;
    // A new number makes late calls of older tasks miss: after task 1 gives way to task 2, a batch
    // for id 1 returns early.
    FTask->FId = ++FTaskId;
    TTaskControl *control = FTask.get();
    FThread = std::thread([this, control, Body = std::move(Body)] {
        // An exception leaving a thread function would end the program.
        try {
            Body(*control);
        } catch (const std::exception &e) {
            qCWarning(lcChecked) << "overlay task ended:" << e.what();
        } catch (...) {
            qCWarning(lcChecked) << "overlay task ended by an unknown exception";
        }
        const int id = control->FId;
        QMetaObject::invokeMethod(this, [this, id] { ended(id); }, Qt::QueuedConnection);
    });
}

void TCheckedThumbnails::batch(int id, const std::vector<int> &items)
{
    // A stopped task is forgotten: what it still sent is dropped.
    if (!FTask || FTask->FId != id)
        return;
    if (OnBitmapReady)
        OnBitmapReady(this, items);
}

void TCheckedThumbnails::ended(int id)
{
    if (!FTask || FTask->FId != id)
        return;
    if (FThread.joinable())
        FThread.join();
    FTask.reset();
    FQueue.reset();
}

} // namespace thumbnails
