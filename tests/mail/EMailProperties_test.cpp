/*
 * Checks how a mail account gets its server settings and login, and how it survives being written
 * to and read from a settings section. Choosing a provider fills in host, port and TLS, and
 * setting the address derives the login from it. The storage tests save one account into an
 * in-memory XML node and load it into a second one, so what they compare has passed through the
 * stored text.
 */
#include "mail/EMailProperties.h"

#include "foundation/SecretStore.h"
#include "foundation/XmlIni.h"
#include "foundation/XmlTree.h"

#include <gtest/gtest.h>

using foundation::TSecretStore;
using foundation::TxmlNode;
using foundation::TXMLIni;
using mail::TEMailProperties;

namespace {

// A settings section in memory, opened and ready for SaveToIni and LoadFromIni. The ini works on a
// pointer to root, so root is declared first: it exists before the ini is made and outlives it.
struct Store {
    TxmlNode root;
    std::shared_ptr<TXMLIni> ini = TXMLIni::CreateOnNode(&root);
    Store() { ini->OpenKey(QStringLiteral("Services\\EMail"), true); }
    // The visible default tells a value that is missing from one that is stored empty.
    QString get(const QString &name) { return ini->ReadString(name, QStringLiteral("<absent>")); }
    QString text() { return QString::fromStdString(root.SaveToBytes("UTF-8", 0)); }
};

} // namespace

TEST(EMailProperties, ProvidersGiveHostPortTlsAndDomain)
{
    struct Row {
        TEMailProperties::TEMailProvider Provider;
        const char *Host;
        int Port;
        const char *Domain;
    };
    const Row rows[] = {
        {TEMailProperties::empGMail, "smtp.gmail.com", 465, "gmail.com"},
        {TEMailProperties::empOutlook, "smtp-mail.outlook.com", 587, "outlook.com"},
        {TEMailProperties::empYahoo, "smtp.mail.yahoo.com", 465, "yahoo.com"},
        {TEMailProperties::empAOL, "smtp.aol.com", 587, "aol.com"},
        {TEMailProperties::empOther, "", 587, ""},
    };
    // One object goes through all rows, so every SetProvider must replace what the row before
    // left; for Other that means clearing AOL's host.
    TEMailProperties p;
    EXPECT_EQ(p.Provider(), TEMailProperties::empGMail); // a new account
    EXPECT_EQ(p.FSMTP, "smtp.gmail.com");
    for (const Row &r : rows) {
        p.SetProvider(r.Provider);
        EXPECT_EQ(p.FSMTP, QLatin1String(r.Host));
        EXPECT_EQ(p.FPort, r.Port);
        EXPECT_TRUE(p.FUseSSL) << r.Host; // every row: the login never goes in the clear
        EXPECT_EQ(TEMailProperties::DefaultDomen(r.Provider), QLatin1String(r.Domain));
    }
}

TEST(EMailProperties, TheLoginIsTheAddressExceptForAOL)
{
    TEMailProperties p;
    p.SetFromAddress(QStringLiteral("ann@gmail.com"));
    EXPECT_EQ(p.FUserName, "ann@gmail.com");
    // The provider is chosen before the address is set, so that SetFromAddress works out the login
    // under AOL's rule: the part before the @, here "ann.lee".
    p.SetProvider(TEMailProperties::empAOL);
    p.SetFromAddress(QStringLiteral("ann.lee@aol.com"));
    EXPECT_EQ(p.FUserName, "ann.lee");
    p.SetFromAddress(QStringLiteral("annlee"));
    // Without an @ there is no such part, so the login becomes empty instead of keeping "ann.lee",
    // while the address stays as typed.
    EXPECT_EQ(p.FUserName, "");
    EXPECT_EQ(p.FromAddress(), "annlee");
}

TEST(EMailProperties, TheAccountIsStoredWithItsPasswordProtected)
{
    TEMailProperties a;
    a.SetProvider(TEMailProperties::empAOL);
    a.FFromName = QStringLiteral("Ann Lee");
    a.SetFromAddress(QStringLiteral("ann.lee@aol.com"));
    // The letter outside ASCII shows that the password survives protecting, storing and opening
    // with its encoding intact.
    a.FPassword = QStringLiteral("s3cret pässword");
    Store s;
    a.SaveToIni(*s.ini);
    EXPECT_EQ(s.get("provider"), "AOL");
    EXPECT_EQ(s.get("from"), "Ann Lee");
    EXPECT_EQ(s.get("email"), "ann.lee@aol.com");
    EXPECT_TRUE(TSecretStore::IsProtected(s.get("password")));
    EXPECT_EQ(s.get("smtp"), "smtp.aol.com"); // the published SMTP; "smtp" is only rewritten for Other
    const QString text = s.text();
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    // Exactly one password entry: a second one beside the protected value would be caught even if
    // its text were altered.
    EXPECT_EQ(text.count("password=", Qt::CaseInsensitive), 1) << text.toStdString();

    TEMailProperties b;
    b.LoadFromIni(*s.ini);
    EXPECT_EQ(b.Provider(), TEMailProperties::empAOL);
    EXPECT_EQ(b.FFromName, a.FFromName);
    EXPECT_EQ(b.FromAddress(), a.FromAddress());
    EXPECT_EQ(b.FUserName, "ann.lee");
    EXPECT_EQ(b.FPassword, a.FPassword);
    EXPECT_EQ(b.FSMTP, "smtp.aol.com");
    EXPECT_EQ(b.FPort, 587);

    // No password: an empty value.
    TEMailProperties none;
    Store s2;
    none.SaveToIni(*s2.ini);
    EXPECT_TRUE(s2.ini->ReadString(QStringLiteral("password"), QString()).isEmpty());
}

TEST(EMailProperties, ServerPortAndTlsAreStoredForOtherOnly)
{
    TEMailProperties a;
    // The provider comes first because SetProvider overwrites host, port and TLS with its row;
    // called later it would undo the three lines below.
    a.SetProvider(TEMailProperties::empOther);
    a.FSMTP = QStringLiteral("mail.example.org");
    a.FPort = 2525;
    a.FUseSSL = false;
    Store s;
    a.SaveToIni(*s.ini);
    EXPECT_EQ(s.get("provider"), "Other");
    EXPECT_EQ(s.get("ssl"), "False");
    TEMailProperties b;
    b.LoadFromIni(*s.ini);
    EXPECT_EQ(b.FSMTP, "mail.example.org");
    EXPECT_EQ(b.FPort, 2525);
    EXPECT_FALSE(b.FUseSSL);

    // A named provider takes its row, whatever the section says.
    s.ini->WriteString(QStringLiteral("provider"), QStringLiteral("gmail"));
    // The section still holds mail.example.org, 2525 and False from the account above, and none of
    // it may reach c. The lower-case "gmail" also shows that the provider name is read without
    // regard to case.
    TEMailProperties c;
    c.LoadFromIni(*s.ini);
    EXPECT_EQ(c.Provider(), TEMailProperties::empGMail);
    EXPECT_EQ(c.FSMTP, "smtp.gmail.com");
    EXPECT_EQ(c.FPort, 465);

    // Other without port and ssl: 25 and no TLS.
    Store bare;
    bare.ini->WriteString(QStringLiteral("provider"), QStringLiteral("Other"));
    bare.ini->WriteString(QStringLiteral("smtp"), QStringLiteral("relay.local"));
    TEMailProperties d;
    d.LoadFromIni(*bare.ini);
    // Loading differs from choosing here: SetProvider gives Other port 587 with TLS, but a section
    // that lacks these values reads as 25 without it.
    EXPECT_EQ(d.FPort, 25);
    EXPECT_FALSE(d.FUseSSL);
    EXPECT_EQ(d.FSMTP, "relay.local");
}

TEST(EMailProperties, APasswordThatCannotBeOpenedIsEmpty)
{
    QString damaged = TSecretStore::Protect(QStringLiteral("pw"));
    // Swaps one character so that the text is sure to change: an A becomes B, anything else
    // becomes A. Length and beginning stay as they were.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == u'A' ? u'B' : u'A';
    Store s;
    s.ini->WriteString(QStringLiteral("provider"), QStringLiteral("GMail"));
    s.ini->WriteString(QStringLiteral("password"), damaged);
    TEMailProperties p;
    // A password already in the object must be cleared by a failed opening, not left standing as
    // if it had been loaded.
    p.FPassword = QStringLiteral("before");
    p.LoadFromIni(*s.ini);
    EXPECT_EQ(p.FPassword, "");
}
