#pragma once
// A zip archive written file by file: each file is read and deflated into
// the archive under the name it is given (UTF-8). The archive file is opened
// without following a symbolic link and gets mode 0600, since it holds the
// user's files.
//
// Errors throw std::runtime_error with a text for the user (the file and the
// system's reason). A cancelled zipping throws TZipper::ECancelled.
//
// A zipper belongs to one thread at a time (it may be made in one and used
// in another).
#include <QString>

#include <atomic>
#include <stdexcept>

struct archive;

namespace mail {

class TZipper
{
public:
    class ECancelled : public std::runtime_error
    {
    public:
        ECancelled() : std::runtime_error("cancelled") {}
    };

    // Creates or truncates fileName and starts the archive; level is the
    // deflate level (1 fastest .. 9 smallest).
    explicit TZipper(const QString &fileName, int level = kDefaultLevel);
    // Completes the archive when Close was not called (errors are lost then).
    ~TZipper();
    TZipper(const TZipper &) = delete;
    TZipper &operator=(const TZipper &) = delete;

    // Adds the regular file fileName as entryName, keeping its modification
    // time. Throws when it cannot be read or is not a regular file.
    void AddFile(const QString &fileName, const QString &entryName);
    // Completes the archive and closes its file.
    void Close();

    // Polled between blocks; when it becomes true the running AddFile throws
    // ECancelled.
    const std::atomic<bool> *Cancel = nullptr;

    // The fastest: the user waits for it, and print files deflate nearly as
    // well at level 1 as at 6 (bench_mail: 3 % larger, 2.5 times faster).
    static constexpr int kDefaultLevel = 1;

private:
    [[noreturn]] void fail(const QString &what);

    QString FFileName;
    struct archive *FArchive = nullptr;
    int FFd = -1;
};

} // namespace mail
