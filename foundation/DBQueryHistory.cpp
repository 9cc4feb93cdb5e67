/*
 * Keeps a bounded, most-recent-first list of SQL statements in readable form. Add takes a title
 * with CaptionOf and a display text with WriteParams, then files both under the lock; the two
 * static helpers touch no shared state and run before the lock is taken. FLock guards FList alone,
 * since FCapacity does not change after construction.
 */
#include "foundation/DBQueryHistory.h"

#include "foundation/SQLiteQuery.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace foundation {

TDBQueryHistory::TDBQueryHistory(int capacity) : FCapacity(capacity) {}

namespace {

// Text is quoted with inner quotes doubled, so O'Brien becomes 'O''Brien'. A value of null is
// written bare whatever its type.
QString writtenValue(const TPackedParam &p)
{
    if (p.Value == QLatin1String("null"))
        return p.Value;
    switch (p.Type.unicode()) {
    case 's':
    case 'w': {
        QString v = p.Value;
        v.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + v + QLatin1Char('\'');
    }
    // The number stays the visible value and the date goes into an SQL comment behind it. It is
    // parsed in the default locale; text that does not parse leaves that comment empty.
    case 'd': {
        bool ok = false;
        const double days = QLocale().toDouble(p.Value, &ok);
        const QString when = ok ? QLocale().toString(DateTimeFromDays(days), QLocale::ShortFormat) : QString();
        return p.Value + QLatin1String(" /* ") + when + QLatin1String(" */");
    }
    case 'g':
    case 'b':
        return QStringLiteral("null /* blob */");
    default:
        return p.Value;
    }
}

} // namespace

// Builds the result from the stretches of sql between replaced tokens. Written values are not
// scanned again, so a colon inside a value is not taken for a parameter.
QString TDBQueryHistory::WriteParams(const QString &sql, const QString &params)
{
    if (params.isEmpty())
        return sql;
    const std::vector<TPackedParam> list = ParsePackedParams(params);
    // Whole names only: a parameter :Id must not touch :Identifier.
    static const QRegularExpression token(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    for (auto it = token.globalMatch(sql); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        const TPackedParam *found = nullptr;
        for (const TPackedParam &p : list)
            if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
                found = &p; // the last entry of a name is the one bound
        // An unknown name leaves last where it was, so its token is copied with the next stretch.
        // For "a=:A and b=:B" with B=2 alone, the second match copies "a=:A and b=" and then
        // writes 2.
        if (!found)
            continue;
        out += QStringView(sql).mid(last, m.capturedStart() - last);
        out += writtenValue(*found);
        last = m.capturedEnd();
    }
    out += QStringView(sql).mid(last);
    return out;
}

// Answers the first non-blank line, trimmed. A line holding just "select" or "select *" says too
// little, so the next line is joined: "select", "  a, b" gives "select a, b". Blank input gives an
// empty caption, which makes Add skip the statement.
QString TDBQueryHistory::CaptionOf(const QString &sql)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = sql.split(lineBreak);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const QString lower = line.toLower();
        if ((lower == QLatin1String("select") || lower == QLatin1String("select *")) && i + 1 < lines.size())
            return line + QLatin1Char(' ') + lines[i + 1].trimmed();
        return line;
    }
    return QString();
}

void TDBQueryHistory::Add(const QString &sql, const QString &params)
{
    const QString caption = CaptionOf(sql);
    if (caption.isEmpty())
        return;
    const QString text = WriteParams(sql, params);
    std::lock_guard guard(FLock);
    // Running the same text again moves it to the front. One match is enough: each Add removes the
    // earlier copy, so no two entries differ by case alone.
    for (auto it = FList.begin(); it != FList.end(); ++it) {
        if (it->SQL.compare(text, Qt::CaseInsensitive) == 0) {
            FList.erase(it);
            break;
        }
    }
    FList.push_front({caption, text});
    while (int(FList.size()) > FCapacity)
        FList.pop_back();
}

int TDBQueryHistory::Count() const
{
    std::lock_guard guard(FLock);
    return int(FList.size());
}

// Answers a copy made under the lock. Another thread may shorten the list between Count and this
// call, so a stale index yields an empty record and not an error.
THistoryRec TDBQueryHistory::GetItem(int index) const
{
    std::lock_guard guard(FLock);
    if (index < 0 || index >= int(FList.size()))
        return {};
    return FList[std::size_t(index)];
}

void TDBQueryHistory::Clear()
{
    std::lock_guard guard(FLock);
    FList.clear();
}

TDBQueryHistory &DBQueryHistory()
{
    static TDBQueryHistory history(100);
    return history;
}

} // namespace foundation
