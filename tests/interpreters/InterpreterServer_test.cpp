/*
 * Runs jobs through TInterpreterServer, with the real PCL and PostScript programs and with a small
 * scripted one, then checks the result, the state of the server and the folders and processes that
 * remain. A TKind or standIn() gives the server; Run() takes a source, a time limit, an output
 * name and a destination, and sets retry when the server did not take the job. Usable() then tells
 * whether the server may serve another job, and TResidentSet hands such servers from one file to
 * the next. Servers have to be destroyed before ChildCount() is expected to be 0.
 */
#include "support/TestSupport.h"
// Resident interpreters: jobs give what single runs give, see nothing of
// each other, fail alone, end at their limits, and leave nothing behind.
#include "interpreters/InterpreterServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace interpreters;

namespace {

// The output file is missing here on purpose: serverFor() adds a relative name, singleRun() an
// absolute path in its sandbox. All other options have to be the same for both, or their pictures
// could not be compared.
const QStringList kPclOptions{QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=1"),
                              QStringLiteral("-r300"),        QStringLiteral("-dDownScaleFactor=4"),
                              QStringLiteral("-dNOPAUSE"),    QStringLiteral("-dBATCH"),
                              QStringLiteral("-sDEVICE=jpeg")};
// -dSAFER matters beyond the picture: the test with the planted file relies on the file access it
// leaves to PostScript.
const QStringList kPsOptions{QStringLiteral("-q"),          QStringLiteral("-dNOPAUSE"),    QStringLiteral("-dBATCH"),
                             QStringLiteral("-sDEVICE=jpeg"), QStringLiteral("-r72"),       QStringLiteral("-dSAFER"),
                             QStringLiteral("-dFirstPage=1"), QStringLiteral("-dLastPage=1")};

QString fonts()
{
    return testsupport::binDir() + QStringLiteral("/pclfonts/");
}

// What both ways of running need to know about one interpreter. An empty workingFolder or
// fontFolder means that singleRun() sets none.
struct TKind {
    QString program;       // the single-run program
    QString server;        // the serving program
    QStringList options;
    QString workingFolder;
    QString fontFolder;
};

// One binary does both here, so program and server are the same path.
TKind pcl()
{
    const QString p = testsupport::binDir() + QStringLiteral("/gpcl6");
    return {p, p, kPclOptions, QString(), fonts()};
}

// Two binaries, one for single runs and one that serves; unlike PCL this kind has a working folder
// and no font folder.
TKind ps()
{
    return {testsupport::binDir() + QStringLiteral("/gs"), testsupport::binDir() + QStringLiteral("/gsresident"),
            kPsOptions, testsupport::binDir(), QString()};
}

// The options are fixed when the server is made, before any job is known, so the output name is a
// relative one. Run() has to be given the same name, out.jpg, to find the picture.
std::unique_ptr<TInterpreterServer> serverFor(const TKind &K)
{
    return std::make_unique<TInterpreterServer>(K.server, QStringList(K.options) << QStringLiteral("-sOutputFile=out.jpg"),
                                                K.workingFolder, K.fontFolder);
}

// What one sandboxed run of the program makes of Source.
QByteArray singleRun(const TKind &K, const QString &Source)
{
    // The picture is written inside this sandbox, so it is read into memory before the box goes
    // out of scope.
    TInterpreterSandbox box;
    box.AddReadOnly(Source);
    // For PCL this also covers the fonts, which lie in a folder below that of the program.
    box.AddReadOnly(QFileInfo(K.program).absolutePath());
    TInterpreterRun run(K.program, QStringList(K.options)
                                       << QStringLiteral("-sOutputFile=") + box.File(QStringLiteral("out.jpg")) << Source);
    run.SetSandbox(&box);
    run.SetTimeOut(60000);
    if (!K.workingFolder.isEmpty())
        run.SetWorkingFolder(K.workingFolder);
    if (!K.fontFolder.isEmpty())
        run.SetEnvironment(QStringLiteral("PCLFONTSOURCE"), K.fontFolder);
    const TInterpreterRunResult r = run.Run();
    // An EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value. After
    // a failure the function still returns whatever the file holds.
    EXPECT_TRUE(r.Succeeded()) << r.Output.toStdString();
    return testsupport::ReadFile(box.File(QStringLiteral("out.jpg")));
}

// What is in a server's scratch folder.
QStringList scratch(const TInterpreterServer &Server)
{
    // Hidden takes in dot files, and System takes in pipes, sockets and dangling links, so that
    // such leftovers do not pass for an empty folder.
    return QDir(Server.Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The stand-in interpreter over the serving loop, whose jobs are commands
// (tests/support/residentstandin.c).
std::unique_ptr<TInterpreterServer> standIn()
{
    return std::make_unique<TInterpreterServer>(QStringLiteral(TOLVRETH_BINARY_DIR "/tests/residentstandin"),
                                                QStringList(), QString(), QString());
}

// How many processes of the stand-in live, wherever they are.
int standInProcesses()
{
    // Compared with the first argument of each process. The arguments in cmdline are separated by
    // null bytes, hence the split at '\0'. A process that has ended but was not yet waited for has
    // an empty cmdline, and split() then gives one empty entry, so it is not counted.
    const QByteArray program = TOLVRETH_BINARY_DIR "/tests/residentstandin";
    int n = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmd(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().split('\0').constFirst() == program)
            ++n;
    }
    return n;
}

// PostScript that finds its TMPDIR (where -dSAFER lets it write) through
// the name of a temporary file, as "tmp".
const QByteArray kFindTmp = "%!PS\n"
                            "/dirof { dup length 1 sub -1 0 { 2 copy get 47 eq { 1 add 0 exch getinterval exit }"
                            " { pop } ifelse } for } def\n"
                            "/concat { 1 index length 1 index length add string dup 0 4 index putinterval"
                            " dup 3 index length 3 index putinterval exch pop exch pop } def\n"
                            "null (w) .tempfile closefile dirof /tmp exch def\n";

TEST(InterpreterServer, JobsGiveWhatSingleRunsGiveOnOneServer)
{
    QTemporaryDir out;
    struct Case {
        TKind kind;
        QStringList sources;
    } cases[] = {
        {pcl(), testsupport::samples(QStringLiteral("pcl")).mid(0, 2) + testsupport::samples(QStringLiteral("pxl")).mid(0, 1)
                    + testsupport::samples(QStringLiteral("prn")).mid(0, 1)},
        {ps(), testsupport::samples(QStringLiteral("ps")).mid(0, 2) + testsupport::samples(QStringLiteral("eps")).mid(0, 2)},
    };
    for (const Case &c : cases) {
        // Too few samples must not let the test pass with less work: PCL has 2 + 1 + 1 files and
        // PostScript 2 + 2, and Jobs() below is expected to be 4 as well.
        ASSERT_EQ(c.sources.size(), 4);
        auto server = serverFor(c.kind);
        pid_t cell = 0;
        for (int i = 0; i < c.sources.size(); ++i) {
            const QString &source = c.sources[i];
            SCOPED_TRACE(source.toStdString());
            const QString dest = out.filePath(QStringLiteral("thumb%1.jpg").arg(i));
            // Starts as true so that the check below shows that Run() cleared it, not merely left
            // it alone.
            bool retry = true;
            const TInterpreterRunResult r = server->Run(source, 60000, QStringLiteral("out.jpg"), dest, retry);
            ASSERT_FALSE(retry);
            EXPECT_TRUE(r.Succeeded()) << r.Output.toStdString();
            // Compared byte for byte, so a setting carried over from the previous job would show
            // even if the picture looked much the same.
            EXPECT_EQ(testsupport::ReadFile(dest), singleRun(c.kind, source)) << "the job's picture differs";
            // One server for all: the same cell, each job's folder gone.
            if (i == 0)
                cell = server->Process()->CellPid();
            EXPECT_EQ(server->Process()->CellPid(), cell);
            EXPECT_TRUE(scratch(*server).isEmpty()) << scratch(*server).join(' ').toStdString();
        }
        EXPECT_EQ(server->Jobs(), 4);
        EXPECT_TRUE(server->Usable());
        // The path is fetched first because the server is gone after reset().
        const QString folder = server->Folder();
        server.reset();
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

TEST(InterpreterServer, AJobSeesNothingOfTheJobBefore)
{
    // In one interpreter, a definition of one file is there for the next.
    QTemporaryDir dir;
    const QString define = dir.filePath(QStringLiteral("define.ps"));
    const QString look = dir.filePath(QStringLiteral("look.ps"));
    // The name is defined both in the current dictionary and explicitly in userdict; the second
    // file searches the whole dictionary stack with where.
    testsupport::WriteFile(define, "%!PS\n/TolvrethMark 1 def\nuserdict /TolvrethMark 2 put\n(defined) print flush\n");
    testsupport::WriteFile(look, "%!PS\n/TolvrethMark where { pop (seen) } { (clean) } ifelse print flush\n");
    auto server = serverFor(ps());
    const QString dest = dir.filePath(QStringLiteral("out.jpg"));
    bool retry = false;
    TInterpreterRunResult r = server->Run(define, 60000, QStringLiteral("out.jpg"), dest, retry);
    ASSERT_FALSE(retry);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_TRUE(r.Output.contains("defined")) << r.Output.toStdString();
    r = server->Run(look, 60000, QStringLiteral("out.jpg"), dest, retry);
    ASSERT_FALSE(retry);
    EXPECT_TRUE(r.Output.contains("clean")) << r.Output.toStdString();
    // Both jobs counted on one server: "clean" came from a server that had already run the
    // defining file, not from a fresh one.
    EXPECT_EQ(server->Jobs(), 2);
}

TEST(InterpreterServer, AJobWritesOnlyIntoItsOwnFolder)
{
    // -dSAFER lets PostScript write anywhere below TMPDIR.
    QTemporaryDir dir;
    const QString plant = dir.filePath(QStringLiteral("plant.ps"));
    const QString look = dir.filePath(QStringLiteral("look.ps"));
    // kFindTmp leaves tmp with its final slash, because dirof cuts just after the last character
    // 47. For /a/bc it finds the slash at index 2 and keeps 3 characters, /a/, so that concat
    // gives /a/planted.
    testsupport::WriteFile(plant, kFindTmp + "tmp (planted) concat (w) file dup (x) writestring closefile\n"
                                             "(wrote ) print tmp print flush\n");
    // Looks in two ways. status gives four values and true for an existing file, hence the four
    // pops, or just false. The filenameforall pass then prints all names it finds in the folder,
    // which may include this job's own temporary file, so the test searches the output for
    // "planted" and does not ask for an empty list.
    testsupport::WriteFile(look, kFindTmp + "tmp (planted) concat status { pop pop pop pop (seen) } { (clean) } ifelse"
                                            " print (\\n) print\n"
                                            "tmp (*) concat { (sees ) print print (\\n) print } 1024 string"
                                            " filenameforall flush\n");
    const QString dest = dir.filePath(QStringLiteral("out.jpg"));
    const TKind k = ps();
    const QStringList options = QStringList(k.options) << QStringLiteral("-sOutputFile=out.jpg");
    TResidentSet set;
    // As a thumbnail worker does: the next file goes to the same server
    // when it is still usable.
    std::shared_ptr<TInterpreterServer> server = set.Take(k.server, options, k.workingFolder, k.fontFolder);
    bool retry = false;
    TInterpreterRunResult r = server->Run(plant, 60000, QStringLiteral("out.jpg"), dest, retry);
    ASSERT_FALSE(retry);
    EXPECT_TRUE(r.Output.contains("wrote")) << r.Output.toStdString();
    // Nothing of the job stays in a server that goes on.
    if (server->Usable())
        EXPECT_TRUE(scratch(*server).isEmpty()) << scratch(*server).join(' ').toStdString();
    // Given back and taken again with the same program, options and folders, as these are what the
    // set is asked by.
    set.Give(std::move(server));
    server = set.Take(k.server, options, k.workingFolder, k.fontFolder);
    r = server->Run(look, 60000, QStringLiteral("out.jpg"), dest, retry);
    ASSERT_FALSE(retry);
    EXPECT_TRUE(r.Output.contains("clean")) << r.Output.toStdString();
    EXPECT_FALSE(r.Output.contains("planted")) << r.Output.toStdString();
    set.Clear();
    // This pointer holds the server taken for the second job, which Clear() cannot release, so it
    // has to go before the children are counted.
    server.reset();
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

TEST(InterpreterServer, AJobThatLeavesAFileBesideItsFolderEndsItsServer)
{
    // Where the server cannot give a job a folder of its own, what the job
    // left must not reach the next one.
    QTemporaryDir dir;
    const QString beside = dir.filePath(QStringLiteral("beside"));
    testsupport::WriteFile(beside, "beside planted\nprint done\n");
    auto server = standIn();
    bool retry = false;
    const TInterpreterRunResult r = server->Run(beside, 60000, QStringLiteral("out"), dir.filePath(QStringLiteral("out")), retry);
    ASSERT_FALSE(retry);
    EXPECT_TRUE(r.Succeeded()) << r.Output.toStdString();
    EXPECT_TRUE(r.Output.contains("done")) << r.Output.toStdString();
    // Makes sure the file really lies beside the job's folder; otherwise the server could be
    // unusable for another reason and the test would show nothing.
    EXPECT_TRUE(scratch(*server).contains(QStringLiteral("planted"))) << "the stand-in wrote nothing";
    // The job itself succeeded, yet the server is finished: success of a job and usability of its
    // server are separate answers.
    EXPECT_FALSE(server->Usable());
    const QString folder = server->Folder();
    server.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

TEST(InterpreterServer, NothingAJobStartedOutlivesIt)
{
    // The sandbox switch is static and so outlasts this test. The destructor turns it on again
    // even when an ASSERT leaves the test early.
    struct TSandboxBack {
        ~TSandboxBack() { TInterpreterSandbox::SetEnabled(true); }
    } back;
    QTemporaryDir dir;
    struct Case {
        QByteArray job;
        bool sandboxed;
        // A process that left the job's group has no number the server can
        // find in the sandbox (no /proc there): the server ends instead.
        bool usable;
    } cases[] = {{"fork\n", true, true},   {"orphan\n", true, true},  {"fork\norphan\nfork\n", true, true},
                 {"escape\n", true, false}, {"fork\n", false, true}, {"orphan\n", false, true},
                 {"escape\n", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.job.toStdString() + (c.sandboxed ? " in the sandbox" : " without the sandbox"));
        // Set before standIn(), so that the server is created under the setting of this case.
        TInterpreterSandbox::SetEnabled(c.sandboxed);
        const QString source = dir.filePath(QStringLiteral("job"));
        // The print comes last, so "ran" in the output shows that the job got past the commands
        // that start processes.
        testsupport::WriteFile(source, c.job + "print ran\n");
        auto server = standIn();
        bool retry = false;
        TInterpreterRunResult r = server->Run(source, 60000, QStringLiteral("out"), dir.filePath(QStringLiteral("out")), retry);
        ASSERT_FALSE(retry);
        EXPECT_TRUE(r.Succeeded()) << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains("ran")) << r.Output.toStdString();
        // The same escape job is expected to end a sandboxed server and to leave an unsandboxed
        // one in use.
        EXPECT_EQ(server->Usable(), c.usable);
        if (c.usable) {
            // The server alone is left, and serves on.
            EXPECT_EQ(standInProcesses(), 1);
            testsupport::WriteFile(source, "print again\n");
            r = server->Run(source, 60000, QStringLiteral("out"), dir.filePath(QStringLiteral("out")), retry);
            EXPECT_TRUE(r.Output.contains("again")) << r.Output.toStdString();
            EXPECT_EQ(standInProcesses(), 1);
        }
        server.reset();
        // Holds for the sandboxed escape case too: the process that got away from the job must be
        // gone along with the server.
        EXPECT_EQ(standInProcesses(), 0);
        EXPECT_EQ(testsupport::ChildCount(), 0);
    }
}

TEST(InterpreterServer, AFailedOrStoppedJobEndsItsServerAlone)
{
    QTemporaryDir dir;
    const QString failing = dir.filePath(QStringLiteral("failing.ps"));
    const QString looping = dir.filePath(QStringLiteral("looping.ps"));
    const QString good = testsupport::samples(QStringLiteral("ps")).first();
    testsupport::WriteFile(failing, "%!PS\nno_such_operator\n");
    testsupport::WriteFile(looping, "%!PS\n{ 1 pop } loop\n");
    const QString dest = dir.filePath(QStringLiteral("out.jpg"));
    TResidentSet set;
    const TKind k = ps();
    const QStringList options = QStringList(k.options) << QStringLiteral("-sOutputFile=out.jpg");
    // timeOut also carries the expectation: a limit below 60000 is meant to be reached, so 1500
    // expects TimedOut, while the cancelled loop has 60000 and must end by Cancel() long before
    // that.
    struct Case {
        QString source;
        int timeOut;
        bool cancel;
    } cases[] = {{failing, 60000, false}, {looping, 1500, false}, {looping, 60000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        std::shared_ptr<TInterpreterServer> server = set.Take(k.server, options, k.workingFolder, k.fontFolder);
        std::thread canceller;
        if (c.cancel)
            canceller = std::thread([server] {
                // Gives the job a second to get going, so that Cancel() meets a running loop.
                QThread::msleep(1000);
                server->Process()->Cancel();
            });
        bool retry = false;
        const TInterpreterRunResult r = server->Run(c.source, c.timeOut, QStringLiteral("out.jpg"), dest, retry);
        // Joined before the server is given back, so that the thread no longer uses it; destroying
        // a thread that is still joinable would also end the whole test program.
        if (canceller.joinable())
            canceller.join();
        EXPECT_FALSE(retry);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_EQ(r.TimedOut, c.timeOut < 60000);
        EXPECT_EQ(r.Cancelled, c.cancel);
        // Only the failing file ends by itself, and then PostScript's own error name for an
        // unknown operator has to reach the output.
        if (!r.TimedOut && !r.Cancelled)
            EXPECT_TRUE(r.Output.contains("undefined")) << r.Output.toStdString();
        EXPECT_FALSE(server->Usable());
        set.Give(std::move(server));
        // The set does not keep a server that is no longer usable; the good one given back below
        // is kept and makes the count 1.
        EXPECT_EQ(set.Count(), 0);
        // The next file goes to a fresh server and is made.
        std::shared_ptr<TInterpreterServer> next = set.Take(k.server, options, k.workingFolder, k.fontFolder);
        EXPECT_EQ(next->Jobs(), 0);
        const TInterpreterRunResult ok = next->Run(good, 60000, QStringLiteral("out.jpg"), dest, retry);
        EXPECT_TRUE(ok.Succeeded()) << ok.Output.toStdString();
        set.Give(std::move(next));
        EXPECT_EQ(set.Count(), 1);
        // Ends the kept server, so the next case starts from an empty set and the children can be
        // counted here.
        set.Clear();
        EXPECT_EQ(testsupport::ChildCount(), 0);
    }
}

TEST(InterpreterServer, JobsItCannotTakeRunOnTheirOwn)
{
    QTemporaryDir dir;
    // Opening a pipe for reading normally blocks until somebody writes, and nobody does here, so
    // an attempt to read it could hang the job.
    const QString fifo = dir.filePath(QStringLiteral("pipe.ps"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dest = dir.filePath(QStringLiteral("out.jpg"));
    const QString sample = testsupport::samples(QStringLiteral("ps")).first();
    bool retry = false;
    {
        // Not a plain file: the server stays for the next one.
        auto server = serverFor(ps());
        for (const QString &source : {fifo, dir.path(), dir.filePath(QStringLiteral("missing.ps"))}) {
            // The result is dropped on purpose: for a job that was not taken, only retry and the
            // state of the server count.
            server->Run(source, 60000, QStringLiteral("out.jpg"), dest, retry);
            EXPECT_TRUE(retry) << source.toStdString();
            EXPECT_TRUE(server->Usable());
        }
        EXPECT_TRUE(server->Run(sample, 60000, QStringLiteral("out.jpg"), dest, retry).Succeeded());
        // retry is still true from the loop above, so this shows that a job that was taken clears
        // it.
        EXPECT_FALSE(retry);
    }
    // A program that does not serve (an older interpreter, a broken one).
    for (const QString &program : {QStringLiteral("/bin/true"), QStringLiteral("/nonexistent/gpcl6")}) {
        // One program starts and exits at once, the other cannot start at all. Both ask for a
        // retry as the odd sources did, but here the fault lies with the server, so it is not
        // usable afterwards.
        TInterpreterServer server(program, {}, QString(), QString());
        server.Run(sample, 60000, QStringLiteral("out.jpg"), dest, retry);
        EXPECT_TRUE(retry) << program.toStdString();
        EXPECT_FALSE(server.Usable());
    }
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

} // namespace
