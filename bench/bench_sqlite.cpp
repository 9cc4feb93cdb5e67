// The thumbnail-cache workload: 100,000 rows (path under the collation
// "UTF16", size, 10 KB blob) inserted in one transaction, then each row looked
// up by its unique (path, size) key. The same work with SQLite's own BINARY
// collation in the same run gives the ratio.
#include "foundation/SQLiteDatabase.h"
#include "foundation/SQLiteQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

using foundation::TxSQLiteDatabase;
using foundation::TxSQLiteQuery;

namespace {

constexpr int kRows = 100000;

struct Result {
    double insertS = 0;
    double lookupS = 0;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A fixed shuffle, so index inserts and lookups land all over the tree.
std::vector<int> shuffled(unsigned seed)
{
    // Fisher-Yates over the row numbers, so each of them comes up exactly once. The generator
    // relies on unsigned wrap-around and depends on the seed alone: with seed 1, x first becomes
    // 1015568748, and x % 100000 swaps place 99999 with place 68748.
    std::vector<int> order(kRows);
    std::iota(order.begin(), order.end(), 0);
    unsigned x = seed;
    for (int i = kRows - 1; i > 0; --i) {
        x = x * 1664525u + 1013904223u;
        std::swap(order[std::size_t(i)], order[x % unsigned(i + 1)]);
    }
    return order;
}

QString pathOf(int i)
{
    // 500 files share a folder: 1234 gives Folder_002/Invoice_001234.PDF. Long common prefixes
    // make the collation compare many characters before two paths differ.
    return QStringLiteral("/home/user/Documents/Print Jobs/Folder_%1/Invoice_%2.PDF").arg(i / 500, 3, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0'));
}

Result run(const QString &file, const char *collation)
{
    // The table is created only if it does not exist, so rows left in an old file would stay and
    // clash with the unique index.
    QFile::remove(file);
    TxSQLiteDatabase db;
    db.Open(file);
    db.Execute("PRAGMA locking_mode=EXCLUSIVE");
    // A positive cache_size counts pages, not bytes. The blobs alone come to about 1 GB.
    db.Execute("PRAGMA cache_size=400000");
    // SQLite then does not wait for the disk to sync, which keeps that wait out of both
    // collations' times.
    db.Execute("PRAGMA synchronous=OFF");
    // The index below and the comparison path=? both take their collation from this column, so
    // this one word is all that differs between the two runs.
    db.Execute(QStringLiteral("create table if not exists images128( id integer primary key autoincrement,"
                              "path nvarchar(1024) collate %1,fsize integer,thumb blob,state integer)")
                   .arg(QLatin1String(collation)));
    db.Execute("create unique index if not exists idxImages128 on images128(path,fsize)");

    const QByteArray blob(10 * 1024, '\x5A');
    Result r;
    {
        TxSQLiteQuery insert(db, "INSERT INTO images128(path,fsize,state,thumb) VALUES(?,?,?,?)");
        // The statement is already prepared here, while the commit falls inside the measured time.
        const auto t0 = std::chrono::steady_clock::now();
        db.StartTransaction();
        for (int i : shuffled(1)) {
            insert.BindText(1, pathOf(i));
            // The lookup must build the same size from i, or its key matches nothing: i = 10 gives
            // 1003 in both places.
            insert.BindInt(2, 1000 + i % 7);
            insert.BindInt(3, 2);
            // The parameters follow the column list of the INSERT, where state comes before thumb,
            // unlike in the table.
            insert.BindBlob(4, blob);
            insert.ExecSQL();
        }
        db.Commit();
        r.insertS = seconds(t0);
    }
    {
        TxSQLiteQuery lookup(db, "SELECT id, state FROM images128 where path=? and fsize=?");
        long long found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // Another seed than for the inserts, so the lookups do not follow the order in which the
        // rows were written.
        for (int i : shuffled(2)) {
            lookup.BindText(1, pathOf(i));
            lookup.BindInt(2, 1000 + i % 7);
            lookup.Open();
            // The key is unique, so a lookup yields one row or none, and a full run must count
            // kRows.
            found += lookup.Eof() ? 0 : 1;
        }
        lookup.Close();
        r.lookupS = seconds(t0);
        if (found != kRows)
            std::fprintf(stderr, "only %lld of %d rows found\n", found, kRows);
    }
    // Both queries have gone out of scope by now; SQLite does not fully close a connection that
    // still has statements.
    db.Close();
    QFile::remove(file);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.sqb"));
    const Result binary = run(file, "BINARY");
    const Result utf16 = run(file, "UTF16");

    std::printf("utf16_insert_rows_per_s: %.0f rows/s\n", kRows / utf16.insertS);
    std::printf("utf16_lookup_rows_per_s: %.0f rows/s\n", kRows / utf16.lookupS);
    std::printf("binary_insert_rows_per_s: %.0f rows/s\n", kRows / binary.insertS);
    std::printf("binary_lookup_rows_per_s: %.0f rows/s\n", kRows / binary.lookupS);
    std::printf("utf16_total_ms: %.1f ms\n", (utf16.insertS + utf16.lookupS) * 1000);
    std::printf("binary_total_ms: %.1f ms\n", (binary.insertS + binary.lookupS) * 1000);
    std::printf("lookup_only_time_vs_binary: %.2f x\n", utf16.lookupS / binary.lookupS);
    // Above 1 the UTF16 collation is slower: 6 s against 4 s gives 1.50.
    std::printf("ratio_collation: %.2f\n", (utf16.insertS + utf16.lookupS) / (binary.insertS + binary.lookupS));
    return 0;
}
