#pragma once
// A real SMTP server on loopback for tests and benchmarks: smtpd.py beside
// this file, run by the system's Python with aiosmtpd, on an ephemeral port,
// stopped when this object goes. Messages land in a private folder as
// N.eml, N.json (envelope and decoded headers) and N.parts/ (body.txt and
// the attachments).
#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class TSmtpTestServer
{
public:
    enum TTls { NoTls, StartTls, ImplicitTls };
    struct TOptions {
        QString User;     // a login is required when set
        QString Password;
        TTls Tls = NoTls;
        bool DropAtData = false; // abort the connection at DATA
        bool Silent = false;     // accept connections, never answer
        bool RawOnly = false;    // store N.eml and N.json with the envelope only
        QString RefuseData;      // the reply to the end of DATA ("554 ..."), stores nothing
        QString RefuseRecipient; // this address is answered RefuseRecipientReply at RCPT
        QString RefuseRecipientReply = QStringLiteral("550 5.1.1 No such mailbox here");
    };

    TSmtpTestServer();
    explicit TSmtpTestServer(TOptions options);
    ~TSmtpTestServer();

    // Starts the server; false with the reason in *error.
    bool Start(QString *error);
    int Port() const { return FPort; }
    // The server's self-signed certificate (PEM), to be trusted as the CA.
    static QString CertFile();
    // The Python that has aiosmtpd; empty when there is none.
    static QString Python();

    int MessageCount() const;
    // Logins that reached the server ("PLAIN tls=False", ...), right or not.
    QStringList Logins() const;
    QByteArray Raw(int n) const;
    QJsonObject Info(int n) const;
    // N.parts/name.
    QString Part(int n, const QString &name) const;

private:
    TOptions FOptions;
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
};

} // namespace testsupport
