#include "TestSupport.h"
#include <QDir>
#include <QFile>
#include <unistd.h>

namespace testsupport {

QString samplesDir()
{
    return qEnvironmentVariable("TOLVRETH_SAMPLES");
}

QStringList samples(const QString &kind)
{
    QDir dir(samplesDir() + QLatin1Char('/') + kind);
    QStringList out;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

QString binDir()
{
    const QString fromEnv = qEnvironmentVariable("TOLVRETH_BIN_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(TOLVRETH_BINARY_DIR "/bin") : fromEnv;
}

int ChildCount()
{
    int n = 0;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1 && f.at(1) == self)
            ++n;
    }
    return n;
}

} // namespace testsupport
