#pragma once
// One thumbnail per file of the engine's list.
//
// Threads: the state, row id and name change only in the main thread while
// no worker of the engine runs. The image is touched only under the engine's
// owner lock (TxThumbnails::Lock).
#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <shared_mutex>

namespace thumbnails {

class TxThumbnails;
class TxThumbnailTask;
class TxThumbnailLoader;
class TxThumbnailInfoLoader;

enum TThumbnailState { tsWaiting, tsLoading, tsLowQuality, tsLoaded, tsError };

// Extra information of a thumbnail.
class TxThumbnailInfo {
public:
    virtual ~TxThumbnailInfo() = default;
    virtual QString ToString() const = 0;
};

// The loader class of a thumbnail: makes the loader of one file for a run.
using TxThumbnailLoaderClass =
    std::function<std::unique_ptr<TxThumbnailLoader>(TxThumbnailTask *Run, const QString &FileName)>;
using TxThumbnailInfoLoaderClass =
    std::function<std::unique_ptr<TxThumbnailInfoLoader>(TxThumbnailTask *Run, const QString &FileName)>;

class TxThumbnail {
public:
    TxThumbnail(TxThumbnails *Owner, const QString &FileName);
    virtual ~TxThumbnail();
    TxThumbnail(const TxThumbnail &) = delete;
    TxThumbnail &operator=(const TxThumbnail &) = delete;

    TxThumbnails *Owner() const { return FOwner; }
    TThumbnailState State() const { return FState; }
    void SetState(TThumbnailState Value) { FState = Value; }
    const QString &FileName() const { return FFileName; }
    qint64 ID() const { return FID; }
    void SetID(qint64 Value) { FID = Value; }
    void *Data() const { return FData; }
    void SetData(void *Value) { FData = Value; }
    TxThumbnailInfo *Info() const { return FInfo.get(); }
    void SetInfo(std::unique_ptr<TxThumbnailInfo> Value) { FInfo = std::move(Value); }
    // Why the file cannot be rendered (tsError); empty otherwise.
    const QString &ErrorReason() const { return FErrorReason; }
    void SetErrorReason(const QString &Value) { FErrorReason = Value; }

    // The file's local last-write time.
    virtual QDateTime GetDate() const;
    // Main thread, under the owner lock: a null image when the thumbnail has
    // no cache row; else the cached image, read from the database when the
    // image pool holds none. Database errors give a null image.
    virtual QImage GetImage();
    QImage Image() { return GetImage(); }
    // For painting, under the owner lock: the image when it is in memory;
    // else a null image, and the pool reads it in the background (the
    // engine's OnUpdate names the thumbnail once it is in).
    QImage ImageAhead();
    virtual TxThumbnailLoaderClass LoaderClass() const = 0;
    virtual TxThumbnailInfoLoaderClass InfoLoaderClass() const { return {}; }
    // Folder thumbnails keep their own picture and sort after the files.
    virtual bool IsFolder() const { return false; }

    void Lock() { FLock.lock_shared(); }
    void Unlock() { FLock.unlock_shared(); }

    // The image as held (owner lock); used by the image pool and loaders.
    QImage &ImageRef() { return FImage; }

private:
    QString FFileName;
    TxThumbnails *FOwner;
    QImage FImage;
    qint64 FID = 0;
    void *FData = nullptr;
    std::shared_mutex FLock;
    std::unique_ptr<TxThumbnailInfo> FInfo;
    QString FErrorReason;
    TThumbnailState FState = tsWaiting;
};

class TxFolderThumbnail : public TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    QImage GetImage() override;
    TxThumbnailLoaderClass LoaderClass() const override;
    bool IsFolder() const override { return true; }
};

// A thumbnail class: makes a thumbnail of one file for an engine.
using TxThumbnailClass = std::function<std::unique_ptr<TxThumbnail>(TxThumbnails *Owner, const QString &FileName)>;

// The class made for names that end in "/"; set once at start-up, before
// any list is loaded (main thread).
TxThumbnailClass FolderThumbnailClass();
void SetFolderThumbnailClass(TxThumbnailClass Value);

template <class T>
TxThumbnailClass ThumbnailClassOf()
{
    return [](TxThumbnails *Owner, const QString &FileName) -> std::unique_ptr<TxThumbnail> {
        return std::make_unique<T>(Owner, FileName);
    };
}

struct TxThumbnailOptions {
    int Width = 128;
    int Height = 128;
    void Assign(const TxThumbnailOptions &Source) { *this = Source; }
};

// The thumbnail class an application declares, with its width over height.
struct ThumbnailAttribute {
    TxThumbnailClass ThumbnailClass;
    double Ratio = 1.0;
};

} // namespace thumbnails
