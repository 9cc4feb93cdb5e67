// Page 1 of every sample PDF drawn at 36 dpi, as the thumbnails draw it:
// through the resident page renderer (ours: opened from a descriptor in the
// sandbox, handed back in shared memory), against Poppler's Splash drawing
// the same page in this process (splash), over the same files, each after
// one round that starts the renderers and loads the fonts.
#include "DirectRun.h"
#include "pdf/PdfEngine.h"

#include <poppler-qt6.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchdirect::UseBuildPrograms();
    QString samples = qEnvironmentVariable("TOLVRETH_SAMPLES");
    if (samples.isEmpty())
        samples = qEnvironmentVariable("TOLVRETH_CACHE", QStringLiteral("/var/cache/tolvreth")) + QStringLiteral("/samples");
    QDir pdfDir(samples + QStringLiteral("/pdf"));
    QStringList pdfs;
    for (const QString &f : pdfDir.entryList({QStringLiteral("*.pdf")}, QDir::Files))
        pdfs << pdfDir.filePath(f);
    if (pdfs.isEmpty()) {
        std::fprintf(stderr, "no sample PDFs in %s\n", qPrintable(pdfDir.path()));
        return 1;
    }
    constexpr int kRounds = 10;
    auto ours = [&](int &ok) {
        for (const QString &file : pdfs) {
            pdf::TxPDF pdf;
            const int h = pdf.DAOpenFileReadOnly(file, QString());
            ok += h && !pdf.DARenderPageToImage(h, 1, 36).isNull();
        }
    };
    int warm = 0;
    ours(warm);

    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (int r = 0; r < kRounds; ++r)
        ours(ok);
    const double oursMs = double(t.nsecsElapsed()) / 1e6;

    Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());
    auto splash = [&](int &ok) {
        for (const QString &file : pdfs) {
            std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file);
            if (!doc)
                continue;
            doc->setRenderHint(Poppler::Document::Antialiasing, true);
            doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
            const std::unique_ptr<Poppler::Page> page = doc->page(0);
            ok += page && !page->renderToImage(36, 36).isNull();
        }
    };
    splash(warm);
    t.restart();
    int splashOk = 0;
    for (int r = 0; r < kRounds; ++r)
        splash(splashOk);
    const double splashMs = double(t.nsecsElapsed()) / 1e6;

    const int renders = kRounds * int(pdfs.size());
    std::printf("renders: %d pages\n", renders);
    std::printf("ours_ok: %d pages\n", ok);
    std::printf("splash_ok: %d pages\n", splashOk);
    std::printf("ours_ms: %.1f ms\n", oursMs);
    std::printf("splash_ms: %.1f ms\n", splashMs);
    std::printf("ours_per_page_ms: %.2f ms\n", oursMs / renders);
    std::printf("splash_per_page_ms: %.2f ms\n", splashMs / renders);
    std::printf("ratio_thumb: %.3f\n", oursMs / splashMs / 1.2);
    return ok == renders ? 0 : 1;
}
