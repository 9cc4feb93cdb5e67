// xpsconverter /XPS /InputFile=<OpenXPS file> /OutputFile=<XPS file> [-- PROGRAM ARG...]
//
// Turns an OpenXPS document into one GhostXPS reads. GhostXPS 10 reads
// OpenXPS itself, so the document is copied as it is; the program keeps the
// step (and its arguments) in one place should a real conversion be needed.
// With "--", a successful conversion goes on as PROGRAM (the next step, run
// in its place), so that both steps share one interpreter sandbox.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

bool TakeValue(const char *arg, const char *key, std::string &value)
{
    const std::size_t n = std::strlen(key);
    if (std::strncmp(arg, key, n) != 0)
        return false;
    value = arg + n;
    // A value may arrive quoted when a caller joined a command line.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    bool xps = false;
    std::string input, output;
    char **next = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            next = argv + i + 1;
            break;
        }
        if (std::strcmp(argv[i], "/XPS") == 0)
            xps = true;
        else if (!TakeValue(argv[i], "/InputFile=", input) && !TakeValue(argv[i], "/OutputFile=", output)) {
            std::fprintf(stderr, "xpsconverter: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!xps || input.empty() || output.empty()) {
        std::fprintf(stderr, "usage: xpsconverter /XPS /InputFile=<file> /OutputFile=<file> [-- PROGRAM ARG...]\n");
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(input, ec)) {
        std::fprintf(stderr, "xpsconverter: cannot read %s\n", input.c_str());
        return 1;
    }
    std::filesystem::copy_file(input, output, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "xpsconverter: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
        std::filesystem::remove(output, ec);
        return 1;
    }
    if (next && *next) {
        ::execv(next[0], next);
        std::fprintf(stderr, "xpsconverter: cannot run %s: %s\n", next[0], std::strerror(errno));
        return 127;
    }
    return 0;
}
