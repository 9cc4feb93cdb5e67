// Any template text, with its own delimiters and values: a name, never a
// crash or a hang; a file name made with toFileName never steps up a folder.
#include "foundation/Template.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const QString delimiters = QString::fromLatin1(reinterpret_cast<const char *>(data), 3);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data) + 3, qsizetype(size - 3));
    for (foundation::TTemplateOptions options :
         {0u, unsigned(foundation::toFileName), unsigned(foundation::toFileName | foundation::toAllowFolders)}) {
        foundation::TTemplate t(text, options, delimiters);
        int i = 0;
        for (foundation::TMacro &m : t) {
            switch (i++ % 3) {
            case 0:
                m.Value = m.Get(text);
                break;
            case 1:
                m.Value = m.Get(qint64(size) - 40);
                break;
            default:
                m.Value = m.Get(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
                break;
            }
            (void)m.Source();
        }
        const QString name = t.Value();
        if (options & foundation::toFileName) {
            for (const QString &part : name.split(u'/'))
                if (part == QStringLiteral("..") || (options & foundation::toAllowFolders && name.startsWith(u'/')))
                    std::abort();
        }
    }
    return 0;
}
