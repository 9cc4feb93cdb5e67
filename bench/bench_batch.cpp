// The batch converter over 200 sample print files to PDF against the same
// interpreters run one after another by hand: what a batch job adds to the
// interpreters' own work. Prints files per second for both and their ratio
// (batch time over direct time); and, to tell the loop from the conversion,
// the same task called file by file without the loop.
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
#include <sys/resource.h>

using namespace conversion;
using namespace benchdirect;

namespace {

constexpr int kFiles = 200;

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

    const QString direct = work.filePath(QStringLiteral("direct/"));
    QDir().mkpath(direct);
    QElapsedTimer t;
    t.start();
    int directMissing = 0;
    for (const Source &s : sources) {
        const QString output = direct + QFileInfo(s.path).completeBaseName() + QStringLiteral(".pdf");
        RunDirect(DirectRun(s.kind, s.path, output, Props::pdtPDF));
        directMissing += QFileInfo(output).size() > 0 ? 0 : 1;
    }
    const double directS = t.nsecsElapsed() / 1e9;

    // The same task called file by file without the batch loop: what the
    // conversion itself adds over the interpreters.
    const QString tasks = work.filePath(QStringLiteral("task/"));
    QDir().mkpath(tasks);
    t.restart();
    for (const Source &s : sources) {
        Props one;
        one.SetConvertType(Props::pdtPDF);
        one.FCheckFileMode = Props::cfmOverwrite;
        TPDFConvertImageGhost task(&one);
        task.Convert(s.path, tasks + QFileInfo(s.path).completeBaseName() + QStringLiteral(".pdf"), nullptr);
    }
    const double taskS = t.nsecsElapsed() / 1e9;

    const QString batch = work.filePath(QStringLiteral("batch/"));
    Props set;
    set.SetConvertType(Props::pdtPDF);
    set.FCheckFileMode = Props::cfmOverwrite;
    for (const Source &s : sources)
        set.List.Add(s.path);
    set.SetDestination(batch);
    TCustomConverter converter(&set);
    t.restart();
    const bool ok = converter.Execute();
    const double batchS = t.nsecsElapsed() / 1e9;

    std::printf("files: %d files\n", kFiles);
    std::printf("batch_s: %.2f s\n", batchS);
    std::printf("batch_files_per_s: %.2f files/s\n", kFiles / batchS);
    std::printf("batch_converted: %d files\n", converter.ConvertedCount());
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
