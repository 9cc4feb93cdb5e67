#include "app/PCLBrowseFrame.h"
#include "app/ProgramStart.h"
#include "forms/ShellTreeFrame.h"

#include "forms/PDFViewFrame.h"
#include "thumbnails/Thumbnail.h"
#include "thumbnails/ThumbnailTask.h"
#include "pdf/PageRenderer.h"
#include "interpreters/InterpreterPackages.h"
#include "interpreters/InterpreterRun.h"
#include "conversion/PDFConvertImageGhost.h"
#include "pdf/PageRendererClient.h"
#include "foundation/Abort.h"
#include "foundation/FileUtils.h"
#include "foundation/MessageBus.h"
#include "foundation/SecretStore.h"
#include "foundation/SystemUtils.h"
#include "app/AboutBox.h"
#include "forms/Analytics.h"
#include "mail/BaseEMailSettingsDialog.h"
#include "app/CrashHandler.h"
#include "app/PCLProjectData.h"
#include "app/PCLViewForm.h"
#include "forms/ProjectData.h"
#include "forms/ViewForm.h"
#include "app/ViewerCommandLine.h"
#include "widgets/VisualStyle.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app {

Q_LOGGING_CATEGORY(lcProgram, "tolvreth.program", QtWarningMsg)

namespace {

QPointer<QWidget> gMainForm;

// How long the end of the program waits for another running copy to let go
// of the settings file, when a save had to leave changes for later.
constexpr int kSettingsLockWaitMs = 10000;
// How long the warning that they could not be saved stays when nobody
// answers it: the program is ending.
constexpr int kSettingsWarningMs = 60000;

constexpr std::array<int, 3> kTermination{SIGTERM, SIGINT, SIGHUP};
int gTerminationPipe[2] = {-1, -1};
struct sigaction gPreviousTermination[kTermination.size()];

void onTermination(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gTerminationPipe[1], &byte, 1);
    errno = saved;
}

// Errors that reach the event loop are shown in the application's error box;
// a silent abort shows nothing, its reason was shown already.
void showError(std::exception_ptr e, const char *where)
{
    try {
        std::rethrow_exception(e);
    } catch (const foundation::EAbort &) {
    } catch (const std::exception &ex) {
        qCWarning(lcProgram) << "Error in" << where << ":" << ex.what();
        foundation::ShowErrorLater(QString::fromUtf8(ex.what()));
    } catch (...) {
        qCWarning(lcProgram) << "Unknown error in" << where;
        foundation::ShowErrorLater(QStringLiteral("Unknown error in %1").arg(QString::fromUtf8(where)));
    }
}

QString reportFolder()
{
    try {
        return foundation::TSecretStore::DataFolder() + QStringLiteral("crashes/");
    } catch (const std::exception &) {
        // No data folder: the private temporary folder keeps the reports.
    }
    try {
        return foundation::GetTempFolder() + QStringLiteral("crashes/");
    } catch (const std::exception &) {
        return QString();
    }
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

QWidget *ApplicationMainForm()
{
    return gMainForm.data();
}

void SetApplicationMainForm(QWidget *form)
{
    gMainForm = form;
}

void RegisterProductUnits()
{
    thumbnails::SetFolderThumbnailClass(thumbnails::ThumbnailClassOf<thumbnails::TxFolderThumbnail>());
    mail::RegisterEMailDialogClass([](QWidget *owner) -> mail::TEMailSettingsDialog * { return new mail::TBaseEMailSettingsDialog(owner); });
    forms::RegisterEMailFilesCommand(&mail::SendFilesByEMail);
    conversion::TPDFConvertImageGhost::RegisterPdfaRewrite();
    SetAboutFormClass([](QWidget *owner) -> TBaseAboutForm * { return new TUniAboutDlg(owner); });
    forms::RegisterPDFCustomInfo();
    RegisterPCLBrowseLayout();
}

TProgramStart::TProgramStart() = default;

TProgramStart::~TProgramStart()
{
    if (FStarted && !FShutDown)
        Shutdown();
}

void TProgramStart::Start(const QStringList &arguments)
{
    FStarted = true;
    // No core dump: it would hold what the process decrypted (the mail
    // password). A crash still leaves the crash handler's report.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    pdf::TPageRendererClient::Resume();
    // Page renderers start in the background while the window comes up.
    pdf::TPageRendererClient::Prewarm(2);
    foundation::SetApplicationExceptionHandler(showError);
    QString styleError;
    if (!widgets::SelectVisualStyle(widgets::kCarbonStyle, &styleError))
        foundation::ShowErrorLater(styleError); // the default look stays
    QApplication::setApplicationDisplayName(QStringLiteral("Quenbry Tolvreth"));
    QApplication::setApplicationName(QStringLiteral("Tolvreth"));
    forms::SetAppName(QStringLiteral("Tolvreth"));
    // Critical-error boxes of the system have no counterpart here.
    if (const QString folder = reportFolder(); folder.isEmpty() || !CrashHandler().Install(folder))
        qCWarning(lcProgram) << "No crash handler: the report folder cannot be made";
    WatchTermination();
    mail::TBaseEMailSettingsDialog::RemoveStaleArchives();

    FData = forms::TProjectData::Create<TPCLProjectData>();
    if (FData->DesktopIni())
        CrashHandler().LoadSettings(*FData->DesktopIni());

    // The tree restores the last folder only when it was given none; it asks
    // these arguments, not the process's, which a host may have added to.
    forms::TShellTreeFrame::SetProgramHasArguments(!arguments.isEmpty());
    SetApplicationMainForm(nullptr);
    if (!ProcessCommandLine(arguments))
        SetApplicationMainForm(FData->FolderView()(nullptr));
    QWidget *main = ApplicationMainForm();
    if (auto *view = qobject_cast<forms::TViewForm *>(main)) {
        // A file that cannot be shown ends the program with an error code.
        QObject::connect(view, &QDialog::finished, view, [this, view] {
            if (view->Aborted())
                FExitCode = 1;
        });
        if (view->Aborted()) {
            FExitCode = 1;
            return;
        }
    }
    if (main) {
        main->show();
        qCInfo(lcProgram) << "main window shown:" << main->objectName();
    }
}

int TProgramStart::Exec()
{
    if (FExitCode != 0 || !ApplicationMainForm())
        return FExitCode; // the first window could not be shown: no loop
    const int code = QApplication::exec();
    return FExitCode != 0 ? FExitCode : code;
}

void TProgramStart::Shutdown()
{
    if (FShutDown)
        return;
    FShutDown = true;
    // No interpreter or page renderer outlives the windows, and a worker
    // waiting for one is released at once; thumbnail runs are told first, so
    // that what is stopped is not taken for a file that fails.
    thumbnails::ThumbnailTaskManager().Terminate();
    pdf::TPageRendererClient::Shutdown();
    interpreters::TInterpreterRun::CancelAll();
    // The windows go before the data module: the main window and whatever
    // else is left (each stops its own work: conversions, thumbnail runs).
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            windows.append(w);
    if (QWidget *main = ApplicationMainForm())
        delete main;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetApplicationMainForm(nullptr);
    // Their renderers are gone and their interpreters killed: the page and
    // thumbnail workers end within moments, and the waits only bound one
    // that does not. Nothing such a worker uses is freed under it: the
    // program then ends without its destructors (main()).
    const bool pageWorkersEnded = pdf::TPageRenderer::WaitForRetiredWorkers(2000);
    // The thumbnail runs end before the database they write to is closed.
    const bool thumbnailWorkersEnded = thumbnails::ThumbnailTaskManager().Shutdown();
    FWorkersLeft = !pageWorkersEnded || !thumbnailWorkersEnded;
    interpreters::TInterpreterRun::CancelAll();
    // Settings changes that another copy's lock held back get a last,
    // bounded chance; what still cannot be written is said, not lost
    // silently.
    QString settingsProblem;
    const bool settingsSaved = !FData || FData->WritePendingSettings(kSettingsLockWaitMs, &settingsProblem);
    FData.reset(); // the thumbnail database is closed
    if (!settingsSaved)
        ShowSettingsProblem(settingsProblem);
    TPCLViewForm::RemoveConvertedFiles();
    forms::ReleaseAnalytics();
    interpreters::BoxedApp::Shutdown();
    // Qt's own pooled work (file system watching, image reading) ends within
    // moments; one that does not is left to the end like a stuck worker.
    if (!QThreadPool::globalInstance()->waitForDone(2000))
        FWorkersLeft = true;
    if (FTermination) {
        for (std::size_t i = 0; i < kTermination.size(); ++i)
            ::sigaction(kTermination[i], &gPreviousTermination[i], nullptr);
        delete FTermination;
        FTermination = nullptr;
        ::close(gTerminationPipe[0]);
        ::close(gTerminationPipe[1]);
        gTerminationPipe[0] = gTerminationPipe[1] = -1;
    }
    foundation::SetApplicationExceptionHandler({});
    forms::TShellTreeFrame::SetProgramHasArguments(std::nullopt);
    qCInfo(lcProgram) << "threads at exit:" << threadCount();
}

int TProgramStart::Run(const QStringList &arguments)
{
    Start(arguments);
    const int code = Exec();
    Shutdown();
    return code;
}

void TProgramStart::WatchTermination()
{
    if (FTermination || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationPipe) != 0)
        return;
    ::fcntl(gTerminationPipe[1], F_SETFL, O_NONBLOCK);
    FTermination = new QSocketNotifier(gTerminationPipe[0], QSocketNotifier::Read);
    QObject::connect(FTermination, &QSocketNotifier::activated, FTermination, [this] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(gTerminationPipe[0], &byte, 1);
        Terminate();
    });
    for (std::size_t i = 0; i < kTermination.size(); ++i) {
        struct sigaction sa{};
        sa.sa_handler = onTermination;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kTermination[i], &sa, &gPreviousTermination[i]);
    }
}

void TProgramStart::ShowSettingsProblem(const QString &problem)
{
    // Logged already (stderr). A user who closed the window is there to read
    // a box; when the desktop ends the program (the session ends) nobody may
    // be, and a box would only hold the end up.
    if (FTerminationRequested)
        return;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), problem, QMessageBox::Ok);
    QTimer::singleShot(kSettingsWarningMs, &box, [&box] { box.done(QMessageBox::Ok); });
    box.exec();
}

void TProgramStart::Terminate()
{
    qCInfo(lcProgram) << "termination requested";
    FTerminationRequested = true;
    // As the user would close it: the main form saves its place and settings.
    if (QWidget *main = ApplicationMainForm())
        main->close();
    // Modal windows and their loops end as well.
    QCoreApplication::exit(FExitCode);
}

} // namespace app
