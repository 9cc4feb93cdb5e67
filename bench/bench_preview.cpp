// The page preview over a 100-page PDF made of the sample PDFs (in name order,
// over and over), in a 1280 x 1024 PDF view frame in the "Carbon" style:
// - first_page_ms: from opening the document until page 1 is drawn with its
//   content at the zoom shown (the first in this process, so with every
//   cold start cost, the page renderer's among them), and
//   first_page_again_ms for the same document opened a second time, set
//   against Poppler's own pdftoppm drawing page 1 at the same size in this
//   run (pdftoppm_first_page_ms; the goal is within 1.2 x its time plus
//   150 ms, ratio_first_page at or below 1);
// - scroll_*: at 100 %, each page in turn brought to the top and waited for
//   until it is drawn;
// - zoom_step_*: page 1 from 100 % to 400 % in steps of 0.1, each step laid
//   out and painted at once from the picture there is (scaled), then waited
//   for until the sharp picture is painted; zoom_sharp_* sets that wait
//   against Poppler's Splash drawing the same page at the same size in this
//   process;
// - peak_memory_mb: the process's peak resident memory after all of it;
// - huge_*: documents of 10, 10^6 and 10^7 pages (a kilobyte each that
//   declares them) opened, gone through (the last page, the middle, the
//   scroll bar's ends, whole page) and closed: huge_<pages>_stall_ms is the
//   longest time the event loop did not turn meanwhile (ratio_stall_huge
//   sets the longest against 100 ms), _memory_mb what the process grew by,
//   _close_ms how long closing took; _open_ms, until the pages are laid
//   out, includes the page renderer reading the document.
#include "DirectRun.h"
#include "files/FileList.h"
#include "forms/PDFViewFrame.h"
#include "forms/ProjectData.h"
#include "pdf/PageRenderer.h"
#include "pdf/PdfEngine.h"
#include "support/SmallPdf.h"
#include "support/StallWatch.h"
#include "widgets/VisualStyle.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

class TBenchData : public forms::TProjectData
{
public:
    QString GetFileMasks() const override { return QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi"); }
};

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// VmHWM or VmRSS of this process, in MiB.
double memoryMb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Runs the event loop until the page is drawn at the zoom shown, then paints once.
bool drawn(forms::TPDFViewFrame &frame, int page)
{
    QElapsedTimer guard;
    guard.start();
    while (!frame.View->IsPageSharp(page) && guard.elapsed() < 20000) {
        frame.View->viewport()->repaint(); // asks for the page when it is out of date
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    frame.View->viewport()->repaint();
    if (!frame.View->IsPageSharp(page))
        std::fprintf(stderr, "page %d not drawn: %s\n", page + 1, qPrintable(frame.Notice()));
    return frame.View->IsPageSharp(page);
}

// A frame of 1280 x 1024 pixels, shown.
std::unique_ptr<forms::TPDFViewFrame> shownFrame()
{
    auto frame = std::make_unique<forms::TPDFViewFrame>();
    frame->resize(1280, 1024);
    frame->show();
    QCoreApplication::processEvents();
    return frame;
}

bool opened(forms::TPDFViewFrame &frame, int pages)
{
    QElapsedTimer guard;
    guard.start();
    while (frame.View->PageCount() != pages && guard.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return frame.View->PageCount() == pages;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchdirect::UseBuildPrograms();

    QDir pdfDir(benchdirect::SamplesFolder() + QStringLiteral("/pdf"));
    QStringList pdfs;
    for (const QString &f : pdfDir.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name))
        pdfs << pdfDir.filePath(f);
    if (pdfs.isEmpty()) {
        std::fprintf(stderr, "no sample PDFs in %s\n", qPrintable(pdfDir.path()));
        return 1;
    }

    // The 100-page document.
    constexpr int kPages = 100;
    const QString merged = home.filePath(QStringLiteral("merged.pdf"));
    const QString doc = home.filePath(QStringLiteral("hundred.pdf"));
    {
        pdf::TxPDF pdf;
        int pages = 0;
        for (int i = 0; pages < kPages; i = (i + 1) % int(pdfs.size())) {
            if (pdf.LoadFromFile(pdfs[i], QString()) != 1)
                continue;
            pages += pdf.PageCount();
            pdf.AddToFileList(QStringLiteral("all"), pdfs[i]);
        }
        if (pdf.MergeFileListFast(QStringLiteral("all"), merged) <= 0
            || !pdf.ExtractFilePagesEx2(merged, QString(), QStringLiteral("1-%1").arg(kPages), doc)) {
            std::fprintf(stderr, "could not make the 100-page document\n");
            return 1;
        }
    }

    widgets::SelectVisualStyle(widgets::kCarbonStyle);
    auto data = forms::TProjectData::Create<TBenchData>();
    data->Files()->Add(doc);
    auto frame = shownFrame();

    bool ok = true;
    QElapsedTimer t;
    t.start();
    frame->Open(doc);
    ok = opened(*frame, kPages) && drawn(*frame, 0) && ok;
    const double firstMs = ms(t);

    t.restart();
    frame->Open(doc);
    ok = opened(*frame, kPages) && drawn(*frame, 0) && ok;
    const double againMs = ms(t);

    // Page 1 as the view drew it, by pdftoppm: a process of its own that
    // reads the document and draws the page, as the view's renderer does.
    const widgets::TPageStream *shown = frame->View->GetPageItem(0);
    const QSize firstSize = shown ? shown->Picture.size() : QSize();
    std::vector<double> pdftoppmRuns;
    for (int i = 0; i < 3 && !firstSize.isEmpty(); ++i) {
        benchdirect::Direct d;
        d.program = QStringLiteral("pdftoppm");
        d.args = QStringList{QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                             QStringLiteral("-scale-to-x"), QString::number(firstSize.width()),
                             QStringLiteral("-scale-to-y"), QString::number(firstSize.height()),
                             QStringLiteral("-singlefile"), doc, home.filePath(QStringLiteral("first"))};
        pdftoppmRuns.push_back(benchdirect::RunDirect(d));
        QFile::remove(home.filePath(QStringLiteral("first.ppm")));
    }
    const double pdftoppmMs = benchdirect::Median(pdftoppmRuns);
    if (firstSize.isEmpty()) {
        std::fprintf(stderr, "page 1 has no picture to measure pdftoppm against\n");
        ok = false;
    }

    // Scrolling at 100 %.
    frame->miActualSize->trigger();
    double scrollMax = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < kPages; ++i) {
        t.restart();
        frame->GoToPage(i + 1);
        ok = drawn(*frame, i) && ok;
        scrollMax = std::max(scrollMax, ms(t));
    }
    const double scrollMs = ms(total);

    // Zooming page 1: the picture there is, scaled, at once; then the sharp one.
    std::unique_ptr<Poppler::Document> splash = Poppler::Document::load(doc);
    splash->setRenderHint(Poppler::Document::Antialiasing, true);
    splash->setRenderHint(Poppler::Document::TextAntialiasing, true);
    const std::unique_ptr<Poppler::Page> first = splash->page(0);
    const QSizeF points = first->pageSizeF();
    frame->GoToPage(1);
    ok = drawn(*frame, 0) && ok;
    frame->miActualSize->trigger();
    ok = drawn(*frame, 0) && ok;
    double zoomMax = 0, zoomSum = 0, sharpSum = 0, splashSum = 0, sharpRatioMax = 0;
    int steps = 0;
    std::vector<std::pair<QSize, double>> sharpSteps; // the size drawn and the time it took
    while (frame->View->Magnification() < 3.95f) {
        t.restart();
        frame->miZoomIn->trigger();
        frame->View->viewport()->repaint();
        const double step = ms(t);
        ok = drawn(*frame, 0) && ok;
        sharpSteps.emplace_back(pdf::TPageRenderer::FittedSize(points, frame->View->PageBox()), ms(t));
        zoomMax = std::max(zoomMax, step);
        zoomSum += step;
        ++steps;
    }
    const float reached = frame->View->Magnification();
    const double peakMb = memoryMb("VmHWM:");
    frame.reset();
    data.reset();
    // Splash drawing the same pages in this process, once the peak is read.
    for (const auto &[size, sharp] : sharpSteps) {
        QElapsedTimer s;
        s.start();
        first->renderToImage(size.width() * 72.0 / points.width(), size.height() * 72.0 / points.height(), 0, 0,
                             size.width(), size.height());
        const double splashMs = ms(s);
        sharpSum += sharp;
        splashSum += splashMs;
        sharpRatioMax = std::max(sharpRatioMax, sharp / splashMs);
        if (qEnvironmentVariableIsSet("BENCH_STEPS"))
            std::printf("step %dx%d: sharp %.1f ms, splash %.1f ms\n", size.width(), size.height(), sharp, splashMs);
    }

    // Huge documents.
    struct THuge
    {
        int Pages;
        double OpenMs = 0, StallMs = 0, CloseMs = 0, MemoryMb = 0;
    };
    std::vector<THuge> huge;
    for (const int levels : {1, 6, 7}) {
        const QString many = home.filePath(QStringLiteral("many-%1.pdf").arg(levels));
        testsupport::WriteManyPagesPdf(many, levels);
        THuge h{int(std::lround(std::pow(10, levels)))};
        auto manyData = forms::TProjectData::Create<TBenchData>();
        manyData->Files()->Add(many);
        auto view = shownFrame();
        const double before = memoryMb("VmRSS:");
        {
            testsupport::TStallWatch watch;
            t.restart();
            view->Open(many);
            ok = opened(*view, h.Pages) && ok;
            h.OpenMs = ms(t);
            ok = drawn(*view, 0) && ok;
            QScrollBar *bar = view->View->verticalScrollBar();
            const std::function<void()> steps[] = {
                [&] { view->GoToPage(h.Pages); },
                [&] { view->GoToPage(h.Pages / 2); },
                [&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); },
                [&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); },
                [&] { view->miWholePage->trigger(); },
                [&] { view->GoToPage(h.Pages); },
            };
            for (const auto &step : steps) {
                step();
                testsupport::TStallWatch::Spin(100);
            }
            h.StallMs = double(watch.Longest());
        }
        h.MemoryMb = memoryMb("VmRSS:") - before;
        t.restart();
        view.reset();
        h.CloseMs = ms(t);
        huge.push_back(h);
    }

    std::printf("pages: %d\n", kPages);
    std::printf("first_page_ms: %.1f ms\n", firstMs);
    std::printf("first_page_again_ms: %.1f ms\n", againMs);
    std::printf("first_page_width: %d px\n", firstSize.width());
    std::printf("first_page_height: %d px\n", firstSize.height());
    std::printf("pdftoppm_first_page_ms: %.1f ms\n", pdftoppmMs);
    std::printf("scroll_all_pages_ms: %.1f ms\n", scrollMs);
    std::printf("scroll_page_mean_ms: %.1f ms\n", scrollMs / kPages);
    std::printf("scroll_page_max_ms: %.1f ms\n", scrollMax);
    std::printf("zoom_steps: %d (to %.0f %%)\n", steps, double(reached) * 100);
    std::printf("zoom_step_mean_ms: %.2f ms\n", steps ? zoomSum / steps : 0.0);
    std::printf("zoom_step_max_ms: %.2f ms\n", zoomMax);
    std::printf("zoom_sharp_mean_ms: %.2f ms\n", steps ? sharpSum / steps : 0.0);
    std::printf("zoom_splash_mean_ms: %.2f ms\n", steps ? splashSum / steps : 0.0);
    std::printf("zoom_sharp_ratio_max: %.2f\n", sharpRatioMax);
    std::printf("peak_memory_mb: %.1f MB\n", peakMb);
    std::printf("ratio_first_page: %.2f\n", firstMs / (1.2 * pdftoppmMs + 150));
    std::printf("ratio_zoom_step: %.2f\n", zoomMax / 16);
    std::printf("ratio_zoom_sharp: %.2f\n", steps ? sharpSum / splashSum / 1.3 : 0.0);
    std::printf("ratio_memory: %.2f\n", peakMb / 400);
    double hugeStall = 0;
    for (const THuge &h : huge) {
        std::printf("huge_%d_open_ms: %.1f ms\n", h.Pages, h.OpenMs);
        std::printf("huge_%d_stall_ms: %.1f ms\n", h.Pages, h.StallMs);
        std::printf("huge_%d_memory_mb: %.1f MB\n", h.Pages, h.MemoryMb);
        std::printf("huge_%d_close_ms: %.1f ms\n", h.Pages, h.CloseMs);
        hugeStall = std::max(hugeStall, h.StallMs);
    }
    std::printf("ratio_stall_huge: %.2f\n", hugeStall / 100);
    if (!ok)
        std::printf("error: a page was never drawn\n");
    return ok ? 0 : 1;
}
