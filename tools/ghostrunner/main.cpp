// ghostrunner LIBRARY ARG...: one Ghostscript library instance in a process
// of its own (see conversion/GhostRunner.h).
#include "conversion/GhostRunner.h"
#include "conversion/GhostscriptLibrary.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace conversion;

namespace {

void WriteAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ghostrunner LIBRARY ARG...\n");
        return TGhostRunner::grUsage;
    }
    std::vector<QByteArray> args{QByteArrayLiteral("gs")};
    for (int i = 2; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (!arg.startsWith(TGhostRunner::ArgsFrom)) {
            args.push_back(arg);
            continue;
        }
        QFile file(QFile::decodeName(arg.mid(int(std::strlen(TGhostRunner::ArgsFrom)))));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "ghostrunner: cannot read %s\n", arg.constData());
            return TGhostRunner::grUsage;
        }
        for (const QByteArray &more : file.readAll().split('\0'))
            if (!more.isEmpty())
                args.push_back(more);
    }
    std::vector<char *> argvGs;
    for (QByteArray &a : args)
        argvGs.push_back(a.data());

    std::lock_guard<std::mutex> guard(GsLock());
    const GsLoadStatus status = GsLoadLibrary(QFile::decodeName(argv[1]));
    if (status != gsReady) {
        std::fprintf(stderr, "Ghost Problem: %s (%d)\n", argv[1], int(status));
        return TGhostRunner::grLoadFailed + int(status);
    }
    const GsEntries &api = GsApi();
    GsClearCapturedText();
    void *instance = nullptr;
    int code = api.gsapi_new_instance(&instance, nullptr);
    if (code < 0 || !instance) {
        std::fprintf(stderr, "Ghostscript instance could not be made (%d)\n", code);
        GsUnloadLibrary();
        return TGhostRunner::grNoInstance;
    }
    api.gsapi_set_stdio(instance, nullptr, GsStdOutCallback, GsStdErrCallback);
    code = api.gsapi_init_with_args(instance, int(argvGs.size()), argvGs.data());
    const int exitCode = api.gsapi_exit(instance);
    api.gsapi_delete_instance(instance);
    WriteAll(STDOUT_FILENO, GsStdOutText().toUtf8());
    WriteAll(STDERR_FILENO, GsStdErrText().toUtf8());
    GsUnloadLibrary();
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
