#include "TestSupport.h"
#include <QDir>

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

} // namespace testsupport
