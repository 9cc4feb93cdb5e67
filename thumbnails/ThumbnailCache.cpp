#include "thumbnails/ThumbnailCache.h"

#include "foundation/FileUtils.h"
#include "foundation/SQLiteDatabase.h"
#include "foundation/SQLiteQuery.h"
#include "thumbnails/ThumbnailLoader.h"

#include <QBuffer>
#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using foundation::TxSQLiteError;
using foundation::TxSQLiteQuery;

namespace thumbnails {

namespace {

bool isDamaged(const TxSQLiteError &e)
{
    const int primary = e.ResultCode() & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isBusy(const TxSQLiteError &e)
{
    const int primary = e.ResultCode() & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The table of one height; the name is made from the integer only.
void createThumbnailTable(foundation::TxSQLiteDatabase &db, int height)
{
    const QString h = QString::number(height);
    db.Execute(QStringLiteral("create table if not exists images%1( id integer primary key autoincrement,"
                              "path nvarchar(1024) collate UTF16,fsize integer,thumb blob,state integer)")
                   .arg(h));
    db.Execute(QStringLiteral("create unique index if not exists idxImages%1 on images%1(path,fsize)").arg(h));
    // One row per file that could not be rendered, whatever the height.
    db.Execute(QStringLiteral("create table if not exists failures( id integer primary key autoincrement,"
                              "path nvarchar(1024) collate UTF16,fsize integer,mtime integer,reason text)"));
    db.Execute(QStringLiteral("create unique index if not exists idxFailures on failures(path)"));
}

// The cache tells which files the user looked at: like every file of the data
// folder it is the user's alone. SQLite would make it 0644, and its journal
// takes the mode of the database; an empty file is an empty database. A
// file left by an earlier version loses the access of others.
void makePrivate(const QString &FileName, bool Create)
{
    const QByteArray name = QFile::encodeName(FileName);
    int fd = Create ? ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    if (fd < 0 && (!Create || errno == EEXIST))
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // SQLite reports what is wrong with the file
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

} // namespace

qint32 ThumbnailFileSize(const QString &FileName)
{
    const qint64 size = foundation::GetFileSize64(FileName);
    return qint32(quint32(quint64(size)));
}

int StoredThumbnailState(TThumbnailState State)
{
    switch (State) {
    case tsLoading:
    case tsLowQuality:
        return 1;
    case tsLoaded:
        return 2;
    default:
        throw std::runtime_error("Invalid thumbnail state");
    }
}

TThumbnailState ReadThumbnailState(int Stored)
{
    switch (Stored) {
    case 1:
        return tsLowQuality;
    case 2:
        return tsLoaded;
    default:
        return tsLoading;
    }
}

QString ThumbnailTableName(int Height)
{
    return QStringLiteral("images") + QString::number(Height);
}

qint64 ThumbnailFileTime(const QString &FileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(FileName).constData(), &st) != 0)
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void ClearThumbnailCache(IImageTable &Table)
{
    std::lock_guard g(Table.ConnectionLock());
    foundation::TxSQLiteDatabase &db = *Table.DB();
    QStringList tables;
    {
        TxSQLiteQuery list(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                                              "(name GLOB 'images[0-9]*' OR name='failures')"));
        for (list.Open(); !list.Eof(); list.Next())
            tables << list.AsString(0);
    }
    db.Execute(QStringLiteral("BEGIN"));
    try {
        for (const QString &t : tables) {
            foundation::TxSQLiteDatabase::CheckIdentifier(t, "thumbnail table");
            db.Execute(QStringLiteral("DELETE FROM ") + t);
        }
        db.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        db.Execute(QStringLiteral("ROLLBACK"));
        throw;
    }
    // The rows are gone; the file gives their space back too.
    db.Execute(QStringLiteral("VACUUM"));
}

// --- TThumbnailDatabase

TThumbnailDatabase::TThumbnailDatabase() = default;

TThumbnailDatabase::~TThumbnailDatabase()
{
    Close();
}

void TThumbnailDatabase::Open(const QString &FileName, int BusyTimeout)
{
    std::lock_guard g(FConnectionLock);
    FFileName = FileName;
    FBusyTimeout = BusyTimeout;
    FSetAside.clear();
    FPersistent = true;
    try {
        OpenFile(BusyTimeout);
    } catch (const TxSQLiteError &e) {
        if (isDamaged(e)) {
            SetAside();
            OpenFile(BusyTimeout);
        } else if (isBusy(e)) {
            // Another program holds the file for its session: go on without it.
            FPersistent = false;
            FDb->Close();
            FDb->Open(QStringLiteral(":memory:"));
        } else {
            throw;
        }
    }
    ++FGeneration;
}

void TThumbnailDatabase::OpenFile(int BusyTimeout)
{
    if (!FDb)
        FDb = std::make_unique<foundation::TxSQLiteDatabase>();
    FDb->Close();
    FDb->SetBusyTimeout(BusyTimeout);
    if (FFileName != QLatin1String(":memory:")) {
        makePrivate(FFileName, true);
        makePrivate(FFileName + QStringLiteral("-journal"), false);
    }
    FDb->Open(FFileName);
    // The content is a cache: speed over durability, and the file stays ours
    // for the session. The page cache is bounded in KiB (negative value).
    FDb->Execute(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    FDb->Execute(QStringLiteral("PRAGMA cache_size=-%1").arg(kPageCacheKiB));
    FDb->Execute(QStringLiteral("PRAGMA synchronous=OFF"));
    // Take the lock now, so that a second program finds the file busy at
    // once instead of both holding shared locks that neither can upgrade.
    FDb->Execute(QStringLiteral("BEGIN EXCLUSIVE"));
    FDb->Execute(QStringLiteral("COMMIT"));
}

void TThumbnailDatabase::SetAside()
{
    if (FDb)
        FDb->Close();
    QString aside = FFileName + QStringLiteral(".damaged");
    for (int i = 1; QFile::exists(aside); ++i)
        aside = FFileName + QStringLiteral(".damaged") + QString::number(i);
    if (!QFile::rename(FFileName, aside))
        throw std::runtime_error("Cannot set aside the damaged thumbnail cache " + FFileName.toStdString());
    const QString journal = FFileName + QStringLiteral("-journal");
    if (QFile::exists(journal))
        QFile::rename(journal, aside + QStringLiteral("-journal"));
    FSetAside = aside;
}

void TThumbnailDatabase::Close()
{
    std::lock_guard g(FConnectionLock);
    if (FDb)
        FDb->Close();
}

QString TThumbnailDatabase::GetImageTable()
{
    std::lock_guard g(FConnectionLock);
    return FTable;
}

void TThumbnailDatabase::CreateTable(int ThumbSize)
{
    std::lock_guard g(FConnectionLock);
    try {
        createThumbnailTable(*FDb, ThumbSize);
    } catch (const TxSQLiteError &e) {
        if (!isDamaged(e))
            throw;
        RecoverDamagedLocked();
        createThumbnailTable(*FDb, ThumbSize);
    }
    FTable = ThumbnailTableName(ThumbSize);
}

int TThumbnailDatabase::Generation()
{
    return FGeneration;
}

void TThumbnailDatabase::RecoverDamagedLocked()
{
    // Statements of the engines still refer to the old connection; SQLite
    // keeps it until they are finalized, and the generation tells the
    // engines to prepare new ones.
    ++FGeneration;
    SetAside();
    try {
        OpenFile(FBusyTimeout);
    } catch (const TxSQLiteError &) {
        FPersistent = false;
        FDb->Close();
        FDb->Open(QStringLiteral(":memory:"));
    }
}

// --- TxThumbnailDBConnect

TxThumbnailDBConnect::TxThumbnailDBConnect(IImageTable *ImageTable) : FImageTable(ImageTable) {}

TxThumbnailDBConnect::~TxThumbnailDBConnect()
{
    if (FImageTable) {
        std::lock_guard g(FImageTable->ConnectionLock());
        FreeStmts();
    }
}

void TxThumbnailDBConnect::FreeStmts()
{
    FRequestStmt.reset();
    FUpdateStmt.reset();
    FInsertStmt.reset();
    FImageStmt.reset();
    FFailureStmt.reset();
    FFailurePostStmt.reset();
}

void TxThumbnailDBConnect::UpdateStmt(int Height)
{
    const QString table = FImageTable->GetImageTable();
    std::lock_guard g(FImageTable->ConnectionLock());
    FreeStmts();
    FTable = table;
    FHeight = Height;
    FGeneration = -1;
    EnsurePreparedLocked();
}

void TxThumbnailDBConnect::PrepareLocked()
{
    FreeStmts();
    auto &db = *FImageTable->DB();
    // T comes from the integer height (ThumbnailTableName), never from outside text.
    foundation::TxSQLiteDatabase::CheckIdentifier(FTable, "thumbnail table");
    FRequestStmt = std::make_unique<TxSQLiteQuery>(db, QStringLiteral("SELECT id, state FROM ") + FTable +
                                                           QStringLiteral(" where path=? and fsize=?"));
    FUpdateStmt = std::make_unique<TxSQLiteQuery>(db, QStringLiteral("UPDATE ") + FTable +
                                                          QStringLiteral(" set state=?, thumb=? where id=?"));
    // Two workers may render the same path at once (a name listed twice):
    // the second store updates the first one's row instead of failing on
    // the unique key, and the row keeps its id.
    FInsertStmt = std::make_unique<TxSQLiteQuery>(
        db, QStringLiteral("INSERT INTO ") + FTable +
                QStringLiteral("(path,fsize,state,thumb) VALUES(?,?,?,?) ON CONFLICT(path,fsize) DO UPDATE SET "
                               "state=excluded.state,thumb=excluded.thumb RETURNING id"));
    FImageStmt =
        std::make_unique<TxSQLiteQuery>(db, QStringLiteral("SELECT state, thumb FROM ") + FTable + QStringLiteral(" where id=?"));
    FFailureStmt = std::make_unique<TxSQLiteQuery>(
        db, QStringLiteral("SELECT reason FROM failures where path=? and fsize=? and mtime=?"));
    FFailurePostStmt = std::make_unique<TxSQLiteQuery>(
        db, QStringLiteral("INSERT INTO failures(path,fsize,mtime,reason) VALUES(?,?,?,?) ON CONFLICT(path) DO UPDATE "
                           "SET fsize=excluded.fsize,mtime=excluded.mtime,reason=excluded.reason"));
}

bool TxThumbnailDBConnect::EnsurePreparedLocked()
{
    if (FTable.isEmpty())
        throw std::logic_error("Thumbnail statements are not prepared");
    if (FGeneration == FImageTable->Generation() && FRequestStmt)
        return false;
    // A new database after a damaged one was set aside: make the table again.
    createThumbnailTable(*FImageTable->DB(), FHeight);
    PrepareLocked();
    FGeneration = FImageTable->Generation();
    return true;
}

template <class F>
auto TxThumbnailDBConnect::Guarded(F &&Action)
{
    std::lock_guard g(FImageTable->ConnectionLock());
    for (int attempt = 0;; ++attempt) {
        try {
            EnsurePreparedLocked();
            return Action();
        } catch (const TxSQLiteError &e) {
            if (attempt > 0 || !isDamaged(e))
                throw;
            FreeStmts();
            FImageTable->RecoverDamagedLocked();
        }
    }
}

void TxThumbnailDBConnect::Get(TxThumbnailLoader &Loader)
{
    const qint32 size = ThumbnailFileSize(Loader.FileName());
    const qint64 time = ThumbnailFileTime(Loader.FileName());
    Guarded([&] {
        FRequestStmt->BindText(1, Loader.FileName());
        FRequestStmt->BindInt(2, size);
        FRequestStmt->Open();
        if (!FRequestStmt->Eof()) {
            Loader.SetID(FRequestStmt->AsInt64(0));
            Loader.SetState(ReadThumbnailState(FRequestStmt->AsInteger(1)));
        } else {
            Loader.SetID(0);
        }
        FRequestStmt->Close();
        if (Loader.State() == tsLoaded)
            return;
        FFailureStmt->BindText(1, Loader.FileName());
        FFailureStmt->BindInt(2, size);
        FFailureStmt->BindInt64(3, time);
        FFailureStmt->Open();
        if (!FFailureStmt->Eof())
            Loader.SetError(FFailureStmt->AsString(0));
        FFailureStmt->Close();
    });
}

void TxThumbnailDBConnect::PostFailure(TxThumbnailLoader &Loader)
{
    const qint32 size = ThumbnailFileSize(Loader.FileName());
    const qint64 time = ThumbnailFileTime(Loader.FileName());
    Guarded([&] {
        FFailurePostStmt->BindText(1, Loader.FileName());
        FFailurePostStmt->BindInt(2, size);
        FFailurePostStmt->BindInt64(3, time);
        FFailurePostStmt->BindText(4, Loader.Reason());
        FFailurePostStmt->ExecSQL();
        FFailurePostStmt->Close();
    });
}

bool TxThumbnailDBConnect::GetImage(const TxThumbnail &Thumb, QImage &Bitmap, TThumbnailState &State)
{
    return ReadImage(Thumb.ID(), Bitmap, State);
}

bool TxThumbnailDBConnect::ReadImage(qint64 ID, QImage &Bitmap, TThumbnailState &State)
{
    Bitmap = QImage();
    QByteArray blob;
    bool found = false;
    Guarded([&] {
        FImageStmt->BindInt64(1, ID);
        FImageStmt->Open();
        if (!FImageStmt->Eof()) {
            found = true;
            blob = FImageStmt->AsBlob(1);
            State = ReadThumbnailState(FImageStmt->AsInteger(0));
        }
        FImageStmt->Close();
    });
    // Decoded outside the connection lock.
    if (!blob.isEmpty())
        Bitmap.loadFromData(blob, "PNG");
    return found;
}

void TxThumbnailDBConnect::Post(TxThumbnailLoader &Loader, const QByteArray &Png, TThumbnailState State)
{
    const int stored = StoredThumbnailState(State);
    const qint32 size = ThumbnailFileSize(Loader.FileName());
    Guarded([&] {
        auto &db = *FImageTable->DB();
        if (Loader.ID() != 0) {
            FUpdateStmt->BindInt(1, stored);
            FUpdateStmt->BindBlob(2, Png);
            FUpdateStmt->BindInt64(3, Loader.ID());
            FUpdateStmt->ExecSQL();
            FUpdateStmt->Close();
            if (db.Changes() > 0)
                return;
        }
        // No row yet, or the row went with a damaged file.
        FInsertStmt->BindText(1, Loader.FileName());
        FInsertStmt->BindInt(2, size);
        FInsertStmt->BindInt(3, stored);
        FInsertStmt->BindBlob(4, Png);
        FInsertStmt->Open();
        const qint64 id = FInsertStmt->Eof() ? 0 : FInsertStmt->AsInt64(0);
        FInsertStmt->Close();
        Loader.SetID(id);
    });
}

QByteArray TxThumbnailDBConnect::EncodePng(const QImage &Bitmap)
{
    QByteArray bytes;
    if (Bitmap.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Bitmap.save(&buffer, "PNG");
    return bytes;
}

} // namespace thumbnails
