// Selecting a folder of 10,000 print files in the folder tree, in-process
// and offscreen: the time from the click until the first thumbnail is asked
// of a loader, and the longest stretch in which the event loop could not run.
//
// The chain is the program's: the tree frame has the project data module
// enumerate the folder and announces it; a thumbnail strip, standing in for
// the browse layout, loads the announced list and starts its run. The
// loader notes the first request and then holds its worker, as a real
// render would for a while, until the run is stopped: only the way to the
// first request is measured, not rendering. Each round goes to an empty
// sibling first, so every selection is a real change.
#include "DirectRun.h"
#include "files/FileList.h"
#include "forms/ProjectData.h"
#include "forms/ShellTreeFrame.h"
#include "forms/ThumbnailFrame.h"
#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/FileTree.h"
#include "widgets/FileTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 10000;
constexpr int kRounds = 5;
constexpr double kGoalFirstRequestMs = 300;
constexpr double kGoalBlockMs = 200;

std::atomic<Clock::rep> gFirstRequest{0};

class TRecordingLoader : public thumbnails::TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    void Load(thumbnails::TThumbnailWorkerControl &Task) override
    {
        Clock::rep none = 0;
        gFirstRequest.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        // A stop may come before this loader is known as running: look at
        // the run's flag too.
        std::unique_lock g(FLock);
        while (!FCancelled && !Task.Terminated())
            FWake.wait_for(g, std::chrono::milliseconds(5));
        SetState(thumbnails::tsError);
    }
    void Cancel() override
    {
        {
            std::lock_guard g(FLock);
            FCancelled = true;
        }
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FCancelled = false;
};

class TRecordingThumb : public thumbnails::TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    thumbnails::TxThumbnailLoaderClass LoaderClass() const override
    {
        return [](thumbnails::TxThumbnailTask *run, const QString &name) -> std::unique_ptr<thumbnails::TxThumbnailLoader> {
            return std::make_unique<TRecordingLoader>(run, name);
        };
    }
};

class TBenchData : public forms::TProjectData {
public:
    QString GetFileMasks() const override { return QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi"); }

protected:
    std::vector<thumbnails::ThumbnailAttribute> ThumbnailAttributes() const override
    {
        return {{thumbnails::ThumbnailClassOf<TRecordingThumb>(), 8.5 / 11}};
    }
};

// The browse layout's part in the chain: the announced folder's files go to
// a thumbnail view and its run starts.
class TBrowseStandIn {
public:
    explicit TBrowseStandIn(forms::TThumbnailFrame *strip) : FStrip(strip)
    {
        foundation::GlobalMessageBus().AddHandler(this, &TBrowseStandIn::RequestShellTreeNotify);
    }
    ~TBrowseStandIn() { foundation::GlobalMessageBus().Unsubscribe(this); }
    QString announced;
    Clock::time_point announcedAt;

private:
    void RequestShellTreeNotify(foundation::TMessageBus2 *, const forms::TShellTreeNotify &m)
    {
        announced = m.FPath;
        announcedAt = Clock::now();
        FStrip->Open(forms::ProjectData()->Files()->GetStringList(true), 64);
    }
    forms::TThumbnailFrame *FStrip;
};

template <class Pred>
bool waitFor(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchdirect::UseBuildPrograms();

    QTemporaryDir work;
    const QString parent = work.path();
    const QString folder = parent + "/prints";
    const QString empty = parent + "/empty";
    QDir().mkpath(folder);
    QDir().mkpath(empty);
    const char *kinds[] = {"pdf", "pcl", "ps", "pxl", "prn"};
    for (int i = 0; i < kFiles; ++i) {
        QFile f(QStringLiteral("%1/page-%2.%3").arg(folder).arg(i, 5, 10, QLatin1Char('0')).arg(kinds[i % 5]));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("%!PS\n");
    }

    auto data = forms::TProjectData::Create<TBenchData>();
    forms::TShellTreeFrame tree;
    tree.resize(280, 600);
    tree.show();
    forms::TThumbnailFrame strip;
    strip.resize(800, 300);
    strip.show();
    TBrowseStandIn browse(&strip);

    bool reached = false;
    tree.View()->BrowseTo(empty, [&](bool) { reached = true; });
    if (!waitFor([&] { return reached && browse.announced == empty; }))
        return 1;
    widgets::TFileTreeModel *model = tree.View()->Model();
    const QModelIndex parentIndex = tree.View()->currentIndex().parent();
    const QPersistentModelIndex target = model->Child(parentIndex, "prints");
    const QPersistentModelIndex away = tree.View()->currentIndex();
    if (!target.isValid())
        return 1;

    // The event loop's pulse: a thread hands the main thread a call every
    // millisecond and waits for it; the longest wait is the longest time
    // the loop could not run.
    std::atomic<bool> sampling{false}, stop{false};
    std::atomic<Clock::rep> worst{0};
    QObject receiver;
    std::thread sampler([&] {
        while (!stop) {
            if (!sampling) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::atomic<bool> delivered{false};
            const Clock::time_point sent = Clock::now();
            QMetaObject::invokeMethod(&receiver, [&delivered] { delivered = true; }, Qt::QueuedConnection);
            while (!delivered && !stop)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const Clock::rep waited = (Clock::now() - sent).count();
            Clock::rep seen = worst.load();
            while (waited > seen && !worst.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<double> firstRequest, announce;
    for (int round = 0; round < kRounds; ++round) {
        tree.View()->SelectFolder(away);
        if (!waitFor([&] { return browse.announced == empty && !strip.Thumbnails()->Running(); }))
            return 1;
        gFirstRequest = 0;
        browse.announced.clear();
        sampling = true;
        const Clock::time_point t0 = Clock::now();
        tree.View()->SelectFolder(target);
        if (!waitFor([&] { return gFirstRequest.load() != 0; }))
            return 1;
        sampling = false;
        const Clock::time_point first{Clock::duration(gFirstRequest.load())};
        firstRequest.push_back(msBetween(t0, first));
        announce.push_back(msBetween(t0, browse.announcedAt));
        if (forms::ProjectData()->Files()->Count() != kFiles)
            return 1;

    }
    strip.Thumbnails()->Stop();
    stop = true;
    QCoreApplication::processEvents();
    sampler.join();
    const double longestBlock = std::chrono::duration<double, std::milli>(Clock::duration(worst.load())).count();

    // The first round is the slowest (the process lists the folder for the
    // first time): the goal is held against it.
    const double worstMs = *std::max_element(firstRequest.begin(), firstRequest.end());
    std::printf("files: %d\n", kFiles);
    std::printf("select_to_list_announced_ms: %.1f ms\n", median(announce));
    std::printf("select_to_first_request_ms: %.1f ms\n", median(firstRequest));
    std::printf("select_to_first_request_max_ms: %.1f ms\n", worstMs);
    std::printf("longest_event_loop_block_ms: %.1f ms\n", longestBlock);
    std::printf("ratio_first_request: %.2f\n", worstMs / kGoalFirstRequestMs);
    std::printf("ratio_event_loop_block: %.2f\n", longestBlock / kGoalBlockMs);
    return 0;
}
