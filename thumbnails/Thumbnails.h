#pragma once
// The thumbnail engine: one thumbnail per file of a list, in list order,
// whose images are read from the cache or rendered by background runs.
//
// Threads: every public operation is for the main thread. Workers only read
// the list (under the owner lock) while a run is current; every change of
// the list stops the run first. Lock/Unlock is the owner lock: hold it
// around Image()/GetImage() and while drawing the image, and never stop or
// wait for a run while holding it.
#include "files/FileEnum.h"
#include "thumbnails/ImagePool.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailCache.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace files {
class TFileList;
}

namespace thumbnails {

class TxThumbnailTask;

// The thumbnails of one batch, in batch order; the thumbnails belong to the engine.
class IThumbnailList {
public:
    virtual ~IThumbnailList() = default;
    virtual int Count() const = 0;
    virtual TxThumbnail *GetItem(int Index) const = 0;
    auto begin() const { return Items().begin(); }
    auto end() const { return Items().end(); }

protected:
    virtual const std::vector<TxThumbnail *> &Items() const = 0;
};

class TThumbnailList : public IThumbnailList {
public:
    int Count() const override { return int(FItems.size()); }
    TxThumbnail *GetItem(int Index) const override { return FItems.at(std::size_t(Index)); }
    void Add(TxThumbnail *Thumb) { FItems.push_back(Thumb); }

protected:
    const std::vector<TxThumbnail *> &Items() const override { return FItems; }

private:
    std::vector<TxThumbnail *> FItems;
};

using TxThumbnailUpdateEvent = std::function<void(TxThumbnails *Sender, std::shared_ptr<IThumbnailList> List)>;

class TxThumbnails {
public:
    TxThumbnails(TxThumbnailClass ThumbnailClass, IImageTable *ImageTable);
    ~TxThumbnails();
    TxThumbnails(const TxThumbnails &) = delete;
    TxThumbnails &operator=(const TxThumbnails &) = delete;

    // Stop the run, then merge: entries whose name is listed again keep their
    // state, row id and image; new names are appended; the others are
    // removed; files come before folders (names ending in "/").
    void Load(const files::TFileList &List);
    void Load(const QStringList &Files);
    // Clear, then one thumbnail of the engine's class per file the folder
    // lists through Filter (folders are not added). Main thread: the listing
    // lets the message loop run.
    void Load(const QString &Folder, const files::TFileFilter *Filter);
    void Load(const files::TItemID &PIDL, const files::TFileFilter *Filter);
    // Stop the run and drop every thumbnail.
    void Clear();
    // Stop the run; every thumbnail goes back to waiting without its
    // picture, cache row and failure, as for a new size. The list and what
    // refers to its entries stay.
    void ResetImages();
    // Index of FileName (compared exactly) among the first MaxIndex + 1
    // entries (0: all); -1 when absent.
    int Find(const QString &FileName, int MaxIndex = 0) const;
    // Start a run over the current list (stopping a run still current).
    void ReadImages();
    // Stop the current run and forget it; MaxWait is not used.
    void Stop(int MaxWait = 0);
    bool Running() const { return FTask != nullptr; }
    // Let a pending thumbnail be rendered next / after Idx others.
    void MoveFirst(const TxThumbnail &Thumb);
    void MoveIndex(const TxThumbnail &Thumb, qsizetype Idx);

    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    std::recursive_mutex &OwnerLock() { return FLock; }

    int Count() const { return int(FList.size()); }
    TxThumbnail *Images(int Index) const { return FList.at(std::size_t(Index)).get(); }
    QStringList Files() const;
    void EnsureShow(TxThumbnail *) {}

    TxThumbnailOptions &Options() { return FOptions; }
    IImageTable *ImageTable() const { return FImageTable; }
    int TaskCount() const { return FTaskCount; }
    void SetTaskCount(int Value);
    // The render workers this machine runs well at once: one per core, as
    // far as half the available memory holds one interpreter each
    // (kInterpreterBytes), and never fewer than two. Worked out once.
    static int MachineTaskCount();
    static constexpr qint64 kInterpreterBytes = 110ll << 20;
    const TxThumbnailClass &ThumbnailClass() const { return FThumbnailClass; }
    // The folder picture of the current box (made by ReadImages).
    const QImage &FolderImage() const { return FFolderImage; }

    TxThumbnailUpdateEvent OnUpdate;
    TxThumbnailUpdateEvent OnUpdateInfo;
    TxThumbnailUpdateEvent OnEndUpdateInfo;

    TxThumbnailDBConnect &Connect() { return FConnect; }
    TxThumbnailPool &Pool() { return FPool; }
    // The current run, or nullptr.
    const std::shared_ptr<TxThumbnailTask> &Task() const { return FTask; }

private:
    friend class TxThumbnailTask;
    void Merge(const QStringList &Names);
    void RebuildHash();
    void MakeFolderImage();

    TxThumbnailClass FThumbnailClass;
    std::vector<std::unique_ptr<TxThumbnail>> FList;
    IImageTable *FImageTable;
    TxThumbnailOptions FOptions;
    QImage FFolderImage;
    TxThumbnailDBConnect FConnect;
    TxThumbnailPool FPool;
    std::recursive_mutex FLock;
    std::shared_ptr<TxThumbnailTask> FTask;
    int FTaskCount = MachineTaskCount();
    std::unique_ptr<QHash<QString, int>> FHash;
};

} // namespace thumbnails
