/*
 * Creates temporary files in a folder that belongs to the current user alone. Both ways of making
 * a file first obtain that folder, then try names built from a clock reading and a UUID, opening
 * exclusively so that an existing file is never reused. One leaves a closed, named file to the
 * caller; the other unlinks the name at once and keeps only the open handle.
 */
#include "foundation/TemporaryFileStream.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Milliseconds since the first call in this process, not a time of day; the UUID beside it is what
// keeps names apart.
qint64 tickCount()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

QString PrivateTempFolder()
{
    // Serialises the check and guards the cached path. The path is stored only after success, so a
    // call that throws leaves the next one to try again.
    static std::mutex lock;
    static QString folder;
    std::lock_guard guard(lock);
    if (!folder.isEmpty())
        return folder;
    QString base = qEnvironmentVariable("TMPDIR");
    if (base.isEmpty() || !QDir(base).exists())
        base = QStringLiteral("/tmp");
    const QString dir = QDir::cleanPath(base) + QStringLiteral("/tolvreth-") + QString::number(getuid());
    const QByteArray enc = QFile::encodeName(dir);
    // An existing entry is normal after an earlier run; the checks below decide whether it may be
    // used.
    if (mkdir(enc.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create the temporary folder " + dir.toStdString());
    struct stat st {};
    // lstat: a symbolic link planted under this name must not be followed.
    if (lstat(enc.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()
        || (st.st_mode & 0077) != 0)
        throw std::runtime_error("The temporary folder " + dir.toStdString() + " is not private");
    folder = dir + u'/';
    return folder;
}

// The file stays on disk after return, so removing it is up to the caller.
QString CreateUniqueTempFile(const QString &Prefix, const QString &Ext)
{
    const QString dir = PrivateTempFolder();
    int lastErr = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = dir + Prefix + QString::number(tickCount()) + u'_'
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + Ext;
        const int fd = ::open(QFile::encodeName(name).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        lastErr = errno;
    }
    throw std::runtime_error("Cannot create a temporary file in " + dir.toStdString() + ": "
                             + errnoText(lastErr).toStdString());
}

TTemporaryFileStream::TTemporaryFileStream()
{
    const QString dir = PrivateTempFolder();
    QString name;
    int lastErr = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        name = dir + QStringLiteral("tmp_") + QString::number(tickCount()) + u'_'
            + QUuid::createUuid().toString(QUuid::WithBraces);
        const QByteArray enc = QFile::encodeName(name);
        const int fd = ::open(enc.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        // Deleted on close: the name goes now, the data when the handle does.
        ::unlink(enc.constData());
        // On success QFile owns the descriptor and closes it; on failure it is still ours to
        // close.
        if (open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
            return;
        ::close(fd);
        lastErr = EIO;
    }
    throw std::runtime_error("Cannot create file \"" + name.toStdString() + "\". "
                             + errnoText(lastErr).toStdString());
}

TTemporaryFileStream::~TTemporaryFileStream()
{
    close();
}

void TTemporaryFileStream::Clear()
{
    // The position moves first, so it never lies beyond the shortened end.
    seek(0);
    resize(0);
}

} // namespace foundation
