/*
 * Runs single SQL statements on an open connection and hands out their rows as Qt values. A
 * statement is prepared once and may then go many times through binding, opening, reading and
 * stepping. Two flags carry the state between these calls: FActive means a run has begun and needs
 * a reset, FEof means there is no current row to read. OpenQuery chains the whole path: it records
 * the text, prepares it, splits the packed parameters, binds them and moves to the first row.
 * SQLite failures surface as TxSQLiteError, malformed packed parameters as std::invalid_argument.
 */
#include "foundation/SQLiteQuery.h"

#include "foundation/DBQueryHistory.h"
#include "foundation/SQLiteDatabase.h"

#include <QIODevice>
#include <QLocale>

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>

namespace foundation {

// Keeps a reference to db, not a copy, so the database object must outlive any use of the query.
TxSQLiteQuery::TxSQLiteQuery(TxSQLiteDatabase &db, const QString &sql) : FDb(db), FSQL(sql)
{
    if (!db.Connected())
        throw TxSQLiteError(QStringLiteral("Database is not open"), SQLITE_MISUSE, db.FileName());
    // Must stay alive until rest is built, because tail points into this buffer.
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(db.Handle(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                      &FStmt, &tail);
    // The destructor does not run when a constructor throws, so each failure path finalizes the
    // statement itself.
    if (rc != SQLITE_OK) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
        db.RaiseError(rc, sql);
    }
    // A second statement would be silently ignored: refuse it instead.
    const QByteArray rest = tail ? QByteArray(tail).trimmed() : QByteArray();
    // Text that is empty or only a comment prepares without error but leaves FStmt null, so it is
    // refused here too. One extra semicolon passes: for "SELECT 1;;" the rest is ";". A comment
    // after the semicolon is refused.
    if (!FStmt || (!rest.isEmpty() && rest != ";")) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
        throw TxSQLiteError(QStringLiteral("A query takes exactly one statement: %1 in database \"%2\"")
                                .arg(sql, db.FileName()),
                            SQLITE_MISUSE, db.FileName());
    }
}

TxSQLiteQuery::~TxSQLiteQuery()
{
    sqlite3_finalize(FStmt);
}

int TxSQLiteQuery::ParamCount() const
{
    return sqlite3_bind_parameter_count(FStmt);
}

QString TxSQLiteQuery::ParamName(int index) const
{
    // A plain "?" has no name; SQLite returns null for it, which becomes an empty string.
    return QString::fromUtf8(sqlite3_bind_parameter_name(FStmt, index));
}

// Returns a list because ":Id" and "@ID" in one statement are two parameters that both match "id".
// A repeated ":Id" shares one index and is found once.
QList<int> TxSQLiteQuery::ParamIndexes(const QString &name) const
{
    QList<int> found;
    const int n = ParamCount();
    for (int i = 1; i <= n; ++i) {
        const QString p = ParamName(i);
        // The size test skips nameless parameters, and mid(1) drops the prefix character before
        // comparing.
        if (p.size() > 1 && QStringView(p).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            found.append(i);
    }
    return found;
}

void TxSQLiteQuery::CheckBind(int rc, int index)
{
    if (rc != SQLITE_OK)
        FDb.RaiseError(rc, QStringLiteral("parameter %1 of %2").arg(index).arg(FSQL));
}

void TxSQLiteQuery::BindNull(int index)
{
    // SQLite refuses to bind to a statement that has been stepped and not reset. The reset also
    // ends the current row, so values must be read before binding.
    Close(); // new values start a new run
    CheckBind(sqlite3_bind_null(FStmt, index), index);
}

void TxSQLiteQuery::BindInt(int index, qint32 value)
{
    Close(); // new values start a new run
    CheckBind(sqlite3_bind_int(FStmt, index, value), index);
}

void TxSQLiteQuery::BindInt64(int index, qint64 value)
{
    Close(); // new values start a new run
    CheckBind(sqlite3_bind_int64(FStmt, index, value), index);
}

void TxSQLiteQuery::BindDouble(int index, double value)
{
    Close(); // new values start a new run
    CheckBind(sqlite3_bind_double(FStmt, index, value), index);
}

void TxSQLiteQuery::BindText(int index, const QString &value)
{
    Close(); // new values start a new run
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, since utf8 is gone when this method
    // returns.
    CheckBind(sqlite3_bind_text64(FStmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8),
              index);
}

void TxSQLiteQuery::BindBlob(int index, const QByteArray &value)
{
    Close(); // new values start a new run
    // A non-null pointer keeps an empty blob a blob rather than NULL.
    static const char empty = 0;
    CheckBind(sqlite3_bind_blob64(FStmt, index, value.isEmpty() ? &empty : value.constData(),
                                  sqlite3_uint64(value.size()), SQLITE_TRANSIENT),
              index);
}

void TxSQLiteQuery::ClearBindings()
{
    Close();
    sqlite3_clear_bindings(FStmt);
}

// Advances by one row and sets FEof to match. At the end of the rows FActive stays true, so a
// later Close still resets the statement.
void TxSQLiteQuery::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) {
        FEof = false;
        return;
    }
    FEof = true;
    if (rc != SQLITE_DONE) {
        // Resetting at once ends the failed run, and clearing FActive keeps Close from doing it
        // again. The connection still holds the error text that RaiseError reads.
        sqlite3_reset(FStmt);
        FActive = false;
        FDb.RaiseError(rc, FSQL);
    }
}

void TxSQLiteQuery::Open()
{
    Close();
    // Set before Step, which clears it again if the statement fails.
    FActive = true;
    Step();
    // Done after the first step, because the type of an expression column comes from its first
    // value. The definitions are made on the first Open and kept for later runs.
    if (FFieldDefs.empty())
        MakeFieldDefs();
}

void TxSQLiteQuery::ExecSQL()
{
    Close();
    FActive = true;
    // Rows the statement may return are stepped over and dropped.
    do
        Step();
    while (!FEof);
    Close();
}

void TxSQLiteQuery::Next()
{
    // Stops at the end: stepping a finished statement again would start it from the beginning.
    if (FActive && !FEof)
        Step();
}

void TxSQLiteQuery::Close()
{
    // The result of the reset is ignored, as it only repeats an error that Step has already
    // raised.
    if (FActive)
        sqlite3_reset(FStmt);
    FActive = false;
    FEof = true;
}

namespace {

// The field type SQLite's own type affinity gives a declared type; for an
// expression column, the type of its first value.
TFieldType baseFieldType(const QString &declared, int firstValueType)
{
    if (declared.isEmpty()) {
        switch (firstValueType) {
        case SQLITE_INTEGER:
            return TFieldType::ftLargeint;
        case SQLITE_FLOAT:
            return TFieldType::ftFloat;
        case SQLITE_TEXT:
            return TFieldType::ftWideString;
        case SQLITE_BLOB:
            return TFieldType::ftBlob;
        default:
            return TFieldType::ftUnknown;
        }
    }
    const QString t = declared.toUpper();
    // The order of the tests matters, as in SQLite: INT wins over the others, so "CHARINT" is an
    // integer type, while "DECIMAL(10,2)" matches nothing and ends as ftFloat.
    if (t.contains(QLatin1String("INT")))
        return TFieldType::ftLargeint;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return TFieldType::ftWideString;
    if (t.contains(QLatin1String("BLOB")))
        return TFieldType::ftBlob;
    return TFieldType::ftFloat; // REAL and NUMERIC affinity
}

} // namespace

void TxSQLiteQuery::MakeFieldDefs()
{
    const int n = sqlite3_column_count(FStmt);
    FFieldDefs.assign(std::size_t(n), TFieldDef());
    for (int c = 0; c < n; ++c) {
        TFieldDef &f = FFieldDefs[std::size_t(c)];
        f.Name = QString::fromUtf8(sqlite3_column_name(FStmt, c));
        f.DeclaredType = QString::fromUtf8(sqlite3_column_decltype(FStmt, c));
        // Without a current row there is no value to ask for, so an expression column gets
        // ftUnknown.
        f.DataType = baseFieldType(f.DeclaredType, FEof ? SQLITE_NULL : sqlite3_column_type(FStmt, c));

        const QString &d = f.DeclaredType;
        const QString lower = d.toLower();
        // Exact type names override the affinity, which would make "date" or "boolean" a float.
        // For "numeric(10,0)" the two characters before the closing bracket's position are ",0",
        // giving an integer; "numeric(10,2)" stays a float.
        if (lower == QLatin1String("date"))
            f.DataType = TFieldType::ftDate;
        else if (lower == QLatin1String("time"))
            f.DataType = TFieldType::ftTime;
        else if (lower == QLatin1String("datetime"))
            f.DataType = TFieldType::ftDateTime;
        else if (lower == QLatin1String("boolean"))
            f.DataType = TFieldType::ftBoolean;
        else if (d.startsWith(QLatin1String("numeric")) && d.size() >= 3 && d.mid(d.size() - 3, 2) == QLatin1String(",0"))
            f.DataType = TFieldType::ftLargeint; // numeric(p,0), written in lower case
        else if (f.DataType == TFieldType::ftWideString)
            f.Size = 255;
        // Runs last and gets the definition by reference, so a handler can replace what was chosen
        // above.
        if (OnInitFieldDef)
            OnInitFieldDef(this, c, f);
    }
}

int TxSQLiteQuery::FieldIndex(const QString &name) const
{
    // With duplicate column names the first one wins. Before the first Open the list is empty and
    // the result is -1.
    for (std::size_t c = 0; c < FFieldDefs.size(); ++c)
        if (FFieldDefs[c].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

bool TxSQLiteQuery::IsNull(int column) const
{
    return FEof || sqlite3_column_type(FStmt, column) == SQLITE_NULL;
}

qint64 TxSQLiteQuery::AsInt64(int column) const
{
    return FEof ? 0 : sqlite3_column_int64(FStmt, column);
}

double TxSQLiteQuery::AsFloat(int column) const
{
    return FEof ? 0.0 : sqlite3_column_double(FStmt, column);
}

QString TxSQLiteQuery::AsString(int column) const
{
    if (FEof)
        return QString();
    // The text must be fetched before its size: the fetch may convert the value, and the size then
    // counts the converted UTF-8 bytes.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(FStmt, column));
}

QByteArray TxSQLiteQuery::AsBlob(int column) const
{
    if (FEof)
        return QByteArray();
    const void *data = sqlite3_column_blob(FStmt, column);
    // Copies the bytes, since SQLite's pointer does not outlast the next step or reset. NULL and
    // an empty blob both come out empty; IsNull tells them apart.
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(FStmt, column));
}

QVariant TxSQLiteQuery::Value(int column) const
{
    if (FEof)
        return QVariant();
    // Follows the type of the stored value, not the field definition: a datetime column holding
    // 1.5 yields a double.
    switch (sqlite3_column_type(FStmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(AsInt64(column));
    case SQLITE_FLOAT:
        return QVariant(AsFloat(column));
    case SQLITE_TEXT:
        return QVariant(AsString(column));
    case SQLITE_BLOB:
        return QVariant(AsBlob(column));
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------------------

std::vector<TPackedParam> ParsePackedParams(const QString &params)
{
    std::vector<TPackedParam> list;
    for (const QStringView entry : QStringView(params).split(QChar(0x0005), Qt::SkipEmptyParts)) {
        TPackedParam p;
        // front() needs a non-empty entry, which SkipEmptyParts ensures.
        p.Type = entry.front();
        const QStringView rest = entry.mid(2);
        // Splits at the first "=", so a value may contain more of them: "s:Name=a=b" gives type s,
        // name "Name" and value "a=b". Without "=" the value is empty.
        const qsizetype eq = rest.indexOf(QLatin1Char('='));
        p.Name = (eq < 0 ? rest : rest.left(eq)).toString();
        p.Value = eq < 0 ? QString() : rest.mid(eq + 1).toString();
        list.push_back(std::move(p));
    }
    return list;
}

namespace {

[[noreturn]] void invalidValue(const TPackedParam &p, const char *what)
{
    throw std::invalid_argument(
        QStringLiteral("Invalid %1 value \"%2\" for parameter %3").arg(QLatin1String(what), p.Value, p.Name).toStdString());
}

void bindPacked(TxSQLiteQuery &q, const TPackedParam &p, std::span<QIODevice *const> streams)
{
    static const QString types = QStringLiteral("ilswdgtb");
    // Checked before the name lookup, so an unknown letter raises even for a name the statement
    // does not use.
    if (!types.contains(p.Type))
        throw std::invalid_argument((QStringLiteral("Unknown parameter type: ") + p.Type).toStdString());
    const QList<int> indexes = q.ParamIndexes(p.Name);
    if (indexes.isEmpty())
        return; // a name the statement does not use
    // The word "null" in any case stands for SQL NULL with every type letter, including the text
    // types.
    const bool isNull = p.Value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
    for (int i : indexes) {
        if (isNull) {
            q.BindNull(i);
            continue;
        }
        bool ok = true;
        switch (p.Type.unicode()) {
        case 'i': {
            // Fails on empty text and outside 32 bits: "2147483648" is refused here but accepted
            // under l.
            const qint32 v = p.Value.toInt(&ok, 10);
            if (!ok)
                invalidValue(p, "integer");
            q.BindInt(i, v);
            break;
        }
        case 'l': {
            const qint64 v = p.Value.toLongLong(&ok, 10);
            if (!ok)
                invalidValue(p, "integer");
            q.BindInt64(i, v);
            break;
        }
        case 's':
        case 'w':
            q.BindText(i, p.Value);
            break;
        case 'd': {
            // Reads the number by the default locale, so that locale decides the decimal
            // separator.
            const double v = QLocale().toDouble(p.Value, &ok);
            if (!ok)
                invalidValue(p, "date-time");
            q.BindDouble(i, v);
            break;
        }
        default: { // g, t, b: the content of a stream of the caller
            const qsizetype n = p.Value.toLongLong(&ok, 10);
            // The sign is tested before the cast, as a negative index would turn into a huge one.
            // A null entry in streams is refused as well.
            if (!ok || n < 0 || std::size_t(n) >= streams.size() || !streams[std::size_t(n)])
                invalidValue(p, "stream");
            QIODevice *s = streams[std::size_t(n)];
            // Rewinds for every matching parameter, so a second one gets the full content too.
            // Devices that cannot seek are refused.
            if (!s->seek(0))
                invalidValue(p, "stream");
            q.BindBlob(i, s->readAll());
            break;
        }
        }
    }
}

} // namespace

std::unique_ptr<TxSQLiteQuery> OpenQuery(TxSQLiteDatabase &db, const QString &sql, const QString &params,
                                         std::span<QIODevice *const> streams)
{
    // Recorded before preparing, so a statement that fails is in the history as well.
    DBQueryHistory().Add(sql, params);
    auto q = std::make_unique<TxSQLiteQuery>(db, sql);
    if (!params.isEmpty())
        for (const TPackedParam &p : ParsePackedParams(params))
            bindPacked(*q, p, streams);
    // A statement that returns no rows, such as a plain INSERT, has run to its end when this
    // returns.
    q->Open();
    return q;
}

std::unique_ptr<TxSQLiteQuery> OpenDefaultQuery(const QString &sql, const QString &params,
                                                std::span<QIODevice *const> streams)
{
    TxSQLiteDatabase *db = DefaultDatabase();
    if (!db)
        throw std::logic_error("No default database is set");
    return OpenQuery(*db, sql, params, streams);
}

QDateTime DateTimeFromDays(double days)
{
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // A day has 86400000 ms: 1.5 gives 129600000 ms, or 1899-12-31 12:00, and -0.25 gives
    // 1899-12-29 18:00. Rounding, not truncating, keeps a tiny binary fraction error from losing a
    // millisecond.
    return epoch.addMSecs(qint64(std::llround(days * 86400000.0)));
}

} // namespace foundation
