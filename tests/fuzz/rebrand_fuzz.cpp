// Any bytes as a JPEG or TIFF to rebrand: no crash, and a file rebranded once
// needs nothing more.
#include "pdf/Rebrand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (pdf::RebrandImageBytes(bytes) && pdf::RebrandImageBytes(bytes))
        std::abort();
    return 0;
}
