/*
 * Checks the ordering given by LogicalCompare and LogicalLess against rows of names written in
 * their expected order. The parameterised test compares the names of a row pair by pair in both
 * directions, then sorts shuffled copies with LogicalLess and expects the row back. A separate
 * test pins how "I" and "i" are ordered when locale rules could fold them differently.
 */
#include "foundation/NameCompare.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using foundation::LogicalCompare;
using foundation::LogicalLess;

namespace {

// Each row is sorted ascending; every pair (not just neighbours) must compare
// consistently, and a shuffled copy must sort back into the row.
struct OrderCase {
    const char *what;
    // No two names in a row may compare equal, not even case twins or numbers that differ in
    // leading zeros, because the pair checks demand a strict result.
    QStringList sorted;
};

// Exact text decides last: "a1b1" precedes "a01b2" because 1 equals 01 and then b1 is below b2,
// while "a01b2" and "a1b2" tie by value and fall back to "0" before "1".
const OrderCase kOrders[] = {
    {"numbers by value, case ignored", {"File1.pdf", "file2.pdf", "file10.pdf"}},
    {"digit runs anywhere",
     {"2string", "3string", "20string", "st2ring", "st3ring", "st20ring", "string2", "string3", "string20"}},
    // The fixed class order: "/" < "." < other characters < digit runs < letters.
    {"class order",
     {"a/", "a.pdf", "a b.pdf", "a-b.pdf", "a_b.pdf", "a~b.pdf", "a1.pdf", "ab.pdf", "aC.pdf", "ad.pdf"}},
    {"dot before punctuation before digits before letters",
     {"file.pdf", "file (2).pdf", "file_1.pdf", "file1.pdf", "file2.pdf", "file10.pdf", "filea.pdf"}},
    {"shorter prefix first", {"a", "a.pdf", "ab", "abc"}},
    {"folders end in a slash, shorter name first", {"x/", "x.d/", "x y/", "x1/", "xa/"}},
    {"case-only twins have a fixed order", {"A.pdf", "a.pdf", "B.pdf", "b.pdf"}},
    {"leading zeros equal by value, then exact text", {"a001", "a01", "a1", "a1b1", "a01b2", "a1b2", "a01b3"}},
    {"huge numbers do not overflow",
     {"n000000000000000000000000000000000000001x", "n9", "n18446744073709551615", "n18446744073709551616",
      "n99999999999999999999999999999999999999"}},
    {"non-ASCII letters fold, after ASCII punctuation",
     {"_x", "\u00c4rger.pdf", "\u00e4rger.pdf", "\u00c9t\u00e9.pdf", "\u00e9t\u00e9.pdf"}},
    {"empty first", {"", "!", "0", "a"}},
};

class LogicalOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LogicalOrder, IsStrictAndTotal)
{
    const QStringList &s = GetParam().sorted;
    for (qsizetype i = 0; i < s.size(); ++i) {
        EXPECT_EQ(LogicalCompare(s[i], s[i]), 0) << qPrintable(s[i]);
        for (qsizetype j = i + 1; j < s.size(); ++j) {
            EXPECT_LT(LogicalCompare(s[i], s[j]), 0) << qPrintable(s[i]) << " vs " << qPrintable(s[j]);
            EXPECT_GT(LogicalCompare(s[j], s[i]), 0) << qPrintable(s[j]) << " vs " << qPrintable(s[i]);
        }
    }
    QStringList shuffled = s;
    // The fixed seed makes a failing shuffle repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::sort(shuffled.begin(), shuffled.end(), LogicalLess());
        EXPECT_EQ(shuffled, s);
    }
}

// Tests are named by index because the descriptions contain blanks and commas, which gtest does
// not accept in names.
INSTANTIATE_TEST_SUITE_P(Table, LogicalOrder, ::testing::ValuesIn(kOrders),
                         [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(LogicalOrderLocale, IndependentOfLocale)
{
    // Turkish dotted/dotless i would fold differently under a locale; the
    // order stays the Unicode case fold.
    const QString a = QStringLiteral("Istanbul"), b = QStringLiteral("istanbul");
    EXPECT_LT(LogicalCompare(a, b), 0);
    EXPECT_LT(LogicalCompare(QStringLiteral("IX"), QStringLiteral("iy")), 0);
}

} // namespace
