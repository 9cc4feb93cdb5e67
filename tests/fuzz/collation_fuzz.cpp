// The collation "UTF16" must be a total order (indexes in stored files rely
// on it) and must agree between its UTF-8 and UTF-16 forms on valid text.
#include "foundation/SQLiteDatabase.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::u16string_view utf16(const QString &s)
{
    return std::u16string_view(reinterpret_cast<const char16_t *>(s.utf16()), std::size_t(s.size()));
}

bool validUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8() == QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Three texts: two cut points taken from the first two bytes.
    const std::size_t rest = size - 2;
    const std::size_t c1 = rest ? data[0] % (rest + 1) : 0;
    const std::size_t c2 = c1 + (rest - c1 ? data[1] % (rest - c1 + 1) : 0);
    const std::string_view all(reinterpret_cast<const char *>(data + 2), rest);
    const std::string_view a = all.substr(0, c1), b = all.substr(c1, c2 - c1), c = all.substr(c2);

    using foundation::CollateUTF16;
    const int ab = CollateUTF16(a, b), ba = CollateUTF16(b, a);
    const int bc = CollateUTF16(b, c), ac = CollateUTF16(a, c);
    if (ab != -ba || (ab == 0) != (a == b))
        std::abort();
    if (CollateUTF16(a, a) != 0)
        std::abort();
    if (ab <= 0 && bc <= 0 && ac > 0)
        std::abort();
    if (ab >= 0 && bc >= 0 && ac < 0)
        std::abort();
    if (validUtf8(a) && validUtf8(b)) {
        const QString qa = QString::fromUtf8(a.data(), qsizetype(a.size()));
        const QString qb = QString::fromUtf8(b.data(), qsizetype(b.size()));
        if (CollateUTF16(utf16(qa), utf16(qb)) != ab)
            std::abort();
    }
    return 0;
}
