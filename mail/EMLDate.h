#pragma once
// Reading the date header of a mail ("Mon, 15 Dec 2025 10:20:30 +0200"). The
// reader is forgiving: it splits the text into tokens and recognises each by
// its shape (day, month name, time, year, zone), not by its position.
//
// Stateless apart from tables built once; callable from any thread.
#include <QDateTime>
#include <QString>
#include <QTime>

namespace mail {

// The recognisers. Names compare without regard to case.
class TEMLDate
{
public:
    TEMLDate() = delete;
    // A token of one or two decimal digits.
    static bool IsDay(const QString &token, int &day);
    // "Sun" .. "Sat".
    static bool IsDayOfWeek(const QString &token);
    // "Jan" .. "Dec"; month 1 .. 12.
    static bool IsMonth(const QString &token, int &month);
    // The time pattern occurs in the token and the token reads as h:m:s. A
    // token the pattern finds but that does not read as a time (24:00:00,
    // 10:20:30x) is not a time.
    static bool IsTime(const QString &token, QTime &time);
    // The year pattern (19xx or 20xx) occurs in the token and the token reads
    // as a whole number.
    static bool IsYear(const QString &token, int &year);
    // A zone name, or five characters "+hhmm" / "-hhmm". The offset is a
    // fraction of a day, positive east of Greenwich.
    static bool IsTimeZone(const QString &token, double &offset);
};

// The moment the text names, as local time, and the zone offset that was
// written (a fraction of a day). A text without a time (or with 00:00:00),
// without a full date, or naming a date that does not exist gives the current
// local time and offset 0.
void ParseEmailDate(const QString &text, QDateTime &dateTime, double &offset);

} // namespace mail
