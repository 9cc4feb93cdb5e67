// The Ghostscript library binding against Debian's real libgs.
#include "interpreters/GhostscriptLibrary.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poppler-qt6.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace interpreters;

namespace {

// Tests the binding in two ways. In this process, the tests that load the library hold GsLock from
// before loading until after unloading, because the load status, the bound entries and the
// captured text are shared by the whole process. In a child process, TInterpreterRun starts the
// runner program, passes it zero-separated argument lists and collects replies, output and exit
// code. This counter holds the number of threads now between loading and unloading.
std::atomic<int> inside{0};
// Highest value seen in inside; the two-thread test resets it and expects exactly 1.
std::atomic<int> mostInside{0};

// One library conversion the way the page loop runs it: under the lock from
// loading to unloading. Answers the init code, or a load status below -1000.
int convertUnderLock(const QString &source, const QString &pdf)
{
    std::lock_guard<std::mutex> guard(GsLock());
    const int now = ++inside;
    mostInside = std::max(mostInside.load(), now);
    GsClearCapturedText();
    // Stands as the answer only if loading fails: a status of 2 gives -1002, which keeps it apart
    // from the interpreter's own codes. Once the library is ready, the next calls overwrite it.
    int code = -1000 - int(GsLoadLibrary());
    if (GsStatus() == gsReady) {
        const GsEntries &api = GsApi();
        void *instance = nullptr;
        code = api.gsapi_new_instance(&instance, nullptr);
        // Without an instance there is nothing to run, exit or delete, so a failure here goes
        // straight to unloading.
        if (code == 0) {
            api.gsapi_set_stdio(instance, nullptr, GsStdOutCallback, GsStdErrCallback);
            // Ghostscript reads a percent sign in an output name as the start of a page number
            // format, so it is doubled: "golfer 100%.pdf" is passed as "golfer 100%%.pdf". The
            // byte arrays are named variables because argv points into them during the call.
            QByteArray out = "-sOutputFile=" + pdf.toUtf8().replace('%', "%%");
            QByteArray in = source.toUtf8();
            char *argv[] = {const_cast<char *>("gs"), const_cast<char *>("-dNOPAUSE"),
                            const_cast<char *>("-dBATCH"), const_cast<char *>("-dSAFER"),
                            const_cast<char *>("-sDEVICE=pdfwrite"), out.data(), in.data()};
            code = api.gsapi_init_with_args(instance, int(std::size(argv)), argv);
            // gsapi_exit must follow init even when init failed, and must come before the instance
            // is deleted. Its code replaces the init code only after a success, so the first
            // failure is the one reported.
            const int exitCode = api.gsapi_exit(instance);
            if (GsSucceeded(code))
                code = exitCode;
            api.gsapi_delete_instance(instance);
        }
    }
    GsUnloadLibrary();
    --inside;
    return code;
}

void expectPdfOpens(const QString &pdf)
{
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    // Ends this helper before a null document is used; the calling test goes on.
    ASSERT_TRUE(doc) << "no PDF at " << pdf.toStdString();
    EXPECT_FALSE(doc->isLocked());
    EXPECT_GE(doc->numPages(), 1);
}

TEST(GhostscriptLibrary, ConvertsEpsToPdfAndEndsUnloaded)
{
    QTemporaryDir out;
    // The space and the percent sign are deliberate: the file is found under this name only if the
    // output name was escaped properly.
    const QString pdf = out.filePath(QStringLiteral("golfer 100%.pdf"));
    const int code = convertUnderLock(testsupport::samplesDir() + QStringLiteral("/eps/golfer.eps"), pdf);
    EXPECT_TRUE(GsSucceeded(code)) << code << GsStdErrText().toStdString();
    EXPECT_EQ(GsStatus(), gsNotLoaded);
    expectPdfOpens(pdf);
}

TEST(GhostscriptLibrary, TwoThreadsAreSerialisedByTheLock)
{
    QTemporaryDir out;
    const QString source = testsupport::samplesDir() + QStringLiteral("/eps/golfer.eps");
    const QString pdf[2] = {out.filePath(QStringLiteral("a.pdf")), out.filePath(QStringLiteral("b.pdf"))};
    int codes[2] = {0, 0};
    // An earlier conversion in the same process may have left 1 here, and the check below must
    // measure these two threads.
    mostInside = 0;
    std::thread first([&] { codes[0] = convertUnderLock(source, pdf[0]); });
    std::thread second([&] { codes[1] = convertUnderLock(source, pdf[1]); });
    // Both joins come before codes and the PDFs are read; each thread writes only its own slot, so
    // the array needs no lock.
    first.join();
    second.join();
    EXPECT_EQ(mostInside.load(), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(GsSucceeded(codes[i])) << codes[i];
        expectPdfOpens(pdf[i]);
    }
}

TEST(GhostscriptLibrary, QuitCountsAsSuccess)
{
    // A quit arrives as a negative code although the job ended normally; the last two checks show
    // that other negative codes still count as failures.
    EXPECT_TRUE(GsSucceeded(0));
    EXPECT_TRUE(GsSucceeded(gsErrorQuit));
    EXPECT_FALSE(GsSucceeded(-100));
    EXPECT_FALSE(GsSucceeded(-1));
}

TEST(GhostscriptLibrary, RealQuitFromPostScriptIsSuccess)
{
    std::lock_guard<std::mutex> guard(GsLock());
    ASSERT_EQ(GsLoadLibrary(), gsReady);
    const GsEntries &api = GsApi();
    void *instance = nullptr;
    ASSERT_EQ(api.gsapi_new_instance(&instance, nullptr), 0);
    api.gsapi_set_stdio(instance, nullptr, GsStdOutCallback, GsStdErrCallback);
    char *argv[] = {const_cast<char *>("gs"), const_cast<char *>("-dNODISPLAY"),
                    const_cast<char *>("-dSAFER"), const_cast<char *>("-c"), const_cast<char *>("quit")};
    // The quit runs while init handles its arguments, so the quit code comes back from this call,
    // not from gsapi_exit.
    const int code = api.gsapi_init_with_args(instance, int(std::size(argv)), argv);
    api.gsapi_exit(instance);
    api.gsapi_delete_instance(instance);
    GsUnloadLibrary();
    EXPECT_EQ(code, gsErrorQuit);
    EXPECT_TRUE(GsSucceeded(code));
}

// One row of the load table; a null path asks for the default library, and what labels a failed
// check.
struct StatusCase {
    const char *what;
    QString path;
    GsLoadStatus expected;
};

TEST(GhostscriptLibrary, LoadStatusTellsHowFarLoadingGot)
{
    std::lock_guard<std::mutex> guard(GsLock());
    const StatusCase cases[] = {
        {"missing file", QStringLiteral("/nonexistent/libgs.so.10"), gsLibraryMissing},
        {"library without the entries", QStringLiteral("libz.so.1"), gsEntryMissing},
        {"the real library", QString(), gsReady},
    };
    // The file named is the one the loader took: a bare name as the system
    // found it, links followed; the path tried when nothing loaded.
    const QString files[] = {QStringLiteral("/nonexistent/libgs.so.10"),
                             QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath(),
                             QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libgs.so.10")).canonicalFilePath()};
    // Pairs each case with the entry of files at the same index, so a new case needs a row in both
    // arrays at the same place.
    int n = 0;
    for (const StatusCase &c : cases) {
        EXPECT_EQ(GsLoadLibrary(c.path), c.expected) << c.what;
        EXPECT_EQ(GsStatus(), c.expected) << c.what;
        EXPECT_EQ(GsLibraryFile(), files[n++]) << c.what;
        // A failed load must leave no entry bound, even when a library file was opened and only
        // its entries were lacking.
        if (c.expected != gsReady) {
            EXPECT_EQ(GsApi().gsapi_set_stdio, nullptr) << c.what;
        }
        // Unloading is also valid after a failed load and resets the status, so the next case
        // starts clean.
        GsUnloadLibrary();
        EXPECT_EQ(GsStatus(), gsNotLoaded) << c.what;
    }
    // A null handle is reported as missing entries, not as a missing file.
    EXPECT_EQ(GsAttachLibrary(nullptr), gsEntryMissing);
    GsUnloadLibrary();
}

TEST(GhostscriptLibrary, LoadingTwiceReplacesTheFirstHandle)
{
    std::lock_guard<std::mutex> guard(GsLock());
    ASSERT_EQ(GsLoadLibrary(), gsReady);
    // A failed second load must not leave the first library's entries bound.
    EXPECT_EQ(GsLoadLibrary(QStringLiteral("/nonexistent/libgs.so.10")), gsLibraryMissing);
    EXPECT_EQ(GsApi().gsapi_new_instance, nullptr);
    // Loads again with no unload in between: the failed attempt must not block a later good one.
    EXPECT_EQ(GsLoadLibrary(), gsReady);
    EXPECT_NE(GsApi().gsapi_new_instance, nullptr);
    GsUnloadLibrary();
}

TEST(GhostscriptLibrary, LibraryIsLookedForInBinThenBesideTheProgram)
{
    QTemporaryDir app;
    const QString name = QLatin1String(gsDefaultLibraryName);
    // With neither file present the bare name comes back, which leaves the search to the system
    // loader. Each later step adds a file of higher priority.
    EXPECT_EQ(GsDefaultLibraryPath(app.path()), name);
    // An empty file is enough, since only the path is worked out and nothing is loaded.
    QFile(app.filePath(name)).open(QIODevice::WriteOnly);
    EXPECT_EQ(GsDefaultLibraryPath(app.path()), app.filePath(name));
    QDir(app.path()).mkdir(QStringLiteral("bin"));
    QFile(app.filePath(QStringLiteral("bin/") + name)).open(QIODevice::WriteOnly);
    EXPECT_EQ(GsDefaultLibraryPath(app.path()), app.filePath(QStringLiteral("bin/") + name));
}

TEST(GhostscriptLibrary, CallbacksAppendAndAnswerLength)
{
    std::lock_guard<std::mutex> guard(GsLock());
    GsClearCapturedText();
    // Length decides, not the terminating zero: 0 appends nothing, and 5 takes just "Error" from
    // "Error: x".
    EXPECT_EQ(GsStdOutCallback(nullptr, "abc", 0), 0);
    EXPECT_EQ(GsStdOutText(), QString());
    EXPECT_EQ(GsStdOutCallback(nullptr, "Error: x", 5), 5);
    // Length counts bytes: the three characters take 2 + 1 + 2 = 5.
    EXPECT_EQ(GsStdErrCallback(nullptr, "\xc3\xa9t\xc3\xa9", 5), 5);
    EXPECT_EQ(GsStdOutText(), QStringLiteral("Error"));
    EXPECT_EQ(GsStdErrText(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));

    // Past the cap the callback still answers Length (the interpreter goes on)
    // but the captured text stops growing.
    const QByteArray chunk(64 * 1024, 'x');
    // Eight chunks offer 524288 bytes on top of the 5 already held, and the text must stop at
    // exactly gsCaptureLimit.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(GsStdErrCallback(nullptr, chunk.constData(), int(chunk.size())), int(chunk.size()));
    EXPECT_EQ(GsStdErrText().toUtf8().size(), gsCaptureLimit);
    GsClearCapturedText();
    EXPECT_TRUE(GsStdErrText().isEmpty());
}

} // namespace

// The library route's child: it loads the library once, runs one instance
// per request and answers each with its code; a library it cannot load ends
// it with the load status.
#include "interpreters/GhostRunner.h"
#include "interpreters/InterpreterRun.h"

namespace {

// Ends each argument with a zero byte and the whole request with one more, so a lone "-v" becomes
// four bytes. An empty argument would put the closing pair in the middle of the request.
QByteArray request(const QStringList &args)
{
    QByteArray r;
    for (const QString &a : args)
        r += a.toUtf8() + '\0';
    return r + '\0';
}

TEST(GhostRunner, ServesOneInstancePerRequest)
{
    QTemporaryDir dir;
    const QString runner = testsupport::binDir() + QLatin1Char('/') + QLatin1String(TGhostRunner::Name);
    TInterpreterRun run(runner, {QLatin1String(gsDefaultLibraryName)});
    run.SetServing(true);
    run.SetTimeOut(60000);
    ASSERT_TRUE(run.Start());
    // The failing job stands between two good ones, so the third shows that an error in one
    // instance leaves the child able to serve the next.
    struct Case {
        QByteArray job;
        int code;
        bool pdf;
    } cases[] = {
        {"%!PS\n/Courier findfont 20 scalefont setfont 72 700 moveto (one) show showpage\n", TGhostRunner::grOK, true},
        {"%!PS\nnosuchoperator\n", TGhostRunner::grInitFailed, false},
        {"%!PS\n72 72 moveto (two) show showpage\n", TGhostRunner::grOK, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString src = dir.filePath(QStringLiteral("job%1.ps").arg(n));
        const QString pdf = dir.filePath(QStringLiteral("job%1.pdf").arg(n++));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.job);
        // Closing writes out the buffered job before the child is told to read it.
        f.close();
        QByteArray reply;
        ASSERT_TRUE(run.Request(request({QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                                         QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-sOutputFile=") + pdf, src}),
                                reply));
        EXPECT_EQ(reply.toInt(), c.code) << c.job.constData();
        if (c.pdf)
            expectPdfOpens(pdf);
        else
            EXPECT_TRUE(run.TakeOutput().contains("undefined")) << c.job.constData();
        // Empties the output after each job, so that text from one cannot satisfy the check of
        // another.
        run.TakeOutput();
    }
    const TInterpreterRunResult r = run.Finish();
    EXPECT_EQ(r.ExitCode, TGhostRunner::grOK);

    TInterpreterRun missing(runner, {dir.filePath(QStringLiteral("libgs.so.10"))});
    missing.SetServing(true);
    ASSERT_TRUE(missing.Start());
    QByteArray reply;
    // The process itself starts, so the load failure first shows as a request without an answer;
    // the reason is in the exit code.
    EXPECT_FALSE(missing.Request(request({QStringLiteral("-v")}), reply));
    EXPECT_EQ(TGhostRunner::LoadStatus(missing.Finish().ExitCode), int(gsLibraryMissing));

    // A link to a library without the entries: the runner names the file it
    // loaded, not the link.
    const QString link = dir.filePath(QStringLiteral("link/libgs.so.10"));
    QDir(dir.path()).mkdir(QStringLiteral("link"));
    const QString zlib = QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath();
    ASSERT_TRUE(QFile::link(zlib, link));
    TInterpreterRun wrong(runner, {link});
    wrong.SetServing(true);
    ASSERT_TRUE(wrong.Start());
    EXPECT_FALSE(wrong.Request(request({QStringLiteral("-v")}), reply));
    const TInterpreterRunResult w = wrong.Finish();
    EXPECT_EQ(TGhostRunner::LoadStatus(w.ExitCode), int(gsEntryMissing));
    EXPECT_EQ(w.Output.trimmed(), "Ghost Problem: " + QFile::encodeName(zlib) + " (2)");
    // Each of the three runs was finished above, so no child process may remain.
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

} // namespace
