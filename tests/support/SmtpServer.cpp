/*
 * Runs a Python SMTP server as a child process and lets a test look at what it received. Start
 * turns the options into command-line arguments, launches the script and waits for the line that
 * carries its port. The script is given the folder FDir, and the reading methods look there for
 * numbered message files and a list of logins. They open the files afresh on each call, so they
 * show the state at that moment. The interpreter and the certificate are worked out once per
 * process and shared by all servers in it.
 */
#include "SmtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>


namespace testsupport {

namespace {

QString runOpenssl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAllStandardError());
    return {};
}

} // namespace

QString TSmtpTestServer::Python()
{
    // The search runs once and its answer is kept, even an empty one. A candidate counts only if
    // it can import aiosmtpd, so a python3 without that module is passed over.
    static const QString python = [] {
        for (const QString &candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
            QProcess p;
            p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.smtp")});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return candidate;
        }
        return QString();
    }();
    return python;
}

QString TSmtpTestServer::CertFile()
{
    // One key pair per process, made on first use and valid for 127.0.0.1.
    static QTemporaryDir dir;
    // The folder is static too, so the files outlast the first server that asked for them. Start
    // expects key.pem beside the certificate, so the two names must stay in one folder.
    static const QString cert = [] {
        const QString c = dir.filePath(QStringLiteral("cert.pem"));
        const QString k = dir.filePath(QStringLiteral("key.pem"));
        // -nodes leaves the key without a passphrase, so it can be loaded unattended. The
        // alternative names are what a client compares with the host it connected to.
        const QString err = runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes", "-keyout", k, "-out", c, "-days", "2", "-subj", "/CN=127.0.0.1",
                                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        return err.isEmpty() ? c : QString();
    }();
    return cert;
}

TSmtpTestServer::TSmtpTestServer() : TSmtpTestServer(TOptions()) {}
TSmtpTestServer::TSmtpTestServer(TOptions options) : FOptions(std::move(options)) {}

TSmtpTestServer::~TSmtpTestServer()
{
    // FProcess is null when Start was not called or failed before the launch. Waiting here lets
    // the child end before the members, FDir among them, are destroyed.
    if (FProcess) {
        FProcess->kill();
        FProcess->waitForFinished(10000);
    }
}

bool TSmtpTestServer::Start(QString *error)
{
    const QString python = Python();
    if (python.isEmpty()) {
        *error = QStringLiteral("no python3 with aiosmtpd (Debian package python3-aiosmtpd)");
        return false;
    }
    QStringList args{QStringLiteral(TOLVRETH_SOURCE_DIR "/tests/support/smtpd.py"), QStringLiteral("--dir"),
                     FDir.path()};
    // A password without a user is not passed on.
    if (!FOptions.User.isEmpty())
        args << QStringLiteral("--user") << FOptions.User << QStringLiteral("--password") << FOptions.Password;
    if (FOptions.Tls != NoTls) {
        const QString cert = CertFile();
        if (cert.isEmpty()) {
            *error = QStringLiteral("openssl could not make a certificate");
            return false;
        }
        args << (FOptions.Tls == StartTls ? QStringLiteral("--starttls") : QStringLiteral("--implicit")) << cert
             << QFileInfo(cert).dir().filePath(QStringLiteral("key.pem"));
    }
    if (FOptions.DropAtData)
        args << QStringLiteral("--drop-at-data");
    if (FOptions.Silent)
        args << QStringLiteral("--silent");
    if (FOptions.RawOnly)
        args << QStringLiteral("--raw-only");
    if (!FOptions.RefuseData.isEmpty())
        args << QStringLiteral("--refuse-data") << FOptions.RefuseData;
    if (!FOptions.RefuseRecipient.isEmpty())
        args << QStringLiteral("--refuse-rcpt") << FOptions.RefuseRecipient << FOptions.RefuseRecipientReply;
    FProcess = std::make_unique<QProcess>();
    // Keeps error output apart from standard output, where the port line is read.
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    FProcess->start(python, args);
    if (!FProcess->waitForStarted(10000)) {
        *error = FProcess->errorString();
        return false;
    }
    // Output may arrive in pieces, so this waits for a whole line. The 15 seconds apply to each
    // wait, not to the start as a whole.
    while (!FProcess->canReadLine()) {
        if (!FProcess->waitForReadyRead(15000)) {
            *error = QStringLiteral("the SMTP server did not start: ") + QString::fromLocal8Bit(FProcess->readAllStandardError());
            return false;
        }
    }
    // toInt gives 0 for text that is not a number, and Start then answers false.
    FPort = FProcess->readLine().trimmed().toInt();
    return FPort > 0;
}

int TSmtpTestServer::MessageCount() const
{
    // Counts only the .json files, which Info reads, so a message's .eml file does not count
    // twice.
    return int(QDir(FDir.path()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
}

QStringList TSmtpTestServer::Logins() const
{
    QFile f(FDir.filePath(QStringLiteral("logins.txt")));
    // No file yet reads as no logins.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray TSmtpTestServer::Raw(int n) const
{
    QFile f(FDir.filePath(QStringLiteral("%1.eml").arg(n)));
    // A message that is not there reads as empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject TSmtpTestServer::Info(int n) const
{
    QFile f(FDir.filePath(QStringLiteral("%1.json").arg(n)));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Only builds the path, without checking that the part exists: message 1 and a.txt give
// 1.parts/a.txt inside FDir.
QString TSmtpTestServer::Part(int n, const QString &name) const
{
    return FDir.filePath(QStringLiteral("%1.parts/").arg(n) + name);
}

} // namespace testsupport
