#pragma once
// One run of an interpreter program as a child process that can be stopped.
//
// The child gets an argument vector (no shell), its own process group, stdin
// from /dev/null and one pipe for stdout and stderr (the first
// kOutputLimit bytes are kept for the log). The run waits for the child, its
// time limit, or Cancel(), whichever comes first; past the limit or on
// cancel the whole process group is killed and reaped, so no interpreter
// outlives its run. The process's own current folder never changes.
//
// With a sandbox (SetSandbox) the child runs inside it, under its limits;
// the run ends only once nothing of the sandbox is left.
//
// Threading: Run() blocks its caller; Cancel() may be called from any thread
// at any time, before, during or after Run().
#include "foundation/ProcessUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace conversion {

class TInterpreterSandbox;

struct TInterpreterRunResult {
    bool Started = false;   // the program could be started
    bool TimedOut = false;  // killed at the time limit
    bool Cancelled = false; // stopped by Cancel()
    int ExitCode = -1;      // the exit code; -1 when killed or not started
    int Signal = 0;         // the signal that ended the program, if one did
    bool Sandboxed = false; // it ran inside a sandbox
    QByteArray Output;      // the start of stdout and stderr together
    QString Error;          // why it could not start
    bool Succeeded() const { return Started && !TimedOut && !Cancelled && ExitCode == 0; }
};

class TInterpreterRun
{
public:
    static constexpr int kOutputLimit = 64 * 1024;

    TInterpreterRun(const QString &Program, const QStringList &Arguments);
    ~TInterpreterRun();
    TInterpreterRun(const TInterpreterRun &) = delete;
    TInterpreterRun &operator=(const TInterpreterRun &) = delete;

    // The child's working folder (empty: the caller's current folder).
    void SetWorkingFolder(const QString &Folder) { FFolder = Folder; }
    // An environment variable set for the child only.
    void SetEnvironment(const QString &Name, const QString &Value);
    // Milliseconds; <= 0 means no limit.
    void SetTimeOut(int Milliseconds) { FTimeOut = Milliseconds; }
    // Runs the child in Sandbox (not owned; it outlives the run), or, with
    // the sandbox turned off, with its scratch folder as TMPDIR and its
    // limits. A sandbox that cannot be set up here fails the start.
    void SetSandbox(const TInterpreterSandbox *Sandbox) { FSandbox = Sandbox; }

    // Runs once; a second call answers a not-started result.
    TInterpreterRunResult Run();
    // Kills the running child (and its group); a later Run does not start.
    void Cancel();
    bool IsCancelled() const { return FCancelled.load(); }
    // Cancels every run of this process, running or not yet started; for the
    // program's shutdown, so that no interpreter outlives it. Any thread.
    static void CancelAll();
    // Runs of this process that exist right now.
    static int LiveCount();

private:
    QString FProgram;
    QStringList FArguments;
    QString FFolder;
    foundation::TChildEnvironment FEnvironment;
    int FTimeOut = 0;
    const TInterpreterSandbox *FSandbox = nullptr;
    std::atomic<bool> FCancelled{false};
    bool FRan = false;
    int FWakeFd = -1; // eventfd that Cancel() signals
    std::mutex FLock;
    int FPid = 0; // the running child; guarded by FLock
};

} // namespace conversion
