/*
 * Checks command-line parsing at two levels: tables of whole commands run through TCmdParser, and
 * direct tests of the TToken cursor. Each row pairs a command with the name=value items it should
 * give, positionals being named %1, %2 and so on, and with the expected UnknowParams. The second
 * table starts from argument vectors, which JoinCommandLine turns into the single string the
 * parser takes. Both tables use the key list kKeys, so a key added or changed there can alter how
 * many unrelated rows split.
 */
#include "foundation/CmdParser.h"
#include "foundation/Token.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this through argument-dependent lookup on QString, so it has to stay outside
// the anonymous namespace. It makes failed comparisons show readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace foundation;

namespace {

// One key per line. The key -o carries its own hyphen, which stays in the pair name, and it leaves
// a quoted argument after it as a positional, while r and log take the next argument as their
// value.
const QString kKeys = QStringLiteral("log\nr\n-o\nlist");
const QString kDash = QString(QChar(EnDash));

struct ParseCase
{
    const char *name;
    QString cmd;
    QStringList params;
    // Expected UnknowParams, which is not simply the number of positionals. An empty command
    // leaves -1, a positional after a key is not counted ("prog a -log x b" gives 1), and the list
    // key adds to it again ("prog a -list f.lst b" gives 3 and names b %3).
    int unknown;
    QString error; // expected exception message; empty: none
};

class CmdParserCases : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(CmdParserCases, GivesThePairs)
{
    const ParseCase &c = GetParam();
    TCmdParser p(kKeys, c.cmd);
    if (!c.error.isEmpty()) {
        try {
            p.Execute();
            FAIL() << "no error for " << c.cmd.toStdString();
        } catch (const EInvalidParam &e) {
            EXPECT_EQ(e.message(), c.error);
        }
        // Error rows compare the message alone; pairs read before the throw are not looked at.
        return;
    }
    p.Execute();
    EXPECT_EQ(p.FParams, c.params) << c.cmd.toStdString() << " gave " << p.FParams.join(u'|').toStdString();
    EXPECT_EQ(p.UnknowParams, c.unknown) << c.cmd.toStdString();
}

const ParseCase kCases[] = {
    {"positionals_then_flag", "prog a.pcl b.pcl -o", {"%1=a.pcl", "%2=b.pcl", "-o="}, 2, {}},
    {"program_path_only", "prog", {}, 0, {}},
    {"empty_command", "", {}, -1, {}},
    {"glued_value", "prog -r300", {"r=300"}, 0, {}},
    {"negative_value", "prog -r -5", {"r=-5"}, 0, {}},
    {"quoted_value", "prog -r \"1 2\"", {"r=1 2"}, 0, {}},
    {"bracket_value", "prog -r [a, b]", {"r=[a, b]"}, 0, {}},
    {"bracket_unclosed", "prog -r [a, b", {"r=[a, b"}, 0, {}},
    {"quoted_positional", "prog \"C:\\my files\\a b.pcl\"", {"%1=C:\\my files\\a b.pcl"}, 1, {}},
    {"quote_unclosed", "prog \"a b", {"%1=a b"}, 1, {}},
    {"quote_drops_leading_blanks", "prog \" -a\"", {"%1=a"}, 1, {}},
    {"slash_switch", "prog /log file.txt", {"log=file.txt"}, 0, {}},
    {"en_dash_switch", "prog " + kDash + "log file.txt", {"log=file.txt"}, 0, {}},
    {"bare_key", "prog LOG file.txt", {"LOG=file.txt"}, 0, {}},
    {"key_at_end_empty_value", "prog -log", {"log="}, 0, {}},
    {"unknown_switch_first", "prog -zz", {}, 0, "Unknown param zz"},
    {"unknown_slash_first", "prog /home/u/a.pcl", {}, 0, "Unknown param home/u/a.pcl"},
    {"unknown_switch_glued_to_flag", "prog -o -zz", {"-o=-zz"}, 0, {}},
    {"hyphen_inside_value", "prog -log C:\\my-file.txt", {"log=C:\\my-file.txt"}, 0, {}},
    {"hyphen_before_key_splits", "prog -log C:\\a-rfile.txt", {"log=C:\\a", "r=file.txt"}, 0, {}},
    {"el_debug_removed_once", "prog --el_debug --el_debug", {}, 0, "Unknown param el_debug"},
    {"el_debug_ignored", "prog a.pcl --el_debug -o", {"%1=a.pcl", "-o="}, 1, {}},
    {"flag_then_quoted", "prog -o \"a b\" c", {"-o=", "%1=a b", "%2=c"}, 0, {}},
    {"positionals_after_key_not_unknown", "prog a -log x b", {"%1=a", "log=x", "%2=b"}, 1, {}},
    {"list_counts_again", "prog a -list f.lst b", {"%1=a", "list=f.lst", "%3=b"}, 3, {}},
    {"key_prefix_split", "prog -logfoo", {"log=foo"}, 0, {}},
    {"empty_quotes_take_next_text", "prog \"\" -o", {"%1=o"}, 1, {}},
};

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CmdParserCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CmdParser, LongestKeyPrefixFirstInTableOnTies)
{
    // For abx the key abc does not fit and a is shorter, while ab and AB tie at two letters
    // because case is ignored. The result is the name ab with the rest, x, as its value.
    TCmdParser p(QStringLiteral("a\nab\nAB\nabc"), QStringLiteral("prog -abx"));
    p.Execute();
    EXPECT_EQ(p.FParams, QStringList{QStringLiteral("ab=x")});
}

// The program's own argument vector: absolute paths and hyphenated names must
// stay positional arguments or values after the join.
struct JoinCase
{
    const char *name;
    QStringList argv;
    QStringList params;
    int unknown;
};

class JoinCases : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinCases, ParsesAsMeant)
{
    const JoinCase &c = GetParam();
    TCmdParser p(kKeys, JoinCommandLine(c.argv));
    p.Execute();
    EXPECT_EQ(p.FParams, c.params) << JoinCommandLine(c.argv).toStdString();
    EXPECT_EQ(p.UnknowParams, c.unknown);
}

// Argument borders survive the join: /tmp/my-rfile.txt stays one value, although the same hyphen
// and r split the raw command in the table above. An empty argument right after -log becomes its
// empty value, so a is %1; elsewhere an empty argument is dropped and uses up no number.
const JoinCase kJoin[] = {
    {"absolute_paths", {"/usr/bin/tolvreth-conv", "/home/u/a.pcl", "/tmp/b.pcl"}, {"%1=/home/u/a.pcl", "%2=/tmp/b.pcl"}, 2},
    {"path_after_flag", {"/opt/x/prog", "-o", "/home/u/a.pcl"}, {"-o=", "%1=/home/u/a.pcl"}, 0},
    {"path_value_with_hyphen", {"prog", "-log", "/tmp/my-rfile.txt"}, {"log=/tmp/my-rfile.txt"}, 0},
    {"relative_hyphen_name", {"prog", "a-r5.pcl"}, {"%1=a-r5.pcl"}, 1},
    {"path_with_space", {"prog", "/home/u/my file.pcl"}, {"%1=/home/u/my file.pcl"}, 1},
    {"switches_stay", {"prog", "-r300", "-r", "-5", "\u2013log", "x"}, {"r=300", "r=-5", "log=x"}, 0},
    {"bare_word_key", {"prog", "log", "x.txt"}, {"log=x.txt"}, 0},
    {"empty_value", {"prog", "-log", "", "a"}, {"log=", "%1=a"}, 0},
    {"empty_positional_left_out", {"prog", "", "-o", "", "b"}, {"-o=", "%1=b"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, JoinCases, ::testing::ValuesIn(kJoin),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CmdParser, JoinRefusesAnArgumentWithADoubleQuote)
{
    try {
        // Once joined, the inner quote would end the argument early and the rest would read as a
        // -log switch, so the join throws instead of changing the meaning.
        JoinCommandLine({QStringLiteral("prog"), QStringLiteral("a\" -log \"/etc/x")});
        FAIL();
    } catch (const EInvalidParam &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Unknown param ")));
    }
}

// TToken: the cursor operations the parser and other callers build on.
TEST(Token, SkipAndCopy)
{
    const CharSet blanks{u' ', u'-', EnDash};
    TToken t(QStringLiteral("  ab-cd ") + kDash + QStringLiteral("ef"), blanks);
    EXPECT_EQ(t.SkipWord(), QStringLiteral("ab"));
    // Positions count from 1: two blanks come first, so ab starts at 3.
    EXPECT_EQ(t.LastN, 3);
    EXPECT_EQ(t.SkipBlanks(u'-'), QStringLiteral("-"));
    EXPECT_EQ(t.CopyToken(), QStringLiteral("cd"));
    EXPECT_EQ(t.SkipBlanks(), QStringLiteral(" ") + kDash);
    EXPECT_EQ(t.CopyToEOF(), QStringLiteral("ef"));
    // The Copy calls append to Dest and the Skip calls do not, so cd and ef are joined without the
    // dash between them.
    EXPECT_EQ(t.Dest, QStringLiteral("cdef"));
    EXPECT_TRUE(t.Eof());
    // At the end of the text the cursor yields a null character and empty strings instead of
    // reading further.
    EXPECT_EQ(t.CurrentChar(), QChar(0));
    EXPECT_EQ(t.SkipSymbol(5), QString());
    t.Prior();
    EXPECT_EQ(t.CopyLast(QStringLiteral(">")), QString());
}

TEST(Token, Searches)
{
    TToken t(QStringLiteral("Alpha beta GAMMA beta\r\nline2"), CharSet{u' '});
    bool found = false;
    // The last argument decides whether the token itself is taken: true returns "Alpha beta",
    // while false below stops just before GAMMA and returns only the blank.
    EXPECT_EQ(t.SkipToToken(QStringLiteral("beta"), found, true), QStringLiteral("Alpha beta"));
    EXPECT_TRUE(found);
    EXPECT_EQ(t.SkipToTokenInsensitive(QStringLiteral("gamma"), found, false), QStringLiteral(" "));
    EXPECT_TRUE(found);
    // The line break is consumed but not returned, so the next call begins at line2.
    EXPECT_EQ(t.SkipToEOL(), QStringLiteral("GAMMA beta"));
    EXPECT_EQ(t.SkipToEOL(), QStringLiteral("line2"));
    EXPECT_EQ(t.SkipToToken(QStringLiteral("x"), found, false), QString());
    EXPECT_FALSE(found);

    t.First();
    EXPECT_EQ(t.SkipToLastChars(QStringLiteral("a"), false), QStringLiteral("Alpha beta GAMMA beta"));
    t.First();
    EXPECT_EQ(t.SkipToChars(QStringLiteral("ph"), true), QStringLiteral("Alph"));
    t.Last();
    EXPECT_TRUE(t.PriorToToken(QStringLiteral("beta"), true));
    // The search runs backwards from the end and stops at the start of the second beta, position
    // 18.
    EXPECT_EQ(t.N, 18);
    // Position 17 is the blank after GAMMA, which fills 12 to 16. PriorToken steps back over the
    // word and rests on the blank before it, 11.
    t.N = 17;
    EXPECT_EQ(t.PriorToken(), QStringLiteral("GAMMA"));
    EXPECT_EQ(t.N, 11);

    TToken d(QStringLiteral("-12.5x \t\n y"), CharSet{});
    EXPECT_EQ(d.SkipDigit(), QStringLiteral("-12.5"));
    EXPECT_EQ(d.SkipChar(), QChar(u'x'));
    // Takes tabs and line breaks too, although this token was given an empty blank set.
    EXPECT_EQ(d.CopySpace(), QStringLiteral(" \t\n "));
}

TEST(Token, HtmlHelpers)
{
    TToken t(QStringLiteral(" <b> <i>'va\"l'x"), CharSet{u' '});
    t.SkipHTMLTags();
    // The value comes back with its quotes, and a double quote inside single quotes does not end
    // it. The next character, x, opens no quoted value, so the second call returns nothing and
    // leaves the cursor there.
    EXPECT_EQ(t.SkipHTMLValue(), QStringLiteral("'va\"l'"));
    EXPECT_EQ(t.SkipHTMLValue(), QString());
    EXPECT_EQ(t.CurrentChar(), QChar(u'x'));
}

} // namespace
