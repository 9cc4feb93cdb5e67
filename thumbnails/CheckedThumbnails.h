#pragma once
// The browse frame's overlay pictures of checked items: per checked view
// item it can hold the thumbnail drawn with a check mark, which the frame
// draws instead of the plain thumbnail.
//
// Nothing makes overlays in this product: Add queues nothing and starts no
// task, so Get answers a null image for every item and OnBitmapReady never
// fires. The rest works as it would with a producer: lookup, clearing, size
// changes, stopping the task and delivering its batches. A producer is a
// derived class that queues items, runs a task (RunTask), stores overlays
// of ThumbnailSize (Store) and reports finished items (TTaskControl::Ready).
//
// Items are the view's item numbers. Threads: every public operation is for
// the main thread; a task stores overlays under the table's lock, and its
// batches and its end reach the main thread as queued calls.
#include "foundation/Queue.h"

#include <QHash>
#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace thumbnails {

class TCheckedThumbnails : public QObject {
    Q_OBJECT
public:
    using TBitmapReadyEvent = std::function<void(TCheckedThumbnails *Sender, const std::vector<int> &Items)>;
    using TCheckedQueue = foundation::TQueue<int>;

    explicit TCheckedThumbnails(QObject *parent = nullptr);
    ~TCheckedThumbnails() override;

    // Makes no overlay: Bmp is neither kept nor changed.
    void Add(int Item, const QImage &Bmp);
    // The item's overlay; a null image when it has none.
    QImage Get(int Item) const;
    // Drops the item's overlay; a checked item is then added again.
    void Update(int Item, bool Checked);
    // Takes the item out of the pending queue, when there is one.
    void Delete(int Item);
    // Ends a running task, waiting for it without a limit.
    void Stop();
    // Stop, drop the pending queue and every overlay.
    void Clear();

    int ThumbnailSize() const { return FThumbnailSize; }
    // Overlays of another size are useless: Clear, then store.
    void SetThumbnailSize(int Value);
    // The check-mark picture.
    const QImage &CheckMark() const { return FCheckMark; }

    TBitmapReadyEvent OnBitmapReady;

    // For tests and producers.
    int Count() const;
    bool Running() const { return FTask != nullptr; }
    TCheckedQueue *Queue() const { return FQueue.get(); }

protected:
    // What a producing task may ask of its slot.
    class TTaskControl {
    public:
        // True once Stop asked the task to end.
        bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
        // Reports finished items; they reach OnBitmapReady in the main thread.
        void Ready(std::vector<int> Items);

    private:
        friend class TCheckedThumbnails;
        TCheckedThumbnails *FOwner = nullptr;
        std::atomic<bool> FTerminated{false};
        int FId = 0;
    };

    // Runs Body in the task slot (a running task is stopped first). Its end
    // forgets the task and frees the pending queue.
    void RunTask(std::function<void(TTaskControl &)> Body);
    // Any thread: stores an item's overlay (under the lock).
    void Store(int Item, const QImage &Overlay);
    // The pending queue, made when missing.
    TCheckedQueue &EnsureQueue();

private:
    void batch(int id, const std::vector<int> &items);
    void ended(int id);

    QHash<int, QImage> FChecked; // under FLock
    std::unique_ptr<TCheckedQueue> FQueue;
    QImage FCheckMark;
    mutable std::mutex FLock;
    std::unique_ptr<TTaskControl> FTask;
    std::thread FThread;
    int FTaskId = 0;
    int FThumbnailSize = 0;
};

} // namespace thumbnails
