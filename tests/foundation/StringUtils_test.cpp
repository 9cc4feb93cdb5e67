/*
 * Checks the text helpers and the word parser, mostly through tables of cases fed to parameterized
 * tests. Words are runs of characters between delimiters, and a run of several delimiters counts
 * as one gap, so no empty words appear. The delimiters travel as a TCharSet, which the set()
 * helper builds from a short literal. The parser tests walk the same text by range loop and by
 * Next, then compare the number of words with WordCount, so the two ways of splitting must stay in
 * step.
 */
#include "foundation/StringParser.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

using namespace foundation;

namespace {

TCharSet set(const char *chars)
{
    return StrToCharSet(QString::fromLatin1(chars));
}

// One text with the results expected for word number n. Both n and position count from 1; position
// 0 and an empty word mean there is no such word, which covers n of zero, a negative n and an n
// past the last word.
struct WordCase {
    const char16_t *text;
    const char *delims;
    qsizetype count;
    qsizetype n;
    qsizetype position;
    const char16_t *word;
};

class Words : public ::testing::TestWithParam<WordCase> {};

TEST_P(Words, PositionCountAndExtract)
{
    const WordCase &c = GetParam();
    const QString s = QString::fromUtf16(c.text);
    EXPECT_EQ(WordCount(s, set(c.delims)), c.count);
    EXPECT_EQ(WordPosition(s, c.n, set(c.delims)), c.position);
    EXPECT_EQ(ExtractWord(s, c.n, set(c.delims)), QString::fromUtf16(c.word));
}

// In ",,a,,b," the second word is b, the sixth character, hence position 6. In "x;y, z" the comma
// and the blank form one gap, so z is word 3 at position 6.
INSTANTIATE_TEST_SUITE_P(Table, Words, ::testing::Values(
    WordCase{u",,a,,b,", ",", 2, 2, 6, u"b"},
    WordCase{u",,a,,b,", ",", 2, 3, 0, u""},
    WordCase{u",,a,,b,", ",", 2, 1, 3, u"a"},
    WordCase{u"a b,c", ",", 2, 1, 1, u"a b"},
    WordCase{u"", ",", 0, 1, 0, u""},
    WordCase{u",,,", ",", 0, 1, 0, u""},
    WordCase{u"abc", ",", 1, 0, 0, u""},
    WordCase{u"abc", ",", 1, -3, 0, u""},
    WordCase{u"x;y, z", ",; ", 3, 3, 6, u"z"},
    // A character above 255 whose low byte is "," is not a delimiter.
    WordCase{u"a\u012Cb,c", ",", 2, 1, 1, u"a\u012Cb"}));

TEST(Words, LastWordTrimAndCount)
{
    // Trailing delimiters are skipped first, so the result is "bc" and not an empty word after the
    // last comma.
    EXPECT_EQ(ExtractLastWord(QStringLiteral(",,a,,bc,,"), set(",")), QStringLiteral("bc"));
    EXPECT_EQ(ExtractLastWord(QStringLiteral(",,,"), set(",")), QString());
    EXPECT_EQ(ExtractLastWord(QString(), set(",")), QString());
    // TrimCharSet changes its argument in place and works on the ends only; the blank between a
    // and b stays.
    QString s = QStringLiteral(" ;a b; ");
    TrimCharSet(s, set(" ;"));
    EXPECT_EQ(s, QStringLiteral("a b"));
    s = QStringLiteral(";;;");
    TrimCharSet(s, set(";"));
    EXPECT_EQ(s, QString());
    EXPECT_EQ(CountCharsInSet(QStringLiteral("a,b;c,"), set(",;")), 3);
}

TEST(Words, StrToCharSetTakesLowByte)
{
    // 0x012C has the low byte 0x2C, a comma. This narrowing applies when a set is built; a
    // character of the text above 255 matches no delimiter.
    const TCharSet s = StrToCharSet(QString(QChar(0x012C)));
    EXPECT_TRUE(s.test(','));
    EXPECT_EQ(s.count(), 1u);
}

// Expected positions count from 1, and -1 means not found, unlike WordPosition, which uses 0.
struct FindCase {
    const char *text;
    const char *word;
    qsizetype sensitive;
    qsizetype insensitive;
};

class FindWords : public ::testing::TestWithParam<FindCase> {};

// A match must have a delimiter or an end of the text on both sides. In "concat cat" the first
// "cat", at 4, follows a letter, so the answer is 8. An empty word is not found.
TEST_P(FindWords, WholeWordOnly)
{
    const FindCase &c = GetParam();
    const QString t = QString::fromLatin1(c.text), w = QString::fromLatin1(c.word);
    EXPECT_EQ(FindWord(t, w, set(" ")), c.sensitive);
    EXPECT_EQ(FindWordIgnoreCase(t, w, set(" ")), c.insensitive);
}

INSTANTIATE_TEST_SUITE_P(Table, FindWords, ::testing::Values(
    FindCase{"cat concat cat", "cat", 1, 1},
    FindCase{"concat cat", "cat", 8, 8},
    FindCase{"concat", "cat", -1, -1},
    FindCase{"concat CAT", "cat", -1, 8},
    FindCase{"cat", "", -1, -1},
    FindCase{"", "cat", -1, -1},
    FindCase{"catcat cat", "cat", 8, 8}));

// Mode 0 fills on the right, 1 on the left and 2 on both sides; the unlisted mode 3 leaves the
// text alone.
struct PadCase {
    const char *text;
    qsizetype len;
    int mode;
    const char *result;
};

class Pad : public ::testing::TestWithParam<PadCase> {};

TEST_P(Pad, Modes)
{
    QString s = QString::fromLatin1(GetParam().text);
    PadString(s, QLatin1Char('*'), GetParam().len, GetParam().mode);
    EXPECT_EQ(s, QString::fromLatin1(GetParam().result));
}

// Centring "ab" to 5 needs three fill characters, and the odd one goes to the left: two before and
// one after. Text already longer than the target is kept whole.
INSTANTIATE_TEST_SUITE_P(Table, Pad, ::testing::Values(
    PadCase{"ab", 5, 0, "ab***"},
    PadCase{"ab", 5, 1, "***ab"},
    PadCase{"ab", 5, 2, "**ab*"},
    PadCase{"ab", 6, 2, "**ab**"},
    PadCase{"ab", 5, 3, "ab"},
    PadCase{"abcdef", 5, 0, "abcdef"},
    PadCase{"", 2, 2, "**"}));

TEST(Helpers, RepeatReplaceAndCompare)
{
    EXPECT_EQ(RepeatChar(QLatin1Char('x'), 3), QStringLiteral("xxx"));
    EXPECT_EQ(RepeatChar(QLatin1Char('x'), 0), QString());
    EXPECT_EQ(RepeatChar(QLatin1Char('x'), -2), QString());

    // Replaced text is not searched again, otherwise replacing "a" by "aa" would not end.
    EXPECT_EQ(ReplaceAll(QStringLiteral("aaa"), QStringLiteral("a"), QStringLiteral("aa")), QStringLiteral("aaaaaa"));
    EXPECT_EQ(ReplaceAll(QStringLiteral("abAB"), QStringLiteral("ab"), QStringLiteral("x")), QStringLiteral("xAB"));
    // An empty search text leaves the input as it is.
    EXPECT_EQ(ReplaceAll(QStringLiteral("abc"), QString(), QStringLiteral("x")), QStringLiteral("abc"));

    EXPECT_TRUE(SameTextIgnoreCase(QStringLiteral("PdF"), QStringLiteral("pdf")));
    EXPECT_FALSE(SameTextIgnoreCase(QStringLiteral("pdf"), QStringLiteral("pdfx")));
    // Only A to Z fold.
    EXPECT_FALSE(EqualsIgnoreCase(QStringLiteral("\u00C4"), QStringLiteral("\u00E4")));
    EXPECT_TRUE(TextIn(QStringLiteral("ABC"), {QStringLiteral("x"), QStringLiteral("abc")}));
    EXPECT_FALSE(TextIn(QStringLiteral("ABC"), QStringList{}));
    // The last argument of TextInArray and CharInArray is the highest index to look at, not a
    // count. With 1, only "a" and "b" are compared, so "c" is not found.
    const QString arr[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_TRUE(TextInArray(QStringLiteral("B"), arr, 1));
    EXPECT_FALSE(TextInArray(QStringLiteral("c"), arr, 1));
    const QChar chars[] = {QLatin1Char('x'), QLatin1Char('y')};
    EXPECT_TRUE(CharInArray(QLatin1Char('y'), chars, 1));
    EXPECT_FALSE(CharInArray(QLatin1Char('y'), chars, 0));

    // Both kinds of quote are stripped from each end until another character is met, whatever
    // their order.
    EXPECT_EQ(TrimChars(QStringLiteral("\"'a'\""), {QLatin1Char('"'), QLatin1Char('\'')}), QStringLiteral("a"));
    EXPECT_EQ(FirstChar(QString()), QChar(0));
    EXPECT_EQ(LastChar(QStringLiteral("ab")), QLatin1Char('b'));
    // A doubled ampersand is removed entirely rather than kept as one, which leaves the two blanks
    // around it.
    EXPECT_EQ(RemoveAmpersands(QStringLiteral("&File && &Edit")), QStringLiteral("File  Edit"));
}

TEST(Helpers, SafeAsciiText)
{
    EXPECT_TRUE(IsSafeAsciiText(QString()));
    EXPECT_TRUE(IsSafeAsciiText(QStringLiteral("a-b_c d.pdf")));
    for (const char *bad : {"a,b", "a;b", "a{b", "a|b", "a}b", "tab\there"})
        EXPECT_FALSE(IsSafeAsciiText(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(IsSafeAsciiText(QStringLiteral("caf\u00E9")));
    EXPECT_FALSE(IsSafeAsciiText(QStringLiteral("a\x7F")));
    // The second argument names further characters to refuse.
    EXPECT_FALSE(IsSafeAsciiText(QStringLiteral("50%"), set("%")));
}

struct ParseCase {
    const char16_t *text;
    const char *delims;
    QStringList words;
};

class Parser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parser, ForEachAndNext)
{
    const ParseCase &c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    QStringList seen;
    for (const QString &w : ParseStringDelims(text, QString::fromLatin1(c.delims)))
        seen << w;
    EXPECT_EQ(seen, c.words);

    IStringParserPtr p = ParseString(text, set(c.delims));
    QStringList viaNext;
    // Eof must already be true when only delimiters are left. Otherwise "a;;b," would add an empty
    // third word here.
    while (!p->Eof())
        viaNext << p->Next();
    EXPECT_EQ(viaNext, c.words);
    // Current is an offset into the text, counted from 0, and ends at the text's length. Calling
    // Next there gives an empty string.
    EXPECT_EQ(p->Current(), text.size());
    EXPECT_EQ(p->Next(), QString());
    EXPECT_EQ(WordCount(text, set(c.delims)), c.words.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Parser, ::testing::Values(
    ParseCase{u"a;;b,", ",;", {"a", "b"}},
    ParseCase{u"", ",", {}},
    ParseCase{u",,,", ",", {}},
    ParseCase{u"one", ",", {"one"}},
    ParseCase{u" x \U0001F600y z ", " ", {"x", QString::fromUtf16(u"\U0001F600y"), "z"}}));

TEST(Parser, EnumeratorAndSingleChar)
{
    IStringParserPtr p = ParseStringChar(QStringLiteral("a/b"), QLatin1Char('/'));
    EXPECT_EQ(p->Current(), 0);
    TStringParserEnumerator e = p->GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), QStringLiteral("a"));
    // The enumerator advances the parser it came from: after "a" the offset is 2, past the word
    // and its delimiter.
    EXPECT_EQ(p->Current(), 2);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current(), QStringLiteral("b"));
    EXPECT_FALSE(e.MoveNext());

    // A delimiter above 255 never splits.
    IStringParserPtr q = ParseStringChar(QStringLiteral("a\u012Cb"), QChar(0x012C));
    EXPECT_EQ(q->Next(), QStringLiteral("a\u012Cb"));
    EXPECT_TRUE(q->Eof());
}

} // namespace
