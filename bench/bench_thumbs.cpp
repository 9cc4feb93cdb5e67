// Thumbnails of a folder of 200 print files of every kind (copies of the
// samples) through the product's loader: cold (empty cache, 2 workers, until
// the run ends) against the serial sum of the direct calls that make the same
// first-page images (`pdftoppm -r 36 -f 1 -l 1 -jpeg` for a PDF, the
// interpreter with the conversion's own arguments for the rest); warm (full
// cache) until every thumbnail image is delivered, against a plain SQLite read
// of the same blobs.
#include "browsing/ThumbnailTask.h"
#include "browsing/Thumbnails.h"
#include "conversion/InterpreterPackages.h"
#include "conversion/PDFConvertImageGhost.h"
#include "conversion/PDFConvertProperties.h"
#include "foundation/SQLiteQuery.h"
#include "shell/PrintFileThumbnailLoader.h"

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

using namespace browsing;
using conversion::TPDFConvertImageGhost;
using Props = conversion::TPDFConvertProperties;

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
    TxThumbnails engine(shell::PCLThumbnailAttribute().ThumbnailClass, &db);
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

// One child run as the product would start it.
struct DirectCall {
    QString program;
    QStringList args;
    QString workingFolder;
    QString fontFolder; // PCLFONTSOURCE when set
};

// The route the conversion takes for a print file: "pdf", "pcl", "ps" or
// "xps"; a .prn is sniffed as the conversion does.
QString Route(const QString &File)
{
    const QString ext = QFileInfo(File).suffix().toLower();
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("pdf");
    if (ext == QLatin1String("pcl") || ext == QLatin1String("pxl"))
        return QStringLiteral("pcl");
    if (ext == QLatin1String("ps") || ext == QLatin1String("eps"))
        return QStringLiteral("ps");
    if (ext == QLatin1String("xps") || ext == QLatin1String("oxps"))
        return QStringLiteral("xps");
    QFile f(File);
    f.open(QIODevice::ReadOnly);
    const QByteArray head = f.read(20480);
    if (head.startsWith("PK"))
        return QStringLiteral("xps");
    if (head.startsWith("%PDF-"))
        return QStringLiteral("pdf");
    if (head.startsWith("%!") || head.contains("PostScript header") || head.contains("%!PS-Adobe"))
        return QStringLiteral("ps");
    return QStringLiteral("pcl");
}

// The direct calls that make File's first-page JPEG Out, with the arguments
// the conversion passes for the loader's settings.
QList<DirectCall> DirectCalls(const QString &File, const QString &Out, const QString &Bin, const Props &Set)
{
    const QString route = Route(File);
    const QString outArg = QStringLiteral("-sOutputFile=") + TPDFConvertImageGhost::GhostOutputName(Out);
    auto pdftoppm = [&](const QString &Pdf, int Dpi) {
        return DirectCall{QStringLiteral("pdftoppm"),
                          {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-f"), QStringLiteral("1"),
                           QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-jpeg"), Pdf, Out},
                          QString(), QString()};
    };
    if (route == QLatin1String("pdf"))
        return {pdftoppm(File, 36)};
    if (route == QLatin1String("pcl"))
        return {DirectCall{Bin + QStringLiteral("/gpcl6"), TPDFConvertImageGhost::PclOptions(Set) << outArg << File,
                           QString(), Bin + QStringLiteral("/pclfonts/")}};
    if (route == QLatin1String("ps")) {
        QStringList args;
        if (Set.SingleImage())
            args = TPDFConvertImageGhost::GhostArgs(Set);
        else
            args << QStringLiteral("-dNOPAUSE") << QStringLiteral("-dBATCH")
                 << QStringLiteral("-sDEVICE=") + TPDFConvertImageGhost::ConsoleDevice(Set)
                 << QStringLiteral("-r%1").arg(Set.Picture()->DPI());
        args << QStringLiteral("-dFirstPage=1") << QStringLiteral("-dLastPage=1") << outArg << File;
        return {DirectCall{Bin + QStringLiteral("/gs"), args, Bin, QString()}};
    }
    // XPS: the interpreter writes a PDF, whose page 1 is drawn at 96 dpi.
    const QString pdf = Out + QStringLiteral(".pdf");
    return {DirectCall{Bin + QStringLiteral("/gxps"),
                       {QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-r150"),
                        QStringLiteral("-sDEVICE=pdfwrite"),
                        QStringLiteral("-sOutputFile=") + TPDFConvertImageGhost::GhostOutputName(pdf), File},
                       Bin, QString()},
            pdftoppm(pdf, 96)};
}

// True when the call ran and ended with code 0.
bool RunDirect(const DirectCall &Call)
{
    QProcess p;
    if (!Call.workingFolder.isEmpty())
        p.setWorkingDirectory(Call.workingFolder);
    if (!Call.fontFolder.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PCLFONTSOURCE"), Call.fontFolder);
        p.setProcessEnvironment(env);
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Call.program, Call.args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return false;
    p.readAll();
    return p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QString samples = qEnvironmentVariable("TOLVRETH_SAMPLES");
    if (samples.isEmpty())
        samples = qEnvironmentVariable("TOLVRETH_CACHE", QStringLiteral("/var/cache/tolvreth")) + QStringLiteral("/samples");
    QString bin = qEnvironmentVariable("TOLVRETH_BIN_DIR");
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    bin = QFileInfo(bin).absoluteFilePath();
    // The loader finds its interpreters in bin/ below the program folder.
    conversion::BoxedApp::SetProgramFolder(QFileInfo(bin).absolutePath());

    QStringList sources;
    for (const char *kind : {"pcl", "pxl", "ps", "eps", "pdf", "xps", "oxps", "prn"}) {
        const QDir dir(samples + QLatin1Char('/') + QLatin1String(kind));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
            sources << dir.filePath(name);
    }
    if (sources.isEmpty()) {
        std::fprintf(stderr, "no samples in %s\n", qPrintable(samples));
        return 1;
    }
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);
    constexpr int kFiles = 200;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        const QString source = sources[i % sources.size()];
        const QString dest =
            QStringLiteral("%1/f%2-%3").arg(folder).arg(i, 3, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
        QFile::copy(source, dest);
        files << dest;
    }

    TThumbnailDatabase db;
    db.Open(work.filePath(QStringLiteral("xThumbnails.sqb")));

    int coldImages = 0;
    const double coldMs = runEngine(db, files, coldImages);
    const double coldPeak = peakMB();

    // The loader's settings, for the conversion's own argument vectors.
    Props set;
    set.FExtractPages = QStringLiteral("1");
    set.SetConvertType(Props::pdtJPG);
    set.FCheckFileMode = Props::cfmOverwrite;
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
