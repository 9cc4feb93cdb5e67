// Print-file conversion cost over the interpreters themselves: per kind, one
// sample converted by TPDFConvertImageGhost and the same interpreter run
// directly with the same options, to PDF and to a JPEG of page 1. The ratio
// (ours over direct, median of the runs) shows what the conversion adds.
#include "DirectRun.h"
#include "conversion/PDFConvertImageGhost.h"
#include "interpreters/InterpreterPackages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

using namespace conversion;

using namespace benchdirect;

namespace {

// Each side is run this many times per kind and target, and the two medians are compared.
constexpr int kRuns = 5;

// Returns the wall-clock milliseconds of one conversion, with the building of the settings and the
// task inside the timed span. A failed run returns its time too, so the caller must look at ok to
// know whether the figure stands for a finished conversion.
double RunOurs(const QString &source, const QString &output, Props::TPDFConvertType type, bool &ok)
{
    QElapsedTimer t;
    t.start();
    Props set;
    set.SetConvertType(type);
    set.FCheckFileMode = Props::cfmOverwrite;
    if (type == Props::pdtJPG)
        set.FExtractPages = QStringLiteral("1");
    TPDFConvertImageGhost task(&set);
    ok = task.Convert(source, output, nullptr) == crOK;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", qPrintable(source), qPrintable(task.LastError()));
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication is built, which picks its platform plugin then. A value
    // already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    UseBuildPrograms();
    const QString samples = SamplesFolder();
    QTemporaryDir work;

    const char *kinds[] = {"pcl", "pxl", "ps", "eps", "prn", "xps", "oxps"};
    struct Target {
        Props::TPDFConvertType type;
        const char *name, *ext;
    } targets[] = {{Props::pdtPDF, "pdf", "pdf"}, {Props::pdtJPG, "jpg", "jpg"}};
    for (const Target &target : targets) {
        for (const char *kind : kinds) {
            const QString source = FirstSample(samples, kind);
            // A kind without a sample is passed over silently and simply has no lines in the
            // results.
            if (source.isEmpty())
                continue;
            const QString ours = work.filePath(QStringLiteral("ours.") + QLatin1String(target.ext));
            const QString direct = work.filePath(QStringLiteral("direct.") + QLatin1String(target.ext));
            Direct d;
            try {
                // The command is prepared once, outside the timings, and reused for all the runs.
                // If that throws, only this kind is skipped, for this target.
                d = DirectRun(QLatin1String(kind), source, direct, target.type);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s: %s\n", kind, e.what());
                continue;
            }
            std::vector<double> oursMs, directMs;
            bool ok = true;
            for (int i = 0; i < kRuns; ++i) {
                bool runOk = false;
                // The two sides take turns, so a slow spell of the machine falls on both.
                oursMs.push_back(RunOurs(source, ours, target.type, runOk));
                ok = ok && runOk;
                directMs.push_back(RunDirect(d));
                // Both names are shared by all the kinds of a target, so each run has to start
                // without the last one's output.
                QFile::remove(ours);
                QFile::remove(direct);
            }
            const double o = Median(oursMs), r = Median(directMs);
            std::printf("%s_%s_ours_ms: %.1f ms\n", target.name, kind, o);
            std::printf("%s_%s_direct_ms: %.1f ms\n", target.name, kind, r);
            // One failed run of ours is enough for this line; the times above are printed all the
            // same.
            if (!ok)
                std::printf("%s_%s_failed: 1\n", target.name, kind);
            const char *suffix = target.type == Props::pdtJPG ? "_jpg" : "";
            // Above 1 means ours is slower: 300 ms against 250 ms prints 1.20. A direct median of
            // zero prints 0.00 instead of dividing by it.
            std::printf("ratio_%s%s: %.2f\n", kind, suffix, r > 0 ? o / r : 0.0);
        }
    }
    // For children, the peak is that of the largest single process waited for, not a sum over
    // them.
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak_rss_self: %ld KiB\n", self.ru_maxrss);
    std::printf("peak_rss_children: %ld KiB\n", children.ru_maxrss);
    return 0;
}
