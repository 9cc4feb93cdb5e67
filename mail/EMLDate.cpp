/*
 * Reads a mail's date header by cutting it into tokens and asking of each what it looks like.
 * ParseEmailDate drives the recognisers of TEMLDate in a fixed order, day, month, time, year and
 * then zone, and collects what they find; the date is put together after the last token. Names are
 * looked up in hashes that are filled once and then only read. A recogniser that refuses a token
 * leaves its output argument as it was, which is what lets the parser pass the same variables for
 * token after token.
 */
#include "mail/EMLDate.h"

#include "foundation/Hash.h"
#include "foundation/StringParser.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>

namespace mail {

namespace {

struct TZoneName {
    const char *Name;
    const char *Offset;
};

// Looked up from the top; the first equal name wins.
constexpr std::array<TZoneName, 84> kZones{{
    {"A", "+0100"},     {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ADT", "-0300"},  {"AEDT", "+1100"},
    {"AEST", "+1000"},  {"AKDT", "-0800"}, {"AKST", "-0900"}, {"AST", "-0400"},  {"AWDT", "+0900"},
    {"AWST", "+0800"},  {"B", "+0200"},    {"BST", "+0100"},  {"C", "+0300"},    {"CDT", "-0500"},
    {"CEDT", "+0200"},  {"CEST", "+0200"}, {"CET", "+0100"},  {"CST", "-0600"},  {"CXT", "+0700"},
    {"D", "+0400"},     {"E", "+0500"},    {"EDT", "-0400"},  {"EEDT", "+0300"}, {"EEST", "+0300"},
    {"EET", "+0200"},   {"EST", "-0500"},  {"F", "+0600"},    {"G", "+0700"},    {"GMT", "+0000"},
    {"H", "+0800"},     {"HAA", "-0300"},  {"HAC", "-0500"},  {"HADT", "-0900"}, {"HAE", "-0400"},
    {"HAP", "-0700"},   {"HAR", "-0600"},  {"HAST", "-1000"}, {"HAT", "-0230"},  {"HAY", "-0800"},
    {"HNA", "-0400"},   {"HNC", "-0600"},  {"HNE", "-0500"},  {"HNP", "-0800"},  {"HNR", "-0700"},
    {"HNT", "-0330"},   {"HNY", "-0900"},  {"I", "+0900"},    {"IST", "+0100"},  {"K", "+1000"},
    {"L", "+1100"},     {"M", "+1200"},    {"MDT", "-0600"},  {"MEHSZ", "+0300"}, {"MESZ", "+0200"},
    {"MEZ", "+0100"},   {"MSD", "+0400"},  {"MSK", "+0300"},  {"MST", "-0700"},  {"N", "-0100"},
    {"NDT", "-0230"},   {"NFT", "+1130"},  {"NST", "-0330"},  {"O", "-0200"},    {"P", "-0300"},
    {"PDT", "-0700"},   {"PST", "-0800"},  {"Q", "-0400"},    {"R", "-0500"},    {"S", "-0600"},
    {"T", "-0700"},     {"U", "-0800"},    {"UT", "+0000"},   {"UTC", "+0000"},  {"V", "-0900"},
    {"W", "-1000"},     {"WDT", "+0900"},  {"WEDT", "+0100"}, {"WEST", "+0100"}, {"WET", "+0000"},
    {"WST", "+0900"},   {"X", "-1100"},    {"Y", "-1200"},    {"Z", "+0000"},
}};

// Each hash stores values from 1 upwards, so that a lookup result of 0 or less can mean "no such
// name".
struct TTables {
    foundation::TWideStringIntegerHash Days;   // name -> 1..7
    foundation::TWideStringIntegerHash Months; // name -> 1..12
    foundation::TWideStringIntegerHash Zones;  // name -> index in kZones + 1
    QRegularExpression Time{QStringLiteral("([0-9]|0[0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")};
    QRegularExpression Year{QStringLiteral("(?:19|20)\\d{2}")};

    TTables()
    {
        int n = 0;
        for (const char *d : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
            Days.Add(QLatin1String(d), ++n);
        n = 0;
        for (const char *m : {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"})
            Months.Add(QLatin1String(m), ++n);
        for (size_t i = 0; i < kZones.size(); ++i) {
            const QString name = QLatin1String(kZones[i].Name);
            // Keeps the first row of equal names. The stored value is the row plus one: "A" in row
            // 0 is kept as 1, and timeZoneMinutes takes the one off again.
            if (!Zones.Exists(name))
                Zones.Add(name, qint64(i) + 1);
        }
        Time.optimize();
        Year.optimize();
    }
};

const TTables &Tables()
{
    // Built on the first call; the language makes other threads wait until the constructor is
    // done.
    static const TTables tables;
    return tables;
}

bool isDigits(QStringView s)
{
    // An empty text would pass the loop below, so it is refused here. Only the ASCII digits count,
    // not those of other scripts.
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// "+hhmm" / "-hhmm" in minutes east of Greenwich.
bool offsetMinutes(QStringView text, int &minutes)
{
    if (text.size() != 5 || (text[0] != u'+' && text[0] != u'-') || !isDigits(text.mid(1)))
        return false;
    // For "-0330" this is 3 * 60 + 30 = 210, and the sign makes it -210.
    const int value = text.mid(1, 2).toInt() * 60 + text.mid(3, 2).toInt();
    minutes = text[0] == u'-' ? -value : value;
    return true;
}

bool timeZoneMinutes(const QString &token, int &minutes)
{
    // Names go first, then the numeric form: "EST" finds the row with "-0500" and gives -300,
    // while "+0200" is no name and is read directly as 120.
    const qint64 index = Tables().Zones.Get(token);
    if (index > 0)
        return offsetMinutes(QString::fromLatin1(kZones[size_t(index - 1)].Offset), minutes);
    return offsetMinutes(token, minutes);
}

} // namespace

bool TEMLDate::IsDay(const QString &token, int &day)
{
    // Only the shape is tested, so 0 and 99 pass as well; ParseEmailDate refuses them when it
    // builds the date.
    if (token.size() > 2 || !isDigits(token))
        return false;
    day = token.toInt();
    return true;
}

bool TEMLDate::IsDayOfWeek(const QString &token)
{
    return Tables().Days.Exists(token);
}

bool TEMLDate::IsMonth(const QString &token, int &month)
{
    const qint64 m = Tables().Months.Get(token);
    if (m <= 0)
        return false;
    month = int(m);
    return true;
}

bool TEMLDate::IsTime(const QString &token, QTime &time)
{
    // The pattern is not anchored: in "24:00:00" it finds "4:00:00". The split and the QTime check
    // below therefore have to look at the whole token again.
    if (!Tables().Time.match(token).hasMatch())
        return false;
    const QStringList parts = token.split(u':');
    if (parts.size() != 3)
        return false;
    int hms[3];
    for (int i = 0; i < 3; ++i) {
        if (parts[i].size() > 2 || !isDigits(parts[i]))
            return false;
        hms[i] = parts[i].toInt();
    }
    const QTime t(hms[0], hms[1], hms[2]);
    if (!t.isValid())
        return false;
    time = t;
    return true;
}

bool TEMLDate::IsYear(const QString &token, int &year)
{
    if (!Tables().Year.match(token).hasMatch())
        return false;
    // The pattern may match just a part of the token, as in "2025x"; the conversion of the whole
    // token turns that down.
    bool ok = false;
    const int y = token.toInt(&ok, 10);
    if (!ok)
        return false;
    year = y;
    return true;
}

bool TEMLDate::IsTimeZone(const QString &token, double &offset)
{
    int minutes = 0;
    if (!timeZoneMinutes(token, minutes))
        return false;
    // A day has 1440 minutes, so "+0200" gives 120 / 1440, about 0.083.
    offset = minutes / 1440.0;
    return true;
}

void ParseEmailDate(const QString &text, QDateTime &dateTime, double &offset)
{
    // Set before anything is read, so that the early return below already has its answer in place.
    dateTime = QDateTime::currentDateTime();
    offset = 0;
    int day = 0, month = 0, year = 0, zoneMinutes = 0;
    QTime time(0, 0);

    // With "-", "/" and "." as delimiters, "15-Dec-2025" splits like "15 Dec 2025". ":" and "+"
    // are not among them, which keeps "10:20:30" and "+0200" whole.
    const foundation::IStringParserPtr parser = foundation::ParseStringDelims(text, QStringLiteral(", -/."));
    while (!parser->Eof()) {
        const qsizetype start = parser->Current();
        const QString token = parser->Next();
        if (token.isEmpty())
            break;
        QTime t;
        // A later token of the same kind replaces an earlier one, so the last day, month, time or
        // year in the text counts.
        if (TEMLDate::IsDay(token, day) || TEMLDate::IsMonth(token, month))
            continue;
        if (TEMLDate::IsTime(token, t)) {
            time = t;
            continue;
        }
        if (TEMLDate::IsYear(token, year))
            continue;
        // The "-" of "-0500" was eaten as a delimiter and is put back from the text. The year test
        // has to come before this, or the 2025 of "15-Dec-2025" would be tried as the zone
        // "-2025".
        const QString zone = start > 0 && text[start - 1] == u'-' ? u'-' + token : token;
        // The result is not needed: a token that is no zone, such as "Mon", leaves zoneMinutes
        // alone.
        timeZoneMinutes(zone, zoneMinutes);
    }

    const QDate date(year, month, day);
    if (time == QTime(0, 0) || day == 0 || month == 0 || year == 0 || !date.isValid())
        return;
    // Written time minus the zone's offset is universal time.
    const QDateTime utc = QDateTime(date, QTime(0, 0), QTimeZone::utc())
                              .addMSecs(qint64(time.msecsSinceStartOfDay()) - qint64(zoneMinutes) * 60000);
    // For 10:20:30 +0200 the sum is 37230 s - 7200 s = 30030 s, which is 08:20:30 universal time.
    // A negative sum moves to the day before: 00:30 +0200 is 22:30 of the previous day.
    dateTime = utc.toLocalTime();
    offset = zoneMinutes / 1440.0;
}

} // namespace mail
