/*
 * Checks how TRangeSplit turns a text of page ranges into a selection, and a selection back into
 * compact texts. One table feeds texts to Analize and reads the selection page by page, including
 * what remains after an error. The other selects pages first and then has Generate write them in
 * chunks, and a last test inverts a selection.
 */
#include "foundation/RangeSplit.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// It stands in the global namespace, next to QString, because gtest finds PrintTo through the
// namespace of its argument.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace foundation;

namespace {

std::vector<int> selected(const TRangeSplit &r)
{
    std::vector<int> pages;
    for (int p = 1; p <= r.MaxPages(); ++p)
        if (r.IsSelected(p))
            pages.push_back(p);
    return pages;
}

struct AnalizeCase
{
    const char *name;
    int maxPages;
    QString text;
    // Checked for failing texts too: items before the bad one stay selected, so "2,x,4" leaves
    // page 2.
    std::vector<int> pages;
    bool fails;
};

class AnalizeCases : public ::testing::TestWithParam<AnalizeCase>
{
};

TEST_P(AnalizeCases, SelectsThePages)
{
    const AnalizeCase &c = GetParam();
    TRangeSplit r(c.maxPages);
    if (c.fails)
        EXPECT_THROW(r.Analize(c.text), EConvertError);
    else
        EXPECT_NO_THROW(r.Analize(c.text));
    EXPECT_EQ(selected(r), c.pages);
}

// "^n" counts back from the last page, so with 10 pages "^2" is 8 and "^0" is 10. A single 15
// becomes page 10, but the range 12-15 selects nothing. A number too large for an int is an error,
// while 2147483647 still fits and is cut to the last page.
const AnalizeCase kAnalize[] = {
    {"list_range_and_from_end", 10, "1,3-5,^2", {1, 3, 4, 5, 8}, false},
    {"reversed_range", 10, "7-3", {3, 4, 5, 6, 7}, false},
    {"zero_is_first_page", 10, "0", {1}, false},
    {"past_end_is_last_page", 10, "15", {10}, false},
    {"range_past_end_clamped", 10, "8-15", {8, 9, 10}, false},
    {"range_wholly_past_end", 10, "12-15", {}, false},
    {"range_below_one_clamped", 10, "0-3", {1, 2, 3}, false},
    {"leading_hyphen_fails", 10, "-3", {}, true},
    {"last_page", 10, "^0", {10}, false},
    {"from_end_in_range", 10, "^3-^1", {7, 8, 9}, false},
    {"blanks_trimmed", 10, "  2 , 4 - 5 ", {2, 4, 5}, false},
    {"empty_items_skipped", 10, ",,2,,", {2}, false},
    {"empty_text", 10, "", {}, false},
    {"no_pages", 0, "1-5,3", {}, false},
    {"open_range_fails", 10, "5-", {}, true},
    {"earlier_items_stay", 10, "2,x,4", {2}, true},
    {"blank_before_caret_fails", 10, "1, ^2", {1}, true},
    {"not_a_number", 10, "a-b", {}, true},
    {"huge_number_clamped", 10, "3-99999999999", {}, true},
    {"huge_range_end", 10, "9-2147483647", {9, 10}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, AnalizeCases, ::testing::ValuesIn(kAnalize),
                         [](const auto &info) { return std::string(info.param.name); });

struct GenerateCase
{
    const char *name;
    QString select;
    // The number of pages per text; 0 acts as 1.
    int n;
    int maxPages;
    QStringList texts;
    // Pages written over all texts, not the number of texts.
    int count;
};

class GenerateCases : public ::testing::TestWithParam<GenerateCase>
{
};

TEST_P(GenerateCases, WritesCompactTexts)
{
    const GenerateCase &c = GetParam();
    TRangeSplit r(10);
    r.Analize(c.select);
    // The leftover entry shows that Generate replaces the list's content and does not append.
    QStringList list{QStringLiteral("stale")};
    EXPECT_EQ(r.Generate(list, c.n, c.maxPages), c.count);
    EXPECT_EQ(list, c.texts);
}

// In the last row the selected pages are 1, 2, 3, 6, 7, 8. The first four make "1-3,6", the other
// two "7-8", and the count is 6.
const GenerateCase kGenerate[] = {
    {"one_chunk", "1-3,5,7-9", 100, 10, {"1-3,5,7-9"}, 7},
    {"chunks_of_two", "1-5", 2, 10, {"1-2", "3-4", "5"}, 5},
    {"nothing_selected", "", 3, 10, {}, 0},
    {"n_zero_is_one", "2,3", 0, 10, {"2", "3"}, 2},
    {"max_pages_limits", "1-10", 100, 4, {"1-4"}, 4},
    {"max_pages_beyond_count", "9-10", 100, 50, {"9-10"}, 2},
    {"singles", "1,3,5", 100, 10, {"1,3,5"}, 3},
    {"run_cut_by_chunk", "1-3,6-8", 4, 10, {"1-3,6", "7-8"}, 6},
};

INSTANTIATE_TEST_SUITE_P(Table, GenerateCases, ::testing::ValuesIn(kGenerate),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RangeSplit, InverseFlipsEveryPage)
{
    TRangeSplit r(5);
    r.Analize(QStringLiteral("2-3"));
    r.Inverse();
    EXPECT_EQ(selected(r), (std::vector<int>{1, 4, 5}));
}

} // namespace
