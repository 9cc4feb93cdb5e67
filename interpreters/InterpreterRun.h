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
// A serving child (SetServing) answers requests instead: its standard input
// is a socket on which it reads requests and writes one reply line for each.
// Start() starts it, Request() sends one request and waits for its reply
// under the time limit (counted per request) and Cancel(), Finish() ends it.
// Run() is Start() and Finish(). A serving child may also be sent
// descriptors and answer with them (Send, WaitReply), under deadlines of the
// caller's own. Its answers are bounded: a line longer than kReplyLimit ends
// the conversation.
//
// Threading: one thread uses a run; Cancel() may be called from any thread
// at any time, before, during or after it.
#include "foundation/ProcessUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace interpreters {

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
    static constexpr int kReplyLimit = 1 << 20;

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
    // Makes the child a serving one (before Start).
    void SetServing(bool Serving) { FServing = Serving; }

    // Runs once; a second call answers a not-started result.
    TInterpreterRunResult Run();

    // Starts the child; false when it did not start (Finish() says why).
    bool Start();
    // Sends Data and waits for one reply line (Reply, without the line end).
    // False when the child ended, timed out or was cancelled first.
    bool Request(const QByteArray &Data, QByteArray &Reply);
    // Sends Data with descriptor Fd (-1: none) to a serving child. False
    // when it cannot be sent (the child ended, or the run was cancelled).
    bool Send(const QByteArray &Data, int Fd = -1);
    enum TWaitResult { wrReply, wrExited, wrTimedOut, wrCancelled, wrWoken, wrFailed };
    // Waits for one answer line of a serving child (Reply, without the line
    // end) until Deadline (steady clock, ms; 0: none), Cancel() or, when
    // WakeFd (-1: none) becomes readable, wrWoken. Descriptors the child
    // sent since the last call are added to Fds: the caller closes them.
    TWaitResult WaitReply(QByteArray &Reply, std::vector<int> &Fds, qint64 Deadline, int WakeFd = -1);
    // The steady clock in milliseconds, for deadlines.
    static qint64 Now();
    // The sandbox's first process while it runs (0 without a sandbox); the
    // program is its child.
    pid_t CellPid() const { return FCellPid; }
    bool HasEnded() const { return FExited || FFinished; }
    // Looks, without waiting, whether the child has ended meanwhile.
    bool CheckEnded();

    // What the child wrote since the last call (at most kOutputLimit bytes).
    QByteArray TakeOutput();
    // Closes the child's input, waits for its end under the time limit,
    // kills and reaps what is left; answers the result of the whole run.
    TInterpreterRunResult Finish();

    // Kills the running child (and its group); a later Run does not start.
    void Cancel();
    bool IsCancelled() const { return FCancelled.load(); }
    // Cancels every run of this process, running or not yet started; for the
    // program's shutdown, so that no interpreter outlives it. Any thread.
    static void CancelAll();
    // Runs of this process that exist right now.
    static int LiveCount();

    // The time limit a conversion's interpreter runs start with (ms, default
    // 120 s; <= 0: none). Process-wide; any thread.
    static void SetDefaultTimeOut(int Milliseconds);
    static int DefaultTimeOut();

private:
    enum TEvent { evExited, evReply, evTimedOut, evCancelled, evFailed, evWoken };
    // Waits for the child to end or, with WantReply, for a reply line, until
    // Deadline (steady clock, ms; 0: none) or WakeFd is readable, reading
    // its output meanwhile.
    TEvent Pump(qint64 Deadline, bool WantReply, int WakeFd = -1);
    // Reads what the child answered on its input socket; false at its end.
    bool ReadReply(bool Wait);
    void DropReplyFds();
    void ReadOutput();
    // Puts the limits on a sandbox that holds the program back on BlockFd,
    // then lets it go. False when they cannot be set.
    bool LimitSandbox(int BlockFd);
    qint64 DeadlineFromNow() const;

    QString FProgram;
    QStringList FArguments;
    QString FFolder;
    foundation::TChildEnvironment FEnvironment;
    int FTimeOut = 0;
    const TInterpreterSandbox *FSandbox = nullptr;
    bool FServing = false;
    std::atomic<bool> FCancelled{false};
    bool FRan = false;
    bool FFinished = false;
    int FWakeFd = -1; // eventfd that Cancel() signals
    std::mutex FLock;
    int FPid = 0; // the running child; guarded by FLock

    // The state of a started child.
    TInterpreterRunResult FResult;
    pid_t FChild = 0;
    bool FExited = false;
    int FPidFd = -1;    // the child (bwrap, or the program)
    int FOutputFd = -1; // its stdout and stderr
    int FInputFd = -1;  // our end of its stdin socket, when serving
    int FInfoFd = -1;   // what bwrap tells of the sandbox
    int FSyncFd = -1;   // open in the sandbox while it lives
    int FCellFd = -1;   // the sandbox's first process (a pidfd)
    pid_t FCellPid = 0; // and its number
    QByteArray FInfo, FReply, FFresh;
    std::vector<int> FReplyFds; // descriptors the child sent, not yet taken
};

// The name as an -sOutputFile value of the Ghostscript family: every "%"
// doubled, so that no name is read as a page-number format or a pipe.
QString GhostOutputName(const QString &Path);

} // namespace interpreters
