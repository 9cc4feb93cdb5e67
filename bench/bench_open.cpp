// Opening a print file from the command line: per kind, one sample opened by
// starting the real program ("tolvreth FILE", offscreen, a fresh home) and
// timed until the file view has drawn its first page, against the
// interpreter's own conversion of that file to PDF run by hand. A PDF needs
// no interpreter: it is set against Poppler's own pdftoppm drawing its first
// page at the size the file view drew it, in the same run. Median of the
// runs; the goal is within 1.2 x the interpreter's (or pdftoppm's) time plus
// 150 ms (ratio_open_<kind> at or below 1).
#include "DirectRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace benchdirect;

namespace {

constexpr int kRuns = 3;

// Milliseconds from starting the program on source to its first page drawn;
// a negative value when it never drew one. Drawn: the size of the page as the
// file view drew it, in pixels, when it says.
double OpenOnce(const QString &program, const QString &source, QSize *drawn = nullptr)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    if (!env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tolvreth.fileview.info=true"));
    QProcess p;
    p.setProcessEnvironment(env);
    // The log comes on standard error: waiting on it wakes as soon as it
    // does, not at the next poll.
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    p.start(program, {source});
    QByteArray log;
    double ms = -1;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(50);
        log += p.readAllStandardError();
        if (log.contains("first page drawn")) {
            ms = t.nsecsElapsed() / 1e6;
            // "first page drawn: FILE (W x H pixels)", once the line is whole.
            while (drawn && !log.mid(log.indexOf("first page drawn")).contains('\n') && p.waitForReadyRead(1000))
                log += p.readAllStandardError();
            static const QRegularExpression size(QStringLiteral("first page drawn: .*\\((\\d+) x (\\d+) pixels\\)"));
            const QRegularExpressionMatch m = size.match(QString::fromUtf8(log));
            if (drawn && m.hasMatch())
                *drawn = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            break;
        }
        if (t.elapsed() > 120000)
            break;
    }
    if (ms < 0)
        std::fprintf(stderr, "%s: no page drawn\n%s\n", qPrintable(source), log.constData());
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(-1);
    }
    return ms;
}

// Poppler's pdftoppm drawing page 1 of source at size (pixels) into a
// picture file beside output.
Direct PdftoppmRun(const QString &source, const QSize &size, const QString &output)
{
    Direct d;
    d.program = QStringLiteral("pdftoppm");
    d.args = QStringList{QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                         QStringLiteral("-scale-to-x"), QString::number(size.width()),
                         QStringLiteral("-scale-to-y"), QString::number(size.height()),
                         QStringLiteral("-singlefile"), source, output};
    return d;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    UseBuildPrograms();
    const QString program =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../tolvreth")).absoluteFilePath();
    const QString samples = SamplesFolder();
    QTemporaryDir work;

    const char *kinds[] = {"pdf", "pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"};
    for (const char *kind : kinds) {
        const QString source = FirstSample(samples, kind);
        if (source.isEmpty())
            continue;
        const bool isPdf = QLatin1String(kind) == QLatin1String("pdf");
        Direct d;
        if (!isPdf) {
            try {
                d = DirectRun(QLatin1String(kind), source, work.filePath(QStringLiteral("direct.pdf")), Props::pdtPDF);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s: %s\n", kind, e.what());
                continue;
            }
        }
        std::vector<double> openMs, directMs;
        bool ok = true;
        for (int i = 0; i < kRuns; ++i) {
            QSize drawn;
            const double ms = OpenOnce(program, source, &drawn);
            ok = ok && ms >= 0;
            openMs.push_back(ms);
            if (isPdf && drawn.isEmpty()) {
                std::fprintf(stderr, "%s: the file view did not say the size it drew\n", kind);
                ok = false;
            }
            if (isPdf && !drawn.isEmpty())
                directMs.push_back(RunDirect(PdftoppmRun(source, drawn, work.filePath(QStringLiteral("direct")))));
            else if (!isPdf)
                directMs.push_back(RunDirect(d));
            QFile::remove(work.filePath(QStringLiteral("direct.pdf")));
            QFile::remove(work.filePath(QStringLiteral("direct.ppm")));
        }
        const double o = Median(openMs), r = Median(directMs);
        std::printf("open_%s_ms: %.1f ms\n", kind, o);
        std::printf("%s_%s_ms: %.1f ms\n", isPdf ? "pdftoppm" : "interpreter", kind, r);
        if (!ok)
            std::printf("open_%s_failed: 1\n", kind);
        std::printf("ratio_open_%s: %.2f\n", kind, o / (1.2 * r + 150.0));
        std::fflush(stdout);
    }
    return 0;
}
