// Any command text against a fixed key table: a pair list or EInvalidParam,
// never a crash or a hang. The first line of the input, when there is one,
// is taken as extra keys.
#include "foundation/CmdParser.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nl = input.indexOf(u'\n');
    const QString extraKeys = nl >= 0 ? input.left(nl) : QString();
    const QString cmd = nl >= 0 ? input.mid(nl + 1) : input;
    try {
        foundation::TCmdParser p(QStringLiteral("log\nr\n-o\nlist\nl\n") + extraKeys, cmd);
        p.Execute();
    } catch (const foundation::EInvalidParam &) {
    }
    try {
        foundation::TCmdParser p(QStringLiteral("log\n-o"), foundation::JoinCommandLine(cmd.split(u' ')));
        p.Execute();
    } catch (const foundation::EInvalidParam &) {
    }
    return 0;
}
