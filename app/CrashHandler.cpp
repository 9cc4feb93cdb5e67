/*
 * Prepares a crash report's path and header in static buffers while the program is healthy, so
 * that a signal handler can later write the file with plain system calls. Install fills the
 * buffers before it hooks the signals and the terminate handler, and Uninstall restores what was
 * there. An uncaught exception stores its text and aborts, which brings it to the same signal
 * handler as other crashes. After the report the default action of the signal ends the process.
 */
#include "app/CrashHandler.h"

#include "app/FileVersion.h"
#include "foundation/XmlIni.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace app {

namespace {

constexpr std::array<int, 6> kSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// Everything the handlers use is prepared here beforehand: no allocation,
// no lock and no Qt once a signal arrived.
char gReportPath[4096];
// The buffers are zero-terminated text of fixed size, filled through copyText, which cuts longer
// text to fit.
char gHeader[8192];
char gTerminateText[1024];
// Entry i belongs to kSignals[i]; Install and Uninstall both rely on this pairing.
struct sigaction gPrevious[kSignals.size()];
std::terminate_handler gPreviousTerminate = nullptr;
volatile sig_atomic_t gWriting = 0;
// Room to report a stack overflow from.
alignas(16) char gAltStack[64 * 1024];
stack_t gPreviousAltStack{};

// Copies at most size - 1 bytes and always terminates: with size 4, "abcdef" becomes "abc". The
// size must be at least 1, or the subtraction would wrap around.
void copyText(char *to, std::size_t size, const QByteArray &text)
{
    const std::size_t n = std::min(size - 1, std::size_t(text.size()));
    std::memcpy(to, text.constData(), n);
    to[n] = '\0';
}

void writeAll(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        // A write may be interrupted or take only part of the text. An interrupted one is repeated
        // and a partial one continues with the rest; another error ends the attempt silently, as
        // there is nobody to tell inside a handler.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= std::size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

void writeHex(int fd, std::uintptr_t value)
{
    // Room for "0x", two digits per byte and the terminator. The digits are stored from the end
    // backwards, lowest first, and the loop runs at least once, so zero gives "0x0" and 31 gives
    // "0x1f".
    char buffer[2 + sizeof(value) * 2 + 1];
    char *p = buffer + sizeof(buffer);
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    writeText(fd, p);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    case SIGSYS: return "SIGSYS (bad system call)";
    default: return "unknown signal";
    }
}

void writeReport(int sig, const siginfo_t *info)
{
    // O_EXCL refuses a file that already exists, so an earlier report is not overwritten, and mode
    // 0600 keeps the report readable by its owner only.
    const int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeText(fd, gHeader);
    writeText(fd, "Signal: ");
    writeText(fd, signalName(sig));
    writeText(fd, "\n");
    // For these four signals si_addr holds the faulting address; for an abort it has no such
    // meaning.
    if (info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)) {
        writeText(fd, "Address: ");
        writeHex(fd, reinterpret_cast<std::uintptr_t>(info->si_addr));
        writeText(fd, "\n");
    }
    // Filled by onTerminate just before it aborts, and empty when the crash did not come through
    // std::terminate.
    if (gTerminateText[0] != '\0') {
        writeText(fd, "Uncaught exception: ");
        writeText(fd, gTerminateText);
        writeText(fd, "\n");
    }
    writeText(fd, "\nCall stack:\n");
    void *frames[64];
    const int count = ::backtrace(frames, int(std::size(frames)));
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void onSignal(int sig, siginfo_t *info, void *)
{
    // One report per process, even when writing it fails again.
    if (!gWriting) {
        // Set before writing, so a different signal raised by the report itself skips this block
        // and goes straight to the default action.
        gWriting = 1;
        const int saved = errno;
        writeReport(sig, info);
        errno = saved;
    }
    // The signal's own course: the default action, from the same place.
    struct sigaction dfl{};
    // The signal is blocked while its own handler runs, so the raised one stays pending and is
    // delivered when the handler returns, now with the default action.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

[[noreturn]] void onTerminate()
{
    QByteArray text = "unknown";
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            // Rethrowing is the way to reach the exception's type and text. The type name is the
            // compiler's internal form, as in "St13runtime_error: disk full" with GCC.
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            text = QByteArray(typeid(ex).name()) + ": " + ex.what();
        } catch (...) {
            text = "not a standard exception";
        }
    } else {
        text = "std::terminate called without an exception";
    }
    copyText(gTerminateText, sizeof(gTerminateText), text);
    // Raises SIGABRT, whose handler writes the report with the text stored above.
    std::abort();
}

} // namespace

TCrashHandler &CrashHandler()
{
    static TCrashHandler handler;
    return handler;
}

bool TCrashHandler::Install(const QString &folder)
{
    // Without this, a second Install would save its own handlers as the previous ones, and
    // Uninstall could no longer restore the originals.
    if (FActive)
        Uninstall();
    QString dir = QDir::cleanPath(folder);
    // PrepareReport appends the file name directly, so the slash must be there. The check keeps
    // the root folder from getting two.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    if (!QDir().mkpath(dir))
        return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    FReportFolder = dir;
    if (FTrackerAddress.isEmpty())
        FTrackerAddress = QUrl::fromLocalFile(FReportFolder).toString();

    // The unwinder is loaded now, not first inside a handler.
    void *warm[2];
    ::backtrace(warm, 2);
    // Path and header must be ready before the first handler is hooked, since a signal may arrive
    // right after.
    PrepareReport();

    stack_t alt{};
    alt.ss_sp = gAltStack;
    alt.ss_size = sizeof(gAltStack);
    ::sigaltstack(&alt, &gPreviousAltStack);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction sa{};
        sa.sa_sigaction = onSignal;
        // SA_ONSTACK runs the handler on gAltStack, because a stack overflow leaves no room on the
        // normal one. SA_SIGINFO supplies the siginfo_t with the fault address.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kSignals[i], &sa, &gPrevious[i]);
    }
    gPreviousTerminate = std::set_terminate(onTerminate);
    FActive = true;
    return true;
}

void TCrashHandler::Uninstall()
{
    if (!FActive)
        return;
    // The handlers are put back before the alternate stack is given up, so none of them is left
    // without it.
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    std::set_terminate(gPreviousTerminate);
    ::sigaltstack(&gPreviousAltStack, nullptr);
    FActive = false;
}

QString TCrashHandler::ReportFileName() const
{
    return QFile::decodeName(gReportPath);
}

void TCrashHandler::SetTrackerAddress(const QString &address)
{
    FTrackerAddress = address;
    // The header contains the address, so it is built again. The report's name gets a new time
    // stamp too, and a name read earlier from ReportFileName may no longer apply.
    if (FActive)
        PrepareReport();
}

void TCrashHandler::LoadSettings(foundation::IXMLIni &ini)
{
    // Before Install there is no folder and the fallback is empty; Install then fills an empty
    // address with the folder's URL.
    const QString fallback = FReportFolder.isEmpty() ? QString() : QUrl::fromLocalFile(FReportFolder).toString();
    QString address = fallback;
    if (ini.FindKey(kSettingsKey))
        address = ini.ReadString(kTrackerValue, fallback);
    SetTrackerAddress(address);
}

void TCrashHandler::PrepareReport()
{
    const QDateTime started = QDateTime::currentDateTime();
    const qint64 pid = QCoreApplication::applicationPid();
    const QString program = QCoreApplication::applicationFilePath();
    // This dash stays in the header when the program path is empty or its version cannot be read.
    QString version = QStringLiteral("-");
    try {
        if (!program.isEmpty())
            version = GetFileVersionString(program);
    } catch (const std::exception &) {
        // A damaged version note is no reason to go without a crash report.
    }
    // The time and the process id together keep programs that start in the same second from
    // choosing the same name, which O_EXCL would refuse.
    const QString name = QStringLiteral("crash-%1-%2.txt").arg(started.toString(QStringLiteral("yyyyMMdd-HHmmss"))).arg(pid);
    copyText(gReportPath, sizeof(gReportPath), QFile::encodeName(FReportFolder + name));
    // Joined, not formatted: a "%" in a path must stay as it is.
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tolvreth")
                                                                       : QCoreApplication::applicationName();
    const QString header = app + QStringLiteral(" crash report\nProgram: ") + program
                           + QStringLiteral("\nVersion: ") + version + QStringLiteral("\nProcess: ")
                           + QString::number(pid) + QStringLiteral("\nStarted: ") + started.toString(Qt::ISODate)
                           + QStringLiteral("\nSend this report to: ")
                           + (FTrackerAddress.isEmpty() ? QStringLiteral("-") : FTrackerAddress)
                           + QStringLiteral("\n(nothing has been sent: the report stays on this computer)\n\n");
    copyText(gHeader, sizeof(gHeader), header.toUtf8());
}

void CheckCrashReporter()
{
    // The handler is checked first, so when it is inactive that error is raised whatever the
    // address. An active handler can still have no address if an empty one was set after Install.
    if (!CrashHandler().IsActive())
        throw std::runtime_error("EurekaLog not installed");
    if (CrashHandler().TrackerAddress().isEmpty())
        throw std::runtime_error("Mantis not installed");
}

} // namespace app
