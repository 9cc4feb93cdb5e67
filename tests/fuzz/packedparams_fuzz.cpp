// Packed parameter lists and SQL texts come from callers: splitting them and
// writing the values into the history text must never crash.
#include "foundation/DBQueryHistory.h"
#include "foundation/SQLiteQuery.h"

#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf(QChar(0x0001));
    const QString sql = cut < 0 ? input : input.left(cut);
    const QString params = cut < 0 ? QString() : input.mid(cut + 1);
    (void)foundation::ParsePackedParams(params);
    (void)foundation::TDBQueryHistory::WriteParams(sql, params);
    (void)foundation::TDBQueryHistory::CaptionOf(sql);
    return 0;
}
