// The batch converter over 200 sample print files to PDF against the same
// interpreters run one after another by hand: what a batch job adds to the
// interpreters' own work. Prints files per second for both and their ratio
// (batch time over direct time); and, to tell the loop from the conversion,
// the same task called file by file without the loop. The 200 files go
// through 10 batch jobs of 20, taking turns with the other two ways.
#include "DirectRun.h"
#include "conversion/ConverterManager.h"
#include "conversion/CustomConverter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

using namespace options;
using namespace conversion;
using namespace benchdirect;

namespace {

constexpr int kFiles = 200;
constexpr int kChunk = 20; // files per batch job

struct Source {
    QString kind;
    QString path;
};

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    UseBuildPrograms();
    const QString samples = SamplesFolder();

    QList<Source> kinds;
    for (const char *kind : {"pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"}) {
        const QDir dir(samples + QLatin1Char('/') + QLatin1String(kind));
        for (const QString &f : dir.entryList(QDir::Files, QDir::Name))
            kinds.append({QLatin1String(kind), dir.filePath(f)});
    }
    if (kinds.isEmpty()) {
        std::fprintf(stderr, "no samples in %s\n", qPrintable(samples));
        return 1;
    }

    // 200 sources, the samples over and over under names of their own.
    QTemporaryDir work;
    const QString in = work.filePath(QStringLiteral("in/"));
    QDir().mkpath(in);
    QList<Source> sources;
    for (int i = 0; i < kFiles; ++i) {
        const Source &s = kinds.at(i % kinds.size());
        const QString copy = in + QStringLiteral("%1_").arg(i, 3, 10, QLatin1Char('0')) + QFileInfo(s.path).fileName();
        QFile::copy(s.path, copy);
        sources.append({s.kind, copy});
    }

    ConverterManager().SetTask(Props::pdtPDF, [](TCustomProperties *p) {
        return std::make_unique<TPDFConvertImageGhost>(static_cast<Props *>(p));
    });

    // One of each kind both ways first, so neither run pays for a cold start.
    {
        const QString warm = work.filePath(QStringLiteral("warm/"));
        QDir().mkpath(warm);
        Props set;
        set.SetConvertType(Props::pdtPDF);
        for (const Source &s : kinds) {
            RunDirect(DirectRun(s.kind, s.path, warm + QStringLiteral("d.pdf"), Props::pdtPDF));
            set.List.Add(s.path);
        }
        set.SetDestination(warm);
        TCustomConverter(&set).Execute();
    }

    // The three ways take turns over chunks of the list, each starting a
    // chunk in turn, so that a machine busy with other work slows all three
    // alike.
    const QString direct = work.filePath(QStringLiteral("direct/"));
    const QString tasks = work.filePath(QStringLiteral("task/"));
    const QString batch = work.filePath(QStringLiteral("batch/"));
    QDir().mkpath(direct);
    QDir().mkpath(tasks);
    double directS = 0, taskS = 0, batchS = 0;
    int directMissing = 0, converted = 0;
    bool ok = true;
    QElapsedTimer t;
    auto runDirect = [&](const QList<Source> &chunk) {
        t.start();
        for (const Source &s : chunk) {
            const QString output = direct + QFileInfo(s.path).completeBaseName() + QStringLiteral(".pdf");
            RunDirect(DirectRun(s.kind, s.path, output, Props::pdtPDF));
            directMissing += QFileInfo(output).size() > 0 ? 0 : 1;
        }
        directS += t.nsecsElapsed() / 1e9;
    };
    // The same task called file by file without the batch loop: what the
    // conversion itself adds over the interpreters.
    auto runTasks = [&](const QList<Source> &chunk) {
        t.start();
        for (const Source &s : chunk) {
            Props one;
            one.SetConvertType(Props::pdtPDF);
            one.FCheckFileMode = Props::cfmOverwrite;
            TPDFConvertImageGhost task(&one);
            task.Convert(s.path, tasks + QFileInfo(s.path).completeBaseName() + QStringLiteral(".pdf"), nullptr);
        }
        taskS += t.nsecsElapsed() / 1e9;
    };
    auto runBatch = [&](const QList<Source> &chunk) {
        Props set;
        set.SetConvertType(Props::pdtPDF);
        set.FCheckFileMode = Props::cfmOverwrite;
        for (const Source &s : chunk)
            set.List.Add(s.path);
        set.SetDestination(batch);
        TCustomConverter converter(&set);
        t.start();
        ok = converter.Execute() && ok;
        batchS += t.nsecsElapsed() / 1e9;
        converted += converter.ConvertedCount();
    };
    const std::function<void(const QList<Source> &)> ways[] = {runDirect, runTasks, runBatch};
    for (int c = 0; c * kChunk < kFiles; ++c) {
        const QList<Source> chunk = sources.mid(c * kChunk, kChunk);
        for (int w = 0; w < 3; ++w)
            ways[(c + w) % 3](chunk);
    }

    std::printf("files: %d files\n", kFiles);
    std::printf("batch_s: %.2f s\n", batchS);
    std::printf("batch_files_per_s: %.2f files/s\n", kFiles / batchS);
    std::printf("batch_converted: %d files\n", converted);
    if (!ok)
        std::printf("batch_failed: 1\n");
    std::printf("direct_s: %.2f s\n", directS);
    std::printf("direct_files_per_s: %.2f files/s\n", kFiles / directS);
    if (directMissing)
        std::printf("direct_missing: %d files\n", directMissing);
    std::printf("task_s: %.2f s\n", taskS);
    std::printf("task_files_per_s: %.2f files/s\n", kFiles / taskS);
    std::printf("loop_over_task: %.2f\n", taskS > 0 ? batchS / taskS : 0.0);
    std::printf("ratio_batch: %.2f\n", directS > 0 ? batchS / directS : 0.0);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak_rss_children: %ld KiB\n", children.ru_maxrss);
    return 0;
}
