#pragma once
// Child programs and the desktop's opener. A child always gets an argument
// vector, never a shell: a file name holding quotes, blanks or a leading "-"
// or "@" reaches it as one argument. Its working folder is set for the child
// only. Callable from any thread, except OpenURL (main thread: it may show a
// message box).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <utility>
#include <vector>

namespace foundation {

// The answer of RunAndWait when the time limit ran out.
constexpr int kStillActive = 259;
// The answer when the child's exit code cannot be read (it died of a signal).
constexpr int kNoExitCode = 2147483647;

// Variables set for a child only, over the process's own environment.
using TChildEnvironment = std::vector<std::pair<QByteArray, QByteArray>>;

// Extra descriptors of one child.
struct TChildFds {
    std::vector<int> PassFds; // inherited as descriptors 3, 4, ... in this order
    int InputFd = -1;         // standard input (-1: /dev/null)
};

// Starts Program (a path, or a name looked up in PATH) with Args and answers
// its pid; the caller reaps it. Stdin is /dev/null (or Fds->InputFd); stdout
// and stderr go to OutputFd, or to /dev/null when it is -1; no other
// descriptor is inherited but Fds->PassFds. The child runs in its own
// process group (kill(-pid) reaches whatever it starts), with every signal
// at its default and none blocked, in Dir (empty: the caller's folder) set
// for the child only. Throws std::system_error when the program cannot be
// started.
pid_t SpawnChild(const QString &Program, const QStringList &Args, const TChildEnvironment &Environment = {},
                 const QString &Dir = QString(), int OutputFd = -1, const TChildFds *Fds = nullptr);

// Runs AppName (a path, or a name looked up in PATH) with Params. Stdin,
// stdout and stderr are /dev/null; the child runs in its own process group.
// Without Wait the answer is 0. With Wait it is the exit code; with a
// positive TimeOut (ms) the child and its process group are killed when it
// runs longer, and the answer is kStillActive. ShowCmd has no meaning here.
// Throws std::runtime_error "Command line exceeds maximum allowed length."
// when program and arguments, joined by blanks, exceed 32,767 characters,
// and std::system_error when the program cannot be started.
int RunAndWait(const QString &AppName, const QStringList &Params, const QString &Dir = QString(), int TimeOut = 0,
               bool Wait = true, int ShowCmd = 1);

// Opens a local file or a URL (a text with a scheme) with the desktop's
// opener, not waiting. Answers above 32 for success, 2 for a missing file,
// 31 when the opener cannot be started. Params are not passed on: the
// opener takes only the target.
int ShellOpen(const QString &FileName, const QString &Params = QString(), const QString &Dir = QString(),
              int ShowCmd = 1);

// ShellOpen of URL; when that fails, the system's web browser; when that
// fails too, a message box with Msg, or "Please, open link " CR URL CR
// "for more details".
void OpenURL(const QString &URL, const QString &Msg = QString());

// The program ShellOpen runs ("xdg-open"); tests point it at a recorder.
void SetShellOpenProgram(const QString &Program);

} // namespace foundation
