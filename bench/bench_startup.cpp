// Start-up cost of the form framework's spine. In one process: the application, then a
// first plain window (the platform's and the fonts' one-time costs), then a
// bare QMainWindow shown and painted once, then the "Carbon" style, the
// project data module (data folder, settings, thumbnail database) and a main
// form with an empty layout and its restored place, shown and painted once.
// The data folder is a fresh private one, as on a user's first start.
#include "forms/CommonForm.h"
#include "forms/CommonFrame.h"
#include "forms/FormPlacement.h"
#include "forms/LayoutManager.h"
#include "forms/ProjectData.h"
#include "widgets/VisualStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

class TStartupData : public forms::TProjectData
{
public:
    QString GetFileMasks() const override { return QStringLiteral("pdf;pcl;ps;eps;prn;xps;oxps;pxl;px3;epi"); }
};

class TEmptyLayout : public forms::TCommonLayoutFrame
{
public:
    using TCommonLayoutFrame::TCommonLayoutFrame;
};

// A main form as the program makes it: the layout, then the stored place.
class TStartupForm : public forms::TCommonForm
{
public:
    TStartupForm()
    {
        setObjectName(QStringLiteral("PCLMainForm"));
        setWindowTitle(QStringLiteral("Quenbry Tolvreth"));
        forms::LayoutManager().SwitchLayout(QStringLiteral("empty"), this);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect place((screen.width() - 760) / 2, (screen.height() - 590) / 2, 760, 590);
        forms::LoadFormPlacement(this, place, *forms::ProjectData()->DesktopIni(), true, QStringLiteral("Desktop"));
    }
};

// Paint events reaching the window.
class TPaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Shows the window and runs the event loop until it has painted once.
bool showAndPaint(QWidget &w)
{
    TPaintWatch watch;
    w.installEventFilter(&watch);
    w.show();
    QElapsedTimer guard;
    guard.start();
    while (!watch.painted && guard.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    w.removeEventFilter(&watch);
    return watch.painted;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QElapsedTimer t;
    t.start();
    QApplication app(argc, argv);
    const double appMs = ms(t);

    t.restart();
    {
        QWidget first;
        first.resize(200, 100);
        showAndPaint(first);
    }
    const double firstMs = ms(t);

    t.restart();
    bool ok = true;
    {
        QMainWindow bare;
        bare.setWindowTitle(QStringLiteral("Quenbry Tolvreth"));
        bare.resize(760, 590);
        bare.setWindowState(Qt::WindowMaximized);
        ok = showAndPaint(bare) && ok;
    }
    const double bareMs = ms(t);

    QElapsedTimer total;
    total.start();
    t.restart();
    widgets::SelectVisualStyle(widgets::kCarbonStyle);
    const double styleMs = ms(t);
    t.restart();
    auto data = forms::TProjectData::Create<TStartupData>();
    const double dataMs = ms(t);
    t.restart();
    forms::LayoutManager().RegisterLayout(QStringLiteral("Empty"), forms::ClassOf<TEmptyLayout>());
    auto form = std::make_unique<TStartupForm>();
    ok = showAndPaint(*form) && ok;
    const double formMs = ms(t);
    const double oursMs = ms(total);
    form.reset();
    data.reset();

    std::printf("app_ms: %.1f ms\n", appMs);
    std::printf("first_window_ms: %.1f ms\n", firstMs);
    std::printf("bare_mainwindow_ms: %.1f ms\n", bareMs);
    std::printf("style_ms: %.1f ms\n", styleMs);
    std::printf("data_module_ms: %.1f ms\n", dataMs);
    std::printf("main_form_ms: %.1f ms\n", formMs);
    std::printf("ours_ms: %.1f ms\n", oursMs);
    std::printf("ratio_startup: %.2f\n", bareMs > 0 ? oursMs / bareMs : 0.0);
    if (!ok)
        std::printf("error: a window never painted\n");
    return ok ? 0 : 1;
}
