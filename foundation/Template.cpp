/*
 * Splits a template once, in the constructor, into literal and macro pieces, and joins them again
 * on each call of Value(). Between the two, the caller walks the macros, matches them with IsName
 * and stores a text in each one's Value, which the Get overloads can build from a number, a string
 * or a date-time according to Format. Literal and macro pieces keep their order in FTemplate,
 * where a macro piece refers to its entry in FMacro by index. File-name filtering happens only on
 * the joined result.
 */
#include "foundation/Template.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace foundation {

namespace {

// A padding width is a file-name length, not a memory request.
constexpr int kMaxPadWidth = 1024;

// On failure out is overwritten with 0, so a caller that wants another default must set it again.
bool toInt(const QString &s, qint64 &out)
{
    bool ok = false;
    out = s.toLongLong(&ok);
    return ok;
}

// Takes the first character outside quotes that is not a letter: '.' for "dd.MM.yyyy", ':' for
// "HH:mm". Quoted text is skipped because a locale may put literal words in its format.
QChar separatorOf(const QString &format, QChar fallback)
{
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter())
            return c;
    }
    return fallback;
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0'));
}

// 1899-12-30 is day zero of Delphi date-times, so a value on that day is taken as a time alone.
bool hasDatePart(const QDateTime &value)
{
    return value.date().isValid() && value.date() != QDate(1899, 12, 30);
}

// QLocale's long time format carries the time zone; the long time of a log or
// a file name does not.
QString longTime(const QTime &t)
{
    // A format such as "h:mm:ss AP t" loses the "t" and the space before it, leaving "h:mm:ss AP".
    QString fmt = QLocale().timeFormat(QLocale::LongFormat);
    fmt.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return QLocale().toString(t, fmt.trimmed());
}

} // namespace

// Scans the picture from left to right, without regard to letter case. The length of a run of one
// letter selects the form, so "d" gives 5, "dd" gives 05 and "dddd" the day's name. Names,
// separators and the ready-made forms come from the default QLocale.
QString FormatDelphiDateTime(const QString &picture, const QDateTime &value)
{
    const QLocale loc;
    const QDate date = value.date();
    const QTime time = value.time().isValid() ? value.time() : QTime(0, 0);
    const QString lower = picture.toLower();
    // Decided from the whole picture beforehand, because the hour usually stands before the am/pm
    // mark that changes how it is written.
    const bool twelveHour = lower.contains(QStringLiteral("am/pm")) || lower.contains(QStringLiteral("a/p"))
                            || lower.contains(QStringLiteral("ampm"));
    const QChar dateSep = separatorOf(loc.dateFormat(QLocale::ShortFormat), u'/');
    const QChar timeSep = separatorOf(loc.timeFormat(QLocale::ShortFormat), u':');

    QString out;
    // The last picture letter seen outside quotes, used to tell months from minutes. Separators
    // leave it alone, so in "yyyy-mm-dd hh:mm" the first "mm" follows "y" and is the month, and
    // the second follows "h" and is the minutes.
    QChar lastLetter;
    const qsizetype n = picture.size();
    qsizetype i = 0;
    // Counts the run that starts at i and moves i past it. Each branch of the loop must advance i,
    // through this or by hand, or the loop would not end.
    auto runOf = [&](QChar c) {
        qsizetype j = i;
        while (j < n && picture.at(j).toLower() == c)
            ++j;
        const int count = int(j - i);
        i = j;
        return count;
    };
    while (i < n) {
        const QChar raw = picture.at(i);
        QChar c = raw.toLower();
        if (c == u'\'' || c == u'"') {
            const qsizetype close = picture.indexOf(raw, i + 1);
            // A quote that is never closed takes the rest of the picture as literal text; i then
            // becomes n + 1, which ends the loop.
            const qsizetype end = close < 0 ? n : close;
            out += picture.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c.isLetter() && c.unicode() < 128) {
            if (c == u'm' && lastLetter == u'h')
                c = u'n';
            lastLetter = c;
        }
        switch (c.unicode()) {
        case u'y': {
            const int count = runOf(u'y');
            // One or two letters give the last two digits, 2024 as "24"; three or more give at
            // least four, 987 as "0987".
            out += count <= 2 ? twoDigits(date.year() % 100) : QString::number(date.year()).rightJustified(4, u'0');
            break;
        }
        case u'm': {
            const int count = runOf(u'm');
            if (count >= 4)
                out += loc.monthName(date.month(), QLocale::LongFormat);
            else if (count == 3)
                out += loc.monthName(date.month(), QLocale::ShortFormat);
            else
                out += count == 2 ? twoDigits(date.month()) : QString::number(date.month());
            break;
        }
        case u'd': {
            const int count = runOf(u'd');
            if (count >= 6)
                out += loc.toString(date, QLocale::LongFormat);
            else if (count == 5)
                out += loc.toString(date, QLocale::ShortFormat);
            else if (count == 4)
                out += loc.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (count == 3)
                out += loc.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else
                out += count == 2 ? twoDigits(date.day()) : QString::number(date.day());
            break;
        }
        case u'h': {
            const int count = runOf(u'h');
            int h = time.hour();
            if (twelveHour) {
                // Hour 0 becomes 12 and 13 becomes 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += count >= 2 ? twoDigits(h) : QString::number(h);
            break;
        }
        case u'n': {
            // an "m" read as minutes arrives here too
            const QChar letter = picture.at(i).toLower();
            const int count = std::min(runOf(letter), 2);
            out += count == 2 ? twoDigits(time.minute()) : QString::number(time.minute());
            break;
        }
        case u's': {
            const int count = runOf(u's');
            out += count >= 2 ? twoDigits(time.second()) : QString::number(time.second());
            break;
        }
        case u'z': {
            const int count = runOf(u'z');
            // 7 milliseconds give "007" for three letters or more, and "7" for fewer.
            out += count >= 3 ? QStringLiteral("%1").arg(time.msec(), 3, 10, QChar(u'0'))
                              : QString::number(time.msec());
            break;
        }
        case u't': {
            const int count = runOf(u't');
            out += count >= 2 ? longTime(time) : loc.toString(time, QLocale::ShortFormat);
            break;
        }
        case u'c':
            ++i;
            out += loc.toString(date, QLocale::ShortFormat);
            // Midnight is left out, so a date without a time prints as the date alone.
            if (time != QTime(0, 0))
                out += u' ' + longTime(time);
            break;
        case u'a': {
            const QString rest = picture.mid(i);
            // Taken from the 24-hour value, as the reduction to twelve hours is local to the 'h'
            // branch. The first two forms copy their text from the picture and so keep its case:
            // "AM/PM" gives "PM", "am/pm" gives "pm". Only "ampm" uses the locale's words.
            const bool pm = time.hour() >= 12;
            if (rest.startsWith(QStringLiteral("am/pm"), Qt::CaseInsensitive)) {
                const QString word = pm ? rest.mid(3, 2) : rest.left(2);
                out += word;
                i += 5;
            } else if (rest.startsWith(QStringLiteral("a/p"), Qt::CaseInsensitive)) {
                out += pm ? rest.at(2) : rest.at(0);
                i += 3;
            } else if (rest.startsWith(QStringLiteral("ampm"), Qt::CaseInsensitive)) {
                out += pm ? loc.pmText() : loc.amText();
                i += 4;
            } else {
                out += raw;
                ++i;
            }
            break;
        }
        case u'/':
            out += dateSep;
            ++i;
            break;
        case u':':
            out += timeSep;
            ++i;
            break;
        default:
            out += raw;
            ++i;
            break;
        }
    }
    return out;
}

// A macro named "page#" matches "page". Only the name loses its "#"; one in s is compared as it
// stands.
bool TMacro::IsName(const QString &s) const
{
    QString name = Name;
    const qsizetype hash = name.indexOf(u'#');
    if (hash >= 0)
        name.remove(hash, 1);
    return name.compare(s, Qt::CaseInsensitive) == 0;
}

QString TMacro::Get(qint64 value) const
{
    qint64 width = 0;
    if (!toInt(Format, width) || width < 0)
        width = 0;
    // Capped before padding, so that a huge number in a template cannot ask for a huge string.
    width = std::min<qint64>(width, kMaxPadWidth);
    const bool negative = value < 0;
    QString digits = QString::number(value);
    // The sign is cut from the text rather than negating the number, which would overflow for the
    // smallest qint64. It is not part of the width: with format "3", -7 gives "-007".
    if (negative)
        digits.remove(0, 1);
    digits = digits.rightJustified(width, u'0');
    return negative ? u'-' + digits : digits;
}

QString TMacro::Get(const QString &value) const
{
    const qint64 len = value.size();
    // Tested before the plain count, since "-3" would otherwise parse as a negative number. Either
    // end may be left out: "-3" takes the first three characters and "3-" all from the third on.
    if (Format.contains(u'-')) {
        const qsizetype dash = Format.indexOf(u'-');
        qint64 a = 1, b = len;
        if (!toInt(Format.left(dash), a))
            a = 1;
        if (!toInt(Format.mid(dash + 1), b))
            b = len;
        a = std::max<qint64>(a, 1);
        b = std::min<qint64>(b, len);
        if (b < a)
            return {};
        // Positions count from 1 and both ends are included: "2-4" on "abcdef" is mid(1, 3),
        // "bcd". A range that is reversed or starts past the end has already returned empty.
        return value.mid(a - 1, b - a + 1);
    }
    qint64 count = 0;
    if (toInt(Format, count) && count >= 1)
        return value.left(std::min(count, len));
    if (Format.isEmpty())
        return value;
    // "*." cuts "a.b" to "a"; without the character the text stays whole.
    if (Format.size() >= 2 && Format.at(0) == u'*') {
        const qsizetype at = value.indexOf(Format.at(1));
        return at < 0 ? value : value.left(at);
    }
    // Takes the text between two marks: "()" on "ab(cd)ef" gives "cd". A single character serves
    // as both marks, which works because the opening mark is tested first outside and the closing
    // one first inside.
    const QChar x = Format.at(0);
    const QChar y = Format.size() >= 2 ? Format.at(1) : x;
    QString out;
    bool inside = false;
    for (QChar c : value) {
        if (!inside) {
            if (c == x)
                inside = true;
            else if (c == y)
                return {};
        } else if (c == y) {
            return out;
        } else if (c != x) {
            out += c;
        }
    }
    // Reached when no closing mark followed: the result is the text after the opening mark, or
    // empty if that never came.
    return out;
}

QString TMacro::Get(const QDateTime &value) const
{
    // A format always wins; without one, 09:05:07 on the zero day gives "090507".
    if (!Format.isEmpty())
        return FormatDelphiDateTime(Format, value);
    if (hasDatePart(value))
        return QLocale().toString(value.date(), QLocale::ShortFormat);
    const QTime t = value.time().isValid() ? value.time() : QTime(0, 0);
    return twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second());
}

QString TMacro::Source() const
{
    return Format.isEmpty() ? u'[' + Name + u']' : u'[' + Name + u':' + Format + u']';
}

TTemplate::TTemplate(const QString &templateText, TTemplateOptions options, const QString &delimiters)
    : FOptions(options)
{
    // Each missing delimiter falls back on its own, so a text of two characters changes the
    // brackets and keeps ":" as divider.
    const QString fallback = QStringLiteral("[]:");
    FOpen = delimiters.size() > 0 ? delimiters.at(0) : fallback.at(0);
    FClose = delimiters.size() > 1 ? delimiters.at(1) : fallback.at(1);
    FormatDivider = delimiters.size() > 2 ? delimiters.at(2) : fallback.at(2);

    QString piece;
    bool inside = false;
    for (QChar c : templateText) {
        // Brackets do not nest: an opening bracket inside a macro is part of its text, and a
        // closing one outside is literal.
        if ((!inside && c == FOpen) || (inside && c == FClose)) {
            endPiece(piece, inside);
            piece.clear();
            inside = !inside;
        } else {
            piece += c;
        }
    }
    // Flushes what follows the last bracket. A macro left open at the end still counts as one, so
    // "[page" behaves like "[page]".
    endPiece(piece, inside);
}

void TTemplate::endPiece(const QString &piece, bool isMacro)
{
    if (piece.isEmpty())
        return;
    if (!isMacro) {
        FTemplate.push_back({piece, -1});
        return;
    }
    auto macro = std::make_unique<TMacro>();
    // Only the first divider splits, so "time:hh:nn" has the name "time" and the format "hh:nn".
    const qsizetype div = piece.indexOf(FormatDivider);
    if (div >= 0) {
        macro->Name = piece.left(div).trimmed().toLower();
        macro->Format = piece.mid(div + 1).trimmed();
    } else {
        macro->Name = piece.trimmed();
    }
    // The index is the size before the push below, that is, the slot the new macro is about to
    // take.
    FTemplate.push_back({FOpen + piece + FClose, int(FMacro.size())});
    FMacro.push_back(std::move(macro));
}

// Lets one template serve several results: a macro the caller skips next time would otherwise keep
// its previous value.
void TTemplate::ClearValues()
{
    for (auto &m : FMacro)
        m->Value.clear();
}

QString TTemplate::Value() const
{
    QString out;
    for (const Piece &p : FTemplate)
        out += p.macro < 0 ? p.text : FMacro.at(size_t(p.macro))->Value;
    if (!(FOptions & toFileName))
        return out;

    const bool folders = FOptions & toAllowFolders;
    // Runs over the joined text, so characters from the template's own literals are replaced as
    // well as those from values.
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u < 32 || u == u'"' || u == u'*' || u == u':' || u == u'<' || u == u'>' || u == u'?' || u == u'|'
            || (!folders && (u == u'/' || u == u'\\')))
            c = u'_';
    }
    if (!folders)
        return out == QStringLiteral(".") ? QStringLiteral("_") : out == QStringLiteral("..") ? QStringLiteral("__") : out;

    // Keep the name inside the folder it is put in: no absolute path, no
    // step up.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    qsizetype lead = 0;
    while (lead < out.size() && (out.at(lead) == u'/' || out.at(lead) == u'\\'))
        ++lead;
    out.remove(0, lead);
    QString safe;
    qsizetype start = 0;
    // The "<=" lets the last component through even when it ends at the end of the text; start
    // then becomes size + 1 and the loop stops. With folders allowed, "/../a/.." loses its leading
    // "/" and becomes "__/a/__".
    while (start <= out.size()) {
        qsizetype sep = out.indexOf(separators, start);
        if (sep < 0)
            sep = out.size();
        const QString part = out.mid(start, sep - start);
        safe += part == QStringLiteral(".") ? QStringLiteral("_") : part == QStringLiteral("..") ? QStringLiteral("__") : part;
        if (sep < out.size())
            safe += out.at(sep);
        start = sep + 1;
    }
    return safe;
}

} // namespace foundation
