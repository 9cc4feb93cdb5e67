#pragma once
// Interface languages: translation through gettext (domain "tolvreth"; the
// English text is the key and stays when no catalogue is installed), the map
// between locale identifiers and language codes, and the list of interface
// languages offered to the user.
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace foundation {

inline constexpr const char *kTextDomain = "tolvreth";
// The display names of languages live in a domain of their own.
inline constexpr const char *kLanguagesDomain = "tolvreth-languages";

// The folder holding <code>/LC_MESSAGES/<domain>.mo; "/usr/share/locale"
// until set. Setting it binds both domains there.
QString LocaleDir();
void SetLocaleDir(const QString &dir);
// Chooses the interface language by gettext code ("de", "de_AT"); empty goes
// back to the user's environment.
void UseLanguage(const QString &code);

// The interface language gettext translates into: the first entry of
// LANGUAGE, else the language of LC_ALL, LC_MESSAGES or LANG (without codeset
// and modifier, "de_DE"); "en" for the C and POSIX locales or none.
QString CurrentLanguage();

// The translation of an English text; the text itself when there is none.
QString Translate(const char *english);
QString TranslateIn(const char *domain, const QString &english);

// A locale identifier: language, script and territory of a QLocale packed in
// one number; 0 is no locale.
using LocaleId = std::uint32_t;
LocaleId LocaleIdOf(const QLocale &locale);

class TLanguagesEx
{
public:
    TLanguagesEx(); // from the locales Qt knows, in its order

    LocaleId GetIDFromFromISO639Name(const QString &iso639Name) const;
    QString GetISO639NameFromID(LocaleId id) const;
    LocaleId GetIDFromISO3166Name(const QString &iso3166Name) const;
    QString GetISO3166NameFromID(LocaleId id) const;
    // "de" or "de_DE" (any case) to the first locale that gave the name.
    LocaleId GetGNUGetTextID(const QString &name) const;
    // The first gettext name of the locale in sorted order, or "<unknown>".
    QString GetGNUGetTextNames(LocaleId id) const;
    // The English display name of the locale's language ("German").
    QString DisplayName(LocaleId id) const;

private:
    struct Entry
    {
        QString code;
        LocaleId id;
    };
    std::vector<Entry> FISO639;
    std::vector<Entry> FISO3166;
    QMap<QString, Entry> FGetText; // key: the name in lower case (sorted, no duplicates)
};

// The process-wide locale table.
const TLanguagesEx &Languages();

class TGTLanguageList
{
public:
    TGTLanguageList();

    void LoadLanguages();
    int Count() const { return int(fCodes.size()); }
    QString getCode(const QString &name) const;
    QString getName(const QString &code) const;
    QString Name(int i) const { return fNames.at(i); }
    QString Code(int i) const { return fCodes.at(i); }

    bool InstalledOnly() const { return fInstalledOnly; }
    void SetInstalledOnly(bool value);

private:
    QStringList fNames;
    QStringList fCodes;
    bool fInstalledOnly = true;
};

// The process-wide language list, made and loaded on first use. Main thread.
TGTLanguageList &LanguageList();

} // namespace foundation
