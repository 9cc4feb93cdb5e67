/*
 * Checks a list that hands out fixed-size raw records and runs a finaliser on a record when it
 * goes away. The finalisers write ids or counts into captured locals, so the moment, order and
 * number of their runs can be read back. The last test reorders, copies and releases lists that
 * have no finaliser of their own and compares the resulting id sequences.
 */
#include "foundation/DataList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace foundation;

namespace {

struct Rec {
    int id;
    char pad[12];
};

TEST(DataList, RecordsAreZeroFilledAndFinalisedOnceInOrder)
{
    std::vector<int> finalised;
    {
        // The lambda holds `finalised` by reference, so the vector must outlive this scope: the
        // list's destructor appends to it at the closing brace.
        TDataList list(sizeof(Rec), TClearDataRef([&](void *d) { finalised.push_back(static_cast<Rec *>(d)->id); }));
        for (int i = 1; i <= 4; ++i) {
            auto *r = static_cast<Rec *>(list.Add());
            EXPECT_EQ(r->id, 0);
            EXPECT_EQ(std::memcmp(r->pad, "\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0);
            r->id = i;
        }
        list.Delete(1);
        EXPECT_EQ(finalised, (std::vector<int>{2}));
        list.Remove(list.GetItem(0));
        int unlisted = 0;
        // A pointer that is not in the list is ignored, so the log still ends with 1.
        list.Remove(&unlisted);
        EXPECT_EQ(finalised, (std::vector<int>{2, 1}));
        list.Add();
        // Records 3 and 4 have moved down to positions 0 and 1, which puts the new one at 2.
        static_cast<Rec *>(list.GetItem(2))->id = 5;
        list.Clear();
        EXPECT_EQ(finalised, (std::vector<int>{2, 1, 3, 4, 5}));
        EXPECT_EQ(list.Count(), 0);
        static_cast<Rec *>(list.Add())->id = 6;
    }
    EXPECT_EQ(finalised.back(), 6);
}

TEST(DataList, EventFinaliserWinsAndGetsTheSender)
{
    int events = 0, refs = 0;
    TDataList *seenSender = nullptr;
    TDataList list(sizeof(Rec), TClearDataEvent([&](TDataList *s, void *) { ++events; seenSender = s; }));
    list.SetOnClearDataRef([&](void *) { ++refs; });
    list.Add();
    list.Delete(0);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(refs, 0);
    EXPECT_EQ(seenSender, &list);
    EXPECT_THROW(list.Delete(0), std::out_of_range);
    EXPECT_THROW(list.GetItem(-1), std::out_of_range);

    TDataList plain(sizeof(Rec));  // no finaliser: records are just freed
    plain.Add();
    plain.Clear();
}

TEST(DataList, MoveExchangeSortAssignAndRelease)
{
    TDataList list(sizeof(Rec));
    for (int id : {3, 1, 2})
        static_cast<Rec *>(list.Add())->id = id;
    auto ids = [](const TDataList &l) {
        std::vector<int> v;
        for (void *r : l)
            v.push_back(static_cast<Rec *>(r)->id);
        return v;
    };
    list.Move(0, 2);
    EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
    list.Exchange(0, 2);
    EXPECT_EQ(ids(list), (std::vector<int>{3, 2, 1}));
    list.Sort([](const void *a, const void *b) { return static_cast<const Rec *>(a)->id - static_cast<const Rec *>(b)->id; });
    EXPECT_EQ(ids(list), (std::vector<int>{1, 2, 3}));

    auto *copy = new TDataList(sizeof(Rec));
    static_cast<Rec *>(copy->Add())->id = 9;
    copy->Assign(list);
    // Assign appends: 9 stays in front, followed by the plain copies 1, 2, 3 and then the
    // callback's 10, 20, 30, seven records in total.
    copy->Assign(list, [](const void *s, void *d) { static_cast<Rec *>(d)->id = static_cast<const Rec *>(s)->id * 10; });
    EXPECT_EQ(ids(*copy), (std::vector<int>{9, 1, 2, 3, 10, 20, 30}));
    EXPECT_NE(copy->GetItem(1), list.GetItem(0));

    int released = 0;
    TDataList::Release(copy, [&](void *) { ++released; });
    EXPECT_EQ(released, 7);
    EXPECT_EQ(copy, nullptr);
    // The first call nulled the caller's pointer, so a second release finds nothing to finalise.
    TDataList::Release(copy, [&](void *) { ++released; });
    EXPECT_EQ(released, 7);
}

} // namespace
