/*
 * Destruction removes each listed file and ignores removals that fail.
 */
#include "shell/TemporaryFiles.h"

#include <QFile>

namespace shell {

TTemporaryFiles::~TTemporaryFiles()
{
    for (const QString &f : FFiles)
        QFile::remove(f);
}

} // namespace shell
