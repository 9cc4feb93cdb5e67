#pragma once
// The thumbnail cache: one SQLite table per thumbnail height, keyed by the
// file's path and the low 32 bits of its size, thumbnails stored as PNG; and
// one table of the files that could not be rendered, with the reason, keyed
// by path, size and modification time, so that a file is tried again only
// once it changed (or the cache was emptied).
//
// TThumbnailDatabase opens the cache file and is the application's
// IImageTable over it; TxThumbnailDBConnect is one engine's statements.
#include "thumbnails/ImageTable.h"
#include "thumbnails/Thumbnail.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>
#include <mutex>

namespace foundation {
class TxSQLiteDatabase;
class TxSQLiteQuery;
} // namespace foundation

namespace thumbnails {

class TxThumbnailLoader;

// The key's size: the low 32 bits of the file size as a signed integer;
// -1 for a missing file.
qint32 ThumbnailFileSize(const QString &FileName);
// Stored state of an in-memory state: 1 or 2; raises std::runtime_error
// "Invalid thumbnail state" for tsWaiting and tsError.
int StoredThumbnailState(TThumbnailState State);
// In-memory state of a stored one: 1 tsLowQuality, 2 tsLoaded, else tsLoading.
TThumbnailState ReadThumbnailState(int Stored);
// Table name of a thumbnail height: "images" + Height.
QString ThumbnailTableName(int Height);
// The key's time: the file's modification time in nanoseconds since the
// epoch; 0 for a missing file.
qint64 ThumbnailFileTime(const QString &FileName);
// Empties the cache: every thumbnail of every height and every remembered
// failure, and gives the file's space back. Main thread, while no engine
// over Table runs.
void ClearThumbnailCache(IImageTable &Table);

// The cache database file ("xThumbnails.sqb" in the data folder).
//
// Open takes the file's lock at once and keeps it for the session; another
// program that holds it makes this one go on with a private in-memory cache.
// A damaged file is renamed (FileName + ".damaged", numbered when taken) and
// an empty one is made; its thumbnails are rendered again.
class TThumbnailDatabase : public IImageTable {
public:
    // SQLite's page cache is kept below this many KiB.
    static constexpr int kPageCacheKiB = 16 * 1024;

    TThumbnailDatabase();
    ~TThumbnailDatabase() override;

    // Main thread, before any engine uses it. BusyTimeout: how long to wait
    // for another program's lock before going on without the file.
    void Open(const QString &FileName, int BusyTimeout = 1000);
    void Close();
    const QString &FileName() const { return FFileName; }
    // False when the file was locked by another program and the cache is in memory.
    bool Persistent() const { return FPersistent; }
    // The name the damaged file was given, empty when none was set aside.
    const QString &SetAsideName() const { return FSetAside; }

    QString GetImageTable() override;
    void CreateTable(int ThumbSize) override;
    files::TFileFilter *FileFilter() override { return FFilter; }
    void SetFileFilter(files::TFileFilter *Value) { FFilter = Value; }
    foundation::TxSQLiteDatabase *DB() override { return FDb.get(); }
    std::mutex &ConnectionLock() override { return FConnectionLock; }
    int Generation() override;
    void RecoverDamagedLocked() override;

private:
    void OpenFile(int BusyTimeout);
    void SetAside();

    std::mutex FConnectionLock;
    std::unique_ptr<foundation::TxSQLiteDatabase> FDb;
    QString FFileName;
    QString FTable;
    QString FSetAside;
    files::TFileFilter *FFilter = nullptr;
    int FBusyTimeout = 1000;
    int FGeneration = 0;
    bool FPersistent = true;
};

// The four statements of one engine over its current table.
class TxThumbnailDBConnect {
public:
    explicit TxThumbnailDBConnect(IImageTable *ImageTable);
    ~TxThumbnailDBConnect();
    TxThumbnailDBConnect(const TxThumbnailDBConnect &) = delete;
    TxThumbnailDBConnect &operator=(const TxThumbnailDBConnect &) = delete;

    IImageTable *ImageTable() const { return FImageTable; }

    // Main thread, while no worker of this engine runs, right after
    // ImageTable->CreateTable(Height): prepares for GetImageTable().
    void UpdateStmt(int Height);

    // Worker: sets the loader's row id and state from the row of its file
    // (row id 0 and the state left alone when there is none); a file that
    // failed before as it is now (no final thumbnail) gets tsError and the
    // reason.
    void Get(TxThumbnailLoader &Loader);
    // Worker: remembers that the loader's file, as it is now, cannot be
    // rendered, with the loader's reason.
    void PostFailure(TxThumbnailLoader &Loader);
    // Main thread: the image and state of row Thumb.ID(); a null image when
    // the row is gone or its blob is empty. False when no row was read.
    bool GetImage(const TxThumbnail &Thumb, QImage &Bitmap, TThumbnailState &State);
    // Any thread: the same for row ID.
    bool ReadImage(qint64 ID, QImage &Bitmap, TThumbnailState &State);
    // Worker, under the owner lock: stores the PNG bytes with State and sets
    // the loader's row id. Two loaders of one path never break the unique key.
    void Post(TxThumbnailLoader &Loader, const QByteArray &Png, TThumbnailState State);
    // Encodes an image as PNG (outside every lock).
    static QByteArray EncodePng(const QImage &Bitmap);

private:
    void PrepareLocked();
    void FreeStmts();
    bool EnsurePreparedLocked();
    // Runs Action under the connection lock; a damaged file is set aside and
    // Action retried once on the new one.
    template <class F>
    auto Guarded(F &&Action);

    IImageTable *FImageTable;
    QString FTable;
    int FHeight = 0;
    int FGeneration = -1;
    std::unique_ptr<foundation::TxSQLiteQuery> FRequestStmt, FUpdateStmt, FInsertStmt, FImageStmt;
    std::unique_ptr<foundation::TxSQLiteQuery> FFailureStmt, FFailurePostStmt;
};

} // namespace thumbnails
