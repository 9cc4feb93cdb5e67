// Any bytes must give a tree (or a clear error) and never crash or hang.
// Whatever tree the reader makes, the writer must put it in a form that reads
// back as the same tree: our own output reads without error, and reading and
// writing it again gives the same bytes.
#include "foundation/XmlTree.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<TxmlNode> root = LoadXMLBytes(input);
    const TWriteXMLOptions options = wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags;
    const std::string first = root->SaveToBytes({}, options);
    QString error;
    std::unique_ptr<TxmlNode> again = LoadXMLBytes(first, &error);
    if (!error.isEmpty() || again->SaveToBytes({}, options) != first)
        __builtin_trap();
    return 0;
}
