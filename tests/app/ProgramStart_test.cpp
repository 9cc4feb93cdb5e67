#include "app/ProgramStart.h"

#include "app/CrashHandler.h"
#include "app/PCLBrowseFrame.h"
#include "app/PCLMainForm.h"
#include "app/PCLViewForm.h"
#include "forms/LayoutBrowseFrame.h"
#include "forms/ProjectData.h"
#include "forms/ShellTreeFrame.h"
#include "foundation/FileUtils.h"
#include "foundation/XmlIni.h"
#include "interpreters/InterpreterPackages.h"
#include "support/FakeThumbnail.h"
#include "support/ModalCloser.h"
#include "support/SettingsLockHolder.h"
#include "support/Shots.h"
#include "support/StandInLayout.h"
#include "support/TestSupport.h"
#include "thumbnails/ThumbnailTask.h"
#include "thumbnails/Thumbnails.h"
#include "widgets/FileTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>

using namespace forms;
using namespace app;
using testsupport::WaitUntil;

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Ends a message loop that would otherwise never end, so that a fault fails
// the test instead of hanging it.
class TLoopGuard
{
public:
    TLoopGuard()
    {
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        FTimer.start(30000);
    }

private:
    QTimer FTimer;
};

// The real program, started as the user would, in a home of its own that
// several starts may share.
class TProgram
{
public:
    TProgram(const QString &home, const QStringList &arguments, const QString &folder = QString())
    {
        QProcessEnvironment env = testsupport::ProgramEnvironment(home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("tolvreth.program.info=true\ntolvreth.fileview.info=true"));
        FProcess.setProcessEnvironment(env);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        if (!folder.isEmpty())
            FProcess.setWorkingDirectory(folder);
        FProcess.start(QStringLiteral(TOLVRETH_BINARY_DIR "/tolvreth"), arguments);
    }
    ~TProgram()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    // Waits until the program has logged text.
    bool WaitFor(const QString &text, int ms = 30000)
    {
        return WaitUntil(
            [&] {
                FLog += QString::fromUtf8(FProcess.readAllStandardError());
                return FLog.contains(text) || FProcess.state() == QProcess::NotRunning;
            },
            ms)
               && FLog.contains(text);
    }
    // Asks it to end as the desktop does when the session ends; its exit code.
    int Terminate()
    {
        RequestEnd();
        return WaitForEnd(20000);
    }
    void RequestEnd() { FProcess.terminate(); }
    // Its exit code; -1 when it did not end within ms.
    int WaitForEnd(int ms)
    {
        if (!FProcess.waitForFinished(ms))
            return -1;
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -2;
    }
    const QString &Log() const { return FLog; }

private:
    QProcess FProcess;
    QString FLog;
};

class ProgramStartTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        interpreters::BoxedApp::SetProgramFolder(QFileInfo(testsupport::binDir()).absolutePath());
        RegisterProductUnits();
        testsupport::TStandInLayout::Register();
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("home"));
        sample = dir.filePath(QStringLiteral("fills.pcl"));
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + QStringLiteral("/pcl/fills.pcl"), sample));
        bad = dir.filePath(QStringLiteral("bad.ps"));
        testsupport::WriteFile(bad, "%!PS\nno page here\n");
    }

    QTemporaryDir dir;
    QString home, sample, bad;
};

} // namespace

TEST_F(ProgramStartTest, WithoutArgumentTheMainFormRunsAndShutdownLeavesNothingRunning)
{
    const int threadsBefore = threadCount();
    // An archive of the user's files that a send killed on the way left.
    const QString stale = foundation::GetTempFolder() + QStringLiteral("Files000.zip");
    testsupport::WriteFile(stale, "PK");
    TLoopGuard guard;
    auto program = std::make_unique<TProgramStart>();
    program->Start({});
    EXPECT_FALSE(QFileInfo::exists(stale));
    // A core dump would hold the decrypted mail password.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    EXPECT_EQ(QApplication::applicationDisplayName(), "Quenbry Tolvreth");
    EXPECT_EQ(AppName(), "Tolvreth");
    EXPECT_TRUE(CrashHandler().IsActive());
    ASSERT_NE(program->Data(), nullptr);
    EXPECT_TRUE(program->Data()->DataPath().endsWith(QStringLiteral("/Varnholt/Tolvreth/")));
    auto *main = qobject_cast<TPCLMainForm *>(ApplicationMainForm());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    QTimer::singleShot(0, main, [main] { main->close(); });
    EXPECT_EQ(program->Exec(), 0);
    const QString settings = program->Data()->DataPath() + QStringLiteral("desktop.xml");
    program->Shutdown();
    EXPECT_EQ(ApplicationMainForm(), nullptr);
    EXPECT_EQ(ProjectData(), nullptr);
    EXPECT_TRUE(testsupport::ReadFile(settings).contains("<PCLMainForm")) << settings.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return threadCount() <= threadsBefore; }, 5000))
        << threadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(ProgramStartTest, AFileThatCannotBeShownEndsTheProgramWithAnErrorCode)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tolvreth.fileview.warning=false"));
    TLoopGuard guard;
    testsupport::TModalCloser closer;
    TProgramStart program;
    program.Start({bad});
    ASSERT_NE(qobject_cast<TPCLViewForm *>(ApplicationMainForm()), nullptr);
    EXPECT_EQ(program.Exec(), 1);
    // The text, the file, and why on a line of its own.
    ASSERT_EQ(closer.Messages.size(), 1);
    EXPECT_TRUE(closer.Messages[0].startsWith(QStringLiteral("Can not view file\n") + bad + u'\n'))
        << closer.Messages[0].toStdString();
    EXPECT_TRUE(closer.Messages[0].contains(QLatin1String("found no page"))) << closer.Messages[0].toStdString();
    program.Shutdown();
    EXPECT_EQ(testsupport::ChildCount(), 0);
    QLoggingCategory::setFilterRules(QString());
}

TEST_F(ProgramStartTest, TheRealProgramShowsAFileAndEndsCleanOnTermination)
{
    TProgram program(home, {sample});
    ASSERT_TRUE(program.WaitFor(QStringLiteral("first page drawn"))) << program.Log().toStdString();
    EXPECT_TRUE(program.Log().contains(QStringLiteral("main window shown: \"PCLViewForm\"")));
    EXPECT_EQ(program.Terminate(), 0) << program.Log().toStdString();
    // Nothing it converted stays behind, and no thread outlived the end.
    EXPECT_TRUE(program.Log().contains(QStringLiteral("threads at exit: 1"))) << program.Log().toStdString();
    for (const QString &f : testsupport::FilesIn(home + QStringLiteral("/tmp")))
        EXPECT_FALSE(f.endsWith(QStringLiteral(".pdf"))) << f.toStdString();

    TProgram failing(home, {bad});
    ASSERT_TRUE(failing.WaitFor(QStringLiteral("Can not view"))) << failing.Log().toStdString();
    EXPECT_EQ(failing.Terminate(), 1) << failing.Log().toStdString();
}

// A PDF goes to the file view as it is, without a conversion that could
// fail: when no page of it can be read, the view says that the file cannot be
// shown, and the program ends when it is closed.
TEST_F(ProgramStartTest, TheRealProgramSaysThatAPdfWithoutAReadablePageCannotBeShown)
{
    const QString truncated = testsupport::WriteTruncatedPdf(dir.filePath(QStringLiteral("truncated.pdf")));
    TProgram program(home, {truncated});
    ASSERT_TRUE(program.WaitFor(QStringLiteral("notice shown:"))) << program.Log().toStdString();
    EXPECT_TRUE(program.Log().contains(QStringLiteral("cannot be shown"))) << program.Log().toStdString();
    EXPECT_FALSE(program.Log().contains(QStringLiteral("only what could be read"))) << program.Log().toStdString();
    EXPECT_EQ(program.Terminate(), 0) << program.Log().toStdString();
}

TEST_F(ProgramStartTest, TwoStartsRunSideBySideOverOneSettingsFileAndCache)
{
    TProgram first(home, {});
    ASSERT_TRUE(first.WaitFor(QStringLiteral("main window shown: \"PCLMainForm\""))) << first.Log().toStdString();
    TProgram second(home, {sample});
    ASSERT_TRUE(second.WaitFor(QStringLiteral("first page drawn"))) << second.Log().toStdString();
    EXPECT_EQ(second.Terminate(), 0) << second.Log().toStdString();
    EXPECT_EQ(first.Terminate(), 0) << first.Log().toStdString();
    const QString data = home + QStringLiteral("/data/Varnholt/Tolvreth/");
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("xThumbnails.sqb")));
    auto ini = foundation::TXMLIni::Create(data + QStringLiteral("desktop.xml"));
    EXPECT_TRUE(ini->LoadError().isEmpty()) << ini->LoadError().toStdString();
    EXPECT_TRUE(ini->FindKey(QStringLiteral("Desktop\\PCLMainForm")));
}

// What one copy stores while another runs survives the other's end.
TEST_F(ProgramStartTest, TwoStartsKeepWhatEachOfThemStored)
{
    const QString data = home + QStringLiteral("/data/Varnholt/Tolvreth/");
    const QString file = data + QStringLiteral("desktop.xml");
    TProgram first(home, {});
    ASSERT_TRUE(first.WaitFor(QStringLiteral("main window shown: \"PCLMainForm\""))) << first.Log().toStdString();
    {
        // The other copy stores an account, as its e-mail dialog does.
        auto other = foundation::TXMLIni::Create(file);
        other->SetFileMode(0600);
        other->SetWriteOnChange(true);
        ASSERT_TRUE(other->OpenKey(QStringLiteral("Services\\EMail"), true));
        other->WriteString(QStringLiteral("email"), QStringLiteral("ann@example.com"));
        ASSERT_TRUE(other->Flush());
    }
    EXPECT_EQ(first.Terminate(), 0) << first.Log().toStdString();
    auto ini = foundation::TXMLIni::Create(file);
    EXPECT_TRUE(ini->LoadError().isEmpty()) << ini->LoadError().toStdString();
    EXPECT_TRUE(ini->FindKey(QStringLiteral("Desktop\\PCLMainForm")));
    ASSERT_TRUE(ini->OpenKey(QStringLiteral("Services\\EMail"), false));
    EXPECT_EQ(ini->ReadString(QStringLiteral("email"), QString()), QStringLiteral("ann@example.com"));
}

// A copy whose settings save holds the lock, stopped in the middle of it:
// the real program, asked to end, never writes without the lock. When the
// stopped copy goes on in time, the file holds both copies' changes; when it
// never does, the program still ends within its bound and says that its
// changes were not saved.
TEST_F(ProgramStartTest, AnEndingCopyWaitsForTheSettingsLockOfAStoppedOne)
{
    const QString data = home + QStringLiteral("/data/Varnholt/Tolvreth/");
    const QString file = data + QStringLiteral("desktop.xml");
    // What the stopped copy writes when it goes on: its e-mail account.
    QByteArray theirs;
    {
        const QString other = dir.filePath(QStringLiteral("theirs.xml"));
        auto ini = foundation::TXMLIni::Create(other);
        ASSERT_TRUE(ini->OpenKey(QStringLiteral("Services\\EMail"), true));
        ini->WriteString(QStringLiteral("email"), QStringLiteral("ann@example.com"));
        ASSERT_TRUE(ini->Flush());
        theirs = testsupport::ReadFile(other);
    }
    struct Case {
        const char *what;
        int holdMs; // then it goes on; 0: never
    };
    // Longer than the 5 s after which a copy used to write without the lock.
    const Case cases[] = {{"the stopped copy goes on", 6500}, {"it never does", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home).removeRecursively();
        TProgram program(home, {});
        ASSERT_TRUE(program.WaitFor(QStringLiteral("main window shown: \"PCLMainForm\""))) << program.Log().toStdString();
        testsupport::TSettingsLockHolder stopped(file, theirs);
        ASSERT_TRUE(stopped.Holding());
        program.RequestEnd();
        if (c.holdMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
            EXPECT_FALSE(QFileInfo::exists(file)) << "written without the lock";
            EXPECT_TRUE(stopped.Release());
        }
        // Its wait is bounded (10 s) whatever the other copy does.
        EXPECT_EQ(program.WaitForEnd(60000), 0) << program.Log().toStdString();
        const bool saidSo = program.Log().contains(QStringLiteral("settings changes were not written"));
        if (c.holdMs > 0) {
            EXPECT_FALSE(saidSo) << program.Log().toStdString();
            auto ini = foundation::TXMLIni::Create(file);
            EXPECT_TRUE(ini->LoadError().isEmpty()) << ini->LoadError().toStdString();
            EXPECT_TRUE(ini->FindKey(QStringLiteral("Desktop\\PCLMainForm")));
            ASSERT_TRUE(ini->OpenKey(QStringLiteral("Services\\EMail"), false));
            EXPECT_EQ(ini->ReadString(QStringLiteral("email"), QString()), QStringLiteral("ann@example.com"));
        } else {
            EXPECT_TRUE(saidSo) << program.Log().toStdString();
            EXPECT_FALSE(QFileInfo::exists(file)) << "written without the lock";
        }
    }
}

// A user who closes the window while another copy keeps the settings locked
// is told, once the program's bounded wait is over, that the changes were not
// saved; the box does not hold the end up for ever.
TEST_F(ProgramStartTest, SettingsThatCannotBeSavedAtTheEndAreToldInABox)
{
    TLoopGuard guard;
    testsupport::TModalCloser closer;
    auto program = std::make_unique<TProgramStart>();
    program->Start({});
    ASSERT_NE(program->Data(), nullptr);
    const QString file = program->Data()->DataPath() + QStringLiteral("desktop.xml");
    const QByteArray before = testsupport::ReadFile(file);
    testsupport::TSettingsLockHolder stopped(file);
    ASSERT_TRUE(stopped.Holding());
    // A change the main form's save does not make itself.
    foundation::IXMLIni &ini = *program->Data()->DesktopIni();
    ASSERT_TRUE(ini.OpenKey(QStringLiteral("Services\\EMail"), true));
    ini.WriteString(QStringLiteral("email"), QStringLiteral("ann@example.com"));
    QWidget *main = ApplicationMainForm();
    ASSERT_NE(main, nullptr);
    QTimer::singleShot(0, main, [main] { main->close(); });
    EXPECT_EQ(program->Exec(), 0);
    EXPECT_TRUE(closer.Messages.isEmpty());
    QLoggingCategory::setFilterRules(QStringLiteral("tolvreth.projectdata.warning=false"));
    program->Shutdown();
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(testsupport::ReadFile(file), before) << "written without the lock";
    ASSERT_EQ(closer.Messages.size(), 1);
    EXPECT_TRUE(closer.Messages[0].contains(file)) << closer.Messages[0].toStdString();
    EXPECT_TRUE(closer.Messages[0].contains(QStringLiteral("could not be saved"))) << closer.Messages[0].toStdString();
}

// A settings file that is a FIFO or a link neither hangs the start nor leads
// the program's writes elsewhere: it is set aside like a damaged one.
TEST_F(ProgramStartTest, ASettingsFileThatIsNoFileIsSetAside)
{
    const QString data = home + QStringLiteral("/data/Varnholt/Tolvreth/");
    const QString file = data + QStringLiteral("desktop.xml");
    const QString other = dir.filePath(QStringLiteral("notes.txt"));
    testsupport::WriteFile(other, "the user's notes");
    struct Case {
        const char *what;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); }},
        {"link to another file", [&] { return QFile::link(other, file); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(home).removeRecursively();
        QDir().mkpath(data);
        ASSERT_TRUE(c.make());
        TProgram program(home, {});
        ASSERT_TRUE(program.WaitFor(QStringLiteral("main window shown: \"PCLMainForm\""), 20000))
            << program.Log().toStdString();
        EXPECT_EQ(program.Terminate(), 0) << program.Log().toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
        EXPECT_TRUE(QFileInfo(file + QStringLiteral(".damaged")).exists()
                    || QFileInfo(file + QStringLiteral(".damaged")).isSymLink());
        auto ini = foundation::TXMLIni::Create(file);
        EXPECT_TRUE(ini->LoadError().isEmpty()) << ini->LoadError().toStdString();
        EXPECT_TRUE(ini->FindKey(QStringLiteral("Desktop\\PCLMainForm")));
    }
    EXPECT_EQ(testsupport::ReadFile(other), "the user's notes");
}

namespace {

// A folder of print files that hold the thumbnail workers until they are
// stopped: PostScript that loops, PDFs that draw for ever, and two good
// PDFs. Answers the folder.
QString WriteHostileFolder(const QString &Folder)
{
    QDir().mkpath(Folder);
    for (int i = 0; i < 8; ++i)
        testsupport::WriteFile(Folder + QStringLiteral("/loop%1.ps").arg(i), "%!PS\n{} loop\n");
    testsupport::WriteHostilePdf(Folder + QStringLiteral("/forms.pdf"), testsupport::THostilePdf::NestedForms);
    testsupport::WriteHostilePdf(Folder + QStringLiteral("/rects.pdf"), testsupport::THostilePdf::ManyRects);
    testsupport::WritePagesPdf(Folder + QStringLiteral("/good1.pdf"), 1);
    testsupport::WritePagesPdf(Folder + QStringLiteral("/good2.pdf"), 2);
    return Folder;
}

} // namespace

// Quitting while the thumbnail workers draw hostile files: their
// interpreters and renderers are killed, and every worker has ended before
// the program frees what it uses (under ASan, a worker touching freed state
// fails this test).
TEST_F(ProgramStartTest, QuittingWhileHostileThumbnailsAreDrawnLeavesNoWorker)
{
    RegisterPCLBrowseLayout();
    const QString folder = WriteHostileFolder(dir.filePath(QStringLiteral("hostile")));
    const int threadsBefore = threadCount();
    {
        TProgramStart program;
        program.Start({folder});
        ASSERT_NE(ApplicationMainForm(), nullptr);
        // The workers are in their renders once interpreters run.
        ASSERT_TRUE(WaitUntil([] { return testsupport::ChildCount() > 0; }, 30000));
        ASSERT_GT(thumbnails::ThumbnailTaskManager().Count(), 0);
        program.Shutdown();
        EXPECT_FALSE(program.WorkersLeft());
        EXPECT_EQ(thumbnails::ThumbnailTaskManager().Count(), 0);
        EXPECT_EQ(testsupport::ChildCount(), 0);
        EXPECT_TRUE(WaitUntil([&] { return threadCount() <= threadsBefore; }, 5000))
            << threadCount() << " threads, " << threadsBefore << " before";
    }
    testsupport::TStandInLayout::Register();
}

// The same through the real program and its end: a request to end while
// the workers draw hostile files ends it normally, every thumbnail worker
// ended before it.
TEST_F(ProgramStartTest, TheRealProgramEndsCleanWhileHostileThumbnailsAreDrawn)
{
    const QString folder = WriteHostileFolder(dir.filePath(QStringLiteral("hostile")));
    TProgram program(home, {folder});
    ASSERT_TRUE(program.WaitFor(QStringLiteral("main window shown"))) << program.Log().toStdString();
    // Its resident PostScript interpreters, which run the loops, in
    // sandboxes below its home.
    auto interpreters = [&] {
        int n = 0;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmd(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
            if (!cmd.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = cmd.readAll();
            if (line.contains(QFile::encodeName(home)) && line.contains("gsresident"))
                ++n;
        }
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return interpreters() > 0; }, 30000));
    EXPECT_EQ(program.Terminate(), 0) << program.Log().toStdString();
    EXPECT_FALSE(program.Log().contains(QStringLiteral("still running at shutdown")))
        << program.Log().toStdString();
}

namespace {

// A render that no cancel reaches, as a read from a file system that no
// longer answers: it goes on only once the test lets it.
struct TStuckRender {
    static inline std::mutex Lock;
    static inline std::condition_variable Changed;
    static inline bool Started = false, Released = false;
};

class TStuckLoader : public thumbnails::TxThumbnailLoader
{
public:
    using thumbnails::TxThumbnailLoader::TxThumbnailLoader;
    void Load(thumbnails::TThumbnailWorkerControl &) override
    {
        std::unique_lock g(TStuckRender::Lock);
        TStuckRender::Started = true;
        TStuckRender::Changed.notify_all();
        TStuckRender::Changed.wait(g, [] { return TStuckRender::Released; });
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        g.unlock();
        SetResult(image, thumbnails::tsLoaded);
    }
};

} // namespace

// A worker that does not end within the bound of the shutdown is said so:
// the program then ends without its destructors (main()), and the worker,
// when it wakes, finds nothing freed under it.
TEST_F(ProgramStartTest, AWorkerThatDoesNotEndIsReportedAtShutdown)
{
    const int threadsBefore = threadCount();
    TLoopGuard guard;
    TProgramStart program;
    program.Start({});
    ASSERT_NE(program.Data(), nullptr);
    // As the browse frame keeps it; the frame goes with the windows.
    auto engine = std::make_unique<thumbnails::TxThumbnails>(
        thumbnails::ThumbnailClassOf<testsupport::TFakeThumbnail<TStuckLoader>>(), program.Data());
    engine->Load(QStringList{dir.filePath(QStringLiteral("stuck.pdf"))});
    engine->ReadImages();
    {
        std::unique_lock g(TStuckRender::Lock);
        ASSERT_TRUE(
            TStuckRender::Changed.wait_for(g, std::chrono::seconds(20), [] { return TStuckRender::Started; }));
    }
    engine.reset();
    // The worker left behind is said on purpose.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    QElapsedTimer t;
    t.start();
    program.Shutdown();
    EXPECT_LT(t.elapsed(), 15000) << "a bounded wait";
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(program.WorkersLeft());
    {
        std::lock_guard g(TStuckRender::Lock);
        TStuckRender::Released = true;
    }
    TStuckRender::Changed.notify_all();
    EXPECT_TRUE(WaitUntil([&] { return threadCount() <= threadsBefore; }, 10000)) << "it ended by itself";
}

// Relative names that read like Qt's own options are the user's files.
TEST_F(ProgramStartTest, FilesNamedLikeQtOptionsOpenInTheFileView)
{
    const QString folder = dir.filePath(QStringLiteral("jobs"));
    QDir().mkpath(folder);
    for (const QString &name : {QStringLiteral("-reverse"), QStringLiteral("-style=windows.pcl")})
        ASSERT_TRUE(QFile::copy(sample, folder + u'/' + name));
    const QList<QStringList> lines{{QStringLiteral("-reverse")},
                                   {QStringLiteral("--"), QStringLiteral("-style=windows.pcl")},
                                   {QStringLiteral("-style=windows.pcl")}};
    for (const QStringList &arguments : lines) {
        TProgram program(home, arguments, folder);
        ASSERT_TRUE(program.WaitFor(QStringLiteral("main window shown"))) << program.Log().toStdString();
        EXPECT_TRUE(program.Log().contains(QStringLiteral("main window shown: \"PCLViewForm\"")))
            << arguments.join(u' ').toStdString() << "\n" << program.Log().toStdString();
        EXPECT_EQ(program.Terminate(), 0) << program.Log().toStdString();
    }
}

// The program as a user sees it, started on a folder of print files of every
// kind with their thumbnails in, for a person to look at. Only when
// TOLVRETH_SHOTS names a folder.
TEST_F(ProgramStartTest, Pictures)
{
    const QString out = testsupport::ShotsFolder();
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVRETH_SHOTS is not set";
    RegisterPCLBrowseLayout();
    const QString folder = dir.filePath(QStringLiteral("Print jobs"));
    QDir().mkpath(folder);
    for (const char *kind : {"pdf", "pcl", "ps", "eps", "pxl", "prn", "xps", "oxps"})
        for (const QString &f : testsupport::samples(QLatin1String(kind)).mid(0, 3))
            QFile::copy(f, folder + QLatin1Char('/') + QFileInfo(f).fileName());
    TProgramStart program;
    program.Start({folder});
    auto *main = qobject_cast<TPCLMainForm *>(ApplicationMainForm());
    ASSERT_NE(main, nullptr);
    main->setWindowState(Qt::WindowNoState);
    main->resize(1280, 800);
    auto *browse = qobject_cast<forms::TLayoutBrowseFrame *>(main->Layout());
    ASSERT_NE(browse, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return browse->ShellTreeFrame()->View()->SelectedPath() == folder && browse->LastFolder() == folder;
        },
        20000))
        << browse->LastFolder().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !browse->Thumbnails()->Running(); }, 180000));
    QApplication::processEvents();
    EXPECT_TRUE(main->grab().save(QDir(out).filePath(QStringLiteral("program-browse.png"))));
    main->close();
    program.Shutdown();
    testsupport::TStandInLayout::Register();
}
