#pragma once
// Loaders render one thumbnail in a worker of a run and carry the result back
// to the main thread in a batch. A loader is made per thumbnail per run and
// knows its file only by name.
#include "thumbnails/Thumbnail.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace interpreters {
class TResidentSet;
}

namespace thumbnails {

// What a loader may ask of the worker running it.
class TThumbnailWorkerControl {
public:
    explicit TThumbnailWorkerControl(const std::atomic<bool> &Terminated,
                                     interpreters::TResidentSet *Residents = nullptr)
        : FTerminated(Terminated), FResidents(Residents)
    {
    }
    // True once the run is stopped: a long render should give up.
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // The worker's resident interpreters (may be null): they serve the
    // files of this worker and end with the run.
    interpreters::TResidentSet *Residents() const { return FResidents; }

private:
    const std::atomic<bool> &FTerminated;
    interpreters::TResidentSet *FResidents;
};

class TxThumbnailCustomLoader {
public:
    TxThumbnailCustomLoader(TxThumbnailTask *Owner, const QString &FileName) : FOwner(Owner), FFileName(FileName) {}
    virtual ~TxThumbnailCustomLoader() = default;
    TxThumbnailCustomLoader(const TxThumbnailCustomLoader &) = delete;
    TxThumbnailCustomLoader &operator=(const TxThumbnailCustomLoader &) = delete;

    // Main thread, under the owner lock: hands the result to the thumbnail.
    virtual void CopyToThumbnail(TxThumbnail &Thumb) = 0;

    TxThumbnailTask *Owner() const { return FOwner; }
    const QString &FileName() const { return FFileName; }

protected:
    TxThumbnailTask *FOwner;
    QString FFileName;
};

class TxThumbnailLoader : public TxThumbnailCustomLoader {
public:
    using TxThumbnailCustomLoader::TxThumbnailCustomLoader;

    // Copies the state and row id into the thumbnail.
    void CopyToThumbnail(TxThumbnail &Thumb) override;
    // Worker thread: renders the file and calls SetResult, or sets tsError.
    // An exception ends the worker.
    virtual void Load(TThumbnailWorkerControl &Task) = 0;
    // Any thread, while Load runs in a worker: asks a running Load to give up
    // soon (for instance by killing a child program). Must not block; the
    // default does nothing, so Load ends in its own time.
    virtual void Cancel() {}

    // A new loader of the same class, run and file with the same row id and
    // state (the second pass of a provisional image).
    std::unique_ptr<TxThumbnailLoader> MakeCopy() const;

    qint64 ID() const { return FID; }
    void SetID(qint64 Value) { FID = Value; }
    TThumbnailState State() const { return FState; }
    void SetState(TThumbnailState Value) { FState = Value; }
    // The file cannot be rendered: tsError, with the reason the user is shown.
    // A failure without a reason (a render stopped, not a file that fails)
    // is not remembered.
    void SetError(const QString &Reason)
    {
        FState = tsError;
        FReason = Reason;
    }
    const QString &Reason() const { return FReason; }
    // How many passes came before this loader's (0 for the first).
    int Pass() const { return FPass; }

    // Worker thread: stores Bitmap as the file's thumbnail in the cache and
    // takes State. Raises what the cache raises.
    void SetResult(const QImage &Bitmap, TThumbnailState State);

    // Made by the run from the thumbnail's loader class.
    TxThumbnailLoaderClass Class() const { return FClass; }
    void SetClass(TxThumbnailLoaderClass Value) { FClass = std::move(Value); }

private:
    qint64 FID = 0;
    TThumbnailState FState = tsWaiting;
    QString FReason;
    int FPass = 0;
    TxThumbnailLoaderClass FClass;
};

class TxFolderThumbnailLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    void CopyToThumbnail(TxThumbnail &Thumb) override;
    void Load(TThumbnailWorkerControl &Task) override;

private:
    QImage FImage;
};

class TxThumbnailInfoLoader : public TxThumbnailCustomLoader {
public:
    using TxThumbnailCustomLoader::TxThumbnailCustomLoader;
    void CopyToThumbnail(TxThumbnail &Thumb) override;
    // Info task: fills FInfo.
    virtual void LoadInfo() = 0;

protected:
    std::unique_ptr<TxThumbnailInfo> FInfo;
};

// A batch of loaders on their way to the main thread.
using TxThumbnailLoaderList = std::vector<std::shared_ptr<TxThumbnailCustomLoader>>;

} // namespace thumbnails
