// Slide texts with macros: the input is a text and, behind its first zero
// byte, the value every macro gets (bytes as UTF-16 units, two at a time).
// Expanding ends (a value holding macros is inserted once per occurrence),
// never raises, never gives an empty text, and leaves a text without "<%"
// exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "YalLib2/Yal_MacrosToTextParser.h"

namespace {

std::u16string Units(const uint8_t* data, size_t size)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

void SameValue(void* data, TMTParser*, const std::u16string&, std::u16string& value)
{
    value = *static_cast<const std::u16string*>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    // The text as 8-bit characters, so that macros are easy to reach.
    const std::u16string text(data, data + split);
    std::u16string value = split < size ? Units(data + split + 1, size - split - 1) : std::u16string();

    auto parser = MakeOwned<TMTParser>();
    parser->OnMacroValue = {SameValue, &value};
    std::u16string result;
    parser->Expand(text, result);
    if (result.empty())
        std::abort();
    if (text.find(u"<%") == std::u16string::npos && result != (text.empty() ? u" " : text))
        std::abort();
    return 0;
}
