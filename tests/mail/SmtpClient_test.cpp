/*
 * Sends mail with TSmtpClient to a test SMTP server on this machine and checks what arrived or
 * which error came back. Each test starts a server with the behaviour it needs, sends through a
 * client made by the fixture, and then reads the server's message count and records. sendError
 * turns an EMailError into text, so success and failure are compared in the same way. The CA file
 * is a setting shared by all clients: it has to be set before a send that uses TLS, and the
 * fixture clears it around each test.
 */
#include "mail/SmtpClient.h"

#include "support/SmtpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>


using namespace mail;
using testsupport::TSmtpTestServer;

namespace {

class SmtpClientTest : public ::testing::Test
{
protected:
    // The CA file is static, so one left by another test would make the test certificate trusted
    // here too.
    void SetUp() override { TSmtpClient::SetCAFile(QString()); }
    void TearDown() override { TSmtpClient::SetCAFile(QString()); }

    std::unique_ptr<TSmtpTestServer> start(TSmtpTestServer::TOptions options = TSmtpTestServer::TOptions())
    {
        auto server = std::make_unique<TSmtpTestServer>(options);
        QString error;
        // An ASSERT cannot be used in a function that returns a value, so the failure is only
        // recorded and the caller still gets the server object.
        if (!server->Start(&error))
            ADD_FAILURE() << error.toStdString();
        return server;
    }

    TMailMessage message() const
    {
        TMailMessage m;
        m.FromName = QStringLiteral("Jörg Brandt");
        m.FromAddress = QStringLiteral("jb@example.org");
        m.To = QStringLiteral("Ann Lee <ann@example.com>");
        m.Subject = QStringLiteral("Prüfberichte – 2 files");
        // A line with only a dot ends the message in SMTP. It must be escaped on the way, or the
        // text after it would be lost.
        m.Body = QStringLiteral("Hello Ann,\n.\nA line with only a dot, and ünïcödé.\n");
        return m;
    }

    TSmtpClient client(int port, TSmtpClient::TTlsMode mode = TSmtpClient::ctNone) const
    {
        TSmtpClient c;
        // A numeric address needs no name lookup, so the tests do not depend on a resolver.
        c.Server = QStringLiteral("127.0.0.1");
        c.Port = port;
        c.TlsMode = mode;
        c.ConnectTimeoutSeconds = 10;
        return c;
    }

    // Sends and answers the error text; empty when it was sent.
    static QString sendError(TSmtpClient &c, const TMailMessage &m)
    {
        // Only EMailError becomes text. An exception of another type leaves this function and
        // fails the test.
        try {
            c.Send(m);
        } catch (const EMailError &e) {
            return QString::fromStdString(e.what());
        }
        return {};
    }

    QTemporaryDir dir;
};

} // namespace

TEST(SmtpClientModes, TlsFollowsThePort)
{
    // The automatic mode goes by the port: 465 speaks TLS from the first byte, while 587 and 25
    // start plain and upgrade. A mode chosen outright wins over the port, as the last line shows
    // with 465.
    EXPECT_EQ(TSmtpClient::Resolve(TSmtpClient::ctAutomatic, 465), TSmtpClient::ctImplicit);
    EXPECT_EQ(TSmtpClient::Resolve(TSmtpClient::ctAutomatic, 587), TSmtpClient::ctExplicit);
    EXPECT_EQ(TSmtpClient::Resolve(TSmtpClient::ctAutomatic, 25), TSmtpClient::ctExplicit);
    EXPECT_EQ(TSmtpClient::Resolve(TSmtpClient::ctNone, 465), TSmtpClient::ctNone);
}

TEST_F(SmtpClientTest, TheMessageArrivesWithItsTextHeadersAndAttachment)
{
    auto server = start({QStringLiteral("jb@example.org"), QStringLiteral("s3cret pw"), TSmtpTestServer::StartTls, false, false});
    // The client below does not ask for TLS, but the server offers it and it is used, so the
    // certificate has to be trusted before the send.
    TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
    // 7919 is odd, so the low byte runs through all 256 values before it repeats: 0, 239, 222 and
    // so on. The attachment thus holds zero bytes, line breaks and bytes above 127, which a
    // transfer as text would damage. The largest product, about 1.58 billion, still fits an int.
    QByteArray binary;
    for (int i = 0; i < 200000; ++i)
        binary.append(char((i * 7919) & 0xFF));
    const QString file = dir.filePath(QStringLiteral("Files000.zip"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(binary);
    // Closing writes the buffered bytes out, so that the send reads the whole file.
    f.close();

    TMailMessage m = message();
    m.Attachments << file;
    TSmtpClient c = client(server->Port());
    c.UserName = QStringLiteral("jb@example.org");
    c.Password = QStringLiteral("s3cret pw");
    ASSERT_EQ(sendError(c, m), QString());

    // Stops the test here, because everything below reads message 0.
    ASSERT_EQ(server->MessageCount(), 1);
    const QJsonObject info = server->Info(0);
    EXPECT_EQ(info["login"].toString(), QStringLiteral("jb@example.org"));
    EXPECT_TRUE(info["tls"].toBool());
    EXPECT_EQ(info["mail_from"].toString(), QStringLiteral("jb@example.org"));
    // The envelope carries the bare address, while the To header keeps the name.
    EXPECT_EQ(info["rcpt_tos"].toArray(), QJsonArray({QStringLiteral("ann@example.com")}));
    EXPECT_EQ(info["from"].toString(), QStringLiteral("Jörg Brandt <jb@example.org>"));
    EXPECT_EQ(info["to"].toString(), QStringLiteral("Ann Lee <ann@example.com>"));
    EXPECT_EQ(info["subject"].toString(), m.Subject);
    // message() sets neither a date nor an ID, so both must have been added on the way out.
    EXPECT_FALSE(info["date"].toString().isEmpty());
    EXPECT_TRUE(info["message_id"].toString().endsWith(QStringLiteral("@example.org>")));
    EXPECT_EQ(info["attachments"].toArray(), QJsonArray({QStringLiteral("Files000.zip")}));

    QFile body(server->Part(0, QStringLiteral("body.txt")));
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    // The text is sent with CRLF line ends, so they are turned back before the comparison.
    EXPECT_EQ(QString::fromUtf8(body.readAll()).replace(QLatin1String("\r\n"), QLatin1String("\n")), m.Body);
    QFile att(server->Part(0, QStringLiteral("Files000.zip")));
    ASSERT_TRUE(att.open(QIODevice::ReadOnly));
    // Compared as a truth value, so a failure does not print 200000 bytes.
    EXPECT_TRUE(att.readAll() == binary);

    // Nothing of the login travels in the message itself.
    EXPECT_FALSE(server->Raw(0).contains("s3cret"));
}

TEST_F(SmtpClientTest, TlsIsUsedAndTheServerCertificateIsVerified)
{
    // STARTTLS that the server requires, and TLS from the first byte.
    for (const auto tls : {TSmtpTestServer::StartTls, TSmtpTestServer::ImplicitTls}) {
        auto server = start({QStringLiteral("jb"), QStringLiteral("pw"), tls, false, false});
        // The automatic mode decides by port number, so TLS from the first byte on the test
        // server's own port has to be asked for by name.
        const TSmtpClient::TTlsMode mode = tls == TSmtpTestServer::StartTls ? TSmtpClient::ctAutomatic
                                                                              : TSmtpClient::ctImplicit;
        TSmtpClient c = client(server->Port(), mode);
        c.UserName = QStringLiteral("jb");
        c.Password = QStringLiteral("pw");

        // The system's CA store does not know the test's certificate.
        const QString untrusted = sendError(c, message());
        EXPECT_FALSE(untrusted.isEmpty());
        EXPECT_TRUE(untrusted.contains(QLatin1String("certificate"), Qt::CaseInsensitive)) << untrusted.toStdString();
        // The send must stop at the certificate, before the server has taken a message.
        EXPECT_EQ(server->MessageCount(), 0);

        TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
        // The same client succeeds once the certificate is known, so the refusal above came from
        // the trust check alone. It also shows that a client can be used again after a failed
        // send.
        EXPECT_EQ(sendError(c, message()), QString());
        ASSERT_EQ(server->MessageCount(), 1);
        EXPECT_TRUE(server->Info(0)["tls"].toBool());
        // The next round starts with a send that must fail, so the trust has to be withdrawn.
        TSmtpClient::SetCAFile(QString());
    }

    // Without TLS asked for, a server that offers STARTTLS still gets it.
    auto server = start({QString(), QString(), TSmtpTestServer::StartTls, false, false});
    TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
    TSmtpClient c = client(server->Port(), TSmtpClient::ctNone);
    EXPECT_EQ(sendError(c, message()), QString());
    ASSERT_EQ(server->MessageCount(), 1);
    EXPECT_TRUE(server->Info(0)["tls"].toBool());
}

TEST_F(SmtpClientTest, FailuresGiveAClearError)
{
    {
        auto server = start({QStringLiteral("jb"), QStringLiteral("right"), TSmtpTestServer::StartTls, false, false});
        TSmtpClient::SetCAFile(TSmtpTestServer::CertFile());
        TSmtpClient c = client(server->Port());
        c.UserName = QStringLiteral("jb");
        c.Password = QStringLiteral("wrong");
        const QString error = sendError(c, message());
        EXPECT_TRUE(error.contains(QLatin1String("Login denied"))) << error.toStdString();
        // The error may be shown or logged, so it must not repeat the password.
        EXPECT_FALSE(error.contains(QLatin1String("wrong")));
        EXPECT_EQ(server->MessageCount(), 0);
        TSmtpClient::SetCAFile(QString());
    }
    {
        auto server = start({QString(), QString(), TSmtpTestServer::NoTls, true, false});
        TSmtpClient c = client(server->Port());
        const QString error = sendError(c, message());
        EXPECT_TRUE(error.startsWith(QLatin1String("Sending the e-mail to smtp://127.0.0.1:"))) << error.toStdString();
        EXPECT_EQ(server->MessageCount(), 0);
    }
    {
        // Refused once the whole message is in: the server's code and words.
        TSmtpTestServer::TOptions options;
        options.RefuseData = QStringLiteral("554 5.7.1 Message refused by policy");
        auto server = start(options);
        TSmtpClient c = client(server->Port());
        const QString error = sendError(c, message());
        EXPECT_TRUE(error.startsWith(QLatin1String("Sending the e-mail to smtp://127.0.0.1:"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("554 5.7.1 Message refused by policy"))) << error.toStdString();
        EXPECT_EQ(server->MessageCount(), 0);
    }
    int closedPort = 0;
    {
        // The server is destroyed at the end of this block, which leaves a port number where
        // nothing listens any more.
        auto server = start();
        closedPort = server->Port();
    }
    TSmtpClient c = client(closedPort);
    const QString error = sendError(c, message());
    EXPECT_TRUE(error.contains(QLatin1String("connect"), Qt::CaseInsensitive)) << error.toStdString();

    // Refused before any connection.
    for (const char *server : {"mail.example.org/x", "a b", "host\r\nQUIT", "user@host", ""}) {
        // The port is closed, so an attempt to connect would give the connection error from above.
        // Getting this text instead proves that the name is checked first. A slash, a user part or
        // a line break could otherwise change the meaning of the URL or add a command.
        TSmtpClient bad = client(closedPort);
        bad.Server = QString::fromLatin1(server);
        EXPECT_TRUE(sendError(bad, message()).contains(QLatin1String("not a valid SMTP server"))) << server;
    }
    TSmtpClient badPort = client(0);
    EXPECT_TRUE(sendError(badPort, message()).contains(QLatin1String("not a valid port")));
}

TEST_F(SmtpClientTest, ARefusedRecipientIsNamedWithTheServersWords)
{
    TSmtpTestServer::TOptions options;
    options.RefuseRecipient = QStringLiteral("ann@example.com");
    options.RefuseRecipientReply = QStringLiteral("550 5.1.1 No such mailbox here");
    auto server = start(options);
    TSmtpClient c = client(server->Port());
    const QString error = sendError(c, message());
    EXPECT_TRUE(error.contains(QLatin1String("ann@example.com"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("550 5.1.1 No such mailbox here"))) << error.toStdString();
    // 221 is the server's answer to QUIT, which comes after the refusal. The last reply must not
    // take the place of the one that explains the failure.
    EXPECT_FALSE(error.contains(QLatin1String("221"))) << error.toStdString();
    EXPECT_EQ(server->MessageCount(), 0);
}

TEST_F(SmtpClientTest, APasswordIsNeverSentWithoutTls)
{
    // A server that offers no STARTTLS, or one whose offer an attacker on the
    // way removed: "Use SSL" off must not mean a login in the clear.
    auto server = start({QStringLiteral("jb"), QStringLiteral("pw"), TSmtpTestServer::NoTls, false, false});
    TSmtpClient c = client(server->Port(), TSmtpClient::ctNone);
    c.UserName = QStringLiteral("jb");
    c.Password = QStringLiteral("pw");
    const QString error = sendError(c, message());
    // The text names the setting, so the user learns what to change.
    EXPECT_TRUE(error.contains(QLatin1String("\"Use SSL\""))) << error.toStdString();
    // No login was even tried: refusing only after the server's answer would be too late, as the
    // password would have been sent.
    EXPECT_EQ(server->Logins(), QStringList());
    EXPECT_EQ(server->MessageCount(), 0);

    // A relay that takes mail without a login still gets it without TLS.
    auto relay = start();
    // The mode is the same as above. Only the missing user name and password make the plain
    // connection acceptable.
    TSmtpClient open = client(relay->Port(), TSmtpClient::ctNone);
    EXPECT_EQ(sendError(open, message()), QString());
    EXPECT_EQ(relay->MessageCount(), 1);
}

TEST_F(SmtpClientTest, AnAttachmentNameCannotAddHeaders)
{
    auto server = start();
    // Linux allows line breaks in file names, so this file really exists and the send fails for
    // its name, not for a missing file. In a header, the name would add a line, and its blank line
    // would end the headers of the part.
    const QString file = dir.filePath(QStringLiteral("a.zip\r\nX-Injected: yes\r\n\r\nforged text"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK");
    f.close();
    TMailMessage m = message();
    m.Attachments << file;
    TSmtpClient c = client(server->Port());
    const QString error = sendError(c, m);
    EXPECT_TRUE(error.contains(QLatin1String("attachment"))) << error.toStdString();
    EXPECT_EQ(server->MessageCount(), 0);
}

TEST_F(SmtpClientTest, ACancelStopsAServerThatNeverAnswers)
{
    auto server = start({QString(), QString(), TSmtpTestServer::NoTls, false, true});
    // Asked before the greeting that never comes.
    std::atomic<bool> cancel{true};
    TSmtpClient c = client(server->Port());
    // The client gets only the address of the flag, so the flag has to outlive the send.
    c.Cancel = &cancel;
    QElapsedTimer t;
    t.start();
    // A cancel has a type of its own, so callers can tell it from a failed send.
    EXPECT_THROW(c.Send(message()), TSmtpClient::ECancelled);
    // Well below the connect timeout of 10 seconds, so it was the flag that ended the wait and not
    // the timeout.
    EXPECT_LT(t.elapsed(), 5000);
}
