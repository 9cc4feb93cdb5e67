/*
 * Translates interface text through gettext, maps locale identifiers to language and country
 * codes, and keeps the list of languages a user can pick. The catalogue folder and the bound flag
 * are shared state under one mutex, and the first translation binds the domains if SetLocaleDir
 * has not done so already. Loading the list runs through all three parts: a folder name becomes a
 * locale id, the id an English language name, and that name is translated. The names are
 * translated at load time, so after a change of language LoadLanguages must run again to refresh
 * them.
 */
#include "foundation/Languages.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <libintl.h>
#include <mutex>

extern "C" int _nl_msg_cat_cntr; // glibc: bumped so gettext drops cached lookups

namespace foundation {

namespace {

std::mutex g_localeLock;
QString g_localeDir = QStringLiteral("/usr/share/locale");
bool g_bound = false;

// The caller must hold g_localeLock: this reads g_localeDir and writes g_bound, and locking here
// again would deadlock because std::mutex is not recursive.
void bindDomains()
{
    const QByteArray dir = QFile::encodeName(g_localeDir);
    for (const char *domain : {kTextDomain, kLanguagesDomain}) {
        bindtextdomain(domain, dir.constData());
        // Without this gettext converts to the character set of the process locale, while the
        // translations are decoded with fromUtf8.
        bind_textdomain_codeset(domain, "UTF-8");
    }
    g_bound = true;
}

void ensureBound()
{
    std::lock_guard lock(g_localeLock);
    if (!g_bound)
        bindDomains();
}

} // namespace

QString LocaleDir()
{
    std::lock_guard lock(g_localeLock);
    return g_localeDir;
}

void SetLocaleDir(const QString &dir)
{
    std::lock_guard lock(g_localeLock);
    g_localeDir = dir;
    // Binds at once instead of clearing g_bound, so a later ensureBound finds nothing left to do
    // and keeps the new folder.
    bindDomains();
    ++_nl_msg_cat_cntr;
}

void UseLanguage(const QString &code)
{
    if (code.isEmpty())
        qunsetenv("LANGUAGE");
    else
        qputenv("LANGUAGE", code.toUtf8());
    ++_nl_msg_cat_cntr;
}

QString CurrentLanguage()
{
    // LANGUAGE may be a priority list: "de_AT:de:en" gives "de_AT".
    const QString first = qEnvironmentVariable("LANGUAGE").section(QLatin1Char(':'), 0, 0);
    QString name = first;
    // The order is the precedence of the locale variables; one that is set but empty counts as
    // unset and the next is tried.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!name.isEmpty())
            break;
        name = qEnvironmentVariable(var);
    }
    // "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8" becomes "C", which the next test turns
    // into "en".
    name = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QStringLiteral("en");
    return name;
}

QString Translate(const char *english)
{
    ensureBound();
    return QString::fromUtf8(dgettext(kTextDomain, english));
}

QString TranslateIn(const char *domain, const QString &english)
{
    ensureBound();
    const QByteArray key = english.toUtf8();
    if (key.isEmpty())
        return english; // gettext answers the catalogue header for ""
    return QString::fromUtf8(dgettext(domain, key.constData()));
}

LocaleId LocaleIdOf(const QLocale &locale)
{
    // Territory takes bits 0 to 9, script bits 10 to 19 and language the bits from 20 up, so
    // script and territory must stay below 1024. Language 3, script 2, territory 5 give 3145728 +
    // 2048 + 5 = 3147781.
    return (LocaleId(locale.language()) << 20) | (LocaleId(locale.script()) << 10) | LocaleId(locale.territory());
}

TLanguagesEx::TLanguagesEx()
{
    const QList<QLocale> all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &loc : all) {
        // Leaving out these two also means that no stored id is 0, which the lookups return for
        // "not found".
        if (loc.language() == QLocale::C || loc.language() == QLocale::AnyLanguage)
            continue;
        const LocaleId id = LocaleIdOf(loc);
        const QString country = loc.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(loc.territory());
        const QString language = QLocale::languageToCode(loc.language());
        if (!country.isEmpty() && country.size() <= 3)
            FISO3166.push_back({country, id});
        if (!language.isEmpty())
            FISO639.push_back({language, id});
        // German in Austria offers "de" and "de_AT"; a locale without a territory offers the
        // language alone.
        for (const QString &name : {language, country.isEmpty() ? QString() : language + u'_' + country}) {
            if (name.isEmpty())
                continue;
            const QString key = name.toLower();
            // QMap::insert would replace an existing entry, so this test is what lets the first
            // locale keep a name. The key is "de_at" while the entry keeps the spelling "de_AT".
            if (!FGetText.contains(key))
                FGetText.insert(key, {name, id});
        }
    }
}

// A language or country occurs once per locale in these lists, so the first match in Qt's order
// decides the id.
static LocaleId findId(const auto &list, const QString &code)
{
    for (const auto &e : list)
        if (e.code.compare(code, Qt::CaseInsensitive) == 0)
            return e.id;
    return 0;
}

static QString findCode(const auto &list, LocaleId id)
{
    for (const auto &e : list)
        if (e.id == id)
            return e.code;
    return {};
}

LocaleId TLanguagesEx::GetIDFromFromISO639Name(const QString &iso639Name) const { return findId(FISO639, iso639Name); }
QString TLanguagesEx::GetISO639NameFromID(LocaleId id) const { return findCode(FISO639, id); }
LocaleId TLanguagesEx::GetIDFromISO3166Name(const QString &iso3166Name) const { return findId(FISO3166, iso3166Name); }
QString TLanguagesEx::GetISO3166NameFromID(LocaleId id) const { return findCode(FISO3166, id); }

LocaleId TLanguagesEx::GetGNUGetTextID(const QString &name) const
{
    const auto it = FGetText.constFind(name.toLower());
    return it == FGetText.cend() ? 0 : it->id;
}

QString TLanguagesEx::GetGNUGetTextNames(LocaleId id) const
{
    for (const Entry &e : FGetText)
        if (e.id == id)
            return e.code;
    // Reached also for a known locale whose names all went to an earlier one, as with a second
    // script for the same language and country.
    return QStringLiteral("<unknown>");
}

QString TLanguagesEx::DisplayName(LocaleId id) const
{
    if (id == 0)
        return {};
    // Undoes the shift in LocaleIdOf; script and territory drop out, so "de" and "de_AT" both read
    // "German".
    return QLocale::languageToString(QLocale::Language(id >> 20));
}

const TLanguagesEx &Languages()
{
    static const TLanguagesEx table;
    return table;
}

TGTLanguageList::TGTLanguageList() = default;

void TGTLanguageList::LoadLanguages()
{
    fNames.clear();
    fCodes.clear();
    // The two lists are parallel: a name and its code share an index, so they must be filled
    // together.
    auto add = [this](const QString &english, const QString &code) {
        fNames << TranslateIn(kLanguagesDomain, english);
        fCodes << code;
    };
    if (!fInstalledOnly) {
        static const char *const fixed[][2] = {
            {"Danish", "da"}, {"German", "de"},    {"English", "en"}, {"Spanish", "es"}, {"French", "fr"},
            {"Italian", "it"}, {"Dutch", "nl"}, {"Norwegian", "no"}, {"Russian", "ru"}, {"Swedish", "sv"},
        };
        for (const auto &row : fixed)
            add(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
        return;
    }
    // The languages with a catalogue of our own domain, in name order.
    const QString dir = LocaleDir();
    const QString catalogue = QStringLiteral("/LC_MESSAGES/") + QString::fromLatin1(kTextDomain) + QStringLiteral(".mo");
    bool hasEnglish = false;
    const QStringList codes = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &code : codes) {
        if (!QFileInfo(dir + u'/' + code + catalogue).isFile())
            continue;
        const QString english = Languages().DisplayName(Languages().GetGNUGetTextID(code));
        // A folder name the locale table does not know has id 0 and an empty display name; the
        // code itself is then shown.
        add(english.isEmpty() ? code : english, code);
        hasEnglish = hasEnglish || code == QStringLiteral("en");
    }
    // English is the source text and needs no catalogue, so it is always offered; added here it
    // comes last, outside the name order.
    if (!hasEnglish)
        add(Languages().DisplayName(Languages().GetGNUGetTextID(QStringLiteral("en"))), QStringLiteral("en"));
}

// Names must be given as they were translated at load time. When two codes share a name, the lower
// index wins.
QString TGTLanguageList::getCode(const QString &name) const
{
    for (int i = 0; i < fNames.size(); ++i)
        if (fNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return fCodes.at(i);
    return {};
}

QString TGTLanguageList::getName(const QString &code) const
{
    for (int i = 0; i < fCodes.size(); ++i)
        if (fCodes.at(i).compare(code, Qt::CaseInsensitive) == 0)
            return fNames.at(i);
    // "de_AT" without an entry of its own falls back to "de"; the shortened code has two
    // characters, so the recursion ends there.
    if (code.size() > 2)
        return getName(code.left(2));
    return {};
}

void TGTLanguageList::SetInstalledOnly(bool value)
{
    if (value == fInstalledOnly)
        return;
    fInstalledOnly = value;
    LoadLanguages();
}

TGTLanguageList &LanguageList()
{
    static TGTLanguageList list = [] {
        TGTLanguageList l;
        l.LoadLanguages();
        return l;
    }();
    return list;
}

} // namespace foundation
