// UTF-8 from outside (show files, logs): the decoder either gives exactly
// Utf8Length units, which encode back to text that decodes to the same units,
// or raises EInvalidUtf8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivLib/kivUTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::u16string wide;
    try {
        size_t length = Utf8Length(text);
        wide = Utf8ToWide(text);
        if (wide.size() != length)
            std::abort();
    } catch (const EInvalidUtf8&) {
        return 0;
    }
    if (Utf8ToWide(WideToUtf8(wide)) != wide)
        std::abort();
    return 0;
}
