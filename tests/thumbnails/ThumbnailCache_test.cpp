/*
 * Checks the SQLite cache of thumbnails: how rows are keyed, which states are stored, how many
 * images stay in memory, and what happens when the database file is damaged, in use elsewhere or
 * readable by others. Wherever rows are stored, the order is Open, CreateTable for a height, then
 * UpdateStmt for the same height; changing the height repeats the last two. A loader carries the
 * path, row id and state into Post and Get, and brings the id back. The fixture does this setup
 * for the row tests, while the database tests open their own files so that they can prepare them
 * first.
 */
#include "thumbnails/ThumbnailCache.h"

#include "foundation/SQLiteDatabase.h"
#include "foundation/SQLiteQuery.h"
#include "thumbnails/ImagePool.h"
#include "thumbnails/ThumbnailLoader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace thumbnails;

namespace {

// Exists only so that a thumbnail can be created. Its loader class is empty, which is enough
// because no engine renders in these tests.
class PlainThumb : public TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    TxThumbnailLoaderClass LoaderClass() const override { return {}; }
};

// Carries a path, an id and a state between a test and the database. Load does nothing, since the
// tests hand their picture bytes straight to Post.
class PlainLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    void Load(TThumbnailWorkerControl &) override {}
};

QImage solid(int w, int h, QRgb colour)
{
    // Format_RGB32 ignores the alpha byte, so 0xff0000 gives opaque red and pixel() later reports
    // it with alpha 0xff.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db.Open(dbName());
        // The table has to exist before the statements are set up for it. Both calls take the same
        // height, which is also the number in the table name images128.
        db.CreateTable(128);
        connect.UpdateStmt(128);
    }
    QString dbName() const { return dir.filePath(QStringLiteral("xThumbnails.sqb")); }
    // Opening for writing cuts an existing file to nothing, so a second call with the same name
    // replaces the content. The tests use this to change a file's size.
    QString file(const QString &name, const QByteArray &content = "x")
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    // Stores a small picture the way a worker would. An id of 0 means that no row is known yet,
    // another id names the row to update, and the result is the id the loader holds after Post.
    qint64 post(const QString &name, TThumbnailState state, qint64 id = 0, QRgb colour = 0xff0000)
    {
        PlainLoader loader(nullptr, name);
        loader.SetID(id);
        connect.Post(loader, TxThumbnailDBConnect::EncodePng(solid(8, 10, colour)), state);
        return loader.ID();
    }
    // {id, state} of the row of name, {0, tsWaiting} without one.
    std::pair<qint64, TThumbnailState> get(const QString &name)
    {
        PlainLoader loader(nullptr, name);
        connect.Get(loader);
        return {loader.ID(), loader.State()};
    }
    int rows(const QString &table = QStringLiteral("images128"))
    {
        std::lock_guard g(db.ConnectionLock());
        // The table name is joined into the text because SQL parameters cannot stand for table
        // names.
        foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("select count(*) from ") + table);
        q.Open();
        return q.AsInteger(0);
    }

    // Members are destroyed in reverse order: the connection first, then the database it points
    // to, and last the folder with the file.
    QTemporaryDir dir;
    TThumbnailDatabase db;
    TxThumbnailDBConnect connect{&db};
};

TEST_F(CacheTest, TablesHaveTheFixedSchema)
{
    // "table" sorts after "index", so descending order gives the table first and its index second.
    // SQLite keeps the column text of the statement as it was written, so even a changed space
    // fails the comparison.
    foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("select sql from sqlite_schema where tbl_name='images128' order by type desc"));
    q.Open();
    EXPECT_EQ(q.AsString(0), QStringLiteral("CREATE TABLE images128( id integer primary key autoincrement,path "
                                            "nvarchar(1024) collate UTF16,fsize integer,thumb blob,state integer)"));
    q.Next();
    EXPECT_EQ(q.AsString(0), QStringLiteral("CREATE UNIQUE INDEX idxImages128 on images128(path,fsize)"));
}

TEST(ThumbnailCacheKey, SizeIsTheLow32BitsSigned)
{
    QTemporaryDir dir;
    // The size is taken modulo 2^32 and read as signed: 4294967296 + 10 leaves 10, and 3221225472
    // - 4294967296 is -1073741824. Two files of one path whose sizes differ by exactly 4 GiB thus
    // have the same key. A missing file gives -1, which no empty file can be mistaken for.
    struct Case {
        const char *name;
        qint64 size; // -1: not created
        qint32 expected;
    } cases[] = {
        {"missing.pdf", -1, -1},
        {"empty.pdf", 0, 0},
        {"small.pdf", 7, 7},
        {"four_gib_and_ten.pdf", 4294967296LL + 10, 10},
        {"three_gib.pdf", 3221225472LL, qint32(-1073741824)},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.size >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.size)); // sparse
        }
        EXPECT_EQ(ThumbnailFileSize(path), c.expected) << c.name;
    }
}

TEST(ThumbnailCacheState, MapsBothWays)
{
    // Two states share the number 1, so the mapping loses something: tsLoading is stored as 1 and
    // comes back as tsLowQuality. A number other than 1 and 2 reads as tsLoading.
    EXPECT_EQ(StoredThumbnailState(tsLoading), 1);
    EXPECT_EQ(StoredThumbnailState(tsLowQuality), 1);
    EXPECT_EQ(StoredThumbnailState(tsLoaded), 2);
    for (TThumbnailState refused : {tsWaiting, tsError}) {
        try {
            StoredThumbnailState(refused);
            ADD_FAILURE() << "state " << refused << " was accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Invalid thumbnail state");
        }
    }
    EXPECT_EQ(ReadThumbnailState(1), tsLowQuality);
    EXPECT_EQ(ReadThumbnailState(2), tsLoaded);
    for (int other : {0, 3, -1, 99})
        EXPECT_EQ(ReadThumbnailState(other), tsLoading) << other;
}

TEST_F(CacheTest, KeyIsPathAndSize)
{
    const QString a = file(QStringLiteral("a.pdf"), "12345");
    const qint64 id = post(a, tsLoaded);
    ASSERT_GT(id, 0);
    EXPECT_EQ(get(a), std::make_pair(id, tsLoaded));

    // Another size is another row; the old one stays.
    file(QStringLiteral("a.pdf"), "1234567");
    // The file now has 7 bytes instead of 5, so the lookup finds no row, which shows as id 0.
    EXPECT_EQ(get(a).first, 0);
    const qint64 grown = post(a, tsLoaded);
    EXPECT_NE(grown, id);
    EXPECT_EQ(rows(), 2);

    // Two files that differ only by case never share a row.
    const QString upper = file(QStringLiteral("A.pdf"), "1234567");
    // Both files hold the same 7 bytes, so only the case of the path can keep their rows apart.
    EXPECT_EQ(get(upper).first, 0);
    EXPECT_NE(post(upper, tsLoaded), grown);
    EXPECT_EQ(rows(), 3);
}

TEST_F(CacheTest, SecondPassUpdatesTheRowInPlace)
{
    const QString a = file(QStringLiteral("a.pdf"));
    const qint64 id = post(a, tsLoading);
    EXPECT_EQ(get(a), std::make_pair(id, tsLowQuality));
    // Passing the id of the first pass makes this an update; the state goes from 1 to 2 in the
    // same row.
    EXPECT_EQ(post(a, tsLoaded, id), id);
    EXPECT_EQ(get(a), std::make_pair(id, tsLoaded));
    EXPECT_EQ(rows(), 1);
}

TEST_F(CacheTest, TwoStoresOfOnePathShareTheRow)
{
    // Two workers that both found no row store the same file.
    const QString a = file(QStringLiteral("a.pdf"));
    // Both stores start with id 0. The index on path and size allows one row only, so the second
    // store has to take over the first one's row and id.
    const qint64 first = post(a, tsLoaded, 0, 0xff0000);
    const qint64 second = post(a, tsLoaded, 0, 0x00ff00);
    EXPECT_EQ(first, second);
    EXPECT_EQ(rows(), 1);

    PlainThumb thumb(nullptr, a);
    thumb.SetID(first);
    QImage image;
    TThumbnailState state = tsWaiting;
    ASSERT_TRUE(connect.GetImage(thumb, image, state));
    EXPECT_EQ(state, tsLoaded);
    // PNG is lossless, so the exact colour can be compared. Green shows that the later picture
    // replaced the red one.
    EXPECT_EQ(image.pixel(0, 0), QColor(0, 255, 0).rgb());
}

TEST_F(CacheTest, StoringAnUnfinishedStateIsRefused)
{
    PlainLoader loader(nullptr, file(QStringLiteral("a.pdf")));
    EXPECT_THROW(connect.Post(loader, "png", tsError), std::runtime_error);
    EXPECT_THROW(connect.Post(loader, "png", tsWaiting), std::runtime_error);
    // Post throws before it writes, so a refused state leaves no row behind.
    EXPECT_EQ(rows(), 0);
}

TEST_F(CacheTest, OtherStoredStatesAndEmptyBlobs)
{
    const QString a = file(QStringLiteral("a.pdf"));
    const qint64 id = post(a, tsLoaded);
    // Written by plain SQL because Post can store only states 1 and 2. The picture becomes a blob
    // of no bytes.
    db.DB()->Execute(QStringLiteral("update images128 set state=7, thumb=x'' where id=%1").arg(id));
    EXPECT_EQ(get(a).second, tsLoading);
    PlainThumb thumb(nullptr, a);
    thumb.SetID(id);
    QImage image;
    TThumbnailState state = tsWaiting;
    // True means that the row was found, not that it held a picture: the image stays null and the
    // caller has to check it.
    EXPECT_TRUE(connect.GetImage(thumb, image, state));
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(state, tsLoading);
}

TEST_F(CacheTest, EachHeightHasItsTable)
{
    const QString a = file(QStringLiteral("a.pdf"));
    post(a, tsLoaded);
    db.CreateTable(64);
    connect.UpdateStmt(64);
    EXPECT_EQ(db.GetImageTable(), QStringLiteral("images64"));
    EXPECT_EQ(get(a).first, 0);
    // Path and size are the same as in the first store, so only the separate table keeps this row
    // from replacing the other.
    post(a, tsLoaded);
    EXPECT_EQ(rows(QStringLiteral("images64")), 1);
    EXPECT_EQ(rows(QStringLiteral("images128")), 1);
}

TEST_F(CacheTest, PoolKeepsTheLast500Images)
{
    std::vector<std::unique_ptr<PlainThumb>> thumbs;
    for (int i = 0; i < 501; ++i) {
        // These files do not exist, so all have the size -1 in their key and the path alone tells
        // the rows apart.
        const QString name = QStringLiteral("/nowhere/f%1.pdf").arg(i);
        thumbs.push_back(std::make_unique<PlainThumb>(nullptr, name));
        thumbs.back()->SetID(post(name, tsLoaded));
    }
    // Declared after thumbs, so the pool is destroyed while the thumbnails it refers to still
    // exist.
    TxThumbnailPool pool(nullptr, &connect);
    for (int i = 0; i < 500; ++i)
        pool.GetImage(*thumbs[std::size_t(i)]);
    EXPECT_EQ(pool.Count(), 500u);
    EXPECT_FALSE(thumbs[0]->ImageRef().isNull());

    // The pool is full with thumbnails 0 to 499. Reading number 500 pushes out number 0, and
    // number 1 becomes the oldest.
    pool.GetImage(*thumbs[500]);
    EXPECT_EQ(pool.Count(), 500u);
    EXPECT_TRUE(thumbs[0]->ImageRef().isNull()) << "the first read image leaves first";
    EXPECT_NE(thumbs[0]->ID(), 0) << "and reads its row again when drawn";
    EXPECT_EQ(pool.First(), thumbs[1].get());

    // Remove also takes the image from the thumbnail, while Clear below only empties the pool's
    // own list.
    pool.Remove(*thumbs[7]);
    EXPECT_TRUE(thumbs[7]->ImageRef().isNull());
    EXPECT_EQ(pool.Count(), 499u);
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_FALSE(thumbs[8]->ImageRef().isNull()) << "images stay with their thumbnails";
}

TEST(ThumbnailDatabase, DamagedFileIsSetAsideAndRecreated)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("xThumbnails.sqb"));
    // A run of one letter has no SQLite header, so SQLite cannot take the file for a database.
    const QByteArray garbage(8192, 'Z');
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    TThumbnailDatabase db;
    db.Open(name);
    ASSERT_FALSE(db.SetAsideName().isEmpty());
    QFile aside(db.SetAsideName());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), garbage) << "the damaged file is kept, not deleted";
    // The fresh cache is again kept in a file, unlike the private one used when another program
    // holds the file.
    EXPECT_TRUE(db.Persistent());

    db.CreateTable(128);
    TxThumbnailDBConnect connect(&db);
    connect.UpdateStmt(128);
    PlainLoader loader(nullptr, QStringLiteral("/x/a.pdf"));
    connect.Post(loader, "png", tsLoaded);
    EXPECT_GT(loader.ID(), 0);
}

TEST(ThumbnailDatabase, DamageFoundInUseStartsAnEmptyCache)
{
    QTemporaryDir dir;
    TThumbnailDatabase db;
    db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
    db.CreateTable(128);
    TxThumbnailDBConnect connect(&db);
    connect.UpdateStmt(128);
    PlainLoader loader(nullptr, QStringLiteral("/x/a.pdf"));
    connect.Post(loader, "png", tsLoaded);
    {
        // The caller must hold ConnectionLock during the recovery. The block releases it before
        // the connection is used again.
        std::lock_guard g(db.ConnectionLock());
        db.RecoverDamagedLocked();
    }
    EXPECT_TRUE(QFile::exists(db.SetAsideName()));
    PlainLoader again(nullptr, QStringLiteral("/x/a.pdf"));
    // CreateTable and UpdateStmt are not called again here, so the recovery itself has to leave a
    // table and a connection that work.
    connect.Get(again);
    EXPECT_EQ(again.ID(), 0) << "rendered again";
    connect.Post(again, "png", tsLoaded);
    EXPECT_GT(again.ID(), 0);
}

TEST(ThumbnailDatabase, FileHeldByAnotherProgramGivesAPrivateCache)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("xThumbnails.sqb"));
    TThumbnailDatabase first;
    first.Open(name);
    first.CreateTable(128);
    TThumbnailDatabase second;
    // first is still open and holds the file. Opening does not fail; second gets a cache of its
    // own that takes rows as usual but is not persistent.
    second.Open(name, 50);
    EXPECT_TRUE(first.Persistent());
    EXPECT_FALSE(second.Persistent());
    second.CreateTable(128);
    TxThumbnailDBConnect connect(&second);
    connect.UpdateStmt(128);
    PlainLoader loader(nullptr, QStringLiteral("/x/a.pdf"));
    connect.Post(loader, "png", tsLoaded);
    EXPECT_GT(loader.ID(), 0);
}

// lstat looks at the name itself and does not follow a symbolic link. The mask 07777 drops the
// file type and keeps the permission bits. ASSERT cannot be used in a function that returns a
// value, so a failed call is reported and gives 0.
mode_t modeOf(const QString &name)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(name).constData(), &st), 0) << name.toStdString();
    return st.st_mode & 07777;
}

TEST(ThumbnailDatabase, TheFileAndItsJournalAreTheUsersAlone)
{
    // With this mask a file created in the usual way gets 0644, so 0600 can only come from the
    // database code. The mask belongs to the whole process and is put back at the end.
    const mode_t mask = ::umask(022);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("xThumbnails.sqb"));
    {
        // The block closes the database before its file mode is loosened, so the second Open meets
        // a file that already exists.
        TThumbnailDatabase db;
        db.Open(name);
        db.CreateTable(128);
        TxThumbnailDBConnect connect(&db);
        connect.UpdateStmt(128);
        PlainLoader loader(nullptr, QStringLiteral("/x/a.pdf"));
        connect.Post(loader, "png", tsLoaded);
        EXPECT_EQ(modeOf(name), 0600u);
    }
    // Files an earlier version made readable for everyone become private.
    const QString journal = name + QStringLiteral("-journal");
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0644), 0);
    // An empty journal is made by hand, so that the next Open also finds one that others can read.
    QFile(journal).open(QIODevice::WriteOnly);
    ASSERT_EQ(::chmod(QFile::encodeName(journal).constData(), 0644), 0);
    {
        TThumbnailDatabase db;
        db.Open(name);
        EXPECT_EQ(modeOf(name), 0600u);
        // SQLite may drop an empty journal; one that stays is private too.
        if (QFile::exists(journal))
            EXPECT_EQ(modeOf(journal), 0600u);
    }
    ::umask(mask);
}

TEST(ThumbnailDatabase, PageCacheIsBounded)
{
    QTemporaryDir dir;
    TThumbnailDatabase db;
    db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
    foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("PRAGMA cache_size"));
    q.Open();
    // SQLite reads a negative cache_size as a limit in KiB and a positive one as a number of
    // pages, hence the minus sign.
    EXPECT_EQ(q.AsInt64(0), -TThumbnailDatabase::kPageCacheKiB);
}

} // namespace
