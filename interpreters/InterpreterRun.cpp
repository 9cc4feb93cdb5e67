#include "interpreters/InterpreterRun.h"

#include "foundation/DescriptorSocket.h"
#include "foundation/ProcessUtils.h"
#include "interpreters/InterpreterSandbox.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace interpreters {

namespace {

int PidFdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Every run object of the process, for CancelAll().
std::mutex gRunsLock;
std::atomic<int> gDefaultTimeOut{120000};
std::set<TInterpreterRun *> &Runs()
{
    static std::set<TInterpreterRun *> runs;
    return runs;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads what bwrap tells about the sandbox; once its first process is
// known, CellFd refers to it (a pidfd), provided it is still bwrap's child.
// False once bwrap has closed it.
bool ReadSandboxInfo(int InfoFd, QByteArray &Info, pid_t Bwrap, int &CellFd, pid_t &CellPid)
{
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(InfoFd, buffer, sizeof buffer)) > 0)
        if (Info.size() < 8192)
            Info.append(buffer, int(n));
    const bool open = n < 0 && (errno == EAGAIN || errno == EINTR);
    if (CellFd >= 0)
        return open;
    static const QRegularExpression childPid(QStringLiteral("\"child-pid\"\\s*:\\s*(\\d+)"));
    const QRegularExpressionMatch m = childPid.match(QString::fromLatin1(Info));
    if (!m.hasMatch())
        return open;
    const pid_t cell = pid_t(m.captured(1).toLong());
    Fd fd{PidFdOpen(cell)};
    if (fd.fd < 0)
        return open;
    // The pid might have been reused if the process had ended already: it
    // counts only while its parent is our bwrap.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(cell));
    if (!stat.open(QIODevice::ReadOnly))
        return open;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields.at(1).toLong() == Bwrap) {
        std::swap(CellFd, fd.fd);
        CellPid = cell;
    }
    return open;
}

} // namespace

TInterpreterRun::TInterpreterRun(const QString &Program, const QStringList &Arguments)
    : FProgram(Program), FArguments(Arguments)
{
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::lock_guard<std::mutex> guard(gRunsLock);
    Runs().insert(this);
}

TInterpreterRun::~TInterpreterRun()
{
    if (FResult.Started && !FFinished)
        Finish();
    {
        std::lock_guard<std::mutex> guard(gRunsLock);
        Runs().erase(this);
    }
    if (FWakeFd >= 0)
        ::close(FWakeFd);
}

void TInterpreterRun::SetEnvironment(const QString &Name, const QString &Value)
{
    FEnvironment.emplace_back(Name.toUtf8(), Value.toUtf8());
}

void TInterpreterRun::Cancel()
{
    FCancelled = true;
    std::lock_guard<std::mutex> guard(FLock);
    if (FPid > 0)
        ::kill(-FPid, SIGKILL);
    if (FWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
}

void TInterpreterRun::CancelAll()
{
    // Cancel() takes only the run's own lock, which is never held while
    // gRunsLock is taken, so the order cannot deadlock.
    std::lock_guard<std::mutex> guard(gRunsLock);
    for (TInterpreterRun *run : Runs())
        run->Cancel();
}

int TInterpreterRun::LiveCount()
{
    std::lock_guard<std::mutex> guard(gRunsLock);
    return int(Runs().size());
}

void TInterpreterRun::SetDefaultTimeOut(int Milliseconds)
{
    gDefaultTimeOut = Milliseconds;
}

int TInterpreterRun::DefaultTimeOut()
{
    return gDefaultTimeOut.load();
}

QString GhostOutputName(const QString &Path)
{
    QString s = Path;
    s.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return s;
}

qint64 TInterpreterRun::DeadlineFromNow() const
{
    return FTimeOut > 0 ? NowMs() + FTimeOut : 0;
}

TInterpreterRunResult TInterpreterRun::Run()
{
    if (FRan) {
        TInterpreterRunResult again;
        again.Error = QStringLiteral("already run");
        return again;
    }
    Start();
    return Finish();
}

bool TInterpreterRun::Start()
{
    if (FRan)
        return false;
    FRan = true;
    TInterpreterRunResult &r = FResult;
    if (FCancelled) {
        r.Cancelled = true;
        r.Error = QStringLiteral("cancelled");
        return false;
    }
    auto failed = [&r](int code) {
        r.Error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };

    // What is started: the program itself, or bwrap around it.
    QString program = FProgram;
    QStringList args = FArguments;
    foundation::TChildEnvironment environment = FEnvironment;
    QString folder = FFolder;
    foundation::TChildFds fds;
    Fd inputChild, syncWrite, infoWrite, blockRead, blockWrite;
    if (FServing) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return failed(errno);
        FInputFd = pair[0];
        inputChild.fd = pair[1];
        fds.InputFd = inputChild.fd;
    }
    if (FSandbox) {
        if (TInterpreterSandbox::Enabled()) {
            // Not tried first: that would cost a start of bwrap on the way
            // to every first page. A sandbox that cannot be set up is told
            // once it fails (below).
            QString reason;
            if (!TInterpreterSandbox::NotKnownToFail(&reason)) {
                r.Error = QStringLiteral("The interpreter sandbox cannot be set up: %1 (%2)")
                              .arg(reason, TInterpreterSandbox::Advice());
                return false;
            }
            int syncFds[2], infoFds[2], blockFds[2];
            if (::pipe2(syncFds, O_CLOEXEC) != 0)
                return failed(errno);
            FSyncFd = syncFds[0];
            syncWrite.fd = syncFds[1];
            if (::pipe2(infoFds, O_CLOEXEC | O_NONBLOCK) != 0)
                return failed(errno);
            FInfoFd = infoFds[0];
            infoWrite.fd = infoFds[1];
            if (::pipe2(blockFds, O_CLOEXEC) != 0)
                return failed(errno);
            blockRead.fd = blockFds[0];
            blockWrite.fd = blockFds[1];
            fds.PassFds = {syncWrite.fd, infoWrite.fd, blockRead.fd};
            program = TInterpreterSandbox::Program();
            if (!program.contains(QLatin1Char('/')))
                program = QStandardPaths::findExecutable(program);
            args = FSandbox->Arguments(FProgram, FArguments, FEnvironment, FFolder, 3, 4, 5);
            environment.clear();
            folder.clear();
            r.Sandboxed = true;
        } else {
            // Turned off: the limits and the scratch folder all the same.
            args = TInterpreterSandbox::Limited(FProgram, FArguments);
            if (args.isEmpty()) {
                r.Error = QStringLiteral("prlimit (util-linux) is not installed");
                return false;
            }
            program = args.takeFirst();
            environment.emplace_back("TMPDIR", QFile::encodeName(FSandbox->Folder()));
            if (folder.isEmpty())
                folder = FSandbox->Folder();
        }
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return failed(errno);
    FOutputFd = pipeFds[0];
    Fd writeEnd{pipeFds[1]};

    pid_t pid = 0;
    int rc = 0;
    {
        // Holding the lock across the spawn lets Cancel() see the child at once.
        std::lock_guard<std::mutex> guard(FLock);
        if (FCancelled) {
            rc = ECANCELED;
        } else {
            try {
                pid = foundation::SpawnChild(program, args, environment, folder, writeEnd.fd, &fds);
                FPid = pid;
            } catch (const std::system_error &e) {
                rc = e.code().value();
            }
        }
    }
    // Only the child holds these ends now.
    CloseFd(writeEnd.fd);
    CloseFd(inputChild.fd);
    CloseFd(syncWrite.fd);
    CloseFd(infoWrite.fd);
    CloseFd(blockRead.fd);
    if (rc == ECANCELED) {
        r.Cancelled = true;
        r.Error = QStringLiteral("cancelled");
        return false;
    }
    if (rc != 0 && r.Sandboxed) {
        // bwrap itself could not be started: find out why, once.
        QString reason;
        if (!TInterpreterSandbox::Available(&reason)) {
            r.Error = QStringLiteral("The interpreter sandbox cannot be set up: %1 (%2)")
                          .arg(reason, TInterpreterSandbox::Advice());
            return false;
        }
    }
    if (rc != 0)
        return failed(rc);
    r.Started = true;
    FChild = pid;
    FPidFd = PidFdOpen(pid);
    if (blockWrite.fd >= 0 && !LimitSandbox(blockWrite.fd)) {
        // Nothing runs unlimited: the sandbox goes before the program starts.
        const QString why = r.Error;
        Finish();
        r.Started = false;
        r.Error = why;
        return false;
    }
    if (r.Sandboxed && FExited && FCellFd < 0 && !r.Cancelled) {
        // bwrap ended before its sandbox was there: find out why, once.
        QString reason;
        if (!TInterpreterSandbox::Available(&reason)) {
            Finish();
            r.Started = false;
            r.Error = QStringLiteral("The interpreter sandbox cannot be set up: %1 (%2)")
                          .arg(reason, TInterpreterSandbox::Advice());
            return false;
        }
    } else if (r.Sandboxed && FCellFd >= 0) {
        TInterpreterSandbox::SetUpOnce();
    }
    return true;
}

bool TInterpreterRun::LimitSandbox(int BlockFd)
{
    // The sandbox's first process holds the program back until BlockFd can
    // be read; the limits put on it meanwhile pass on to the program.
    const qint64 deadline = NowMs() + std::max(FTimeOut > 0 ? FTimeOut : 0, 30000);
    while (FCellFd < 0 && FInfoFd >= 0 && !FExited && !FCancelled) {
        const qint64 left = deadline - NowMs();
        if (left <= 0)
            break;
        pollfd fds[3] = {{FInfoFd, POLLIN, 0}, {FPidFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
        if (::poll(fds, 3, int(std::min<qint64>(left, 1000))) < 0 && errno != EINTR)
            break;
        if (fds[0].revents && !ReadSandboxInfo(FInfoFd, FInfo, FChild, FCellFd, FCellPid))
            CloseFd(FInfoFd);
        if (fds[1].revents & POLLIN)
            FExited = true;
    }
    if (FCellFd < 0 && !FExited && FPidFd >= 0 && !FCancelled) {
        // bwrap closed what it tells of the sandbox without one: it is
        // ending, and its end says why.
        pollfd pfd{FPidFd, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) > 0 && (pfd.revents & POLLIN))
            FExited = true;
    }
    if (FCancelled) {
        FResult.Cancelled = true;
        return true; // Finish() tells
    }
    if (FExited)
        return true; // bwrap could not set the sandbox up: Finish() tells why
    // Limited only while the program has not been started yet.
    bool held = false;
    if (FCellFd >= 0) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(FCellPid));
        held = children.open(QIODevice::ReadOnly) && children.readAll().trimmed().isEmpty()
               && TInterpreterSandbox::Limit(FCellPid);
    }
    if (!held) {
        FResult.Error = QStringLiteral("The interpreter sandbox cannot be limited");
        return false;
    }
    const char go = 1;
    return ::write(BlockFd, &go, 1) == 1;
}

void TInterpreterRun::ReadOutput()
{
    char buffer[16384];
    const ssize_t got = ::read(FOutputFd, buffer, sizeof buffer);
    if (got > 0) {
        if (FResult.Output.size() < kOutputLimit)
            FResult.Output.append(buffer, int(std::min<ssize_t>(got, kOutputLimit - FResult.Output.size())));
        if (FFresh.size() < kOutputLimit)
            FFresh.append(buffer, int(std::min<ssize_t>(got, kOutputLimit - FFresh.size())));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(FOutputFd);
    }
}

bool TInterpreterRun::ReadReply(bool Wait)
{
    return foundation::ReceiveWithDescriptors(FInputFd, FReply, FReplyFds, Wait);
}

void TInterpreterRun::DropReplyFds()
{
    for (const int fd : FReplyFds)
        ::close(fd);
    FReplyFds.clear();
}

TInterpreterRun::TEvent TInterpreterRun::Pump(qint64 Deadline, bool WantReply, int WakeFd)
{
    for (;;) {
        if (WantReply && FReply.contains('\n'))
            return evReply;
        // An answer without its end within the bound is no answer.
        if (WantReply && FReply.size() > kReplyLimit)
            return evFailed;
        if (FExited)
            return evExited;
        int wait = -1;
        if (Deadline > 0) {
            const qint64 left = Deadline - NowMs();
            if (left <= 0)
                return evTimedOut;
            wait = int(std::min<qint64>(left, 60000));
        }
        if (FPidFd < 0)
            wait = wait < 0 ? 50 : std::min(wait, 50); // no pidfd: look at the child now and then
        pollfd fds[6] = {{FWakeFd, POLLIN, 0},
                         {FPidFd, POLLIN, 0},
                         {FOutputFd, POLLIN, 0},
                         {FInfoFd, POLLIN, 0},
                         {WantReply ? FInputFd : -1, POLLIN, 0},
                         {WakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 6, wait);
        if (n < 0 && errno != EINTR)
            return evFailed;
        if (fds[3].revents && !ReadSandboxInfo(FInfoFd, FInfo, FChild, FCellFd, FCellPid))
            CloseFd(FInfoFd);
        if (FCancelled)
            return evCancelled;
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            ReadOutput();
        if (fds[4].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!ReadReply(false))
                WantReply = false; // closed: only the child's end can follow
        }
        if (FPidFd >= 0) {
            if (fds[1].revents & POLLIN)
                FExited = true;
        } else {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(FChild), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == FChild)
                FExited = true;
        }
        // A reply that came with the end still counts.
        if (FExited && WantReply && FInputFd >= 0) {
            while (!FReply.contains('\n') && FReply.size() <= kReplyLimit && ReadReply(false)) {
                pollfd pfd{FInputFd, POLLIN, 0};
                if (::poll(&pfd, 1, 0) <= 0)
                    break;
            }
            if (FReply.contains('\n'))
                return evReply;
        }
        if (fds[5].revents & POLLIN)
            return evWoken;
    }
}

bool TInterpreterRun::Request(const QByteArray &Data, QByteArray &Reply)
{
    if (!Send(Data))
        return false;
    switch (Pump(DeadlineFromNow(), true)) {
    case evReply: {
        const qsizetype end = FReply.indexOf('\n');
        Reply = FReply.left(end);
        FReply.remove(0, end + 1);
        DropReplyFds();
        return true;
    }
    case evTimedOut: FResult.TimedOut = true; break;
    case evCancelled: FResult.Cancelled = true; break;
    default: break;
    }
    return false;
}

bool TInterpreterRun::Send(const QByteArray &Data, int Fd)
{
    if (!FResult.Started || FFinished || FExited || FInputFd < 0 || FResult.TimedOut || FResult.Cancelled
        || FCancelled)
        return false;
    return foundation::SendWithDescriptor(FInputFd, Data, Fd);
}

TInterpreterRun::TWaitResult TInterpreterRun::WaitReply(QByteArray &Reply, std::vector<int> &Fds, qint64 Deadline,
                                                         int WakeFd)
{
    if (!FResult.Started || FFinished || FInputFd < 0)
        return wrFailed;
    const TEvent e = Pump(Deadline, true, WakeFd);
    Fds.insert(Fds.end(), FReplyFds.begin(), FReplyFds.end());
    FReplyFds.clear();
    switch (e) {
    case evReply: {
        const qsizetype end = FReply.indexOf('\n');
        Reply = FReply.left(end);
        FReply.remove(0, end + 1);
        return wrReply;
    }
    case evExited: return wrExited;
    case evTimedOut: return wrTimedOut;
    case evCancelled: FResult.Cancelled = true; return wrCancelled;
    case evWoken: return wrWoken;
    case evFailed: break;
    }
    return wrFailed;
}

bool TInterpreterRun::CheckEnded()
{
    if (!FExited && FPidFd >= 0) {
        pollfd pfd{FPidFd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN))
            FExited = true;
    }
    return HasEnded();
}

qint64 TInterpreterRun::Now()
{
    return NowMs();
}

QByteArray TInterpreterRun::TakeOutput()
{
    // What is in the pipe already belongs to the last request.
    while (FOutputFd >= 0) {
        pollfd pfd{FOutputFd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            break;
        ReadOutput();
    }
    QByteArray fresh;
    std::swap(fresh, FFresh);
    return fresh;
}

TInterpreterRunResult TInterpreterRun::Finish()
{
    TInterpreterRunResult &r = FResult;
    if (FFinished)
        return r;
    FFinished = true;
    if (!r.Started) {
        CloseFd(FInputFd);
        CloseFd(FOutputFd);
        CloseFd(FInfoFd);
        CloseFd(FSyncFd);
        return r;
    }
    // A serving child ends when its requests end.
    if (FInputFd >= 0)
        ::shutdown(FInputFd, SHUT_WR);
    if (!r.TimedOut && !r.Cancelled) {
        switch (Pump(DeadlineFromNow(), false)) {
        case evTimedOut: r.TimedOut = true; break;
        case evCancelled: r.Cancelled = true; break;
        default: break;
        }
    }
    if (FInfoFd >= 0)
        ReadSandboxInfo(FInfoFd, FInfo, FChild, FCellFd, FCellPid);
    // The child is still unreaped here, so its group id cannot be reused yet:
    // kill what is left of the group (helpers it started, or the child itself
    // after a time-out or cancel), and the sandbox, then reap.
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FCellFd >= 0)
            ::syscall(SYS_pidfd_send_signal, FCellFd, SIGKILL, nullptr, 0);
        ::kill(-FChild, SIGKILL);
        int status = 0;
        while (::waitpid(FChild, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = 0;
        if (FExited && !r.TimedOut && !r.Cancelled && WIFEXITED(status)) {
            r.ExitCode = WEXITSTATUS(status);
            // bwrap answers 128 + n for a program that signal n ended.
            if (r.Sandboxed && r.ExitCode > 128 && r.ExitCode < 128 + NSIG)
                r.Signal = r.ExitCode - 128;
        } else if (WIFSIGNALED(status)) {
            r.Signal = WTERMSIG(status);
        }
    }
    // bwrap is gone; its sandbox follows it at once (it dies with its
    // parent). Wait for that, so that nothing of the run writes on after it:
    // for the sandbox's first process, whose end comes after every other
    // one's, or else for the descriptor it holds while it runs.
    if (FCellFd >= 0) {
        pollfd pfd{FCellFd, POLLIN, 0};
        while (::poll(&pfd, 1, 10000) < 0 && errno == EINTR) {
        }
        if (!(pfd.revents & POLLIN))
            r.Error = QStringLiteral("the sandbox did not end");
    } else if (FSyncFd >= 0) {
        const qint64 until = NowMs() + 10000;
        for (;;) {
            pollfd pfd{FSyncFd, POLLIN, 0};
            const int n = ::poll(&pfd, 1, int(std::max<qint64>(until - NowMs(), 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                r.Error = QStringLiteral("the sandbox did not end");
                break;
            }
            char c;
            if (::read(FSyncFd, &c, 1) <= 0)
                break;
        }
    }
    // Whatever is left in the pipe after the exit.
    while (FOutputFd >= 0 && r.Output.size() < kOutputLimit) {
        pollfd pfd{FOutputFd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            break;
        ReadOutput();
    }
    CloseFd(FPidFd);
    CloseFd(FOutputFd);
    CloseFd(FInputFd);
    CloseFd(FInfoFd);
    CloseFd(FSyncFd);
    CloseFd(FCellFd);
    DropReplyFds();
    if (r.TimedOut)
        r.Error = QStringLiteral("time limit reached");
    else if (r.Cancelled)
        r.Error = QStringLiteral("cancelled");
    return r;
}

} // namespace interpreters
