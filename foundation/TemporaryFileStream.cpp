#include "foundation/TemporaryFileStream.h"

#include "foundation/FileUtils.h"

#include <QElapsedTimer>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace foundation {

namespace {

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

TTemporaryFileStream::TTemporaryFileStream()
{
    const QString dir = GetTempFolder();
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
        if (open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle))
            return;
        ::close(fd);
        lastErr = EIO;
    }
    throw std::runtime_error("Cannot create file \"" + name.toStdString() + "\". "
                             + SysErrorText(lastErr).toStdString());
}

TTemporaryFileStream::~TTemporaryFileStream()
{
    close();
}

void TTemporaryFileStream::Clear()
{
    seek(0);
    resize(0);
}

} // namespace foundation
