// Page 1 of every sample PDF rendered at 36 dpi to a JPEG in this process, as
// the thumbnails do, against one `pdftoppm -r 36 -f 1 -l 1 -jpeg` per file.
#include "conversion/PdfEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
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
    constexpr int kRounds = 5;
    QTemporaryDir out;

    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < pdfs.size(); ++i)
            if (conversion::PdfToImages(pdfs[i], out.filePath(QStringLiteral("ours%1_%2.jpg").arg(r).arg(i)), false, 36, 1))
                ++ok;
    const double oursMs = double(t.nsecsElapsed()) / 1e6;

    t.restart();
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < pdfs.size(); ++i) {
            QProcess p;
            p.start(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-r"), QStringLiteral("36"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                     QStringLiteral("1"), QStringLiteral("-jpeg"), pdfs[i], out.filePath(QStringLiteral("ppm%1_%2").arg(r).arg(i))});
            p.waitForFinished(-1);
        }
    const double popplerMs = double(t.nsecsElapsed()) / 1e6;

    const int renders = kRounds * int(pdfs.size());
    std::printf("renders: %d pages\n", renders);
    std::printf("ours_ok: %d pages\n", ok);
    std::printf("ours_ms: %.1f ms\n", oursMs);
    std::printf("pdftoppm_ms: %.1f ms\n", popplerMs);
    std::printf("ours_per_page_ms: %.2f ms\n", oursMs / renders);
    std::printf("pdftoppm_per_page_ms: %.2f ms\n", popplerMs / renders);
    std::printf("ratio_thumb: %.3f\n", oursMs / popplerMs);
    return 0;
}
