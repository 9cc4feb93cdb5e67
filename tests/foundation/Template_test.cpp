/*
 * Checks templates such as "[Name]_[page:3].pdf", which are split into literal text and macros,
 * given values and joined again. TTemplate parses its text on construction; a caller then walks
 * the macros, formats data with TMacro::Get, stores the result in the macro's Value and reads the
 * joined text from the template's Value. The later tests cover the formats for text, whole numbers
 * and dates, and the file name options, which clean the joined result.
 */
#include "foundation/Template.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <ostream>

// Has to be in the global namespace, where QString lives, because gtest finds it by
// argument-dependent lookup. The quotes make empty values and blanks visible in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace foundation;

namespace {

TEST(Template, ParsesMacrosAndJoinsValues)
{
    TTemplate t(QStringLiteral("[Name]_[page:3].pdf"), 0);
    // Only macros are counted; the literals "_" and ".pdf" are not.
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.GetMacro(0)->Name, QStringLiteral("Name"));
    EXPECT_EQ(t.GetMacro(0)->Format, QString());
    EXPECT_EQ(t.GetMacro(1)->Name, QStringLiteral("page"));
    EXPECT_EQ(t.GetMacro(1)->Format, QStringLiteral("3"));
    // Taken by reference, since Get only returns the formatted text and the assignment must reach
    // the template's own macro.
    for (TMacro &m : t) {
        if (m.IsName(QStringLiteral("name")))
            m.Value = m.Get(QStringLiteral("report"));
        else if (m.IsName(QStringLiteral("page")))
            m.Value = m.Get(qint64(7));
    }
    EXPECT_EQ(t.Value(), QStringLiteral("report_007.pdf"));
    // Clears the macro values only, so the literal text remains.
    t.ClearValues();
    EXPECT_EQ(t.Value(), QStringLiteral("_.pdf"));
}

struct ParseCase
{
    const char *name;
    QString text;
    QString delimiters;
    QStringList sources; // TMacro::Source of each macro
    QString value;       // joined with every value set to "V"
};

class ParseCases : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseCases, SplitsPieces)
{
    const ParseCase &c = GetParam();
    // The three delimiter characters are, in order, opening, closing and divider.
    TTemplate t(c.text, 0, c.delimiters);
    QStringList sources;
    for (TMacro &m : t) {
        // Source rebuilds the macro with square brackets and a colon whatever delimiters were
        // parsed: "<name:2-3>" gives "[name:2-3]".
        sources << m.Source();
        m.Value = QStringLiteral("V");
    }
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(t.Value(), c.value);
}

// A name is put in lower case only when a format follows it: "[PAGE:3]" becomes "page", while
// "MyName" keeps its case. Only the first divider splits, so "[a:b:c]" has the format "b:c".
const ParseCase kParse[] = {
    {"lower_case_with_format", "[PAGE:3]", "[]:", {"[page:3]"}, "V"},
    {"case_kept_without_format", "[ MyName ]", "[]:", {"[MyName]"}, "V"},
    {"trimmed_format", "[ Date : yyyy ]", "[]:", {"[date:yyyy]"}, "V"},
    {"empty_brackets_no_macro", "a[]b", "[]:", {}, "ab"},
    {"unclosed_is_macro", "x[name", "[]:", {"[name]"}, "xV"},
    {"closing_outside_is_literal", "a]b[c]", "[]:", {"[c]"}, "a]bV"},
    {"opening_inside_is_literal", "[a[b]c", "[]:", {"[a[b]"}, "Vc"},
    {"angle_brackets", "<name:2-3>.txt", "<>:", {"[name:2-3]"}, "V.txt"},
    {"first_divider_splits", "[a:b:c]", "[]:", {"[a:b:c]"}, "V"},
    {"plain_text", "no macros", "[]:", {}, "no macros"},
};

// Takes the test name from the case. gtest accepts only letters, digits and underscores there, and
// each name must be unique.
INSTANTIATE_TEST_SUITE_P(Table, ParseCases, ::testing::ValuesIn(kParse),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Template, IsNameDropsTheFirstHash)
{
    // One hash is dropped from the macro's name before comparing, so "a##b" answers to "a#b" but
    // not to "ab".
    TTemplate t(QStringLiteral("[PAGE:3][name#][a##b]"), 0);
    EXPECT_TRUE(t.GetMacro(0)->IsName(QStringLiteral("Page")));
    EXPECT_TRUE(t.GetMacro(1)->IsName(QStringLiteral("NAME")));
    EXPECT_TRUE(t.GetMacro(2)->IsName(QStringLiteral("a#b")));
    EXPECT_FALSE(t.GetMacro(2)->IsName(QStringLiteral("ab")));
}

struct StringCase
{
    QString format;
    QString value;
    QString expected;
};

TEST(Template, StringFormats)
{
    // Numbers select characters counted from 1 with both ends included: "2-4" gives "ell". "*o"
    // takes what precedes the first o, or the whole text if there is none. Two characters select
    // the text between them: "lW" gives "o", and "lo" gives nothing because the second l and the o
    // are neighbours. A single character selects the text between its first two occurrences.
    const StringCase cases[] = {
        {"2-4", "HelloWorld", "ell"},    {"3", "HelloWorld", "Hel"},  {"*o", "HelloWorld", "Hell"},
        {"*z", "HelloWorld", "HelloWorld"}, {"lo", "HelloWorld", ""},  {"", "HelloWorld", "HelloWorld"},
        {"lW", "HelloWorld", "o"},       {"-3", "HelloWorld", "Hel"}, {"8-", "HelloWorld", "rld"},
        {"x-y", "HelloWorld", "HelloWorld"}, {"5-2", "HelloWorld", ""}, {"50", "abc", "abc"},
        {"0-2", "abc", "ab"},            {"(", "a(b(c", "b"},        {"()", "x)a(b)", ""},
        {"()", "no brackets", ""},       {"*", "a*b*c", "b"},
    };
    for (const StringCase &c : cases) {
        TMacro m{QStringLiteral("n"), c.format, {}};
        EXPECT_EQ(m.Get(c.value), c.expected) << "format " << c.format.toStdString();
    }
}

TEST(Template, IntegerFormats)
{
    // The format is the least number of digits, not counting the sign, so -5 with "4" gives
    // "-0005". Longer numbers are not cut, a format that is no number is ignored, and the width is
    // capped at 1024.
    const struct
    {
        QString format;
        qint64 value;
        QString expected;
    } cases[] = {
        {"3", 7, "007"}, {"2", 12345, "12345"}, {"", 7, "7"}, {"x", 7, "7"}, {"4", -5, "-0005"},
        {"99999999999", 1, QString(1024, u'0').left(1023) + u'1'},
    };
    for (const auto &c : cases) {
        TMacro m{QStringLiteral("n"), c.format, {}};
        EXPECT_EQ(m.Get(c.value), c.expected) << "format " << c.format.toStdString();
    }
}

class TemplateDates : public ::testing::Test
{
protected:
    // Month names, the date separator and the default date format come from the default locale, so
    // it is fixed here. It is global to the process and therefore reset in TearDown.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(TemplateDates, Formats)
{
    const QDateTime dt(QDate(2024, 3, 7), QTime(14, 30, 5, 42));
    // "mm" means the month, but minutes when it follows hours: "hh:mm" gives "14:30". "nn" means
    // minutes. "/" becomes the locale's separator, here a dot, and an am/pm or a/p mark switches
    // to the 12-hour clock, turning 14 into 2.
    const struct
    {
        QString format;
        QString expected;
    } cases[] = {
        {"yyyy-mm-dd", "2024-03-07"},
        {"yymmdd_hhnnss", "240307_143005"},
        {"hh:mm", "14:30"},
        {"d/m/yyyy", "7.3.2024"},
        {"h am/pm", "2 pm"},
        {"hh a/p", "02 p"},
        {"'yyyy'yy", "yyyy24"},
        {"zzz", "042"},
        {"mmmm", "März"},
    };
    for (const auto &c : cases) {
        TMacro m{QStringLiteral("date"), c.format, {}};
        EXPECT_EQ(m.Get(dt), c.expected) << "format " << c.format.toStdString();
    }
    TMacro plain{QStringLiteral("date"), {}, {}};
    EXPECT_EQ(plain.Get(dt), QStringLiteral("07.03.24"));
    // With no format, 30 December 1899, day zero of the date count, stands for a time without a
    // date, so only the time is written.
    EXPECT_EQ(plain.Get(QDateTime(QDate(1899, 12, 30), QTime(14, 30, 5))), QStringLiteral("143005"));
}

// The same value is given to each macro of text, so "[a][b]" with "." yields two dots in a row.
struct FileNameCase
{
    const char *name;
    QString text;
    TTemplateOptions options;
    QString value;
    QString expected;
};

class FileNameCases : public ::testing::TestWithParam<FileNameCase>
{
};

TEST_P(FileNameCases, MakesSafeNames)
{
    const FileNameCase &c = GetParam();
    TTemplate t(c.text, c.options);
    for (TMacro &m : t)
        m.Value = c.value;
    // With toFileName, a path part consisting only of one or two dots has each dot turned into an
    // underscore, while "a..b" is kept. Without toAllowFolders slashes become underscores as well;
    // with it they stay, but a leading one is dropped, so "/etc/cron.d/x" turns into a relative
    // path.
    EXPECT_EQ(t.Value(), c.expected);
}

// Values such as a document's title or a bookmark come from outside: whatever
// they hold, the name stays inside its destination folder.
const FileNameCase kFileNames[] = {
    {"unsafe_chars", "[title]", toFileName, "a/b:c", "a_b_c"},
    {"folders_allowed", "[title]", toFileName | toAllowFolders, "a/b:c", "a/b_c"},
    {"control_and_reserved", "[t].pdf", toFileName, QString("x\ty\"*<>?|\\z"), "x_y_______z.pdf"},
    {"no_file_name_option", "[t]", 0, "../a/b:c", "../a/b:c"},
    {"parent_value_alone", "[title]", toFileName, "..", "__"},
    {"dot_value_alone", "[title]", toFileName, ".", "_"},
    {"parent_value_flattened", "[title].pdf", toFileName, "../../etc/passwd", ".._.._etc_passwd.pdf"},
    {"two_dots_from_two_values", "[a][b]", toFileName, ".", "__"},
    {"parent_in_folders", "[title]/x.pdf", toFileName | toAllowFolders, "../../etc", "__/__/etc/x.pdf"},
    {"backslash_parent", "[t]", toFileName | toAllowFolders, "..\\..\\x", "__\\__\\x"},
    {"absolute_value", "[title].pdf", toFileName | toAllowFolders, "/etc/cron.d/x", "etc/cron.d/x.pdf"},
    {"dot_folder", "[t]/p.pdf", toFileName | toAllowFolders, "./a/.", "_/a/_/p.pdf"},
    {"dotted_names_kept", "[t].pdf", toFileName | toAllowFolders, "a..b/...", "a..b/....pdf"},
};

INSTANTIATE_TEST_SUITE_P(Table, FileNameCases, ::testing::ValuesIn(kFileNames),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
