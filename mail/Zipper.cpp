/*
 * Writes a zip through libarchive straight to a descriptor that the class opens and closes itself.
 * The constructor opens the file and starts the archive, AddFile copies one file into it block by
 * block, and Close writes the zip's directory and reports late errors. AddFile must not follow
 * Close, which frees the archive. A failure or a cancelled AddFile leaves the partly written file
 * on disk for the caller to deal with.
 */
#include "mail/Zipper.h"

#include "foundation/FileUtils.h"
#include "foundation/Languages.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

namespace {

constexpr size_t kBlock = 256 * 1024;

struct TFd {
    int fd = -1;
    ~TFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct TEntryDeleter {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

} // namespace

TZipper::TZipper(const QString &fileName, int level) : FFileName(fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    FFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0)
        fail(foundation::SysErrorText(errno));
    // A constructor that throws never gets its destructor run, so the handler below has to free
    // the archive and close the descriptor itself.
    try {
        ::fchmod(FFd, 0600);
        FArchive = archive_write_new();
        if (!FArchive)
            fail(QStringLiteral("out of memory"));
        const QByteArray options = "zip:hdrcharset=UTF-8,zip:compression-level=" + QByteArray::number(level);
        if (archive_write_set_format_zip(FArchive) != ARCHIVE_OK
            || archive_write_set_options(FArchive, options.constData()) != ARCHIVE_OK
            || archive_write_set_bytes_in_last_block(FArchive, 1) != ARCHIVE_OK
            || archive_write_open_fd(FArchive, FFd) != ARCHIVE_OK)
            fail(QString::fromUtf8(archive_error_string(FArchive)));
    } catch (...) {
        if (FArchive)
            archive_write_free(FArchive);
        ::close(FFd);
        throw;
    }
}

TZipper::~TZipper()
{
    if (FArchive) {
        archive_write_close(FArchive);
        archive_write_free(FArchive);
    }
    if (FFd >= 0)
        ::close(FFd);
}

void TZipper::fail(const QString &what)
{
    throw std::runtime_error(
        foundation::Translate("Cannot write the archive \"%1\": %2").arg(FFileName, what).toStdString());
}

void TZipper::AddFile(const QString &fileName, const QString &entryName)
{
    const auto fileError = [&](const QString &what) {
        return std::runtime_error(foundation::Translate("Cannot read \"%1\": %2").arg(fileName, what).toStdString());
    };
    TFd in;
    in.fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in.fd < 0)
        throw fileError(foundation::SysErrorText(errno));
    // Asked of the open descriptor, not of the name, so type, size and time belong to the very
    // file that is read, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        throw fileError(foundation::SysErrorText(errno));
    if (!S_ISREG(st.st_mode))
        throw fileError(foundation::Translate("not a file"));
    // Reads of a regular file never block; the flag only kept a FIFO from
    // stopping the open.
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);

    std::unique_ptr<archive_entry, TEntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), entryName.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), st.st_size);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // Warnings are let through; ARCHIVE_FAILED and ARCHIVE_FATAL are lower than ARCHIVE_WARN and
    // throw.
    if (archive_write_header(FArchive, entry.get()) < ARCHIVE_WARN)
        fail(QString::fromUtf8(archive_error_string(FArchive)));

    std::unique_ptr<char[]> buf(new char[kBlock]);
    // The entry was announced with st_size bytes, so exactly that many are copied: when reads come
    // back full, a file of 600 KiB goes in pieces of 256, 256 and 88 KiB, and what is appended
    // meanwhile is left out. An empty file skips the loop.
    qint64 left = st.st_size;
    while (left > 0) {
        if (Cancel && Cancel->load())
            throw ECancelled();
        const ssize_t n = ::read(in.fd, buf.get(), size_t(std::min<qint64>(left, qint64(kBlock))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fileError(foundation::SysErrorText(errno));
        if (n == 0) // the file became shorter while it was read
            throw fileError(foundation::Translate("the file changed while it was read"));
        if (archive_write_data(FArchive, buf.get(), size_t(n)) != n)
            fail(QString::fromUtf8(archive_error_string(FArchive)));
        left -= n;
    }
    if (archive_write_finish_entry(FArchive) < ARCHIVE_WARN)
        fail(QString::fromUtf8(archive_error_string(FArchive)));
}

void TZipper::Close()
{
    if (!FArchive)
        return;
    // The error text belongs to the archive and must be copied before archive_write_free. Both
    // members are reset before anything throws, so neither a second Close nor the destructor frees
    // or closes again.
    const int rc = archive_write_close(FArchive);
    const QString error = rc == ARCHIVE_OK ? QString() : QString::fromUtf8(archive_error_string(FArchive));
    archive_write_free(FArchive);
    FArchive = nullptr;
    const int closed = ::close(FFd);
    const int closeErrno = errno;
    FFd = -1;
    if (rc != ARCHIVE_OK)
        fail(error);
    if (closed != 0)
        fail(foundation::SysErrorText(closeErrno));
}

} // namespace mail
