#pragma once
// Another running copy of the program in the middle of a settings save, as a
// process of its own: it holds the lock beside a settings file (the file's
// name + ".lock", taken as the program's store takes it) until Release, then
// writes its own version of the file when it was given one, and ends. Kill
// ends it as a crash would; the kernel then frees the lock.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class TSettingsLockHolder
{
public:
    // Returns once the other process holds the lock (Holding()). written:
    // what it puts in fileName's place on Release, through a new file and a
    // rename as the program does; empty writes nothing.
    explicit TSettingsLockHolder(const QString &fileName, const QByteArray &written = QByteArray())
    {
        const QByteArray lock = QFile::encodeName(fileName + QStringLiteral(".lock"));
        const QByteArray target = QFile::encodeName(fileName);
        const QByteArray temp = target + ".new";
        int go[2];
        int held[2];
        if (::pipe2(go, O_CLOEXEC) != 0)
            return;
        if (::pipe2(held, O_CLOEXEC) != 0) {
            ::close(go[0]);
            ::close(go[1]);
            return;
        }
        FPid = ::fork();
        if (FPid == 0) {
            // Plain system calls only: the test process has threads.
            ::close(go[1]);
            ::close(held[0]);
            const int fd = ::open(lock.constData(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(2);
            char c = 1;
            if (::write(held[1], &c, 1) != 1)
                ::_exit(3);
            // Until Release, or until the test is gone (end of file: no write).
            if (::read(go[0], &c, 1) == 1 && !written.isEmpty()) {
                const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || ::write(out, written.constData(), size_t(written.size())) != written.size()
                    || ::close(out) != 0 || ::rename(temp.constData(), target.constData()) != 0)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(held[1]);
        FGo = go[1];
        char c = 0;
        FHolding = FPid > 0 && ::read(held[0], &c, 1) == 1;
        ::close(held[0]);
    }
    ~TSettingsLockHolder()
    {
        if (FPid > 0)
            Kill();
        if (FGo >= 0)
            ::close(FGo);
    }
    TSettingsLockHolder(const TSettingsLockHolder &) = delete;
    TSettingsLockHolder &operator=(const TSettingsLockHolder &) = delete;

    bool Holding() const { return FHolding; }
    // Lets it go on: it writes its version and ends. True when it ended well.
    bool Release()
    {
        if (FPid <= 0)
            return false;
        const char c = 1;
        const bool told = ::write(FGo, &c, 1) == 1;
        return Reap() && told;
    }
    // Ends it at once, lock held and nothing written.
    void Kill()
    {
        if (FPid <= 0)
            return;
        ::kill(FPid, SIGKILL);
        Reap();
    }

private:
    bool Reap()
    {
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
        FHolding = false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t FPid = -1;
    int FGo = -1;
    bool FHolding = false;
};

} // namespace testsupport
