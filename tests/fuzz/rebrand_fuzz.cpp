// Any bytes as a JPEG or TIFF to rebrand: no crash, and a file rebranded once
// needs nothing more.
#include "conversion/Rebrand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (conversion::RebrandImageBytes(bytes) && conversion::RebrandImageBytes(bytes))
        std::abort();
    return 0;
}
