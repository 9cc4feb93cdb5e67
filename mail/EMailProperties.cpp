/*
 * Holds a mail account and moves it to and from the settings. The provider decides most of it:
 * SetProvider copies host, port and TLS from a fixed table, and SetFromAddress derives the login
 * from the address in a way that depends on the provider. The provider therefore has to be set
 * before the address and before any server values of the user's own. Only the last provider,
 * empOther, has its server settings stored; for the others they come from the table at each load.
 */
#include "mail/EMailProperties.h"

#include "foundation/SecretStore.h"
#include "foundation/XmlIni.h"

#include <array>

namespace mail {

namespace {

// Outlook's submission port 587 offers the login only after STARTTLS, so it
// is a TLS row like AOL's.
constexpr std::array<TEMailProviderInfo, TEMailProperties::kProviderCount> kProviders{{
    {"GMail", "GMail", "gmail.com", "smtp.gmail.com", 465, true},
    {"Outlook", "Outlook / Hotmail", "outlook.com;hotmail.com;live.com", "smtp-mail.outlook.com", 587, true},
    {"Yahoo", "Yahoo", "yahoo.com", "smtp.mail.yahoo.com", 465, true},
    {"AOL", "AOL", "aol.com", "smtp.aol.com", 587, true},
    {"Other", "Other", "", "", 587, true},
}};

} // namespace

TEMailProperties::~TEMailProperties()
{
    foundation::TSecretStore::Wipe(FPassword);
}

const QString &TEMailProperties::ProviderNames()
{
    static const QString names = QStringLiteral("GMail,Outlook,Yahoo,AOL,Other");
    return names;
}

const TEMailProviderInfo &TEMailProperties::ProviderInfo(TEMailProvider provider)
{
    // The value is the row in kProviders, so the rows must stay in the order of the enumeration; a
    // value outside it gets the empOther row.
    const int i = int(provider);
    return kProviders[size_t(i >= 0 && i < kProviderCount ? i : int(empOther))];
}

TEMailProperties::TEMailProperties(QObject *parent) : TCustomProperties(parent)
{
    SetProvider(empGMail);
}

void TEMailProperties::SetProvider(TEMailProvider value)
{
    // Overwrites host, port and TLS each time, also when the provider stays the same. The login is
    // not touched: call SetFromAddress afterwards to derive it anew.
    FProvider = value >= empGMail && value <= empOther ? value : empOther;
    const TEMailProviderInfo &info = ProviderInfo(FProvider);
    FSMTP = QString::fromLatin1(info.Host);
    FPort = info.Port;
    FUseSSL = info.UseSSL;
}

void TEMailProperties::SetFromAddress(const QString &value)
{
    FFromAddress = value;
    if (FProvider == empAOL) {
        const qsizetype at = value.indexOf(u'@');
        FUserName = at < 0 ? QString() : value.left(at);
    } else {
        FUserName = value;
    }
}

QString TEMailProperties::DefaultDomen(TEMailProvider provider)
{
    return QString::fromLatin1(ProviderInfo(provider).Domains).section(u';', 0, 0);
}

void TEMailProperties::SaveToIni(foundation::IXMLIni &ini)
{
    TCustomProperties::SaveToIni(ini);
    ini.WriteOrdValues(QStringLiteral("provider"), ProviderNames(), int(FProvider));
    ini.WriteString(QStringLiteral("from"), FFromName);
    ini.WriteString(QStringLiteral("email"), FFromAddress);
    ini.WriteString(QStringLiteral("password"), foundation::TSecretStore::Protect(FPassword));
    if (FProvider == empOther) {
        ini.WriteString(QStringLiteral("smtp"), FSMTP);
        ini.WriteInteger(QStringLiteral("port"), FPort);
        ini.WriteBool(QStringLiteral("ssl"), FUseSSL);
    }
}

void TEMailProperties::LoadFromIni(foundation::IXMLIni &ini)
{
    TCustomProperties::LoadFromIni(ini);
    // Comes first, because it resets the server fields read further down and settles how
    // SetFromAddress forms the login. A missing entry reads as 0, GMail.
    SetProvider(TEMailProvider(ini.ReadOrdValue(QStringLiteral("provider"), ProviderNames(), 0)));
    FFromName = ini.ReadString(QStringLiteral("from"), QString());
    SetFromAddress(ini.ReadString(QStringLiteral("email"), QString()));
    const QString stored = ini.ReadString(QStringLiteral("password"), QString());
    FPassword.clear();
    if (foundation::TSecretStore::IsProtected(stored)) {
        // A value made under another key or damaged leaves the password
        // empty: the user types it again.
        if (!foundation::TSecretStore::Unprotect(stored, FPassword))
            FPassword.clear();
    } else {
        // A value without the protected form is taken as the password itself; the next SaveToIni
        // writes it protected.
        FPassword = stored;
    }
    if (FProvider == empOther) {
        // Entries that are missing give an empty host, port 25 and no TLS, not the values of the
        // empOther row.
        FSMTP = ini.ReadString(QStringLiteral("smtp"), QString());
        FPort = ini.ReadInteger(QStringLiteral("port"), 25);
        FUseSSL = ini.ReadBool(QStringLiteral("ssl"), false);
    }
}

} // namespace mail
