// Thumbnails of a folder of 200 print files of every kind (copies of the
// samples) through the product's loader: cold (empty cache, 2 workers, until
// the run ends) against the serial sum of the direct calls that make the same
// first-page images (`pdftoppm -r 36 -f 1 -l 1 -jpeg` for a PDF, the
// interpreter with the conversion's own arguments for the rest); warm (full
// cache) until every thumbnail image is delivered, against a plain SQLite read
// of the same blobs.
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"
#include "interpreters/InterpreterPackages.h"
#include "conversion/PDFConvertImageGhost.h"
#include "options/PDFConvertProperties.h"
#include "foundation/SQLiteQuery.h"
#include "thumbnails/PrintFileThumbnailLoader.h"
#include "ThumbDirect.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace thumbnails;
using namespace benchthumb;

namespace {

double peakMB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Runs the engine over files until it ends; every delivered thumbnail's
// image is fetched as the view would draw it.
double runEngine(TThumbnailDatabase &db, const QStringList &files, int &images)
{
    TxThumbnails engine(thumbnails::PCLThumbnailAttribute().ThumbnailClass, &db);
    images = 0;
    QElapsedTimer t;
    engine.OnUpdate = [&](TxThumbnails *sender, std::shared_ptr<IThumbnailList> list) {
        std::lock_guard g(sender->OwnerLock());
        for (TxThumbnail *t : *list)
            if (!t->GetImage().isNull())
                ++images;
        if (std::getenv("BENCH_PHASES"))
            std::fprintf(stderr, "batch of %d at %.1f ms\n", list->Count(), double(t.nsecsElapsed()) / 1e6);
    };
    t.start();
    engine.Load(files);
    engine.ReadImages();
    if (std::getenv("BENCH_PHASES"))
        std::fprintf(stderr, "started after %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
    while (engine.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QString bin = qEnvironmentVariable("TOLVRETH_BIN_DIR");
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    bin = QFileInfo(bin).absoluteFilePath();
    // The loader finds its interpreters in bin/ below the program folder.
    interpreters::BoxedApp::SetProgramFolder(QFileInfo(bin).absolutePath());

    const QStringList sources = SampleSources();
    if (sources.isEmpty())
        return 1;
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("folder"));
    constexpr int kFiles = 200;
    const QStringList files = Copies(sources, folder, kFiles);

    TThumbnailDatabase db;
    db.Open(work.filePath(QStringLiteral("xThumbnails.sqb")));

    int coldImages = 0;
    const double coldMs = runEngine(db, files, coldImages);
    const double coldPeak = peakMB();

    // The loader's settings, for the conversion's own argument vectors.
    Props set;
    LoaderSettings(set);
    const QString out = work.filePath(QStringLiteral("direct.jpg"));
    int directOk = 0;
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        bool ok = true;
        for (const DirectCall &call : DirectCalls(f, out, bin, set))
            ok = RunDirect(call) && ok;
        if (ok)
            ++directOk;
    }
    const double serialMs = double(t.nsecsElapsed()) / 1e6;

    int warmImages = 0;
    const double warmMs = runEngine(db, files, warmImages);
    const double warmPeak = peakMB();

    // The same blobs by a plain query, decoded as the view would.
    t.restart();
    int plainImages = 0;
    {
        std::lock_guard g(db.ConnectionLock());
        foundation::TxSQLiteQuery q(*db.DB(), QStringLiteral("SELECT thumb FROM images128 where path=? and fsize=?"));
        for (const QString &f : files) {
            q.BindText(1, f);
            q.BindInt(2, qint32(QFileInfo(f).size()));
            q.Open();
            if (!q.Eof()) {
                QImage image;
                if (image.loadFromData(q.AsBlob(0), "PNG"))
                    ++plainImages;
            }
            q.Close();
        }
    }
    const double plainMs = double(t.nsecsElapsed()) / 1e6;

    ThumbnailTaskManager().Shutdown();

    std::printf("files: %d files\n", kFiles);
    std::printf("cold_images: %d images\n", coldImages);
    std::printf("cold_ms: %.1f ms\n", coldMs);
    std::printf("serial_direct_ok: %d files\n", directOk);
    std::printf("serial_direct_ms: %.1f ms\n", serialMs);
    std::printf("ratio_cold: %.3f\n", coldMs / serialMs);
    std::printf("warm_images: %d images\n", warmImages);
    std::printf("warm_ms: %.1f ms\n", warmMs);
    std::printf("plain_read_images: %d images\n", plainImages);
    std::printf("plain_read_ms: %.1f ms\n", plainMs);
    std::printf("ratio_warm: %.3f\n", warmMs / plainMs);
    std::printf("warm_ms_per_1000: %.1f ms\n", warmMs * 1000.0 / kFiles);
    std::printf("peak_cold_mb: %.1f MB\n", coldPeak);
    std::printf("peak_warm_mb: %.1f MB\n", warmPeak);
    return 0;
}
