#include "conversion/InterpreterRun.h"

#include "foundation/ProcessUtils.h"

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
                pid = foundation::SpawnChild(FProgram, FArguments, FEnvironment, FFolder, writeEnd.fd);
                FPid = pid;
            } catch (const std::system_error &e) {
                rc = e.code().value();
            }
        }
    }
    ::close(writeEnd.fd);
    writeEnd.fd = -1;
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
        pollfd fds[3] = {{FWakeFd, POLLIN, 0}, {pidFd.fd, POLLIN, 0}, {pipeOpen ? readEnd.fd : -1, POLLIN, 0}};
        const int n = ::poll(fds, 3, pidFd.fd < 0 ? std::min(wait < 0 ? 50 : wait, 50) : wait);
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
    // The child is still unreaped here, so its group id cannot be reused yet:
    // kill what is left of the group (helpers it started, or the child itself
    // after a time-out or cancel), then reap.
    {
        std::lock_guard<std::mutex> guard(FLock);
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = 0;
        if (exited && !r.TimedOut && !r.Cancelled && WIFEXITED(status))
            r.ExitCode = WEXITSTATUS(status);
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
