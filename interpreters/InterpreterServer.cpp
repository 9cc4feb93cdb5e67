#include "interpreters/InterpreterServer.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace interpreters {

namespace {

// How long a server may take to end once its input is closed.
constexpr int kEndTimeOut = 2000;
// The exit code of a job child that could not take its source.
constexpr int kNoCopy = 125;

bool IsPlainFolder(const QByteArray &Path)
{
    struct stat st {};
    return ::lstat(Path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether Folder holds nothing but Name. Where the server cannot give a job
// a namespace of its own, the job may write anywhere in the scratch folder:
// whatever it left beside its own folder would reach the next job.
bool HoldsOnly(const QByteArray &Folder, const QByteArray &Name)
{
    DIR *dir = ::opendir(Folder.constData());
    if (!dir)
        return false;
    bool only = true;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && name != Name) {
            only = false;
            break;
        }
    }
    ::closedir(dir);
    return only;
}

} // namespace

TInterpreterServer::TInterpreterServer(const QString &Program, const QStringList &Options, const QString &WorkingFolder,
                                       const QString &FontFolder)
    : FProgram(Program), FOptions(Options), FWorkingFolder(WorkingFolder), FFontFolder(FontFolder),
      FKey(Key(Program, Options, WorkingFolder, FontFolder)),
      FRun(std::make_shared<TInterpreterRun>(Program, QStringList{QStringLiteral("--serve")} + Options))
{
}

TInterpreterServer::~TInterpreterServer()
{
    // Its input ends: the server ends by itself (or is killed when it does
    // not in time). The scratch folder goes after it.
    FRun.reset();
    FBox.reset();
}

QString TInterpreterServer::Key(const QString &Program, const QStringList &Options, const QString &WorkingFolder,
                                const QString &FontFolder)
{
    QStringList parts{Program, WorkingFolder, FontFolder};
    parts << Options;
    return parts.join(QChar(0));
}

bool TInterpreterServer::Usable() const
{
    return !FBroken && FJobs < kJobLimit && !FRun->IsCancelled() && !FRun->HasEnded();
}

QString TInterpreterServer::Folder() const
{
    return FBox ? FBox->Folder() : QString();
}

bool TInterpreterServer::StartServer()
{
    FStarted = true;
    FBox = std::make_unique<TInterpreterSandbox>();
    // The program's own folder (its fonts, its libraries) is read-only in the sandbox.
    FBox->AddReadOnly(QFileInfo(FProgram).absolutePath());
    FRun->SetServing(true);
    FRun->SetSandbox(FBox.get());
    FRun->SetTimeOut(kEndTimeOut);
    if (!FWorkingFolder.isEmpty())
        FRun->SetWorkingFolder(FWorkingFolder);
    if (!FFontFolder.isEmpty())
        FRun->SetEnvironment(QStringLiteral("PCLFONTSOURCE"), FFontFolder);
    return FRun->Start();
}

TInterpreterRunResult TInterpreterServer::Run(const QString &Source, int TimeOut, const QString &Output,
                                              const QString &Dest, bool &Retry)
{
    TInterpreterRunResult r;
    Retry = false;
    auto retry = [&]() {
        FBroken = true;
        Retry = true;
        return r;
    };
    if (FRun->IsCancelled()) {
        FBroken = true;
        r.Cancelled = true;
        return r;
    }
    if (!Usable())
        return retry();
    // Only a plain file goes over, and only one the job may copy.
    const int fd = ::open(QFile::encodeName(Source).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Retry = true; // the single run says why
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > TInterpreterSandbox::FileSizeLimit() / 2) {
        ::close(fd);
        Retry = true; // not the server's fault
        return r;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const qint64 deadline = TimeOut > 0 ? TInterpreterRun::Now() + TimeOut : 0;
    if (!FStarted && !StartServer()) {
        ::close(fd);
        if (FRun->IsCancelled()) {
            FBroken = true;
            r.Cancelled = true;
            return r;
        }
        return retry();
    }
    const bool sent = FRun->Send("run\n", fd);
    ::close(fd);
    if (!sent)
        return FRun->IsCancelled() ? (r.Cancelled = true, FBroken = true, r) : retry();
    ++FJobs;
    QByteArray reply;
    std::vector<int> fds;
    const TInterpreterRun::TWaitResult wait = FRun->WaitReply(reply, fds, deadline);
    for (int f : fds)
        ::close(f);
    r.Started = true;
    r.Sandboxed = TInterpreterSandbox::Enabled();
    if (wait == TInterpreterRun::wrTimedOut || wait == TInterpreterRun::wrCancelled) {
        FBroken = true;
        if (wait == TInterpreterRun::wrTimedOut)
            r.TimedOut = true;
        else
            r.Cancelled = true;
        FRun->Cancel(); // the job and its server
        return r;
    }
    if (wait != TInterpreterRun::wrReply)
        return retry(); // the server ended or failed: the file runs on its own
    // "done N EXIT SIGNAL", "done N EXIT SIGNAL left" or "fail N"
    const QList<QByteArray> words = reply.split(' ');
    bool ok = (words.size() == 4 || (words.size() == 5 && words[4] == "left")) && words[0] == "done";
    const qlonglong job = ok ? words[1].toLongLong(&ok) : 0;
    bool ok2 = false, ok3 = false;
    const int exitCode = ok ? words[2].toInt(&ok2) : -1;
    const int signal = ok ? words[3].toInt(&ok3) : 0;
    if (!ok || !ok2 || !ok3 || job != FJobs || exitCode < -1 || exitCode > 255 || signal < 0 || signal > 64)
        return retry();
    const QString name = QStringLiteral("j%1").arg(job);
    const QString folder = FBox->File(name);
    struct TRemoveJob {
        TInterpreterSandbox &box;
        QString name;
        ~TRemoveJob() { box.Remove(name); }
    } removeJob{*FBox, name};
    if (!IsPlainFolder(QFile::encodeName(folder)))
        return retry();
    // A process of the job lives on (the server ends), or the job left
    // something for the next one: no further job goes to this server.
    if (words.size() == 5 || !HoldsOnly(QFile::encodeName(FBox->Folder()), name.toUtf8()))
        FBroken = true;
    r.Output = foundation::ReadFileBytes(FBox->Written(name + QStringLiteral("/log")), TInterpreterRun::kOutputLimit);
    if (exitCode == kNoCopy && signal == 0)
        return retry();
    r.ExitCode = exitCode;
    r.Signal = signal;
    if (exitCode != 0 || signal != 0)
        FBroken = true; // recycled after any error
    // The output, when the job left one as a plain file of its own.
    const QString written = name + QLatin1Char('/') + Output;
    QString error;
    if (!FBox->Written(written).isEmpty() && !FBox->MoveOut(written, Dest, &error)) {
        r.Output += "\n" + error.toLocal8Bit();
        FBroken = true;
    }
    return r;
}

TResidentSet::~TResidentSet()
{
    Clear();
}

std::shared_ptr<TInterpreterServer> TResidentSet::Take(const QString &Program, const QStringList &Options,
                                                       const QString &WorkingFolder, const QString &FontFolder)
{
    const QString key = TInterpreterServer::Key(Program, Options, WorkingFolder, FontFolder);
    auto it = FServers.find(key);
    if (it != FServers.end()) {
        std::shared_ptr<TInterpreterServer> server = std::move(it->second);
        FServers.erase(it);
        if (server->Usable())
            return server;
    }
    return std::make_shared<TInterpreterServer>(Program, Options, WorkingFolder, FontFolder);
}

void TResidentSet::Give(std::shared_ptr<TInterpreterServer> Server)
{
    if (Server && Server->Usable())
        FServers[Server->Key()] = std::move(Server);
}

void TResidentSet::Clear()
{
    FServers.clear();
}

} // namespace interpreters
