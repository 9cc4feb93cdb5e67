#pragma once
// A connection to an SQLite database file, over the sqlite3 C API.
//
// Every connection gets the text collation "UTF16": texts compare without
// regard to case (Unicode simple case folding, the same in every locale) and,
// only when that finds them equal, with case. So the order ignores case, yet
// two different texts are never equal: two paths that differ only by case
// keep two rows under a unique index. The collation must never change, since
// indexes stored in files depend on it.
//
// A connection is used by one thread at a time. A second connection (or
// process) that finds the file locked waits up to BusyTimeout() before the
// statement fails. Every error names the database file.
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace foundation {

class TxSQLiteError : public std::runtime_error
{
public:
    TxSQLiteError(const QString &message, int resultCode, const QString &fileName);
    int ResultCode() const { return FResultCode; } // extended SQLite result code
    const QString &FileName() const { return FFileName; }

private:
    int FResultCode;
    QString FFileName;
};

class TxSQLiteDatabase
{
public:
    TxSQLiteDatabase();
    ~TxSQLiteDatabase();
    TxSQLiteDatabase(const TxSQLiteDatabase &) = delete;
    TxSQLiteDatabase &operator=(const TxSQLiteDatabase &) = delete;

    // Opens (creating when missing) the file; ":memory:" gives a private
    // in-memory database. A file that is not an SQLite database, or is
    // damaged, raises TxSQLiteError naming the file.
    void Open(const QString &fileName);
    void Close();
    bool Connected() const { return FDb != nullptr; }
    const QString &FileName() const { return FFileName; }
    sqlite3 *Handle() const { return FDb; }

    // How long a statement waits for a lock held by another connection.
    int BusyTimeout() const { return FBusyTimeout; }
    void SetBusyTimeout(int milliseconds);

    // Runs SQL that returns no rows and takes no outside values.
    void Execute(const QString &sql);

    void StartTransaction(); // deferred; recorded in the query history
    void Commit();           // recorded in the query history
    void CommitTran() { Commit(); }
    void Rollback();
    bool InTransaction() const;

    // Named savepoints. The name must be an identifier ([A-Za-z_][A-Za-z0-9_]*).
    void Savepoint(const QString &name);
    void Release(const QString &name);
    void RollbackSavepoint(const QString &name);

    qint64 LastInsertRowID() const;
    int Changes() const;

    // For names built into SQL text (savepoints, table names): only plain
    // identifiers pass. CheckIdentifier raises std::invalid_argument otherwise.
    static bool IsValidIdentifier(const QString &name);
    static void CheckIdentifier(const QString &name, const char *what);

    // Raises TxSQLiteError for an SQLite result code, with the connection's message.
    [[noreturn]] void RaiseError(int resultCode, const QString &context = QString()) const;

private:
    void ExecuteUtf8(const QByteArray &sql);

    sqlite3 *FDb = nullptr;
    QString FFileName;
    int FBusyTimeout = 5000;
};

// The comparison of the collation "UTF16" (-1, 0 or 1), on UTF-8 and on
// UTF-16 text; both give the same order for valid text.
int CollateUTF16(std::string_view a, std::string_view b) noexcept;
int CollateUTF16(std::u16string_view a, std::u16string_view b) noexcept;

// The default database of the process (the thumbnail database); not owned.
TxSQLiteDatabase *DefaultDatabase();
void SetDefaultDatabase(TxSQLiteDatabase *db);

} // namespace foundation
