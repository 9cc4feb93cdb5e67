/*
 * Checks translation lookup, the lists of languages a user can pick, and how the current language
 * follows from the environment. The fixture compiles small gettext catalogues into a temporary
 * folder, points the locale folder at it, and the tests then pick a language and compare texts or
 * lists. Language and locale folder are set through free functions and outlive a test, so the
 * fixture resets them. The last test needs no catalogue: it sets the environment variables itself
 * and puts the old values back.
 */
#include "foundation/Languages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace foundation;

namespace {

// Catalogues made with msgfmt in a private locale folder.
class LanguagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        UseLanguage({});
    }
    void TearDown() override
    {
        // Both settings are process-wide, and the temporary folder goes away with the fixture, so
        // later tests must not be left pointing at it.
        UseLanguage({});
        SetLocaleDir(QStringLiteral("/usr/share/locale"));
    }

    // Writes a .po source and has msgfmt compile it to the .mo that gettext loads. Entries go in
    // unescaped, so a quote, backslash or line break in one would spoil the source. A failed
    // ASSERT leaves this helper but not the calling test, which runs on.
    void catalogue(const QString &code, const char *domain, const QList<QPair<QString, QString>> &entries)
    {
        const QString folder = dir.path() + u'/' + code + QStringLiteral("/LC_MESSAGES");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString po = folder + u'/' + QString::fromLatin1(domain) + QStringLiteral(".po");
        QFile f(po);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The entry with the empty msgid is the catalogue header; its charset tells gettext that
        // texts such as "für" are UTF-8.
        f.write("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n");
        for (const auto &e : entries)
            f.write("msgid \"" + e.first.toUtf8() + "\"\nmsgstr \"" + e.second.toUtf8() + "\"\n\n");
        // Closing flushes the text to disk before msgfmt opens the same file.
        f.close();
        QProcess msgfmt;
        msgfmt.start(QStringLiteral("msgfmt"), {QStringLiteral("-o"), folder + u'/' + QString::fromLatin1(domain) + QStringLiteral(".mo"), po});
        ASSERT_TRUE(msgfmt.waitForFinished(30000));
        ASSERT_EQ(msgfmt.exitCode(), 0) << msgfmt.readAllStandardError().toStdString();
    }

    static QStringList names(const TGTLanguageList &l)
    {
        QStringList out;
        for (int i = 0; i < l.Count(); ++i)
            out << l.Name(i) + u'=' + l.Code(i);
        return out;
    }

    QTemporaryDir dir;
};

TEST_F(LanguagesTest, EnglishIsTheKeyAndStaysWithoutCatalogue)
{
    SetLocaleDir(dir.path());
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(Translate("for more details"), QStringLiteral("for more details"));
    EXPECT_EQ(TranslateIn(kLanguagesDomain, QString()), QString());
}

TEST_F(LanguagesTest, TranslatesWithACatalogue)
{
    catalogue(QStringLiteral("de"), kTextDomain, {{"for more details", "für weitere Einzelheiten"}});
    SetLocaleDir(dir.path());
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(Translate("for more details"), QStringLiteral("für weitere Einzelheiten"));
    EXPECT_EQ(Translate("not in the catalogue"), QStringLiteral("not in the catalogue"));
    // No French catalogue exists, so the English key must come back and not the German text found
    // a moment ago.
    UseLanguage(QStringLiteral("fr"));
    EXPECT_EQ(Translate("for more details"), QStringLiteral("for more details"));
}

// Without a catalogue of its own English is added at the end: de, fr, then en. Once an en
// catalogue exists, English takes its place in the order of the codes: de, en, fr.
TEST_F(LanguagesTest, InstalledLanguagesEndWithEnglish)
{
    catalogue(QStringLiteral("fr"), kTextDomain, {});
    catalogue(QStringLiteral("de"), kTextDomain, {});
    catalogue(QStringLiteral("it"), kLanguagesDomain, {}); // no catalogue of ours: not offered
    SetLocaleDir(dir.path());
    TGTLanguageList list;
    list.LoadLanguages();
    EXPECT_EQ(names(list), (QStringList{"German=de", "French=fr", "English=en"}));
    // A code with a region falls back to its language part, de_AT to de, while a search by name
    // ignores case. A miss in either direction gives an empty string.
    EXPECT_EQ(list.getName(QStringLiteral("de_AT")), QStringLiteral("German"));
    EXPECT_EQ(list.getName(QStringLiteral("xx")), QString());
    EXPECT_EQ(list.getCode(QStringLiteral("french")), QStringLiteral("fr"));
    EXPECT_EQ(list.getCode(QStringLiteral("Klingon")), QString());

    catalogue(QStringLiteral("en"), kTextDomain, {});
    list.LoadLanguages();
    EXPECT_EQ(names(list), (QStringList{"German=de", "English=en", "French=fr"}));
}

TEST_F(LanguagesTest, DisplayNamesAreTranslated)
{
    catalogue(QStringLiteral("de"), kTextDomain, {});
    // Display names come from the second domain, and the first one decides what is offered.
    // English has no catalogue here, yet is listed and shown as "Englisch".
    catalogue(QStringLiteral("de"), kLanguagesDomain, {{"German", "Deutsch"}, {"English", "Englisch"}});
    SetLocaleDir(dir.path());
    UseLanguage(QStringLiteral("de"));
    TGTLanguageList list;
    list.LoadLanguages();
    EXPECT_EQ(names(list), (QStringList{"Deutsch=de", "Englisch=en"}));
}

TEST_F(LanguagesTest, FixedListWhenNotInstalledOnly)
{
    SetLocaleDir(dir.path());
    TGTLanguageList list;
    // Changing the flag refills the list by itself, as no LoadLanguages call follows. The folder
    // is empty, so the ten entries cannot come from installed catalogues; switching back leaves
    // English alone.
    list.SetInstalledOnly(false);
    EXPECT_EQ(list.Count(), 10);
    EXPECT_EQ(list.Code(0), QStringLiteral("da"));
    EXPECT_EQ(list.Name(7), QStringLiteral("Norwegian"));
    EXPECT_EQ(list.getName(QStringLiteral("sv_FI")), QStringLiteral("Swedish"));
    list.SetInstalledOnly(true);
    EXPECT_EQ(names(list), QStringList{"English=en"});
}

TEST(LanguagesEx, CodesAndIdentifiers)
{
    const TLanguagesEx &t = Languages();
    // Identifier 0 stands for "not found". Lookups ignore case, while names come back in the usual
    // spelling: "de_at" leads to an identifier that reads "de_AT".
    const LocaleId de = t.GetGNUGetTextID(QStringLiteral("de"));
    ASSERT_NE(de, 0u);
    EXPECT_EQ(t.GetGNUGetTextID(QStringLiteral("DE")), de);
    EXPECT_EQ(t.GetISO639NameFromID(de), QStringLiteral("de"));
    EXPECT_EQ(t.DisplayName(de), QStringLiteral("German"));
    const LocaleId deAT = t.GetGNUGetTextID(QStringLiteral("de_at"));
    ASSERT_NE(deAT, 0u);
    EXPECT_EQ(t.GetISO3166NameFromID(deAT), QStringLiteral("AT"));
    EXPECT_EQ(t.GetGNUGetTextNames(deAT), QStringLiteral("de_AT"));
    EXPECT_EQ(t.GetIDFromISO3166Name(QStringLiteral("at")), t.GetIDFromISO3166Name(QStringLiteral("AT")));
    EXPECT_NE(t.GetIDFromFromISO639Name(QStringLiteral("fr")), 0u);
    EXPECT_EQ(t.GetGNUGetTextID(QStringLiteral("xx_YY")), 0u);
    EXPECT_EQ(t.GetGNUGetTextNames(0), QStringLiteral("<unknown>"));
    EXPECT_EQ(t.GetISO639NameFromID(0), QString());
}

} // namespace

TEST(CurrentLanguage, FromTheEnvironmentGettextReads)
{
    // The first four fields follow the order of vars below. A nullptr means the variable is unset,
    // which differs from set but empty.
    struct Case
    {
        const char *language, *lcAll, *lcMessages, *lang, *expected;
    };
    // LANGUAGE comes first and may hold a list, of which "de_AT:de" yields the first entry; an
    // empty one is passed over. Then LC_ALL beats LC_MESSAGES, which beats LANG. Codeset and
    // modifier are cut, so "fr_FR.UTF-8@euro" gives fr_FR, and C, POSIX or nothing at all gives
    // en.
    const Case cases[] = {
        {"de_AT:de", "C.UTF-8", nullptr, nullptr, "de_AT"},
        {nullptr, "fr_FR.UTF-8@euro", "de_DE", nullptr, "fr_FR"},
        {"", nullptr, "pt_BR.UTF-8", "de_DE", "pt_BR"},
        {nullptr, nullptr, nullptr, "nl_NL.ISO-8859-1", "nl_NL"},
        {nullptr, "C.UTF-8", nullptr, nullptr, "en"},
        {nullptr, "POSIX", nullptr, nullptr, "en"},
        {nullptr, nullptr, nullptr, nullptr, "en"},
    };
    const char *vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        // The flag is kept next to the value because qgetenv returns an empty array for an unset
        // variable as well as for an empty one.
        had[i] = qEnvironmentVariableIsSet(vars[i]);
        saved[i] = qgetenv(vars[i]);
    }
    for (const Case &c : cases) {
        const char *values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 4; ++i)
            values[i] ? qputenv(vars[i], values[i]) : qunsetenv(vars[i]);
        EXPECT_EQ(CurrentLanguage(), QString::fromLatin1(c.expected)) << c.expected;
    }
    for (int i = 0; i < 4; ++i)
        had[i] ? qputenv(vars[i], saved[i]) : qunsetenv(vars[i]);
}
