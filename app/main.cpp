#include "app/FileVersion.h"
#include "app/ProgramStart.h"
#include "app/ViewerCommandLine.h"
#include "interpreters/InterpreterSandbox.h"
#include "reports/CommonWizardReport.h"
#include "reports/ReportTask.h"

#include <QApplication>
#include <cstdio>
#include <unistd.h>

// The program file's version information, read back by the about box.
[[gnu::used, gnu::section(".note.tolvreth.version")]] alignas(4) static const app::TFileVersionNote kVersion =
    app::MakeFileVersionNote(TOLVRETH_VERSION_MAJOR, TOLVRETH_VERSION_MINOR, TOLVRETH_VERSION_PATCH,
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
        interpreters::TInterpreterSandbox::SetEnabled(false);
        std::fprintf(stderr, "tolvreth: the interpreter sandbox is turned off (TOLVRETH_SANDBOX=off): "
                             "print files are interpreted without it.\n");
    }
    // What the units register, before anything else is made.
    reports::RegisterReports();
    reports::RegisterReportWizardPages();
    app::RegisterProductUnits();

    app::TViewerArguments arguments(argc, argv);
    QApplication application(arguments.QtArgc(), arguments.QtArgv());
    app::TProgramStart program;
    const int code = program.Run(arguments.Arguments());
    if (program.WorkersLeft()) {
        // A worker is still running: the destructors of the application
        // and of the static objects would free what it may touch when it
        // wakes. Everything the user keeps was written by the shutdown.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
