#pragma once
// The start and the end of the program, in order.
//
// Start (the application object exists; the units have registered their
// classes): the process made non-dumpable (no core dump holds a password),
// the stale mail archives of earlier sends removed, the visual style "Carbon", the application title "Quenbry
// Tolvreth" and the product identifier "Tolvreth", the crash handler, the
// application's error box, the product's data module, then the viewer's
// command line or, without an argument, the main form; the main window is
// shown. Exec runs the message loop until the main window closes (the main
// form saves its place, the layout's settings and the last folder then).
// Shutdown is an explicit step: interpreters killed, the windows freed (the
// main form before the data module; the layout stops its thumbnail run), the
// thumbnail runs ended, settings changes that another running copy's lock
// held back written (waiting for that lock 10 s at most), the data module
// freed (the thumbnail database closed), the converted and unpacked files
// removed and every worker thread gone (each wait is bounded: see
// WorkersLeft). Settings that still could not be written are logged and,
// unless the end was a termination request, shown in a warning box that
// closes itself after a minute.
//
// A termination request (SIGTERM, SIGINT, SIGHUP) closes the main window as
// the user would, so its place and settings are saved, and ends the loop.
//
// Main thread only.
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class QSocketNotifier;

namespace forms {
class TProjectData;
}

namespace app {


// The program's main window: the first form the program start or the viewer's
// command line made; the program ends when it closes. nullptr before.
QWidget *ApplicationMainForm();
void SetApplicationMainForm(QWidget *form);

// What the framework's and the product's units register before the application
// object exists: the folder thumbnail class, the product's layouts, the
// e-mail dialog class and the browse frame's e-mail command, the about box
// class, the "pdf" information of the file list and the PDF engine's PDF/A
// rewrite.
void RegisterProductUnits();

class TProgramStart
{
public:
    TProgramStart();
    // Runs Shutdown when it did not run.
    ~TProgramStart();

    // arguments: the program's arguments after its name.
    void Start(const QStringList &arguments);
    // The message loop; answers the program's exit code: 1 when a file given
    // on the command line could not be shown, else the loop's.
    int Exec();
    void Shutdown();
    // Start, Exec and Shutdown.
    int Run(const QStringList &arguments);

    // After Shutdown: a worker thread did not end within its bound (it is
    // stuck where no cancel reaches). It may still touch the program's
    // static objects, so the process must end without destroying them
    // (_exit, as main() does), never by returning from main().
    bool WorkersLeft() const { return FWorkersLeft; }

    forms::TProjectData *Data() const { return FData.get(); }
    // 1 once a file given on the command line could not be shown.
    int ExitCode() const { return FExitCode; }

private:
    void WatchTermination();
    void Terminate();
    void ShowSettingsProblem(const QString &problem);

    std::unique_ptr<forms::TProjectData> FData;
    int FExitCode = 0;
    bool FStarted = false;
    bool FShutDown = false;
    bool FTerminationRequested = false;
    bool FWorkersLeft = false;
    QSocketNotifier *FTermination = nullptr;
};

} // namespace app
