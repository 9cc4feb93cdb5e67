// Any range text over a small and a large page count: pages or EConvertError,
// never a crash or a hang.
#include "foundation/RangeSplit.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int pages : {0, 10, 5000}) {
        foundation::TRangeSplit r(pages);
        try {
            r.Analize(text);
        } catch (const foundation::EConvertError &) {
        }
        QStringList list;
        r.Generate(list, int(size % 7) - 1, pages);
    }
    return 0;
}
