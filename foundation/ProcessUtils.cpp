/*
 * Starts child programs through posix_spawn and hands files and links to the desktop's opener.
 * SpawnChild prepares arguments, environment and descriptors and answers a pid that must be
 * reaped; RunAndWait does that on the calling thread or on a detached one. ShellOpen turns its
 * text into an encoded URL or an absolute path and runs the opener through RunAndWait without
 * waiting. OpenURL tries ShellOpen, then a browser, then a message. The opener's name is shared
 * between threads and guarded by openerLock.
 */
#include "foundation/ProcessUtils.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace foundation {

namespace {

// Counted in UTF-16 units, as QString::size does. RunAndWait checks it; a direct SpawnChild is not
// held to it.
constexpr qsizetype kMaxCommandLine = 32767;

std::mutex openerLock;
QString openerProgram = QStringLiteral("xdg-open");

// Takes the exit code out of a wait status: a child that called exit(3) gives 3, one killed by a
// signal has no code and gives kNoExitCode.
int decodeStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNoExitCode;
}

int waitBlocking(pid_t pid)
{
    int status = 0;
    // A signal handler running in this thread can interrupt waitpid (EINTR), which says nothing
    // about the child, so the wait is repeated. Other errors, such as a child already reaped
    // elsewhere, end it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kNoExitCode;
    }
    return decodeStatus(status);
}

// Waits up to timeoutMs; true with the status when the child ended.
bool waitWithTimeout(pid_t pid, int timeoutMs, int &status)
{
    using clock = std::chrono::steady_clock;
    // The steady clock keeps the limit right when the system time is changed meanwhile.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    // A pidfd turns readable when the child ends, so poll can sleep until the exit or the
    // deadline, whichever comes first.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // Asked before the deadline is looked at, so a child that ended during the last sleep
        // still counts as ended in time.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0)
                ::close(pidfd);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            if (pidfd >= 0)
                ::close(pidfd);
            // A negative status marks a failed wait; RunAndWait turns it into kNoExitCode and
            // kills nothing.
            status = -1;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, int(left));
        } else {
            // Kernels without pidfd: look again shortly.
            ::usleep(useconds_t(std::min<long long>(left, 10) * 1000));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return false;
}

// "scheme:" of two or more characters, so that neither a path nor a drive
// letter passes for a URL.
bool hasScheme(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return re.match(text).hasMatch();
}

// The file actions and attributes of one spawn, freed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same actions and attributes twice.
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

} // namespace

// The child's set-up is written down as file actions, which the child carries out in the order
// they were added, before the program is loaded. In the calling process only temporary descriptor
// copies are made, closed again on return and on a throw.
pid_t SpawnChild(const QString &Program, const QStringList &Args, const TChildEnvironment &Environment,
                 const QString &Dir, int OutputFd, const TChildFds *Fds)
{
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(Program));
    for (const QString &a : Args)
        args.push_back(QFile::encodeName(a));
    // These pointers lead into the byte arrays of args, so args must be complete by now and stay
    // unchanged until the spawn. The same holds for env and envp below.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        // The "=" belongs to the comparison: setting PATH must not drop an inherited PATHEXT. The
        // old entry is left out because a name listed twice would leave it open which value the
        // child sees.
        const bool replaced = std::any_of(Environment.begin(), Environment.end(),
                                          [&](const auto &v) { return entry.startsWith(v.first + '='); });
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &[name, value] : Environment)
        env.push_back(name + '=' + value);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Every descriptor the child gets goes above the numbers it is going to
    // take first (closed on exec), so that no dup2 overwrites a source still
    // needed.
    const std::vector<int> pass = Fds ? Fds->PassFds : std::vector<int>();
    // With two passed descriptors the child's targets are 0 to 4, so the copies start at 5.
    const int firstFree = 3 + int(pass.size());
    std::vector<int> high;
    // Also closes the copies made so far when a later lift throws. The caller's own descriptors
    // stay open.
    struct CloseHigh {
        std::vector<int> &fds;
        ~CloseHigh()
        {
            for (int fd : fds)
                ::close(fd);
        }
    } closeHigh{high};
    auto lift = [&](int fd) {
        // Takes the lowest free number from firstFree up. If 4 is to become 3 and 3 to become 4,
        // the copies are 5 and 6, and neither dup2 destroys the other's source.
        const int up = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
        if (up < 0)
            throw std::system_error(errno, std::generic_category(), args[0].toStdString());
        high.push_back(up);
        return up;
    };
    const int output = OutputFd >= 0 ? lift(OutputFd) : -1;
    const int input = Fds && Fds->InputFd >= 0 ? lift(Fds->InputFd) : -1;
    std::vector<int> passHigh;
    for (int fd : pass)
        passHigh.push_back(lift(fd));

    SpawnSetup setup;
    posix_spawn_file_actions_t *fa = &setup.actions;
    // dup2 clears close-on-exec on its target, so the standard descriptors survive the program
    // start although the lifted copies do not.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(fa, input, 0);
    else
        posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(fa, output, 1);
        posix_spawn_file_actions_adddup2(fa, output, 2);
    } else {
        posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
    }
    for (size_t i = 0; i < passHigh.size(); ++i)
        posix_spawn_file_actions_adddup2(fa, passHigh[i], 3 + int(i));
    // The working folder changes in the child only; never chdir here, other
    // threads rely on ours.
    const QByteArray dir = QFile::encodeName(Dir);
    if (!Dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(fa, dir.constData());
    // No other inherited descriptors.
    posix_spawn_file_actions_addclosefrom_np(fa, firstFree);

    // Blocked and ignored signals are handed down to a new program, so both the mask and the
    // dispositions are reset.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    // Group 0 means a new group numbered like the child's pid, which lets RunAndWait kill by -pid.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // A name without "/" is searched in PATH. A relative path with "/" is resolved after the
    // change to Dir, so it counts from there.
    const int err = Program.contains(QLatin1Char('/'))
                        ? ::posix_spawn(&pid, argv[0], fa, &setup.attr, argv.data(), envp.data())
                        : ::posix_spawnp(&pid, argv[0], fa, &setup.attr, argv.data(), envp.data());
    // posix_spawn answers the error number itself instead of setting errno.
    if (err != 0)
        throw std::system_error(err, std::generic_category(), args[0].toStdString());
    return pid;
}

int RunAndWait(const QString &AppName, const QStringList &Params, const QString &Dir, int TimeOut, bool Wait,
               int ShowCmd)
{
    Q_UNUSED(ShowCmd);
    const QString program = AppName.trimmed();
    // One blank is counted per argument: "ab" with "c" and "de" makes 2 + 2 + 3 = 7.
    qsizetype length = program.size();
    for (const QString &p : Params)
        length += 1 + p.size();
    if (length > kMaxCommandLine)
        throw std::runtime_error("Command line exceeds maximum allowed length.");

    // Done before any thread is started, so a program that cannot be started throws to the caller
    // even without Wait.
    const pid_t pid = SpawnChild(program, Params, {}, Dir);

    if (!Wait) {
        // Reaped in the background so that no zombie stays behind.
        std::thread([pid] { waitBlocking(pid); }).detach();
        return 0;
    }
    // Zero or a negative limit waits as long as the child runs.
    if (TimeOut <= 0)
        return waitBlocking(pid);
    int status = 0;
    if (waitWithTimeout(pid, TimeOut, status))
        return status < 0 ? kNoExitCode : decodeStatus(status);
    // Too long: the whole process group goes, so that no grandchild stays.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // The killed child still has to be reaped; its status is dropped, as the answer is
    // kStillActive.
    waitBlocking(pid);
    return kStillActive;
}

void SetShellOpenProgram(const QString &Program)
{
    std::lock_guard g(openerLock);
    openerProgram = Program;
}

int ShellOpen(const QString &FileName, const QString &Params, const QString &Dir, int ShowCmd)
{
    Q_UNUSED(Params);
    Q_UNUSED(ShowCmd);
    // OpenURL takes answers above 32 as success, so kOk must stay above that bound.
    constexpr int kFileNotFound = 2, kNoAssociation = 31, kOk = 42;
    if (FileName.trimmed().isEmpty())
        return kFileNotFound;
    QString target;
    // The existence check below is for paths; a URL has to be valid and nothing more.
    if (hasScheme(FileName)) {
        const QUrl url(FileName, QUrl::TolerantMode);
        if (!url.isValid())
            return kFileNotFound;
        target = url.toString(QUrl::FullyEncoded);
    } else {
        QFileInfo fi(FileName);
        // "a.pdf" with Dir "/tmp" becomes "/tmp/a.pdf"; without Dir it counts from the process's
        // current folder.
        if (fi.isRelative() && !Dir.isEmpty())
            fi.setFile(Dir + QLatin1Char('/') + FileName);
        if (!fi.exists())
            return kFileNotFound;
        // Absolute, so it can never be read as an option.
        target = fi.absoluteFilePath();
    }
    // Copied under the lock, so that the lock is not held while the child is started.
    QString opener;
    {
        std::lock_guard g(openerLock);
        opener = openerProgram;
    }
    try {
        // Success means that the opener was started; its exit code is not looked at.
        RunAndWait(opener, {target}, QString(), 0, false);
    } catch (const std::exception &) {
        return kNoAssociation;
    }
    return kOk;
}

void OpenURL(const QString &URL, const QString &Msg)
{
    if (ShellOpen(URL) > 32)
        return;
    const QUrl url(URL, QUrl::TolerantMode);
    // A local path skips the browser and goes straight to the message, as does a browser that
    // cannot be started.
    if (hasScheme(URL) && url.isValid()) {
        try {
            RunAndWait(QStringLiteral("x-www-browser"), {url.toString(QUrl::FullyEncoded)}, QString(), 0, false);
            return;
        } catch (const std::exception &) {
        }
    }
    const QString text = Msg.isEmpty()
                             ? QStringLiteral("Please, open link ") + QLatin1Char('\r') + URL + QLatin1Char('\r')
                                   + QStringLiteral("for more details")
                             : Msg;
    // A message box needs a QApplication and its thread; elsewhere the text goes to the log.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        QMessageBox::information(nullptr, QApplication::applicationDisplayName(), text);
    else
        qWarning("%s", qPrintable(text));
}

} // namespace foundation
