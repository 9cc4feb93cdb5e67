// The logical order must stay a strict total order for any text, or sorting
// a folder could misbehave: checks symmetry and transitivity on three texts.
#include "foundation/NameCompare.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString all = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList parts = all.split(QLatin1Char('\n'));
    const QString a = parts.value(0), b = parts.value(1), c = parts.value(2);
    using foundation::LogicalCompare;
    const int ab = LogicalCompare(a, b), ba = LogicalCompare(b, a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0) || (ab == 0 && a != b))
        std::abort();
    const int bc = LogicalCompare(b, c), ac = LogicalCompare(a, c);
    if (ab < 0 && bc < 0 && ac >= 0)
        std::abort();
    if (ab > 0 && bc > 0 && ac <= 0)
        std::abort();
    return 0;
}
