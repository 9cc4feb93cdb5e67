// The file view over 10,000 files whose 256-pixel thumbnails are in the
// cache, rendered offscreen into an image at 50 scroll positions:
//   jump:    positions spread over the whole list, so every frame brings
//            cells whose images are read from the cache and decoded;
//   scroll:  50 steps of a wheel notch from the top, as a user scrolls;
//   repaint: one position painted again (painting alone).
// A jump's first frame draws the images in memory and has the others decoded
// in the background; jump_filled is the time until they are in and drawn.
// Each scroll step waits for its images before the next.
// Prints milliseconds per frame and the peak memory of the measuring
// process; the cache is filled beforehand by a child run of this program.
#include "DirectRun.h"
#include "foundation/Geometry.h"
#include "thumbnails/ThumbnailLoader.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/View.h"
#include "widgets/ViewPainter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace thumbnails;
using namespace widgets;

namespace {

constexpr int kFiles = 10000;
constexpr int kPositions = 50;
const QSize kViewport(1600, 1000);

double peakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// A page-like picture: white paper with lines of text and a coloured block,
// different for each file, so the cache holds realistic PNGs.
class PageLoader : public TxThumbnailLoader {
public:
    using TxThumbnailLoader::TxThumbnailLoader;
    void Load(TThumbnailWorkerControl &) override
    {
        const QSize box(Owner()->Options().Width, Owner()->Options().Height);
        const QSize page = QSizeF(8.5, 11).scaled(box, Qt::KeepAspectRatio).toSize();
        QImage image(page, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        const uint seed = qHash(FileName());
        p.fillRect(QRect(10, 12, page.width() - 20, 30), QColor::fromHsv(int(seed % 360), 120, 220));
        p.setPen(Qt::black);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(7);
        p.setFont(f);
        for (int y = 56, i = 0; y < page.height() - 10; y += 9, ++i)
            p.drawText(10, y, QStringLiteral("Line %1 of %2 lorem ipsum dolor sit amet").arg(i).arg(FileName().right(9)));
        p.end();
        SetResult(image, tsLoaded);
    }
};

class PageThumbnail : public TxThumbnail {
public:
    using TxThumbnail::TxThumbnail;
    TxThumbnailLoaderClass LoaderClass() const override
    {
        return [](TxThumbnailTask *Run, const QString &FileName) -> std::unique_ptr<TxThumbnailLoader> {
            return std::make_unique<PageLoader>(Run, FileName);
        };
    }
};

QStringList fileNames(const QString &Dir)
{
    QStringList files;
    for (int i = 0; i < kFiles; ++i)
        files << QStringLiteral("%1/document %2.pdf").arg(Dir).arg(i, 5, 10, QLatin1Char('0'));
    return files;
}

// The box the view gives its thumbnails at 256 pixels with the product's ratio.
QSize thumbnailBox()
{
    TxView v;
    v.SetRatio(8.5 / 11.0);
    v.SetThumbnailSize(foundation::ScaleDPI(256));
    return v.CellImageSize();
}

void runEngine(TxThumbnails &Engine, const QStringList &Files)
{
    Engine.Load(Files);
    Engine.ReadImages();
    while (Engine.Running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Child run: makes the files and fills the cache.
int fill(const QString &Dir)
{
    const QStringList files = fileNames(Dir);
    for (const QString &f : files) {
        QFile file(f);
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4\n");
    }
    TThumbnailDatabase db;
    db.Open(Dir + QStringLiteral("/xThumbnails.sqb"));
    TxThumbnails engine(ThumbnailClassOf<PageThumbnail>(), &db);
    engine.OnUpdate = [](TxThumbnails *, std::shared_ptr<IThumbnailList>) {};
    engine.Options().Width = thumbnailBox().width();
    engine.Options().Height = thumbnailBox().height();
    engine.SetTaskCount(std::max(2, QThread::idealThreadCount()));
    runEngine(engine, files);
    return 0;
}

struct Timing {
    double total = 0, worst = 0;
    int frames = 0;
    void add(double ms)
    {
        total += ms;
        worst = std::max(worst, ms);
        ++frames;
    }
    double mean() const { return frames ? total / frames : 0; }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchdirect::UseBuildPrograms();
    if (argc == 3 && QByteArray(argv[1]) == "--fill")
        return fill(QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    QElapsedTimer t;
    t.start();
    if (QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--fill"), dir.path()}) != 0) {
        std::fprintf(stderr, "filling the cache failed\n");
        return 1;
    }
    const double fillMs = double(t.elapsed());

    TThumbnailDatabase db;
    db.Open(dir.filePath(QStringLiteral("xThumbnails.sqb")));
    TxThumbnails engine(ThumbnailClassOf<PageThumbnail>(), &db);
    TxView view;
    view.resize(kViewport);
    view.SetRatio(8.5 / 11.0);
    view.SetThumbnailSize(foundation::ScaleDPI(256));
    engine.Options().Width = view.CellImageSize().width();
    engine.Options().Height = view.CellImageSize().height();
    engine.OnUpdate = [&](TxThumbnails *, std::shared_ptr<IThumbnailList> batch) {
        for (TxThumbnail *th : *batch)
            if (auto *info = static_cast<TxViewInfo *>(th->Data()))
                view.RepaintItem(info->Item());
    };
    QPixmap box(foundation::ScaleDPI(16), foundation::ScaleDPI(16));
    box.fill(Qt::gray);
    view.ViewColors().CheckImage[0] = view.ViewColors().CheckImage[1] = box;
    // Painting draws the images in memory and has the others decoded in the
    // background; they come by OnUpdate.
    view.OnDrawImage = [&](TxView *, QPainter &p, const QRect &r, TxViewInfo &info) {
        if (auto *th = static_cast<TxThumbnail *>(info.Data))
            DrawThumbnailImage(p, r, *th);
    };

    const QStringList files = fileNames(dir.path());
    t.restart();
    engine.Load(files);
    view.BeginUpdate();
    const double today = DateTimeToDays(QDateTime::currentDateTime());
    for (int i = 0; i < engine.Count(); ++i) {
        TxThumbnail *th = engine.Images(i);
        // Thirty days of files, so the date groups show.
        TxViewInfo *info = view.Add(th->FileName().mid(dir.path().size() + 1), today - (i % 30) - 0.5);
        info->Data = th;
        if (i % 30 < 3)
            info->State |= fsNew;
        th->SetData(info);
    }
    view.SetGroupStyle(vgsDate);
    view.SetSortDirection(esdDescending);
    view.EndUpdate();
    const double loadMs = double(t.elapsed());
    view.show();
    t.restart();
    runEngine(engine, files);
    const double lookupMs = double(t.elapsed());
    QCoreApplication::processEvents();

    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    QScrollBar *bar = view.verticalScrollBar();
    auto frame = [&](int value) {
        bar->setValue(value);
        QElapsedTimer f;
        f.start();
        view.viewport()->render(&target);
        return double(f.nsecsElapsed()) / 1e6;
    };
    auto pending = [&] {
        std::lock_guard g(engine.OwnerLock());
        return engine.Pool().Pending();
    };
    // Until the decoded images are in and drawn.
    auto filled = [&] {
        QElapsedTimer f;
        f.start();
        while (pending() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        view.viewport()->render(&target);
        return double(f.nsecsElapsed()) / 1e6;
    };
    Timing jump, jumpFilled, scroll, repaint;
    for (int k = 0; k < kPositions; ++k) {
        const double first = frame(int(qint64(bar->maximum()) * k / (kPositions - 1)));
        jump.add(first);
        jumpFilled.add(first + filled());
    }
    frame(0);
    filled();
    // A wheel notch: three single steps.
    for (int k = 1; k <= kPositions; ++k)
    {
        scroll.add(frame(k * 3 * bar->singleStep()));
        filled();
    }
    const int still = bar->value();
    for (int k = 0; k < kPositions; ++k)
        repaint.add(frame(still));
    const int visible = int(view.VisibleItems().size());

    std::printf("items: %d items\n", view.Count());
    std::printf("viewport: %dx%d px\n", target.width(), target.height());
    std::printf("visible_cells: %d cells\n", visible);
    std::printf("cache_fill_ms: %.0f ms\n", fillMs);
    std::printf("view_load_ms: %.1f ms\n", loadMs);
    std::printf("cache_lookup_ms: %.1f ms\n", lookupMs);
    std::printf("jump_frame_ms: %.2f ms\n", jump.mean());
    std::printf("jump_worst_ms: %.2f ms\n", jump.worst);
    std::printf("jump_filled_ms: %.2f ms\n", jumpFilled.mean());
    std::printf("jump_filled_worst_ms: %.2f ms\n", jumpFilled.worst);
    std::printf("scroll_frame_ms: %.2f ms\n", scroll.mean());
    std::printf("scroll_worst_ms: %.2f ms\n", scroll.worst);
    std::printf("repaint_frame_ms: %.2f ms\n", repaint.mean());
    std::printf("peak_mb: %.1f MB\n", peakMB());
    std::printf("ratio_frame: %.3f\n", jump.mean() / 16.0);
    std::printf("ratio_frame_scroll: %.3f\n", scroll.mean() / 16.0);
    std::printf("ratio_memory: %.3f\n", peakMB() / 300.0);
    return 0;
}
