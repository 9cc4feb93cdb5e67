/*
 * Tests a bounded, newest-first history of SQL statements and the two static helpers that make a
 * statement readable. CaptionOf reduces it to a one-line title, and WriteParams puts values from a
 * list of type:name=value items in place of the :name markers. The last test uses one history from
 * several threads at once.
 */
#include "foundation/DBQueryHistory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using foundation::TDBQueryHistory;

namespace {

// Separates the items of a parameter list.
const QChar kSep(0x0005);

TEST(DBQueryHistory, CaptionIsTheFirstLineOrSelectWithItsNextLine)
{
    struct Case {
        QString sql;
        QString caption;
    };
    // Blank lines at the start are skipped and the lines used are trimmed. The second line is
    // added only when the first is select alone, so "select a" stays as it is.
    const Case cases[] = {
        {"select\n  id, name\nfrom t", "select id, name"},
        {"\n   \r\n  SELECT *  \r\n a,b \nfrom t", "SELECT * a,b"},
        {"  update t set a=1  \nwhere b=2", "update t set a=1"},
        {"select", "select"},
        {"select a\nfrom t", "select a"},
        {"  \n\t\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TDBQueryHistory::CaptionOf(c.sql), c.caption) << c.sql.toStdString();
}

TEST(DBQueryHistory, ValuesAreWrittenInForReading)
{
    struct Case {
        QString sql;
        QString params;
        QString text;
    };
    // The letter before the colon decides the form: s and w are quoted, with inner quotes doubled,
    // while i, l and t are written bare. Only lower-case null means null, and :Id must not match
    // the start of :Identifier.
    const Case cases[] = {
        {"select * from t where name=:Name", QString("s:Name=O'Brien"), "select * from t where name='O''Brien'"},
        {"select :NAME, :name", QString("w:name=x"), "select 'x', 'x'"},
        {"select :Id, :Identifier", QString("i:id=5"), "select 5, :Identifier"},
        {"select :a", QString("s:a=null"), "select null"},
        {"select :a", QString("s:a=NULL"), "select 'NULL'"},
        {"update t set p=:p", QString("b:p=0"), "update t set p=null /* blob */"},
        {"update t set p=:p", QString("t:p=0"), "update t set p=0"},
        {"select :a, :b", QString("i:a=1") + kSep + "l:b=2", "select 1, 2"},
        {"select :a", QString("x:a=1"), "select 1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TDBQueryHistory::WriteParams(c.sql, c.params), c.text) << c.sql.toStdString();
    // The number is kept and a readable date follows in a comment; day 2 falls in 1900.
    const QString dated = TDBQueryHistory::WriteParams("select :d", "d:d=2");
    EXPECT_TRUE(dated.startsWith("select 2 /* ")) << dated.toStdString();
    EXPECT_TRUE(dated.contains("1900")) << dated.toStdString();
}

TEST(DBQueryHistory, SameStatementMovesToTheFrontAndCapacityIsKept)
{
    TDBQueryHistory h(100);
    h.Add("select 1");
    h.Add("select 2");
    h.Add("SELECT 1"); // same text without regard to case
    ASSERT_EQ(h.Count(), 2);
    // The repeated statement takes the newer spelling as well as the first place.
    EXPECT_EQ(h.GetItem(0).SQL, "SELECT 1");
    EXPECT_EQ(h.GetItem(1).SQL, "select 2");
    h.Add("   ");
    EXPECT_EQ(h.Count(), 2);

    for (int i = 0; i < 150; ++i)
        h.Add(QStringLiteral("select %1 from t").arg(i));
    ASSERT_EQ(h.Count(), 100);
    EXPECT_EQ(h.GetItem(0).SQL, "select 149 from t");
    // Of 0 to 149 the last 100 remain, so index 99 holds 149 - 99 = 50.
    EXPECT_EQ(h.GetItem(99).SQL, "select 50 from t");
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
    // This shared instance may already hold entries, so only its limit is checked.
    EXPECT_EQ(foundation::DBQueryHistory().Count() <= 100, true);
}

TEST(DBQueryHistory, UsableFromSeveralThreads)
{
    TDBQueryHistory h(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&h, t] {
            for (int i = 0; i < 300; ++i) {
                // By the time a thread asks for index i below 100 it has added i + 1 different
                // statements itself, so that entry exists.
                h.Add(QStringLiteral("select %1, %2").arg(t).arg(i % 120));
                (void)h.GetItem(i % 100);
                (void)h.Count();
            }
        });
    for (std::thread &th : threads)
        th.join();
    // Four threads add 4 * 120 = 480 different statements, so the history ends full whatever the
    // order of the calls.
    EXPECT_EQ(h.Count(), 100);
}

} // namespace
