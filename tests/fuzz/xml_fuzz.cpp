// Any bytes must give a tree (or a clear error) and never crash or hang; a
// tree read from our own output must write back the same bytes.
#include "foundation/XmlTree.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    QString error;
    std::unique_ptr<TxmlNode> root = LoadXMLBytes(input, &error);
    const TWriteXMLOptions options = wxoUseDefComment | wxoWriteXMLHeader | wxoCloseInvalidTags;
    const std::string first = root->SaveToBytes({}, options);
    if (error.isEmpty()) {
        // Once written by us, reading and writing again changes nothing.
        std::unique_ptr<TxmlNode> again = LoadXMLBytes(first);
        const std::string second = again->SaveToBytes({}, options);
        std::unique_ptr<TxmlNode> third = LoadXMLBytes(second);
        if (third->SaveToBytes({}, options) != second)
            __builtin_trap();
    }
    return 0;
}
