#include "conversion/InterpreterRun.h"

#include "conversion/InterpreterSandbox.h"
#include "foundation/ProcessUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace conversion {

namespace {

int PidFdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Every run object of the process, for CancelAll().
std::mutex gRunsLock;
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

// Reads what bwrap tells about the sandbox; once its first process is
// known, CellFd refers to it (a pidfd), provided it is still bwrap's child.
// False once bwrap has closed it.
bool ReadSandboxInfo(int InfoFd, QByteArray &Info, pid_t Bwrap, Fd &CellFd)
{
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(InfoFd, buffer, sizeof buffer)) > 0)
        if (Info.size() < 8192)
            Info.append(buffer, int(n));
    const bool open = n < 0 && (errno == EAGAIN || errno == EINTR);
    if (CellFd.fd >= 0)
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
    if (fields.size() > 1 && fields.at(1).toLong() == Bwrap)
        std::swap(CellFd.fd, fd.fd);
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

TInterpreterRunResult TInterpreterRun::Run()
{
    TInterpreterRunResult r;
    if (FRan) {
        r.Error = QStringLiteral("already run");
        return r;
    }
    FRan = true;
    if (FCancelled) {
        r.Cancelled = true;
        r.Error = QStringLiteral("cancelled");
        return r;
    }

    // What is started: the program itself, or bwrap around it.
    QString program = FProgram;
    QStringList args = FArguments;
    foundation::TChildEnvironment environment = FEnvironment;
    QString folder = FFolder;
    foundation::TChildLimits limits;
    Fd syncRead, syncWrite, infoRead, infoWrite;
    if (FSandbox) {
        limits = TInterpreterSandbox::Limits();
        if (TInterpreterSandbox::Enabled()) {
            QString reason;
            if (!TInterpreterSandbox::Available(&reason)) {
                r.Error = QStringLiteral("The interpreter sandbox cannot be set up: %1 (%2)")
                              .arg(reason, TInterpreterSandbox::Advice());
                return r;
            }
            int syncFds[2], infoFds[2];
            if (::pipe2(syncFds, O_CLOEXEC) != 0) {
                r.Error = QString::fromLocal8Bit(std::strerror(errno));
                return r;
            }
            syncRead.fd = syncFds[0];
            syncWrite.fd = syncFds[1];
            if (::pipe2(infoFds, O_CLOEXEC | O_NONBLOCK) != 0) {
                r.Error = QString::fromLocal8Bit(std::strerror(errno));
                return r;
            }
            infoRead.fd = infoFds[0];
            infoWrite.fd = infoFds[1];
            limits.PassFds = {syncWrite.fd, infoWrite.fd};
            program = TInterpreterSandbox::Program();
            if (!program.contains(QLatin1Char('/')))
                program = QStandardPaths::findExecutable(program);
            args = FSandbox->Arguments(FProgram, FArguments, FEnvironment, FFolder, 3, 4);
            environment.clear();
            folder.clear();
            r.Sandboxed = true;
        } else {
            environment.emplace_back("TMPDIR", QFile::encodeName(FSandbox->Folder()));
            if (folder.isEmpty())
                folder = FSandbox->Folder();
        }
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        r.Error = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    Fd readEnd{pipeFds[0]};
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
                pid = foundation::SpawnChild(program, args, environment, folder, writeEnd.fd,
                                             FSandbox ? &limits : nullptr);
                FPid = pid;
            } catch (const std::system_error &e) {
                rc = e.code().value();
            }
        }
    }
    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    for (Fd *parentless : {&syncWrite, &infoWrite}) {
        if (parentless->fd >= 0) {
            ::close(parentless->fd);
            parentless->fd = -1;
        }
    }
    if (rc == ECANCELED) {
        r.Cancelled = true;
        r.Error = QStringLiteral("cancelled");
        return r;
    }
    if (rc != 0) {
        r.Error = QString::fromLocal8Bit(std::strerror(rc));
        return r;
    }
    r.Started = true;

    Fd pidFd{PidFdOpen(pid)};
    // The sandbox's first process (its pid 1): when it is gone, everything
    // that ran in the sandbox is gone.
    QByteArray info;
    Fd cellFd;
    bool infoOpen = infoRead.fd >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeOut);
    bool exited = false;
    bool pipeOpen = true;
    char buffer[16384];
    while (!exited) {
        int wait = -1;
        if (FTimeOut > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                r.TimedOut = true;
                break;
            }
            wait = int(std::min<long long>(left, 60000));
        }
        if (pidFd.fd < 0 && wait < 0)
            wait = 50; // no pidfd: poll the child's state now and then
        pollfd fds[4] = {{FWakeFd, POLLIN, 0},
                         {pidFd.fd, POLLIN, 0},
                         {pipeOpen ? readEnd.fd : -1, POLLIN, 0},
                         {infoOpen ? infoRead.fd : -1, POLLIN, 0}};
        const int n = ::poll(fds, 4, pidFd.fd < 0 ? std::min(wait < 0 ? 50 : wait, 50) : wait);
        if (fds[3].revents)
            infoOpen = ReadSandboxInfo(infoRead.fd, info, pid, cellFd);
        if (n < 0 && errno != EINTR)
            break;
        if (FCancelled) {
            r.Cancelled = true;
            break;
        }
        if (pipeOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                if (r.Output.size() < kOutputLimit)
                    r.Output.append(buffer, int(std::min<ssize_t>(got, kOutputLimit - r.Output.size())));
            } else if (got == 0) {
                pipeOpen = false;
            }
        }
        if (pidFd.fd >= 0) {
            if (fds[1].revents & POLLIN)
                exited = true;
        } else {
            siginfo_t info{};
            info.si_pid = 0;
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                exited = true;
        }
    }
    if (infoOpen)
        ReadSandboxInfo(infoRead.fd, info, pid, cellFd);
    // The child is still unreaped here, so its group id cannot be reused yet:
    // kill what is left of the group (helpers it started, or the child itself
    // after a time-out or cancel), then reap.
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (cellFd.fd >= 0)
            ::syscall(SYS_pidfd_send_signal, cellFd.fd, SIGKILL, nullptr, 0);
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = 0;
        if (exited && !r.TimedOut && !r.Cancelled && WIFEXITED(status)) {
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
    if (cellFd.fd >= 0) {
        pollfd pfd{cellFd.fd, POLLIN, 0};
        while (::poll(&pfd, 1, 10000) < 0 && errno == EINTR) {
        }
        if (!(pfd.revents & POLLIN))
            r.Error = QStringLiteral("the sandbox did not end");
    } else if (syncRead.fd >= 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            pollfd pfd{syncRead.fd, POLLIN, 0};
            const int n = ::poll(&pfd, 1, int(std::max<long long>(left, 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                r.Error = QStringLiteral("the sandbox did not end");
                break;
            }
            char c;
            if (::read(syncRead.fd, &c, 1) <= 0)
                break;
        }
    }
    // Whatever is left in the pipe after the exit.
    while (pipeOpen && r.Output.size() < kOutputLimit) {
        pollfd pfd{readEnd.fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            break;
        const ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        r.Output.append(buffer, int(std::min<ssize_t>(got, kOutputLimit - r.Output.size())));
    }
    if (r.TimedOut)
        r.Error = QStringLiteral("time limit reached");
    else if (r.Cancelled)
        r.Error = QStringLiteral("cancelled");
    return r;
}

} // namespace conversion
