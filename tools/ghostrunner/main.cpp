// ghostrunner LIBRARY: Ghostscript library instances in a process of their
// own, one per request (see interpreters/GhostRunner.h).
#include "interpreters/GhostRunner.h"
#include "interpreters/GhostscriptLibrary.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace interpreters;

namespace {

// A write to a pipe or socket may take only part of the data, so this goes on from the bytes
// already accepted and retries when a signal interrupts. Empty data succeeds without a write.
bool WriteAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The next request from standard input: false at its end.
bool ReadRequest(QByteArray &pending, std::vector<QByteArray> &args)
{
    // Each argument ends in a NUL and an empty one ends the request: "-q", NUL, "-dBATCH", NUL,
    // NUL yields two arguments. An argument can therefore never be empty. Bytes after the closing
    // NUL stay in pending for the next call.
    args.clear();
    for (;;) {
        qsizetype start = 0;
        qsizetype end;
        while ((end = pending.indexOf('\0', start)) >= 0) {
            if (end == start) {
                pending.remove(0, end + 1);
                return true;
            }
            args.push_back(pending.mid(start, end - start));
            start = end + 1;
        }
        // An incomplete request: keep what is whole for the next round.
        args.clear();
        // The next round scans pending from its start again, so arguments found so far had to be
        // dropped or they would appear twice. Input that ends in mid-request is discarded.
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.append(buffer, int(n));
    }
}

// argv points into the buffers of args, so args must stay unchanged until the instance is deleted.
// The first entry is the program name, which Ghostscript skips as an option.
int RunInstance(std::vector<QByteArray> &args)
{
    std::vector<char *> argv;
    static char name[] = "gs";
    argv.push_back(name);
    for (QByteArray &a : args)
        argv.push_back(a.data());
    const GsEntries &api = GsApi();
    GsClearCapturedText();
    void *instance = nullptr;
    int code = api.gsapi_new_instance(&instance, nullptr);
    if (code < 0 || !instance) {
        std::fprintf(stderr, "Ghostscript instance could not be made (%d)\n", code);
        return TGhostRunner::grNoInstance;
    }
    api.gsapi_set_stdio(instance, nullptr, GsStdOutCallback, GsStdErrCallback);
    code = api.gsapi_init_with_args(instance, int(argv.size()), argv.data());
    // gsapi_exit is called even when initialisation failed, because Ghostscript requires it before
    // the instance is deleted. The initialisation error is still reported ahead of the exit code.
    const int exitCode = api.gsapi_exit(instance);
    api.gsapi_delete_instance(instance);
    WriteAll(STDOUT_FILENO, GsStdOutText().toUtf8());
    WriteAll(STDERR_FILENO, GsStdErrText().toUtf8());
    if (!GsSucceeded(code)) {
        std::fprintf(stderr, "Ghostscript error %d\n", code);
        return TGhostRunner::grInitFailed;
    }
    if (!GsSucceeded(exitCode)) {
        std::fprintf(stderr, "Ghostscript exit %d\n", exitCode);
        return TGhostRunner::grExitFailed;
    }
    return TGhostRunner::grOK;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ghostrunner LIBRARY < requests\n");
        return TGhostRunner::grUsage;
    }
    // Held until the process ends, so it covers loading, every request and unloading.
    std::lock_guard<std::mutex> guard(GsLock());
    const GsLoadStatus status = GsLoadLibrary(QFile::decodeName(argv[1]));
    if (status != gsReady) {
        // Named by the file the loader took, which tells which library is at fault.
        std::fprintf(stderr, "%s%s (%d)\n", TGhostRunner::ProblemPrefix, QFile::encodeName(GsLibraryFile()).constData(),
                     int(status));
        return TGhostRunner::grLoadFailed + int(status);
    }
    QByteArray pending;
    std::vector<QByteArray> args;
    while (ReadRequest(pending, args)) {
        const int code = RunInstance(args);
        std::fflush(stderr);
        // The result goes out on descriptor 0, where the requests come in, so that descriptor must
        // be open both ways. It follows the captured text, and standard output carries no result
        // codes. A failed request does not end the loop, but a failed reply does.
        if (!WriteAll(STDIN_FILENO, QByteArray::number(code) + '\n'))
            break;
    }
    GsUnloadLibrary();
    return TGhostRunner::grOK;
}
