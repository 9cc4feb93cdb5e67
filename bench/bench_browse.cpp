// The browse layout over real folders, in-process and offscreen, waiting in
// its event loop.
//   warm: a folder of 1,000 print files whose thumbnails are cached: the
//   time from announcing the folder until every visible cell shows its
//   thumbnail, then each of the 14 zoom sizes the same way (the cache holds
//   their first screens too).
//   cold: a folder of 200 print files of every kind with an empty cache:
//   the time until every thumbnail is in, against the serial sum of the
//   direct interpreter calls that make the same pictures (ratio_cold), and
//   the peak memory of the viewer with its interpreters (resident pages, and
//   proportional: pages shared between processes counted once).
//   stalls: the longest time the event loop did not turn (a timer that
//   measures its own gaps) while a frame is made and shown, during the cold
//   fill, the warm first screen and each zoom; the goal is 100 ms.
#include "files/FileEnum.h"
#include "files/FileList.h"
#include "widgets/FileTree.h"
#include "files/FolderReader.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/View.h"
#include "interpreters/InterpreterPackages.h"
#include "app/PCLBrowseFrame.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "forms/ProjectData.h"
#include "widgets/VisualStyle.h"
#include "ThumbDirect.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace files;
using namespace thumbnails;
using namespace forms;

namespace {

class TBenchData : public forms::TProjectData {
public:
    QString GetFileMasks() const override { return QStringLiteral("pcl;pxl;ps;eps;pdf;xps;oxps;prn"); }

protected:
    std::vector<ThumbnailAttribute> ThumbnailAttributes() const override { return {thumbnails::PCLThumbnailAttribute()}; }
};

// The resident memory of this process and every process below it, in MB.
// The memory of the viewer and its children: resident pages (RSS) or, with
// Proportional, each page shared between processes counted once over them
// (PSS: what forked interpreters share with their server counts once).
double gPeakPss = 0;
double treeMB(bool Proportional = false)
{
    QHash<int, int> parent;
    QHash<int, qint64> pages;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !statm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        parent.insert(pid, fields.value(1).toInt());
        if (!Proportional) {
            pages.insert(pid, statm.readAll().split(' ').value(1).toLongLong());
            continue;
        }
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        qint64 kb = 0;
        if (rollup.open(QIODevice::ReadOnly))
            for (const QByteArray &line : rollup.readAll().split('\n'))
                if (line.startsWith("Pss:"))
                    kb = line.mid(4).trimmed().split(' ').value(0).toLongLong();
        pages.insert(pid, kb * 1024 / sysconf(_SC_PAGESIZE));
    }
    const int self = int(getpid());
    qint64 total = 0;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        for (int p = it.key(); p > 1; p = parent.value(p, 0))
            if (p == self) {
                total += it.value();
                break;
            }
    }
    return double(total) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The longest gap between two turns of the event loop since Reset: what a
// user feels as a window that does not answer. Its own period (5 ms) is in
// every gap.
class TStallMeter {
public:
    TStallMeter()
    {
        FTick.setTimerType(Qt::PreciseTimer);
        FTick.setInterval(5);
        QObject::connect(&FTick, &QTimer::timeout, [this] {
            const qint64 now = FClock.nsecsElapsed();
            FMax = std::max(FMax, double(now - FLast) / 1e6);
            FLast = now;
        });
        FClock.start();
        FTick.start();
    }
    void Reset()
    {
        FLast = FClock.nsecsElapsed();
        FMax = 0;
    }
    double Max() const { return FMax; }

private:
    QTimer FTick;
    QElapsedTimer FClock;
    qint64 FLast = 0;
    double FMax = 0;
};

TStallMeter *gStalls = nullptr;
double gStallMax = 0;

void reportStall(const QString &Name)
{
    std::printf("stall_%s_ms: %.1f ms\n", qPrintable(Name), gStalls->Max());
    gStallMax = std::max(gStallMax, gStalls->Max());
}

// Runs Work from the event loop, so that the stall meter sees its time.
void inLoop(const std::function<void()> &Work)
{
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        Work();
        loop.quit();
    });
    loop.exec();
}

// Runs the event loop until Done holds (checked every few milliseconds);
// samples the memory of the process tree on the way, on a thread of its own
// (reading the tree takes milliseconds the stall meter must not see).
// Answers the time.
double waitFor(const std::function<bool()> &Done, double &PeakMB, int LimitMs = 600000)
{
    QElapsedTimer t;
    t.start();
    std::atomic<bool> sampling{true};
    std::mutex peakLock;
    double rss = PeakMB, pss = gPeakPss;
    std::thread sampler([&] {
        while (sampling.load()) {
            const double r = treeMB(), p = treeMB(true);
            {
                std::lock_guard<std::mutex> g(peakLock);
                rss = std::max(rss, r);
                pss = std::max(pss, p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (Done() || t.elapsed() > LimitMs)
            loop.quit();
    });
    check.start();
    if (!Done())
        loop.exec();
    const double elapsed = double(t.nsecsElapsed()) / 1e6;
    sampling = false;
    sampler.join();
    PeakMB = rss;
    gPeakPss = pss;
    return elapsed;
}

bool firstScreenShown(TLayoutBrowseFrame &frame)
{
    const std::vector<int> visible = frame.View()->VisibleItems();
    if (visible.empty())
        return false;
    for (int item : visible) {
        auto *t = static_cast<TxThumbnail *>(frame.View()->Info(item)->Data);
        if (t && (t->State() == tsWaiting || t->State() == tsLoading))
            return false;
    }
    // The cells are drawn with their images: a painting asks for those not
    // in memory, which come in the background.
    frame.View()->viewport()->repaint();
    std::lock_guard g(frame.Thumbnails()->OwnerLock());
    for (int item : visible) {
        auto *t = static_cast<TxThumbnail *>(frame.View()->Info(item)->Data);
        if (t && !t->IsFolder() && (t->State() == tsLoaded || t->State() == tsLowQuality) && t->ImageRef().isNull())
            return false;
    }
    return true;
}

// Selects Folder in the folder tree; answers the time until the frame shows
// a full first screen (FullRun: until its last thumbnail is in).
double show(TLayoutBrowseFrame &frame, const QString &folder, bool fullRun, double &peak)
{
    QElapsedTimer t;
    t.start();
    inLoop([&] { frame.ShellTreeFrame()->View()->BrowseTo(folder); });
    waitFor([&] { return frame.LastFolder() == folder && (fullRun ? !frame.Thumbnails()->Running() : firstScreenShown(frame)); },
            peak);
    return double(t.nsecsElapsed()) / 1e6;
}

// The cold folder: every thumbnail made by the engine against the serial
// sum of the direct interpreter runs.
void runCold(const QStringList &sources, const QString &root, const QString &bin)
{
    const QStringList cold = benchthumb::Copies(sources, root + QStringLiteral("/cold"), 200);
    double coldPeak = treeMB();
    gPeakPss = treeMB(true);
    double coldMs = 0;
    int coldLoaded = 0;
    {
        std::unique_ptr<app::TPCLBrowseFrame> made;
        gStalls->Reset();
        inLoop([&] {
            made = std::make_unique<app::TPCLBrowseFrame>();
            made->resize(1280, 800);
            made->show();
        });
        double ignored = 0;
        waitFor([] { return true; }, ignored);
        reportStall(QStringLiteral("startup"));
        app::TPCLBrowseFrame &frame = *made;
        gStalls->Reset();
        coldMs = show(frame, root + QStringLiteral("/cold"), true, coldPeak);
        reportStall(QStringLiteral("cold"));
        for (int i = 0; i < frame.Thumbnails()->Count(); ++i)
            coldLoaded += frame.Thumbnails()->Images(i)->State() == tsLoaded ? 1 : 0;
        std::printf("workers: %d\n", frame.Thumbnails()->TaskCount());
    }
    benchthumb::Props set;
    benchthumb::LoaderSettings(set);
    const QString out = root + QStringLiteral("/direct.jpg");
    QElapsedTimer t;
    t.start();
    int directOk = 0;
    for (const QString &f : cold) {
        bool ok = true;
        QElapsedTimer one; one.start();
        for (const benchthumb::DirectCall &call : benchthumb::DirectCalls(f, out, bin, set))
            ok = benchthumb::RunDirect(call) && ok;
        if (std::getenv("BENCH_PERFILE")) std::printf("perfile %s %.1f\n", qPrintable(f.section('/', -1)), one.nsecsElapsed()/1e6);
        directOk += ok ? 1 : 0;
    }
    const double serialMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("cold_files: %d files\n", int(cold.size()));
    std::printf("cold_thumbnails: %d thumbnails\n", coldLoaded);
    std::printf("cold_ms: %.1f ms\n", coldMs);
    std::printf("serial_direct_ok: %d files\n", directOk);
    std::printf("serial_direct_ms: %.1f ms\n", serialMs);
    std::printf("ratio_cold: %.3f\n", coldMs / serialMs);
    const double coldPss = gPeakPss;
    std::printf("peak_cold_mb: %.1f MB\n", coldPeak);
    std::printf("peak_cold_pss_mb: %.1f MB\n", coldPss);
    // Against the proportional figure: a resident interpreter's job children
    // share its pages, which resident sizes would count once per child.
    std::printf("ratio_cold_memory: %.3f\n", coldPss / 1200.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private data folder: the cache the bench fills is its own. With
    // BENCH_WORK the folder and the copies stay there for the next run, whose
    // warm part then starts with a full cache.
    QTemporaryDir home;
    const QString kept = qEnvironmentVariable("BENCH_WORK");
    const QString base = kept.isEmpty() ? home.path() : QDir(kept).absolutePath();
    setenv("XDG_DATA_HOME", qPrintable(base + QStringLiteral("/data")), 1);
    QApplication app(argc, argv);
    TStallMeter stalls;
    gStalls = &stalls;
    QString bin = qEnvironmentVariable("TOLVRETH_BIN_DIR");
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    bin = QFileInfo(bin).absoluteFilePath();
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(bin).absolutePath());
    widgets::SelectVisualStyle(widgets::kCarbonStyle);
    SetFolderThumbnailClass(ThumbnailClassOf<TxFolderThumbnail>());

    const QStringList sources = benchthumb::SampleSources();
    if (sources.isEmpty())
        return 1;
    const bool onlyCold = std::getenv("BENCH_COLD_ONLY") != nullptr;
    const bool onlyWarm = std::getenv("BENCH_WARM_ONLY") != nullptr;
    QTemporaryDir work;
    const QString root = TFolderReader::CleanPath(kept.isEmpty() ? work.path() : base + QStringLiteral("/files"));
    auto data = forms::TProjectData::Create<TBenchData>();
    data->FileOptions()->ShowFolders = false;

    if (!onlyWarm)
        runCold(sources, root, bin);
    if (onlyCold) {
        ThumbnailTaskManager().Shutdown();
        return 0;
    }
    // --- warm: fill the cache once, then a fresh frame as after a restart
    const QString warmFolder = root + QStringLiteral("/warm");
    benchthumb::Copies(sources, warmFolder, 1000);
    double fillPeak = 0;
    {
        app::TPCLBrowseFrame frame;
        frame.resize(1280, 800);
        frame.show();
        std::printf("warm_fill_ms: %.1f ms\n", show(frame, warmFolder, true, fillPeak));
        // A warm cache holds the first screen of every zoom size as well.
        for (int position = 0; position < TLayoutBrowseFrame::kZoomPositions; ++position) {
            frame.ZoomSlider()->setValue(position);
            frame.ApplyThumbnailSize();
            waitFor([&] { return firstScreenShown(frame); }, fillPeak);
        }
    }
    double warmPeak = treeMB();
    app::TPCLBrowseFrame frame;
    frame.resize(1280, 800);
    frame.show();
    gStalls->Reset();
    const double firstMs = show(frame, warmFolder, false, warmPeak);
    std::printf("warm_first_screen_ms: %.1f ms\n", firstMs);
    reportStall(QStringLiteral("first_screen"));
    std::printf("ratio_warm_first_screen: %.3f\n", firstMs / 300.0);
    std::printf("peak_first_screen_mb: %.1f MB\n", warmPeak);
    double zoomTotal = 0, zoomMax = 0;
    for (int position = 0; position < TLayoutBrowseFrame::kZoomPositions; ++position) {
        QElapsedTimer z;
        z.start();
        gStalls->Reset();
        inLoop([&] {
            frame.ZoomSlider()->setValue(position);
            frame.ApplyThumbnailSize();
        });
        waitFor([&] { return firstScreenShown(frame); }, warmPeak);
        const double ms = double(z.nsecsElapsed()) / 1e6;
        std::printf("zoom_%d_ms: %.1f ms\n", 64 + 16 * position, ms);
        reportStall(QStringLiteral("zoom_%1").arg(64 + 16 * position));
        zoomTotal += ms;
        zoomMax = std::max(zoomMax, ms);
    }
    std::printf("zoom_total_ms: %.1f ms\n", zoomTotal);
    std::printf("zoom_max_ms: %.1f ms\n", zoomMax);
    std::printf("ratio_stall: %.3f\n", gStallMax / 100.0);
    std::printf("peak_warm_mb: %.1f MB\n", warmPeak);
    std::printf("ratio_warm_memory: %.3f\n", warmPeak / 200.0);
    ThumbnailTaskManager().Shutdown();
    return 0;
}
