// Format detection over a generated folder of 5,000 files (the sample print
// files many times over, text files and random binary files), against
// `file -b --mime-type` on the same files, many files per invocation.
#include "conversion/FormatDetect.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// TOLVRETH_SAMPLES wins when it is set and not empty; otherwise the samples folder under the cache
// is used. Whether the folder exists is not checked here: main notices when it finds no samples.
QString samplesDir()
{
    QString dir = qEnvironmentVariable("TOLVRETH_SAMPLES");
    if (dir.isEmpty()) {
        const QString cache = qEnvironmentVariable("TOLVRETH_CACHE", QStringLiteral("/var/cache/tolvreth"));
        dir = cache + QStringLiteral("/samples");
    }
    return dir;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kFiles = 5000;
    QStringList samples;
    // Samples are taken from exactly one level down, one folder per kind; files lying directly in
    // the samples folder are not picked up.
    for (const QString &kind : QDir(samplesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir d(samplesDir() + u'/' + kind);
        for (const QString &f : d.entryList(QDir::Files))
            samples << d.filePath(f);
    }
    // The copy step below takes i modulo the number of samples, so an empty list must not get past
    // this point.
    if (samples.isEmpty()) {
        std::fprintf(stderr, "no sample files in %s\n", qPrintable(samplesDir()));
        return 1;
    }
    QTemporaryDir dir;
    QStringList files;
    // The global generator is seeded by Qt, so the amounts and the random files differ from one
    // run to the next.
    auto *rng = QRandomGenerator::global();
    for (int i = 0; i < kFiles; ++i) {
        const QString name = dir.filePath(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')));
        // Out of every ten files, picks 0 to 5 are sample copies, 6 and 7 text and 8 and 9 random
        // bytes: 3,000, 1,000 and 1,000 of the 5,000.
        const int pick = i % 10;
        if (pick < 6) {
            const QString src = samples[i % samples.size()];
            const QString dst = name + u'.' + QFileInfo(src).suffix();
            QFile::copy(src, dst);
            files << dst;
        } else if (pick < 8) {
            // Plain text under a print file's extension, so the name alone does not tell what is
            // inside.
            QFile f(name + QStringLiteral(".prn"));
            f.open(QIODevice::WriteOnly);
            for (int l = 0; l < 200; ++l)
                f.write(QStringLiteral("Line %1 of a plain text printout, amount %2\r\n").arg(l).arg(rng->bounded(1000)).toLatin1());
            files << f.fileName();
        } else {
            QFile f(name + QStringLiteral(".bin"));
            f.open(QIODevice::WriteOnly);
            QByteArray junk(16384, '\0');
            // fillRange counts 32-bit words, not bytes: 16384 / 4 = 4096 words fill the buffer
            // exactly. Change the size only to another multiple of 4.
            rng->fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
            f.write(junk);
            files << f.fileName();
        }
    }

    // Warm the page cache for both sides alike.
    for (const QString &f : files) {
        QFile in(f);
        in.open(QIODevice::ReadOnly);
        // This covers the text files (under 10 KB) and the random files (16 KB) whole, and longer
        // samples only at their start.
        in.read(16384);
    }

    QElapsedTimer t;
    t.start();
    int recognised = 0;
    for (const QString &f : files)
        if (!conversion::TDetectFileFormat::GetFileFormat(f).isEmpty())
            ++recognised;
    const double oursMs = double(t.nsecsElapsed()) / 1e6;

    t.restart();
    int lines = 0;
    // 5,000 files make five processes, so the start-up cost of each is spread over 1,000 files.
    // mid() stops at the end of the list, so a shorter last batch would work too.
    constexpr int kBatch = 1000;
    for (int i = 0; i < files.size(); i += kBatch) {
        QProcess p;
        p.start(QStringLiteral("file"), QStringList{QStringLiteral("-b"), QStringLiteral("--mime-type")}
                                            + files.mid(i, kBatch));
        p.waitForFinished(-1);
        // With -b there is one line per file, so the count should match the number of files. It
        // stays 0 if the program cannot be started.
        lines += p.readAllStandardOutput().count('\n');
    }
    const double fileMs = double(t.nsecsElapsed()) / 1e6;

    std::printf("files: %lld files\n", static_cast<long long>(files.size()));
    std::printf("recognised: %d files\n", recognised);
    std::printf("file_answers: %d files\n", lines);
    std::printf("ours_ms: %.1f ms\n", oursMs);
    std::printf("file_ms: %.1f ms\n", fileMs);
    std::printf("ours_rate: %.0f files/s\n", files.size() / (oursMs / 1000.0));
    std::printf("file_rate: %.0f files/s\n", files.size() / (fileMs / 1000.0));
    // Below 1 means ours is faster: 250 ms against 1000 ms prints 0.250.
    std::printf("ratio_detect: %.3f\n", oursMs / fileMs);
    return 0;
}
