#pragma once
// The program's own small crash handler. Once installed, a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS) or an exception that
// nothing caught writes one report file into the report folder: the program
// and its version, the process, when it started, the signal (and the faulting
// address), the uncaught exception's text and the call stack. The signal then
// takes its normal course, so the process ends as it would have (a core dump
// included where the system makes one).
//
// Nothing is ever sent: a report names the tracker address (a setting, under
// "Services\CrashReport" in the desktop settings) where the user may take it.
//
// Threading: Install, Uninstall and the setters belong to the main thread
// and run before other threads start or after they ended; the handlers run
// on whichever thread fails and touch only text prepared beforehand, with
// async-signal-safe calls.
#include <QString>

namespace foundation {
class IXMLIni;
}

namespace app {

class TCrashHandler
{
public:
    // The settings key and value of the tracker address.
    static inline const QString kSettingsKey = QStringLiteral("Services\\CrashReport");
    static inline const QString kTrackerValue = QStringLiteral("TrackerAddress");

    // Installs the handlers; reports go into folder (made with mode 0700 when
    // missing). False, with nothing installed, when the folder cannot be made.
    bool Install(const QString &folder);
    // Puts back the handlers that were there before Install.
    void Uninstall();
    bool IsActive() const { return FActive; }
    // Ends in "/"; empty before Install.
    const QString &ReportFolder() const { return FReportFolder; }
    // The report this process would write.
    QString ReportFileName() const;

    // Where reports are to be taken; by default the report folder as a
    // file URL (reports stay on this computer).
    const QString &TrackerAddress() const { return FTrackerAddress; }
    void SetTrackerAddress(const QString &address);
    // The tracker address from the settings; the default when none is stored.
    // Stores nothing.
    void LoadSettings(foundation::IXMLIni &ini);

private:
    void PrepareReport();

    bool FActive = false;
    QString FReportFolder;
    QString FTrackerAddress;
};

// The process's crash handler.
TCrashHandler &CrashHandler();

// The check the main form makes while it is set up: raises
// std::runtime_error "EurekaLog not installed" when the crash handler is not
// active, "Mantis not installed" when it has no tracker address.
void CheckCrashReporter();

} // namespace app
