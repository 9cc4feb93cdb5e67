/*
 * Exercises the SQLite query layer against an in-memory database: how declared column types map to
 * field types, how typed parameters are bound, how prepared statements are reused and which errors
 * are raised. The fixture opens the database and creates one wide table that the tests fill as
 * needed. Tests reach it either through a TxSQLiteQuery they bind and run step by step, or through
 * OpenQuery, which takes a packed parameter list and returns a query ready to read. A list entry
 * reads type, colon, name, equals sign, value, and packed() joins such entries.
 */
#include "foundation/SQLiteQuery.h"

#include "foundation/DBQueryHistory.h"
#include "foundation/SQLiteDatabase.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <stdexcept>

using foundation::OpenQuery;
using foundation::TFieldDef;
using foundation::TFieldType;
using foundation::TxSQLiteDatabase;
using foundation::TxSQLiteError;
using foundation::TxSQLiteQuery;

namespace {

// Only this control character ends an entry, so a value can hold quotes, semicolons or equals
// signs without escaping.
const QChar kSep(0x0005);

// Puts the separator after the last entry too. The empty piece this leaves at the end adds no
// parameter, as PackedListSplitting shows for empty pieces.
QString packed(std::initializer_list<QString> entries)
{
    QString s;
    for (const QString &e : entries)
        s += e + kSep;
    return s;
}

class SQLiteQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An in-memory database belongs to its connection, and gtest builds a new fixture for each
        // test, so no rows carry over.
        db.Open(":memory:");
        db.Execute("create table people(id integer primary key, name nvarchar(40), born datetime, photo blob,"
                   " amount numeric(18,0), price numeric(10,2), big NUMERIC(18,0), ok boolean, d DATE, t time,"
                   " note text)");
    }
    TxSQLiteDatabase db;
};

TEST_F(SQLiteQueryTest, FieldTypesFollowTheDeclaredType)
{
    struct Expect {
        const char *column;
        TFieldType type;
        int size;
    };
    // The spelling of the declaration matters: numeric(18,0) in lower case gives ftLargeint, but
    // NUMERIC(18,0) gives ftFloat, as numeric(10,2) does. Text columns report size 255, even name,
    // which is declared with 40.
    const Expect expected[] = {
        {"id", TFieldType::ftLargeint, 0},     {"name", TFieldType::ftWideString, 255},
        {"born", TFieldType::ftDateTime, 0},   {"photo", TFieldType::ftBlob, 0},
        {"amount", TFieldType::ftLargeint, 0}, {"price", TFieldType::ftFloat, 0},
        {"big", TFieldType::ftFloat, 0},       {"ok", TFieldType::ftBoolean, 0},
        {"d", TFieldType::ftDate, 0},          {"t", TFieldType::ftTime, 0},
        {"note", TFieldType::ftWideString, 255},
    };
    TxSQLiteQuery q(db, "select * from people");
    int events = 0;
    // Must be set before Open, which raises the event. Comparing column with events++ requires one
    // call per column, in ascending order.
    q.OnInitFieldDef = [&](TxSQLiteQuery *sender, int column, TFieldDef &def) {
        EXPECT_EQ(sender, &q);
        EXPECT_EQ(column, events++);
        EXPECT_FALSE(def.Name.isEmpty());
    };
    q.Open();
    // The table has no rows, so the field types checked below can only come from the declarations,
    // not from stored values.
    EXPECT_TRUE(q.Eof());
    ASSERT_EQ(q.FieldCount(), int(std::size(expected)));
    EXPECT_EQ(events, q.FieldCount());
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.column);
        // The upper-case name shows that the lookup ignores case.
        const int i = q.FieldIndex(QString::fromLatin1(e.column).toUpper());
        ASSERT_GE(i, 0);
        EXPECT_EQ(q.FieldDef(i).DataType, e.type);
        EXPECT_EQ(q.FieldDef(i).Size, e.size);
    }
}

TEST_F(SQLiteQueryTest, TextLongerThanTheFieldSizeIsNotCut)
{
    // 600 characters is well past the 255 that the field definition reports, so that size is no
    // limit on what AsString returns.
    const QString longName(600, QLatin1Char('n'));
    OpenQuery(db, "insert into people(id, name) values(1, :Name)", packed({"s:Name=" + longName}));
    auto q = OpenQuery(db, "select name from people");
    EXPECT_EQ(q->AsString(0), longName);
}

TEST_F(SQLiteQueryTest, PackedParametersAreBoundByTypeAndNeverWrittenIntoTheSQL)
{
    QBuffer photo;
    // The explicit length of 9 (4 + 1 + 4 bytes) is needed because the data holds a zero byte,
    // where a plain C string would end.
    photo.setData(QByteArray("\x89PNG\0data", 9));
    photo.open(QIODevice::ReadOnly);
    photo.seek(5); // bound from its start, wherever the caller left it
    // The value of a "b" entry is an index into this array, so "b:photo=0" binds the first stream.
    QIODevice *const streams[] = {&photo};

    struct Case {
        QString entry;
        const char *select;
        QVariant expected;
    };
    const Case cases[] = {
        {"s:name=O'Brien", "name", QString("O'Brien")},
        {"w:NAME=x'); drop table people; --", "name", QString("x'); drop table people; --")},
        {"i:id=7", "id", QVariant(qint64(7))},
        {"l:amount=9000000000", "amount", QVariant(qint64(9000000000LL))},
        {"d:born=45000.5", "born", QVariant(45000.5)},
        {"b:photo=0", "photo", QByteArray("\x89PNG\0data", 9)},
        {"s:name=NULL", "name", QVariant()},
        {"l:amount=null", "amount", QVariant()},
        {"s:unused=1", "name", QVariant()}, // a name the statement lacks is ignored
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        ++row;
        db.Execute("delete from people");
        // The case's entry follows the row's own id, so the third case passes id=3 and then id=7,
        // and 7 is stored. Parameters missing from the list stay unbound, which SQLite treats as
        // NULL; hence the null name in the "unused" case.
        OpenQuery(db, "insert into people(id, name, born, photo, amount) values(:id, :Name, :born, :photo, :amount)",
                  packed({"i:id=" + QString::number(row), c.entry}), streams);
        auto q = OpenQuery(db, QStringLiteral("select %1 from people").arg(QLatin1String(c.select)));
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->Value(0), c.expected); // for "id" the later entry of a name wins
    }
    // The value containing "drop table people" was stored as plain text, so the table must still
    // be in the schema.
    auto count = OpenQuery(db, "select count(*) from sqlite_schema where name='people'");
    EXPECT_EQ(count->AsInteger(0), 1);
}

TEST_F(SQLiteQueryTest, BadParameterListsRaise)
{
    struct Case {
        QString params;
        const char *message;
    };
    // No streams are passed in this test, so index 3 has nothing to refer to.
    const Case cases[] = {
        {packed({"x:id=1"}), "Unknown parameter type: x"},
        {packed({"i:id=abc"}), "Invalid integer value \"abc\" for parameter id"},
        {packed({"b:photo=3"}), "Invalid stream value \"3\" for parameter photo"},
    };
    for (const Case &c : cases) {
        try {
            OpenQuery(db, "select * from people where id=:id or photo=:photo", c.params);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(SQLiteQueryTest, PackedListSplitting)
{
    // Five pieces, of which the empty one is dropped, leaving four. The character after the type
    // may be a semicolon as well as a colon, and only the first equals sign splits, so "b=x=y"
    // gives the value "x=y".
    const auto list = foundation::ParsePackedParams(QString("s:a=1") + kSep + kSep + "w;b=x=y" + kSep + " " + kSep
                                                    + "i:c");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Name, "a");
    EXPECT_EQ(list[0].Value, "1");
    EXPECT_EQ(list[1].Type, QChar('w'));
    EXPECT_EQ(list[1].Name, "b");
    EXPECT_EQ(list[1].Value, "x=y");
    EXPECT_EQ(list[2].Type, QChar(' ')); // blanks do not separate
    EXPECT_EQ(list[3].Name, "c");
    EXPECT_EQ(list[3].Value, "");
}

TEST_F(SQLiteQueryTest, PreparedOnceRunManyTimes)
{
    // Positions of the bound parameters count from 1.
    TxSQLiteQuery insert(db, "insert into people(id, name) values(?, ?)");
    TxSQLiteQuery find(db, "select name from people where id=?");
    for (int i = 1; i <= 50; ++i) {
        insert.BindInt(1, i);
        insert.BindText(2, QStringLiteral("n%1").arg(i));
        insert.ExecSQL();
        EXPECT_EQ(db.LastInsertRowID(), i);
    }
    // Binds again while find still stands on the previous row, with no Close between. Going
    // backwards means a result left from the previous pass would show the wrong name.
    for (int i = 50; i >= 1; --i) {
        find.BindInt(1, i);
        find.Open();
        ASSERT_FALSE(find.Eof());
        EXPECT_EQ(find.AsString(0), QStringLiteral("n%1").arg(i));
    }
    find.Close();
    EXPECT_TRUE(find.IsNull(0)); // no current row
}

TEST_F(SQLiteQueryTest, SQLErrorsAndSecondStatementsAreRefused)
{
    // The constructor itself prepares the statement, so the error comes before Open.
    EXPECT_THROW(TxSQLiteQuery(db, "select * from nowhere"), TxSQLiteError);
    EXPECT_THROW(TxSQLiteQuery(db, "select 1; delete from people"), TxSQLiteError);
    EXPECT_NO_THROW(TxSQLiteQuery(db, "select 1;  "));
    TxSQLiteQuery insert(db, "insert into people(id) values(?)");
    insert.BindInt(1, 1);
    insert.ExecSQL();
    // The bound value survives the first run, so this one inserts id 1 again.
    EXPECT_THROW(insert.ExecSQL(), TxSQLiteError); // duplicate key
    EXPECT_THROW(foundation::OpenDefaultQuery("select 1"), std::logic_error);
}

} // namespace
