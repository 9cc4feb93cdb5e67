#include "foundation/SQLiteDatabase.h"

#include "foundation/DBQueryHistory.h"

#include <QChar>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace foundation {

// ---------------------------------------------------------------------------
// The collation "UTF16".
//
// Both texts are read as a sequence of units: a code point, or a single byte
// (or lone surrogate) that does not form one, which stands for itself in the
// range U+DC80..U+DCFF (UTF-8) or as its own value (UTF-16). The units are
// compared after simple case folding; only when all are equal does the plain
// code point order decide. That is a total order: texts compare equal only
// when they are identical.

namespace {

constexpr std::array<unsigned char, 128> makeAsciiFold()
{
    std::array<unsigned char, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[std::size_t(c)] = (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : (unsigned char)c;
    return t;
}
constexpr std::array<unsigned char, 128> kAsciiFold = makeAsciiFold();

inline bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one unit at p (< n) and advances p.
inline char32_t decodeUtf8(const unsigned char *s, std::size_t n, std::size_t &p)
{
    const unsigned char c = s[p];
    if (c < 0x80) {
        ++p;
        return c;
    }
    int len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    }
    if (len && p + std::size_t(len) <= n) {
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = s[p + std::size_t(k)];
            if (!isContinuation(cc)) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            p += std::size_t(len);
            return cp;
        }
    }
    ++p;
    return 0xDC00 + c; // a byte that is no code point stands for itself
}

inline char32_t fold(char32_t cp)
{
    if (cp < 0x80)
        return kAsciiFold[cp];
    return QChar::toCaseFolded(cp);
}

int collateUtf8(const unsigned char *a, std::size_t na, const unsigned char *b, std::size_t nb)
{
    const std::size_t n = std::min(na, nb);
    // Equal bytes are equal after folding too: skip the common prefix fast.
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < n && a[i] == b[i])
        ++i;
    if (i == na && i == nb)
        return 0;
    // With identical bytes, code point order is byte order.
    const int plain = i < n ? (a[i] < b[i] ? -1 : 1) : (na < nb ? -1 : 1);

    // Step back to where a unit starts in both texts: after an ASCII byte, or
    // at an equal byte that is not a continuation byte.
    std::size_t p = i;
    while (p > 0) {
        if (p < i && !isContinuation(a[p]))
            break;
        if (a[p - 1] < 0x80)
            break;
        --p;
    }

    std::size_t pa = p, pb = p;
    while (pa < na && pb < nb) {
        const unsigned char ca = a[pa], cb = b[pb];
        char32_t fa, fb;
        if ((ca | cb) < 0x80) {
            fa = kAsciiFold[ca];
            fb = kAsciiFold[cb];
            ++pa;
            ++pb;
        } else {
            fa = fold(decodeUtf8(a, na, pa));
            fb = fold(decodeUtf8(b, nb, pb));
        }
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (pa < na)
        return 1;
    if (pb < nb)
        return -1;
    return plain;
}

inline char32_t decodeUtf16(const char16_t *s, std::size_t n, std::size_t &p)
{
    const char16_t c = s[p++];
    if (c >= 0xD800 && c <= 0xDBFF && p < n && s[p] >= 0xDC00 && s[p] <= 0xDFFF)
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[p++]) - 0xDC00);
    return c;
}

int collateUtf16(const char16_t *a, std::size_t na, const char16_t *b, std::size_t nb)
{
    std::size_t pa = 0, pb = 0;
    int plain = 0;
    while (pa < na && pb < nb) {
        const char32_t ca = decodeUtf16(a, na, pa);
        const char32_t cb = decodeUtf16(b, nb, pb);
        const char32_t fa = fold(ca), fb = fold(cb);
        if (fa != fb)
            return fa < fb ? -1 : 1;
        if (!plain && ca != cb)
            plain = ca < cb ? -1 : 1;
    }
    if (pa < na)
        return 1;
    if (pb < nb)
        return -1;
    return plain;
}

int sqliteCollateUtf8(void *, int na, const void *a, int nb, const void *b)
{
    return collateUtf8(static_cast<const unsigned char *>(a), std::size_t(na), static_cast<const unsigned char *>(b),
                       std::size_t(nb));
}

int sqliteCollateUtf16(void *, int na, const void *a, int nb, const void *b)
{
    // SQLite's UTF-16 buffers need not be aligned for char16_t: copy them out
    // when they are not.
    const auto run = [&](const char16_t *pa, const char16_t *pb) {
        return collateUtf16(pa, std::size_t(na) / 2, pb, std::size_t(nb) / 2);
    };
    const bool aligned = (reinterpret_cast<std::uintptr_t>(a) % alignof(char16_t)) == 0
                         && (reinterpret_cast<std::uintptr_t>(b) % alignof(char16_t)) == 0;
    if (aligned)
        return run(static_cast<const char16_t *>(a), static_cast<const char16_t *>(b));
    std::u16string ca(std::size_t(na) / 2, u'\0'), cb(std::size_t(nb) / 2, u'\0');
    std::memcpy(ca.data(), a, ca.size() * 2);
    std::memcpy(cb.data(), b, cb.size() * 2);
    return run(ca.data(), cb.data());
}

std::atomic<TxSQLiteDatabase *> gDefaultDatabase{nullptr};

} // namespace

int CollateUTF16(std::string_view a, std::string_view b) noexcept
{
    return collateUtf8(reinterpret_cast<const unsigned char *>(a.data()), a.size(),
                       reinterpret_cast<const unsigned char *>(b.data()), b.size());
}

int CollateUTF16(std::u16string_view a, std::u16string_view b) noexcept
{
    return collateUtf16(a.data(), a.size(), b.data(), b.size());
}

// ---------------------------------------------------------------------------

TxSQLiteError::TxSQLiteError(const QString &message, int resultCode, const QString &fileName)
    : std::runtime_error(message.toStdString()), FResultCode(resultCode), FFileName(fileName)
{
}

TxSQLiteDatabase::TxSQLiteDatabase() = default;

TxSQLiteDatabase::~TxSQLiteDatabase()
{
    Close();
}

void TxSQLiteDatabase::RaiseError(int resultCode, const QString &context) const
{
    QString message = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(resultCode));
    if (!context.isEmpty())
        message += QLatin1String(" (") + context + QLatin1Char(')');
    message += QStringLiteral(" in database \"%1\"").arg(FFileName);
    throw TxSQLiteError(message, resultCode, FFileName);
}

void TxSQLiteDatabase::Open(const QString &fileName)
{
    Close();
    FFileName = fileName;
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw TxSQLiteError(QStringLiteral("Cannot open database \"%1\": %2").arg(fileName, msg), rc, fileName);
    }
    FDb = db;
    sqlite3_extended_result_codes(FDb, 1);
    // The collation comes first: the schema may already use it. The UTF-8
    // form spares SQLite a conversion per comparison in UTF-8 databases.
    rc = sqlite3_create_collation_v2(FDb, "UTF16", SQLITE_UTF16LE, nullptr, sqliteCollateUtf16, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(FDb, "UTF16", SQLITE_UTF8, nullptr, sqliteCollateUtf8, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(FDb, FBusyTimeout);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(FDb));
        Close();
        throw TxSQLiteError(QStringLiteral("Cannot set up database \"%1\": %2").arg(fileName, msg), rc, fileName);
    }
    // SQLite reads the file lazily; read the schema now so that a damaged
    // file is reported at open, by name.
    rc = sqlite3_exec(FDb, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(FDb));
        Close();
        const int primary = rc & 0xFF;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
            throw TxSQLiteError(
                QStringLiteral("Database file \"%1\" is damaged or not an SQLite database: %2").arg(fileName, msg), rc,
                fileName);
        throw TxSQLiteError(QStringLiteral("Cannot open database \"%1\": %2").arg(fileName, msg), rc, fileName);
    }
}

void TxSQLiteDatabase::Close()
{
    if (FDb) {
        // Statements still open keep the connection until they are finalized.
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

void TxSQLiteDatabase::SetBusyTimeout(int milliseconds)
{
    FBusyTimeout = std::max(0, milliseconds);
    if (FDb)
        sqlite3_busy_timeout(FDb, FBusyTimeout);
}

void TxSQLiteDatabase::ExecuteUtf8(const QByteArray &sql)
{
    if (!FDb)
        throw TxSQLiteError(QStringLiteral("Database is not open"), SQLITE_MISUSE, FFileName);
    const int rc = sqlite3_exec(FDb, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        RaiseError(rc, QString::fromUtf8(sql));
}

void TxSQLiteDatabase::Execute(const QString &sql)
{
    ExecuteUtf8(sql.toUtf8());
}

void TxSQLiteDatabase::StartTransaction()
{
    DBQueryHistory().Add(QStringLiteral("begin transaction"));
    ExecuteUtf8("BEGIN DEFERRED TRANSACTION");
}

void TxSQLiteDatabase::Commit()
{
    DBQueryHistory().Add(QStringLiteral("end transaction"));
    ExecuteUtf8("COMMIT");
}

void TxSQLiteDatabase::Rollback()
{
    ExecuteUtf8("ROLLBACK");
}

bool TxSQLiteDatabase::InTransaction() const
{
    return FDb && sqlite3_get_autocommit(FDb) == 0;
}

bool TxSQLiteDatabase::IsValidIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    return identifier.match(name).hasMatch();
}

void TxSQLiteDatabase::CheckIdentifier(const QString &name, const char *what)
{
    if (!IsValidIdentifier(name))
        throw std::invalid_argument(QStringLiteral("Invalid %1 name: \"%2\"").arg(QLatin1String(what), name).toStdString());
}

void TxSQLiteDatabase::Savepoint(const QString &name)
{
    CheckIdentifier(name, "savepoint");
    ExecuteUtf8("savepoint " + name.toUtf8());
}

void TxSQLiteDatabase::Release(const QString &name)
{
    CheckIdentifier(name, "savepoint");
    ExecuteUtf8("release savepoint " + name.toUtf8());
}

void TxSQLiteDatabase::RollbackSavepoint(const QString &name)
{
    CheckIdentifier(name, "savepoint");
    ExecuteUtf8("rollback transaction to savepoint " + name.toUtf8());
}

qint64 TxSQLiteDatabase::LastInsertRowID() const
{
    return FDb ? sqlite3_last_insert_rowid(FDb) : 0;
}

int TxSQLiteDatabase::Changes() const
{
    return FDb ? sqlite3_changes(FDb) : 0;
}

TxSQLiteDatabase *DefaultDatabase()
{
    return gDefaultDatabase.load();
}

void SetDefaultDatabase(TxSQLiteDatabase *db)
{
    gDefaultDatabase.store(db);
}

} // namespace foundation
