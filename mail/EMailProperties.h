#pragma once
// The mail account: provider, sender, login and, for other providers, the
// server. Kept in the desktop settings under "Services\EMail"; the password
// is stored protected (foundation/SecretStore), never in the clear.
//
// Main thread, except AddLog (any thread).
#include "options/CustomProperties.h"

#include <QString>

namespace mail {

struct TEMailProviderInfo {
    const char *Name;    // as stored: "GMail", "Outlook", ...
    const char *Caption; // on its button
    const char *Domains; // ";"-separated
    const char *Host;
    int Port;
    bool UseSSL;
};

class TEMailProperties : public options::TCustomProperties
{
    Q_OBJECT
    // The generic save would write "Password" as the published text; it is
    // protected there too, and "password" below replaces it.
    Q_CLASSINFO("Secret", "Password")
    Q_PROPERTY(TEMailProvider Provider READ Provider WRITE SetProvider)
    Q_PROPERTY(QString SMTP MEMBER FSMTP)
    Q_PROPERTY(bool UseSSL MEMBER FUseSSL)
    Q_PROPERTY(int Port MEMBER FPort)
    Q_PROPERTY(QString UserName MEMBER FUserName)
    Q_PROPERTY(QString FromName MEMBER FFromName)
    Q_PROPERTY(QString FromAddress READ FromAddress WRITE SetFromAddress)
    Q_PROPERTY(QString Password MEMBER FPassword)
public:
    enum TEMailProvider { empGMail, empOutlook, empYahoo, empAOL, empOther };
    Q_ENUM(TEMailProvider)
    static constexpr int kProviderCount = 5;
    // "GMail,Outlook,Yahoo,AOL,Other": the stored names by position.
    static const QString &ProviderNames();
    static const TEMailProviderInfo &ProviderInfo(TEMailProvider provider);

    // A new account is a GMail one.
    explicit TEMailProperties(QObject *parent = nullptr);
    // Clears the password when this holds its last copy.
    ~TEMailProperties() override;

    TEMailProvider Provider() const { return FProvider; }
    // Takes host, port and TLS from the provider's row.
    void SetProvider(TEMailProvider value);
    QString FromAddress() const { return FFromAddress; }
    // The login is the whole address, except for AOL: the part before the
    // first "@" (empty without one).
    void SetFromAddress(const QString &value);
    // The provider's first mail domain; empty for empOther.
    static QString DefaultDomen(TEMailProvider provider);

    // The caller opens "Services\EMail" first.
    void SaveToIni(foundation::IXMLIni &ini) override;
    void LoadFromIni(foundation::IXMLIni &ini) override;

    TEMailProvider FProvider = empGMail;
    QString FFromAddress;
    QString FFromName;
    int FPort = 0;
    QString FSMTP;
    bool FUseSSL = false;
    QString FUserName;
    QString FPassword;
};

} // namespace mail
