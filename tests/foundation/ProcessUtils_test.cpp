/*
 * Runs real child processes through RunAndWait, SpawnChild and ShellOpen and checks what reaches
 * them: arguments, working folder, environment and descriptors. The children are mostly small
 * shell scripts that write what they saw into a file in the fixture's temporary folder, which the
 * test reads back once the child has ended or the file is complete. Other tests cover exit codes,
 * the time limit and the errors for programs that cannot be started.
 */
#include "foundation/ProcessUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/types.h>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace foundation;

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so callers can poll
// for a file that does not exist yet.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits for a file with content, with a time-out.
QByteArray waitForFile(const QString &path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const QByteArray data = readAll(path);
        // The recording scripts print END last, so a half-written file is not taken for a finished
        // one. On time-out the result is empty and the caller's comparison fails.
        if (data.endsWith("END\n"))
            return data;
        std::this_thread::yield();
    }
    return QByteArray();
}

class Process : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString out() const { return dir.path() + QStringLiteral("/out"); }
    // A child that writes its argument count, each argument on a line and its
    // working folder to the file named first.
    QStringList recorder() const
    {
        // With sh -c, the first argument after the script becomes $0. The output path therefore
        // names the redirection target and is not counted in $# or listed by the loop.
        return {QStringLiteral("-c"), QStringLiteral("{ echo $#; for a; do printf '%s\\n' \"$a\"; done; pwd; echo END; } > \"$0\""),
                out()};
    }
};

TEST_F(Process, AwkwardArgumentsArriveWhole)
{
    // Quotes, percent signs, a leading @, double blanks and a semicolon would be altered or split
    // if the arguments passed through another shell or were joined and parsed again.
    const QStringList awkward{QStringLiteral("a \"quoted\" name.pdf"), QStringLiteral("-sOutputFile=%pipe%x"),
                              QStringLiteral("@args"), QStringLiteral("two  blanks"), QStringLiteral("; rm -rf x")};
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/sh"), recorder() + awkward, dir.path()), 0);
    const QList<QByteArray> lines = readAll(out()).split('\n');
    // One count, five arguments, the folder and END make eight lines, so the folder is at index 6.
    // The split adds an empty ninth element after the last newline.
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "5");
    for (int i = 0; i < awkward.size(); ++i)
        EXPECT_EQ(QString::fromUtf8(lines[i + 1]), awkward[i]);
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_EQ(QString::fromUtf8(lines[6]), QDir(dir.path()).canonicalPath());
    // The working folder was the child's only.
    EXPECT_NE(QDir::currentPath(), QDir(dir.path()).canonicalPath());
}

TEST_F(Process, ExitCodesAndSearchPath)
{
    EXPECT_EQ(RunAndWait(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")}), 7);
    // Blanks around the program name are dropped before the search.
    EXPECT_EQ(RunAndWait(QStringLiteral("  true  "), {}), 0);
    // The shell kills itself, so it ends by a signal and has no exit code to report.
    EXPECT_EQ(RunAndWait(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}), kNoExitCode);
    // A limit that is not reached leaves the child's own exit code as the result.
    EXPECT_EQ(RunAndWait(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, QString(), 10000), 3);
}

TEST_F(Process, TimeLimitKillsTheChildAndItsChildren)
{
    const QString pidFile = dir.path() + QStringLiteral("/grandchild");
    // The shell starts a background sleep, stores its process id in the file named by $0 and then
    // sleeps itself, so both processes are alive when the limit strikes.
    EXPECT_EQ(RunAndWait(QStringLiteral("sh"),
                         {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > \"$0\"; sleep 60"), pidFile},
                         QString(), 1000),
              kStillActive);
    const pid_t grandchild = pid_t(readAll(pidFile).trimmed().toLongLong());
    // An empty file would give 0, and the missing /proc/0 below would then pass for a process that
    // is gone.
    ASSERT_GT(grandchild, 0);
    // The grandchild went with its group (it may linger briefly as a zombie
    // until its new parent reaps it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The sleep lasts 60 seconds and this loop at most 20, so the grandchild cannot pass the check
    // by ending by itself.
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
        // The state letter follows the command name in parentheses, so ") Z " marks a zombie. A
        // stat file that does not open means the process no longer exists.
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        if (!gone)
            std::this_thread::yield();
    }
    EXPECT_TRUE(gone);
}

TEST_F(Process, WithoutWaitAnswersZero)
{
    // The last argument turns waiting off, so the child may still be running on return and its
    // file has to be polled for.
    EXPECT_EQ(RunAndWait(QStringLiteral("/bin/sh"), recorder() + QStringList{QStringLiteral("x")}, QString(), 0, false), 0);
    EXPECT_TRUE(waitForFile(out()).startsWith("1\nx\n"));
}

TEST_F(Process, Errors)
{
    try {
        RunAndWait(QStringLiteral("true"), {QString(32767, QLatin1Char('x'))});
        // Reached only if the overlong argument raised no exception.
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Command line exceeds maximum allowed length.");
    }
    // The four letters of "true", one separator and 32762 characters add up to 32767, which must
    // still run.
    EXPECT_EQ(RunAndWait(QStringLiteral("true"), {QString(32762, QLatin1Char('x'))}), 0);
    // The cases are an empty name, a missing path, a name not on the search path, a folder and a
    // name with an invalid byte. Each must throw in the caller and not come back as an exit code.
    for (const QString &bad : {QString(), QStringLiteral("/no/such/program"), QStringLiteral("no-such-program-here"),
                               dir.path(), QString::fromUtf8("bad\xff")}) {
        EXPECT_THROW(RunAndWait(bad, {}), std::system_error) << bad.toStdString();
    }
    EXPECT_THROW(RunAndWait(QStringLiteral("true"), {}, dir.path() + QStringLiteral("/missing")), std::system_error);
}

// The common start of every child: output to the given descriptor, variables
// over our own, the folder for the child only, and no other descriptor of
// ours reaching it.
TEST_F(Process, SpawnChildOutputEnvironmentFolderAndDescriptors)
{
    const int leak = ::open("/dev/null", O_RDONLY); // inheritable on purpose
    const int output = ::open(QFile::encodeName(out()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Numbers 0 to 2 are the standard streams, which the child has anyway, so the test for a
    // leaked descriptor would mean nothing with them.
    ASSERT_GE(leak, 3);
    ASSERT_GE(output, 3);
    // The folder goes to standard error and the rest to standard output. Finding both in the file
    // shows that the two streams lead to the one descriptor.
    const QString script = QStringLiteral("printf '%s|%s\\n' \"$TOLV_A\" \"$HOME\"; pwd >&2; "
                                          "[ -e /proc/$$/fd/%1 ] && echo leaked || echo closed")
                               .arg(leak);
    const pid_t pid = SpawnChild(QStringLiteral("sh"), {QStringLiteral("-c"), script},
                                 {{"TOLV_A", "a b"}, {"HOME", "/elsewhere"}}, dir.path(), output);
    int status = 0;
    // SpawnChild returns while the child runs, so the caller has to reap it, and the file is
    // complete only after that.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(leak);
    ::close(output);
    EXPECT_EQ(readAll(out()), "a b|/elsewhere\n" + QFile::encodeName(QDir(dir.path()).canonicalPath()) + "\nclosed\n");
    EXPECT_NE(QDir::currentPath(), QDir(dir.path()).canonicalPath());
    EXPECT_THROW(SpawnChild(QStringLiteral("/no/such/program"), {}), std::system_error);
}

TEST_F(Process, SpawnChildPassesDescriptorsAndInput)
{
    // Close-on-exec keeps the pipe ends from the child unless they are handed over through
    // TChildFds.
    int first[2], second[2], input[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const int output = ::open(QFile::encodeName(out()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    TChildFds fds;
    // Out of order on purpose: the child gets them as 3 and 4 all the same.
    fds.PassFds = {second[1], first[1]};
    fds.InputFd = input[0];
    // Six bytes fit into the pipe's buffer, so the write does not block although no reader runs
    // yet. Closing the write end afterwards lets the child's cat see the end of input.
    ASSERT_EQ(::write(input[1], "typed\n", 6), 6);
    ::close(input[1]);
    // Descriptors 3 and 4 are the passed ones, so 5 is the first number that must be closed in the
    // child.
    const QString script = QStringLiteral("echo second >&3; echo first >&4; cat;"
                                          "[ -e /proc/$$/fd/5 ] && echo leaked || echo closed");
    const pid_t pid = SpawnChild(QStringLiteral("bash"), {QStringLiteral("-c"), script}, {}, dir.path(), output, &fds);
    ::close(first[1]);
    ::close(second[1]);
    ::close(input[0]);
    ::close(output);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The zero fill ends the text that read() leaves without a terminator, as EXPECT_STREQ needs
    // one.
    char buffer[16] = {};
    EXPECT_EQ(::read(first[0], buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "first\n");
    std::fill(std::begin(buffer), std::end(buffer), 0);
    EXPECT_EQ(::read(second[0], buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "second\n");
    ::close(first[0]);
    ::close(second[0]);
    EXPECT_EQ(readAll(out()), "typed\nclosed\n");
}

TEST_F(Process, ShellOpenPassesAbsoluteTargets)
{
    const QString recorderScript = dir.path() + QStringLiteral("/opener");
    {
        // The inner scope flushes and closes the script before it is run.
        QFile f(recorderScript);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n{ echo $#; printf '%s\\n' \"$@\"; echo END; } > \"" + QFile::encodeName(out()) + "\"\n");
    }
    QFile::setPermissions(recorderScript, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The setting outlives this test, so the last line puts xdg-open back.
    SetShellOpenProgram(recorderScript);

    // A bare name starting with a hyphen could be read as an option by the opener. Joined to the
    // folder it arrives as an absolute path.
    QFile(dir.path() + QStringLiteral("/-doc.pdf")).open(QIODevice::WriteOnly);
    // Results above 32 mean success. Lower ones tell the failure: 2 for an empty or missing
    // target, 31 when the opener cannot be run.
    EXPECT_GT(ShellOpen(QStringLiteral("-doc.pdf"), QString(), dir.path()), 32);
    EXPECT_EQ(waitForFile(out()), "1\n" + QFile::encodeName(dir.path()) + "/-doc.pdf\nEND\n");
    // Without this, the next waitForFile would return the old, already complete recording.
    QFile::remove(out());

    OpenURL(QStringLiteral("https://example.org/a b"));
    EXPECT_EQ(waitForFile(out()), "1\nhttps://example.org/a%20b\nEND\n");

    EXPECT_EQ(ShellOpen(QString()), 2);
    EXPECT_EQ(ShellOpen(dir.path() + QStringLiteral("/missing.pdf")), 2);
    SetShellOpenProgram(dir.path() + QStringLiteral("/no-opener"));
    EXPECT_EQ(ShellOpen(recorderScript), 31);
    SetShellOpenProgram(QStringLiteral("xdg-open"));
}

} // namespace
