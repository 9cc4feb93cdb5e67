/*
 * Exercises an in-memory table through its fields: typed values, the edit buffer, navigation and
 * change signals. Every test builds its own Table, which adds three fields and opens the data.
 * Rows go in through Append, SetValue and Post, and are read back either at the current record or
 * by a record number counted from 1.
 */
#include "stores/MemData.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace stores;

namespace {

struct Table {
    TMemData data;
    // Members are initialised in declaration order and the constructor body runs last, so all
    // three fields exist before Open.
    TField *name = data.AddField(QStringLiteral("Name"), TFieldType::ftWideString, 5);
    TField *count = data.AddField(QStringLiteral("Count"), TFieldType::ftInteger);
    TField *when = data.AddField(QStringLiteral("When"), TFieldType::ftDateTime);
    Table() { data.Open(); }

    // The When field is not set here, so it stays null in each added row.
    void add(const QString &n, int c)
    {
        data.Append();
        name->SetValue(n);
        count->SetValue(c);
        data.Post();
    }
};

TEST(MemData, ValuesAreTypedAndTextIsCutToTheFieldSize)
{
    Table t;
    t.add(QStringLiteral("abcdefgh"), 3);
    // A surrogate pair at the cut is dropped whole, never split.
    t.add(QStringLiteral("abcd") + QString::fromUtf8("\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(t.name->ValueAt(1).toString(), QStringLiteral("abcde"));
    // Four letters and a two-unit pair make 6 units; a cut at 5 would leave half the pair, so 4
    // units remain.
    EXPECT_EQ(t.name->ValueAt(2).toString(), QStringLiteral("abcd"));
    EXPECT_EQ(t.count->ValueAt(2).typeId(), QMetaType::Int);
    t.data.SetRecNo(1);
    EXPECT_TRUE(t.when->IsNull());
    EXPECT_EQ(t.when->DisplayText(), QString());
    EXPECT_EQ(t.data.FindField(QStringLiteral("COUNT")), t.count);
    EXPECT_THROW(t.data.FieldByName(QStringLiteral("Missing")), std::invalid_argument);
    EXPECT_THROW(t.data.AddField(QStringLiteral("Late"), TFieldType::ftInteger), std::logic_error);
}

TEST(MemData, EditsGoToTheBufferUntilPosted)
{
    Table t;
    t.add(QStringLiteral("a"), 1);
    // Post has ended the append, so a write needs Edit first.
    EXPECT_THROW(t.count->SetValue(2), std::logic_error);
    t.data.Edit();
    t.count->SetValue(2);
    EXPECT_EQ(t.count->AsInteger(), 2);
    // AsInteger shows the buffer's 2, while ValueAt still reads the stored 1.
    EXPECT_EQ(t.count->ValueAt(1).toInt(), 1);
    t.data.Cancel();
    EXPECT_EQ(t.count->AsInteger(), 1);
    t.data.Edit();
    t.count->SetValue(5);
    t.data.Post();
    EXPECT_EQ(t.count->ValueAt(1).toInt(), 5);
}

TEST(MemData, NavigationStopsAtBothEnds)
{
    Table t;
    EXPECT_EQ(t.data.RecNo(), 0);
    t.data.First();
    EXPECT_TRUE(t.data.Eof());
    for (int i = 1; i <= 3; ++i)
        t.add(QString::number(i), i);
    int seen = 0;
    for (t.data.First(); !t.data.Eof(); t.data.Next())
        seen += t.count->AsInteger();
    EXPECT_EQ(seen, 6);
    // Next past the last record sets Eof but leaves the record number at 3.
    EXPECT_EQ(t.data.RecNo(), 3);
    t.data.SetRecNo(99);
    EXPECT_EQ(t.data.RecNo(), 3);
    t.data.Close();
    t.data.Open();
    EXPECT_TRUE(t.data.IsEmpty());
}

TEST(MemData, ViewsHearOfChangesOnceControlsAreEnabledAgain)
{
    Table t;
    QSignalSpy record(&t.data, &TMemData::RecordChanged);
    QSignalSpy reset(&t.data, &TMemData::DataChanged);
    t.add(QStringLiteral("a"), 1);
    ASSERT_EQ(record.count(), 1);
    EXPECT_EQ(record.at(0).at(0).toInt(), 1);
    t.data.DisableControls();
    t.data.DisableControls();
    t.add(QStringLiteral("b"), 2);
    t.data.EnableControls();
    // The calls nest: after two disables, one enable still sends nothing. The second sends a
    // single DataChanged in place of the record signal held back.
    EXPECT_EQ(record.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    t.data.EnableControls();
    EXPECT_EQ(record.count(), 1);
    EXPECT_EQ(reset.count(), 1);
}

} // namespace
