/*
 * Tests the UTF16 collation and the SQLite wrapper classes built around it. The collation is first
 * checked directly on pairs of strings, then through a table with a unique index on a path column.
 * The other tests open databases in a temporary folder or in memory and provoke damage, locks,
 * failed statements and bad savepoint names, checking the result code or file name carried by the
 * error. The transaction test also reads the shared query history, which it clears beforehand.
 */
#include "foundation/SQLiteDatabase.h"

#include "foundation/DBQueryHistory.h"
#include "foundation/SQLiteQuery.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

using foundation::CollateUTF16;
using foundation::TxSQLiteDatabase;
using foundation::TxSQLiteError;
using foundation::TxSQLiteQuery;

namespace {

// ---------------------------------------------------------------------------
// The comparison itself.

struct CollationCase {
    const char *a;
    const char *b;
    // Exactly -1, 0 or 1, as the test compares the value itself and negates it for the swapped
    // pair.
    int expected;
};

// Length counts before the case tie: "Ab" follows "a" since "ab" is longer, although upper case
// wins ties. The emoji row would turn round if UTF-16 units were compared, as its first surrogate,
// D83D, is below FFFF. The literal "stra..." is split so that the "e" is not read as part of the
// hex escape.
const CollationCase kCollationCases[] = {
    {"", "", 0},
    {"abc", "abc", 0},
    {"a", "B", -1},                  // case does not decide the order...
    {"B", "c", -1},
    {"ABC", "abc", -1},              // ...only a tie: upper before lower
    {"abc", "ABD", -1},
    {"/x/a.pdf", "/x/A.pdf", 1},
    {"a", "ab", -1},
    {"Ab", "a", 1},
    {"_", "a", -1},                  // folded to lower case, "_" sorts before letters
    {"\xC3\x84rger", "\xC3\xA4rger", -1},   // Ärger / ärger: equal but for case
    {"\xC3\xA4rger", "Bach", 1},             // ä after every ASCII letter
    {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 1},
    {"\xCE\xA3", "\xCF\x83", -1},            // Σ / σ
    {"stra\xC3\x9F" "e", "STRASSE", 1},      // ß is not folded to ss
    {"x\xF0\x9F\x98\x80", "x\xEF\xBF\xBF", 1}, // code point order beyond the BMP
    {"\xC3", "\xC3\xA9", 1},                 // a cut sequence is a byte of its own
    {"\xFF", "\xFE", 1},
    {"a\x80", "A\x80", 1},
};

TEST(CollateUTF16, OrdersWithoutCaseAndBreaksTiesWithCase)
{
    for (const CollationCase &c : kCollationCases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(CollateUTF16(std::string_view(c.a), std::string_view(c.b)), c.expected);
        EXPECT_EQ(CollateUTF16(std::string_view(c.b), std::string_view(c.a)), -c.expected);
        const QString qa = QString::fromUtf8(c.a), qb = QString::fromUtf8(c.b);
        // Invalid bytes turn into U+FFFD in a QString and do not convert back to the same bytes.
        // Such rows have no equivalent UTF-16 form and are checked as UTF-8 only.
        if (qa.toUtf8() == QByteArray(c.a) && qb.toUtf8() == QByteArray(c.b)) {
            // Valid text: the UTF-16 form gives the same order.
            EXPECT_EQ(CollateUTF16(std::u16string_view(reinterpret_cast<const char16_t *>(qa.utf16()), qa.size()),
                                   std::u16string_view(reinterpret_cast<const char16_t *>(qb.utf16()), qb.size())),
                      c.expected);
        }
    }
}

// ---------------------------------------------------------------------------

class SQLiteDatabaseTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

    // Collects the first column of the result as text. The query ends with the function, so no
    // open statement stays behind on the connection.
    static QStringList column(TxSQLiteDatabase &db, const QString &sql)
    {
        QStringList out;
        TxSQLiteQuery q(db, sql);
        for (q.Open(); !q.Eof(); q.Next())
            out << q.AsString(0);
        return out;
    }
};

TEST_F(SQLiteDatabaseTest, CacheTableKeepsPathsThatDifferByCaseApartAndSortsWithoutCase)
{
    TxSQLiteDatabase db;
    db.Open(path("cache.sqb"));
    // UTF16 is not among SQLite's built-in collations, so the connection has to provide it before
    // the index and the sorted query can use it.
    db.Execute("create table if not exists images128( id integer primary key autoincrement,"
               "path nvarchar(1024) collate UTF16,fsize integer,thumb blob,state integer)");
    // The index judges equality by the collation. If case twins compared as 0, inserting
    // "/x/a.pdf" after "/x/A.pdf" with the same size would fail.
    db.Execute("create unique index if not exists idxImages128 on images128(path,fsize)");
    // One prepared statement serves all rows, so ExecSQL has to leave it ready for new values.
    TxSQLiteQuery insert(db, "INSERT INTO images128(path,fsize,state,thumb) VALUES(?,?,?,?)");
    const QStringList paths = {"/x/b.pdf", "/x/A.pdf", "/x/a.pdf", "/x/C.pdf", "/x/\u00e4.pdf", "/x/\u00c4.pdf"};
    for (const QString &p : paths) {
        insert.BindText(1, p);
        insert.BindInt(2, 100);
        insert.BindInt(3, 2);
        // The path doubles as the blob, which later shows that a lookup found the right row and
        // not its case twin.
        insert.BindBlob(4, p.toUtf8());
        insert.ExecSQL();
    }
    // The same path and size once more violates the unique key.
    insert.BindText(1, "/x/a.pdf");
    // Only the path was bound again; the size is still 100 from the loop. Were it reset to null,
    // the row would be accepted, as SQLite treats nulls in a unique index as distinct.
    EXPECT_THROW(insert.ExecSQL(), TxSQLiteError);

    EXPECT_EQ(column(db, "select path from images128 order by path"),
              (QStringList{"/x/A.pdf", "/x/a.pdf", "/x/b.pdf", "/x/C.pdf", "/x/\u00c4.pdf", "/x/\u00e4.pdf"}));

    TxSQLiteQuery lookup(db, "SELECT id, state, thumb FROM images128 where path=? and fsize=?");
    for (const QString &p : paths) {
        lookup.BindText(1, p);
        lookup.BindInt(2, 100);
        lookup.Open();
        ASSERT_FALSE(lookup.Eof()) << p.toStdString();
        EXPECT_EQ(lookup.AsBlob(2), p.toUtf8());
        // A second row here would mean that the collation had matched the twin as well.
        lookup.Next();
        EXPECT_TRUE(lookup.Eof());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // query is closed before the next round.
        lookup.Close();
    }
    // The index is consistent with the collation.
    EXPECT_EQ(column(db, "pragma integrity_check"), QStringList{"ok"});
}

TEST_F(SQLiteDatabaseTest, DamagedFileIsReportedByName)
{
    struct Case {
        const char *name;
        std::function<void(const QString &)> damage;
    };
    const Case cases[] = {
        {"text.sqb",
         [](const QString &f) {
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // This overwrites the place of the SQLite header, so the file is not recognised as a
             // database.
             file.write(QByteArray(8192, 'x'));
         }},
        {"pages.sqb",
         [](const QString &f) {
             {
                 // The scope closes the database before its file is overwritten.
                 TxSQLiteDatabase db;
                 db.Open(f);
                 db.Execute("create table t(a text); create index ia on t(a);");
                 // One transaction spares a separate commit for each of the 2000 rows.
                 db.StartTransaction();
                 for (int i = 0; i < 2000; ++i)
                     db.Execute(QStringLiteral("insert into t values('row %1')").arg(i));
                 db.Commit();
             }
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The header and schema stay readable, so the damage can go unnoticed until the query
             // reads the table or its index.
             ASSERT_TRUE(file.seek(4096)); // everything after the schema page
             file.write(QByteArray(int(file.size() - 4096), '\xA5'));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        c.damage(file);
        std::string message;
        try {
            // Open and the query share the try block because the two kinds of damage may surface
            // at different points.
            TxSQLiteDatabase db;
            db.Open(file);
            column(db, "select count(*) from t where a like 'row%'");
            FAIL() << "no error";
        } catch (const TxSQLiteError &e) {
            message = e.what();
            // Extended result codes keep the primary code in their low byte, so the mask accepts
            // their variants too.
            EXPECT_TRUE((e.ResultCode() & 0xFF) == SQLITE_NOTADB || (e.ResultCode() & 0xFF) == SQLITE_CORRUPT)
                << message;
        }
        EXPECT_NE(message.find(file.toStdString()), std::string::npos) << message;
    }
}

TEST_F(SQLiteDatabaseTest, SecondConnectionWaitsForTheLockAndOtherwiseFailsByName)
{
    const QString file = path("locked.sqb");
    TxSQLiteDatabase holder;
    holder.Open(file);
    holder.Execute("create table t(a integer)");
    // In this mode the connection keeps its file locks after a transaction ends, so the insert
    // below leaves the file locked for others.
    holder.Execute("PRAGMA locking_mode=EXCLUSIVE");
    holder.Execute("insert into t values(1)"); // takes and keeps the exclusive lock

    {
        TxSQLiteDatabase impatient;
        // A short wait makes the failure come quickly. The insert sits in the same block as Open,
        // since either may be the first to meet the lock.
        impatient.SetBusyTimeout(50);
        try {
            impatient.Open(file);
            impatient.Execute("insert into t values(2)");
            FAIL() << "the lock was not seen";
        } catch (const TxSQLiteError &e) {
            EXPECT_EQ(e.ResultCode() & 0xFF, SQLITE_BUSY);
            EXPECT_NE(std::string(e.what()).find(file.toStdString()), std::string::npos);
        }
    }

    // A waiting connection gets through once the holder lets go.
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        TxSQLiteDatabase second;
        second.SetBusyTimeout(20000);
        // Signalled before Open, which might already wait for the lock. The main thread lets go of
        // it only after this signal, so a later one could leave both waiting.
        started.set_value();
        second.Open(file);
        second.Execute("insert into t values(3)");
        return column(second, "select count(*) from t").value(0);
    });
    started.get_future().wait();
    // Let go of the lock while the other connection is (most likely) waiting.
    std::this_thread::yield();
    holder.Execute("PRAGMA locking_mode=NORMAL");
    holder.Execute("select count(*) from t"); // the lock is released on the next access
    // The two rows are the holder's 1 and the waiter's 3; the impatient insert left nothing. An
    // exception in the waiter would be thrown again here.
    EXPECT_EQ(waiter.get(), QStringLiteral("2"));
}

TEST_F(SQLiteDatabaseTest, SavepointsAndTransactions)
{
    TxSQLiteDatabase db;
    db.Open(":memory:");
    db.Execute("create table t(a integer)");
    // The history is shared by the whole program, so entries of earlier tests would spoil the
    // count below.
    foundation::DBQueryHistory().Clear();
    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    db.Execute("insert into t values(1)");
    db.Savepoint("sp_1");
    db.Execute("insert into t values(2)");
    // Rolling back undoes row 2 but keeps the savepoint itself, which is why Release still finds
    // it.
    db.RollbackSavepoint("sp_1");
    db.Release("sp_1");
    db.Commit();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(column(db, "select a from t"), QStringList{"1"});
    // Only the start and end of the transaction are recorded, newest first. The inserts, the
    // savepoint calls and the select leave no entry.
    ASSERT_EQ(foundation::DBQueryHistory().Count(), 2);
    EXPECT_EQ(foundation::DBQueryHistory().GetItem(0).SQL, QStringLiteral("end transaction"));
    EXPECT_EQ(foundation::DBQueryHistory().GetItem(1).SQL, QStringLiteral("begin transaction"));

    // A well-formed but unknown name gets as far as SQLite and comes back as its error, unlike the
    // names below.
    EXPECT_THROW(db.Release("never_made"), TxSQLiteError);
    // SQLite cannot bind a savepoint name as a parameter, so it becomes part of the statement.
    // Empty names, a leading digit, blanks, punctuation, quotes and non-ASCII letters are
    // therefore refused with invalid_argument.
    for (const char *bad : {"", "1a", "a b", "x; drop table t", "a-b", "\"q\"", "s\xC3\xA4"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(db.Savepoint(QString::fromUtf8(bad)), std::invalid_argument);
        EXPECT_THROW(db.Release(QString::fromUtf8(bad)), std::invalid_argument);
        EXPECT_THROW(db.RollbackSavepoint(QString::fromUtf8(bad)), std::invalid_argument);
    }
    // The table still exists with its single row, so the name containing "drop table" had no
    // effect.
    EXPECT_EQ(column(db, "select count(*) from t"), QStringList{"1"});
}

TEST_F(SQLiteDatabaseTest, ErrorsNameTheFileAndAClosedDatabaseRefusesWork)
{
    TxSQLiteDatabase db;
    // No file has been opened yet, so even a statement without tables has to fail.
    EXPECT_THROW(db.Execute("select 1"), TxSQLiteError);
    const QString file = path("errors.sqb");
    db.Open(file);
    try {
        db.Execute("select * from missing_table");
        FAIL();
    } catch (const TxSQLiteError &e) {
        EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos);
        EXPECT_EQ(e.FileName(), file);
    }
    // SQLite does not create missing folders. The failed Open also ends the connection to the
    // earlier file, so the object is left closed.
    EXPECT_THROW(db.Open(path("no/such/folder/x.sqb")), TxSQLiteError);
    EXPECT_FALSE(db.Connected());
}

} // namespace
