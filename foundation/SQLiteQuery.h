#pragma once
// A forward-only query over one prepared statement, with typed parameters.
// Outside values always go in as bound parameters; the SQL text is fixed by
// the program. A query may be reset and run again with new parameter values.
//
// Used by one thread at a time, like its connection.
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class QIODevice;
struct sqlite3_stmt;

namespace foundation {

class TxSQLiteDatabase;

enum class TFieldType { ftUnknown, ftLargeint, ftFloat, ftWideString, ftBlob, ftDate, ftTime, ftDateTime, ftBoolean };

struct TFieldDef {
    QString Name;
    QString DeclaredType; // as the table declares it; empty for expressions
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0; // display size of text fields; values are never cut to it
};

class TxSQLiteQuery;
using TInitFieldDefEvent = std::function<void(TxSQLiteQuery *sender, int column, TFieldDef &fieldDef)>;

class TxSQLiteQuery
{
public:
    // Prepares exactly one statement; raises TxSQLiteError on an SQL error.
    TxSQLiteQuery(TxSQLiteDatabase &db, const QString &sql);
    ~TxSQLiteQuery();
    TxSQLiteQuery(const TxSQLiteQuery &) = delete;
    TxSQLiteQuery &operator=(const TxSQLiteQuery &) = delete;

    const QString &SQL() const { return FSQL; }
    TxSQLiteDatabase &Database() const { return FDb; }

    // Parameters, numbered from 1 in the order of the statement. Binding a
    // value to a running statement resets it first.
    int ParamCount() const;
    QString ParamName(int index) const; // with its prefix, e.g. ":Name"
    // Every parameter whose name (":Name", "@Name" or "$Name") matches without case.
    QList<int> ParamIndexes(const QString &name) const;
    void BindNull(int index);
    void BindInt(int index, qint32 value);
    void BindInt64(int index, qint64 value);
    void BindDouble(int index, double value);
    void BindText(int index, const QString &value);
    void BindBlob(int index, const QByteArray &value);
    void ClearBindings();

    // Runs the statement up to its first row (Eof when there is none).
    void Open();
    // Runs a statement that returns no rows to its end.
    void ExecSQL();
    bool Active() const { return FActive; }
    bool Eof() const { return FEof; }
    void Next();
    // Resets the statement; its parameter values stay bound.
    void Close();

    // Result columns; known after Open.
    int FieldCount() const { return int(FFieldDefs.size()); }
    const TFieldDef &FieldDef(int column) const { return FFieldDefs.at(std::size_t(column)); }
    int FieldIndex(const QString &name) const; // -1 when none

    // Values of the current row (null when there is none).
    bool IsNull(int column) const;
    qint64 AsInt64(int column) const;
    qint32 AsInteger(int column) const { return qint32(AsInt64(column)); }
    double AsFloat(int column) const;
    QString AsString(int column) const;
    QByteArray AsBlob(int column) const;
    QVariant Value(int column) const;

    // Called for each result column after its field definition is made.
    TInitFieldDefEvent OnInitFieldDef;

private:
    void Step();
    void MakeFieldDefs();
    void CheckBind(int rc, int index);

    TxSQLiteDatabase &FDb;
    QString FSQL;
    sqlite3_stmt *FStmt = nullptr;
    bool FActive = false;
    bool FEof = true;
    std::vector<TFieldDef> FFieldDefs;
};

// One entry of a packed parameter list.
struct TPackedParam {
    QChar Type;   // i l s w d g t b
    QString Name;
    QString Value;
};

// Splits a packed parameter list: entries separated by U+0005 (empty ones
// skipped), each a type letter, one skipped character, Name=Value.
std::vector<TPackedParam> ParsePackedParams(const QString &params);

// Opens a query from SQL text and a packed parameter list, recording it in
// the query history. Binary parameters ("g", "t", "b") name, as their value,
// a decimal index into Streams; the stream's content from its start is bound.
std::unique_ptr<TxSQLiteQuery> OpenQuery(TxSQLiteDatabase &db, const QString &sql, const QString &params = QString(),
                                         std::span<QIODevice *const> streams = {});
// OpenQuery on the default database; raises std::logic_error when none is set.
std::unique_ptr<TxSQLiteQuery> OpenDefaultQuery(const QString &sql, const QString &params = QString(),
                                                std::span<QIODevice *const> streams = {});

// A date-time stored as days since 1899-12-30 (the fraction is the time of day).
QDateTime DateTimeFromDays(double days);

} // namespace foundation
