// Sending 50 print files of 1 MB by e-mail: zipping them into one archive
// (as the e-mail dialog does) and uploading the message to a real SMTP
// server on loopback. The files are cut from the sample print files, so they
// deflate like the files users send.
#include "mail/SmtpClient.h"
#include "mail/Zipper.h"
#include "support/SmtpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFiles = 50;
constexpr qint64 kFileSize = 1024 * 1024;

QByteArray sampleBytes()
{
    QByteArray all;
    const QString samples = qEnvironmentVariable("TOLVRETH_SAMPLES", QStringLiteral("/var/cache/tolvreth/samples"));
    for (const char *kind : {"pcl", "ps", "pxl", "pdf", "eps", "prn"}) {
        const QDir d(samples + u'/' + QLatin1String(kind));
        for (const QFileInfo &fi : d.entryInfoList(QDir::Files, QDir::Name)) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
    }
    if (all.isEmpty()) { // no samples: PCL-like text
        for (int i = 0; all.size() < 8 * kFileSize; ++i)
            all += QByteArray("\x1b*p") + QByteArray::number(i % 4000) + "x" + QByteArray::number(i % 6000)
                 + "YInvoice line " + QByteArray::number(i) + " total " + QByteArray::number(i * 37 % 99991) + "\r\n";
    }
    return all;
}

double zipSeconds(const QStringList &files, const QString &zipName, int level)
{
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QFile::remove(zipName);
        QElapsedTimer t;
        t.start();
        mail::TZipper zip(zipName, level);
        for (const QString &f : files)
            zip.AddFile(f, QFileInfo(f).fileName());
        zip.Close();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the test server runs as a child process
    QTemporaryDir dir;
    const QByteArray pool = sampleBytes();
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = dir.filePath(QStringLiteral("file%1.prn").arg(i, 2, 10, QLatin1Char('0')));
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // Each file starts elsewhere in the pool, so no two are alike.
        qint64 at = (qint64(i) * 7919 * 131) % pool.size();
        qint64 left = kFileSize;
        while (left > 0) {
            const qint64 n = std::min(left, qint64(pool.size()) - at);
            f.write(pool.constData() + at, n);
            left -= n;
            at = 0;
        }
        files << name;
    }
    const double totalMB = kFiles * double(kFileSize) / (1024 * 1024);
    const QString zipName = dir.filePath(QStringLiteral("Files000.zip"));

    const double level6 = zipSeconds(files, zipName, 6);
    const double zipS = zipSeconds(files, zipName, mail::TZipper::kDefaultLevel);
    const double zipMB = QFileInfo(zipName).size() / (1024.0 * 1024.0);
    std::printf("zip_ms: %.1f ms\n", zipS * 1000);
    std::printf("zip_mb_per_s: %.1f MB/s\n", totalMB / zipS);
    std::printf("zip_size_mb: %.1f MB\n", zipMB);
    std::printf("zip_level6_mb_per_s: %.1f MB/s\n", totalMB / level6);

    // The server only stores what arrives, so the figure is the client's
    // and the Python server's line reading, not a MIME parse.
    testsupport::TSmtpTestServer::TOptions options;
    options.RawOnly = true;
    testsupport::TSmtpTestServer server(options);
    QString error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "no SMTP server: %s\n", qPrintable(error));
        return 1;
    }
    mail::TMailMessage m;
    m.FromAddress = QStringLiteral("bench@example.org");
    m.To = QStringLiteral("ann@example.com");
    m.Subject = QStringLiteral("50 files");
    m.Attachments << zipName;
    mail::TSmtpClient c;
    c.Server = QStringLiteral("127.0.0.1");
    c.Port = server.Port();
    QElapsedTimer t;
    t.start();
    try {
        c.Send(m);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double uploadS = t.nsecsElapsed() / 1e9;
    std::printf("upload_ms: %.1f ms\n", uploadS * 1000);
    std::printf("upload_mb_per_s: %.1f MB/s\n", zipMB / uploadS);
    std::printf("send_total_ms: %.1f ms\n", (zipS + uploadS) * 1000);
    std::printf("ratio_zip: %.3f\n", (totalMB / zipS) > 0 ? 50.0 / (totalMB / zipS) : 0.0);
    return 0;
}
