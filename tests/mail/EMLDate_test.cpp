/*
 * Feeds written mail dates to the parser and compares the moment and the zone offset that come
 * back, then checks the recognisers for single tokens one by one. The table rows drive one
 * parameterised test; a row without a UTC text stands for input the parser does not accept, where
 * the result must be the current time with offset 0. Offsets are fractions of a day, so the
 * minutes of a row are divided by 1440 before comparing.
 */
#include "mail/EMLDate.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using mail::ParseEmailDate;
using mail::TEMLDate;

namespace {

struct DateCase {
    const char *Text;
    const char *Utc; // ISO, or nullptr for "now, offset 0"
    int OffsetMinutes;
};

class EMLDateParse : public ::testing::TestWithParam<DateCase>
{
};

} // namespace

TEST_P(EMLDateParse, GivesTheMomentAsLocalTimeAndTheWrittenOffset)
{
    const DateCase c = GetParam();
    QDateTime dt;
    // An impossible offset to start with: the parser has to write the value itself, also when it
    // falls back to 0.
    double offset = 99;
    // The fallback time cannot be known exactly, so the clock is read on both sides of the call
    // and the result has to lie between.
    const QDateTime before = QDateTime::currentDateTime();
    ParseEmailDate(QString::fromUtf8(c.Text), dt, offset);
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(dt.timeSpec(), Qt::LocalTime);
    if (c.Utc) {
        EXPECT_EQ(dt.toUTC(), QDateTime::fromString(QLatin1String(c.Utc), Qt::ISODate)) << c.Text;
        // +0200 is 120 minutes, 120 / 1440 = 0.0833 of a day; -0500 gives -300 / 1440 = -0.2083.
        EXPECT_DOUBLE_EQ(offset, c.OffsetMinutes / 1440.0) << c.Text;
    } else {
        EXPECT_TRUE(dt >= before && dt <= after) << c.Text << " gave " << dt.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(offset, 0.0) << c.Text;
    }
}

// Each row runs as a test of its own, so one bad text does not hide the others.
INSTANTIATE_TEST_SUITE_P(
    Texts, EMLDateParse,
    ::testing::Values(
        DateCase{"Mon, 15 Dec 2025 10:20:30 +0200", "2025-12-15T08:20:30Z", 120},
        DateCase{"15 Dec 2025 10:20:30 GMT", "2025-12-15T10:20:30Z", 0},
        DateCase{"15 Dec 2025 10:20:30 EST", "2025-12-15T15:20:30Z", -300},
        DateCase{"15 dec 2025 10:20:30 est", "2025-12-15T15:20:30Z", -300},
        // "-" is a separator, so the minus sign comes from the text before the token.
        DateCase{"Mon, 15 Dec 2025 10:20:30 -0500", "2025-12-15T15:20:30Z", -300},
        DateCase{"2 Jan 1999 1:02:03", "1999-01-02T01:02:03Z", 0},
        DateCase{"Tue, 1 Jan 2019 00:30:00 +0100", "2018-12-31T23:30:00Z", 60},
        DateCase{"Sun, 31 Dec 2023 23:59:59 -1000", "2024-01-01T09:59:59Z", -600},
        DateCase{"Fri, 05 Mar 2021 12:00:00 NFT", "2021-03-05T00:30:00Z", 690},
        DateCase{"15-Dec-2025 10:20:30 HAT", "2025-12-15T12:50:30Z", -150},
        // Order does not matter; the last token of a kind wins.
        DateCase{"2025 Dec 10:20:30 15 UTC", "2025-12-15T10:20:30Z", 0},
        DateCase{"1 2 Jan Feb 1999 2000 10:00:00 11:00:00 CET", "2000-02-02T10:00:00Z", 60},
        // No time, a time of exactly midnight, no full date: now, offset 0.
        DateCase{"Mon, 15 Dec 2025", nullptr, 0},
        DateCase{"Mon, 15 Dec 2025 00:00:00 +0200", nullptr, 0},
        DateCase{"Dec 2025 10:20:30 +0200", nullptr, 0},
        DateCase{"", nullptr, 0},
        // Shapes the patterns find that do not read as what they look like.
        DateCase{"15 Dec 2025 24:00:00", nullptr, 0},
        DateCase{"15 Dec 2025 10:20:30x", nullptr, 0},
        DateCase{"15 Dec x2025 10:20:30", nullptr, 0},
        // A day that the month does not have.
        DateCase{"31 Feb 2025 10:20:30", nullptr, 0}));

TEST(EMLDate, RecognisersByShape)
{
    int n = 0;
    EXPECT_TRUE(TEMLDate::IsDay(QStringLiteral("7"), n));
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(TEMLDate::IsDay(QStringLiteral("07"), n));
    // Leading zeros count towards the length: two digits pass, three do not, although the value
    // would still be 7.
    EXPECT_FALSE(TEMLDate::IsDay(QStringLiteral("007"), n));
    EXPECT_FALSE(TEMLDate::IsDay(QStringLiteral("x7"), n));

    EXPECT_TRUE(TEMLDate::IsDayOfWeek(QStringLiteral("wed")));
    EXPECT_FALSE(TEMLDate::IsDayOfWeek(QStringLiteral("Wednesday")));

    EXPECT_TRUE(TEMLDate::IsMonth(QStringLiteral("SEP"), n));
    EXPECT_EQ(n, 9);
    EXPECT_FALSE(TEMLDate::IsMonth(QStringLiteral("Sept"), n));

    QTime t;
    EXPECT_TRUE(TEMLDate::IsTime(QStringLiteral("23:59:59"), t));
    EXPECT_EQ(t, QTime(23, 59, 59));
    EXPECT_FALSE(TEMLDate::IsTime(QStringLiteral("10:20"), t));

    EXPECT_TRUE(TEMLDate::IsYear(QStringLiteral("1987"), n));
    EXPECT_EQ(n, 1987);
    // The digits alone do not decide: 1987 passes and 1887 does not.
    EXPECT_FALSE(TEMLDate::IsYear(QStringLiteral("1887"), n));

    double off = 0;
    EXPECT_TRUE(TEMLDate::IsTimeZone(QStringLiteral("ACDT"), off));
    // Half-hour zones must keep their minutes: 630 / 1440 = 0.4375.
    EXPECT_DOUBLE_EQ(off, (10 * 60 + 30) / 1440.0);
    EXPECT_TRUE(TEMLDate::IsTimeZone(QStringLiteral("-0330"), off));
    // The sign covers hours and minutes together: -(180 + 30) = -210 minutes, not -180 + 30.
    EXPECT_DOUBLE_EQ(off, -(3 * 60 + 30) / 1440.0);
    EXPECT_TRUE(TEMLDate::IsTimeZone(QStringLiteral("z"), off));
    EXPECT_EQ(off, 0.0);
    EXPECT_FALSE(TEMLDate::IsTimeZone(QStringLiteral("+02:00"), off));
    EXPECT_FALSE(TEMLDate::IsTimeZone(QStringLiteral("+ab12"), off));
    EXPECT_FALSE(TEMLDate::IsTimeZone(QStringLiteral("XYZ"), off));
}
