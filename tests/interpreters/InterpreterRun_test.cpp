/*
 * Runs real shells through TInterpreterRun, checks the result each run hands back and counts this
 * process's children to see that none is left. A plain run is given its folder, environment and
 * time limit first and then blocks in Run, so the cancel test makes that call in a worker thread
 * and cancels from its own. A serving run goes through Start, several Request calls and Finish,
 * which returns the same kind of result.
 */
#include "support/TestSupport.h"
// The cancellable child runner: exit codes, output, time limit, cancel and
// the process-wide stop, with no child left behind.
#include "interpreters/InterpreterRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace interpreters;

namespace {

TEST(InterpreterRun, ExitCodeOutputFolderAndEnvironment)
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // The second case writes to stderr and still expects the text in Output. In the third, "sh"
    // becomes $0, and the two arguments with a space, a percent sign and quotes must arrive whole.
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray output;
    } cases[] = {
        {{QStringLiteral("-c"), QStringLiteral("printf '%s' \"$TOLV_X\"; exit 3")}, 3, "value with space"},
        {{QStringLiteral("-c"), QStringLiteral("pwd >&2")}, 0, QFile::encodeName(dir.path()) + "\n"},
        {{QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\""), QStringLiteral("sh"), QStringLiteral("-a b"),
          QStringLiteral("%d\"'")},
         0, "-a b|%d\"'|"},
    };
    for (const Case &c : cases) {
        TInterpreterRun run(QStringLiteral("/bin/sh"), c.args);
        run.SetWorkingFolder(dir.path());
        run.SetEnvironment(QStringLiteral("TOLV_X"), QStringLiteral("value with space"));
        run.SetTimeOut(30000);
        const TInterpreterRunResult r = run.Run();
        EXPECT_TRUE(r.Started);
        EXPECT_EQ(r.ExitCode, c.exitCode);
        EXPECT_EQ(r.Output, c.output);
    }
    // The working folder applies to the child; this process stays where it was.
    EXPECT_EQ(QDir::currentPath(), before);
    TInterpreterRun missing(QStringLiteral("/nonexistent/program"), {});
    const TInterpreterRunResult r = missing.Run();
    EXPECT_FALSE(r.Started);
    EXPECT_FALSE(r.Error.isEmpty());
}

TEST(InterpreterRun, TimeLimitKillsTheWholeGroup)
{
    // The shell starts a grandchild; both must be gone afterwards.
    TInterpreterRun run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600 & sleep 600")});
    run.SetTimeOut(300);
    const TInterpreterRunResult r = run.Run();
    EXPECT_TRUE(r.TimedOut);
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(testsupport::ChildCount(), 0);
}

TEST(InterpreterRun, CancelAndCancelAll)
{
    for (bool all : {false, true}) {
        TInterpreterRun run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 600")});
        TInterpreterRunResult r;
        std::thread worker([&] { r = run.Run(); });
        // Waits for the child to exist so that the cancel meets a running one. The deadline keeps
        // the test from hanging if none starts.
        QDeadlineTimer started(20000);
        while (testsupport::ChildCount() == 0 && !started.hasExpired())
            QThread::yieldCurrentThread();
        if (all)
            TInterpreterRun::CancelAll();
        else
            run.Cancel();
        worker.join();
        EXPECT_TRUE(r.Cancelled);
        EXPECT_EQ(testsupport::ChildCount(), 0);
    }
    // Cancelled before it runs: never starts.
    TInterpreterRun early(QStringLiteral("/bin/true"), {});
    early.Cancel();
    EXPECT_TRUE(early.Run().Cancelled);
    // The one live object is early, still in scope; the count is of run objects, not of children.
    EXPECT_EQ(TInterpreterRun::LiveCount(), 1);
}

// A serving child answers request after request; past the time limit of one
// request it is stopped; at the end of its input it ends by itself.
TEST(InterpreterRun, ServingChildAnswersRequestsInTurn)
{
    // Replies go to descriptor 0, so the child's input is a two-way channel, while stdout carries
    // ordinary output. For "stall" it prints its output line but sleeps before replying.
    const QString server = QStringLiteral("while read -r line; do echo \"out $line\"; [ \"$line\" = stall ] && sleep 600;"
                                          "echo \"reply $line\" >&0; done; exit 4");
    for (bool stall : {false, true}) {
        TInterpreterRun run(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), server});
        run.SetServing(true);
        run.SetTimeOut(stall ? 300 : 30000);
        ASSERT_TRUE(run.Start());
        QByteArray reply;
        for (const char *line : {"one", "two"}) {
            ASSERT_TRUE(run.Request(QByteArray(line) + '\n', reply));
            EXPECT_EQ(reply, "reply " + QByteArray(line));
            EXPECT_EQ(run.TakeOutput(), "out " + QByteArray(line) + '\n');
        }
        if (stall)
            EXPECT_FALSE(run.Request("stall\n", reply));
        const TInterpreterRunResult r = run.Finish();
        EXPECT_EQ(r.TimedOut, stall);
        // Finish ends the input, so the loop stops and the shell exits with 4. The stalled child
        // was stopped and reports -1.
        EXPECT_EQ(r.ExitCode, stall ? -1 : 4);
        EXPECT_EQ(testsupport::ChildCount(), 0);
    }
}

} // namespace
