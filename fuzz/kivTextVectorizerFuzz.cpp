// Native glyph outline buffers as the system (or a lying one) hands them
// over: the parser either accepts the buffer, refuses it with false, or
// fails its type check (EAbort); it never reads past the buffer (the
// sanitizers watch), never hangs, and never makes more path points than the
// bytes could describe (a point takes at least 8 of them, a contour's start
// 16). Parsing the same bytes twice gives the same path.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KivLib/TextOut/kivTextVectorizer.h"
#include "KivLib/zuExceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    TPath first;
    bool accepted = false;
    try {
        accepted = ParseGlyphOutline(bytes.data(), bytes.size(), first);
    } catch (const EAbort&) {
        return 0;
    }
    // A quadratic record of n points gives 2 (n - 1) path points for 4 + 8n bytes.
    if (size_t(first.Count) > size / 4 + 1)
        std::abort();
    TPath second;
    if (ParseGlyphOutline(bytes.data(), bytes.size(), second) != accepted || second.Count != first.Count)
        std::abort();
    for (int32_t i = 0; i < first.Count; ++i)
        if (!(first.Items[size_t(i)] == second.Items[size_t(i)]))
            std::abort();
    return 0;
}
