#include "browsing/ThumbnailTask.h"
#include "conversion/InterpreterPackages.h"
#include "conversion/InterpreterRun.h"
#include "conversion/InterpreterSandbox.h"
#include "foundation/SystemUtils.h"
#include "reports/CommonWizardReport.h"
#include "reports/ReportTask.h"
#include "shell/Analytics.h"
#include "shell/FileVersion.h"
#include "shell/VisualStyle.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>

// The program file's version information, read back by the about box.
[[gnu::used, gnu::section(".note.tolvreth.version")]] alignas(4) static const shell::TFileVersionNote kVersion =
    shell::MakeFileVersionNote(TOLVRETH_VERSION_MAJOR, TOLVRETH_VERSION_MINOR, TOLVRETH_VERSION_PATCH,
                               TOLVRETH_VERSION_TWEAK);

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "tolvreth: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                             "Start it from a desktop session, or run it under xvfb-run.\n");
        return 1;
    }
    // For systems that cannot set up the interpreter sandbox (no user
    // namespaces): turned off only on request, and said so.
    if (qEnvironmentVariable("TOLVRETH_SANDBOX") == QLatin1String("off")) {
        conversion::TInterpreterSandbox::SetEnabled(false);
        std::fprintf(stderr, "tolvreth: the interpreter sandbox is turned off (TOLVRETH_SANDBOX=off): "
                             "print files are interpreted without it.\n");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvreth"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
    // What the program only registers: nothing in the viewer makes a report
    // or opens a wizard.
    reports::RegisterReports();
    reports::RegisterReportWizardPages();
    QString styleError;
    if (!shell::SelectVisualStyle(shell::kCarbonStyle, &styleError))
        foundation::ShowErrorLater(styleError); // the default look stays

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quenbry Tolvreth"));
    window.resize(760, 590);
    window.show();
    const int code = app.exec();

    // No interpreter outlives the program, no worker runs past main(), and
    // the unpacked interpreters leave the private folder.
    shell::ReleaseAnalytics();
    conversion::TInterpreterRun::CancelAll();
    browsing::ThumbnailTaskManager().Shutdown();
    conversion::BoxedApp::Shutdown();
    return code;
}
