// Composite soundtrack descriptions: the input (a character a byte, with the identifier
// put in front when its first byte is odd, so that most inputs reach the
// reader) is loaded; a usable description saves, and the saved text loads
// again to a description that saves to the same text (the same model).
// Every item's envelopes and the main envelopes are then prepared for their
// lengths, sought and advanced over a few frames; any gain that comes out
// is a number. Anything else aborts; a hang is a timeout.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivLib/Music/CompositeDecoder.h"

namespace {

void Exercise(TVolumeParamsList* list, int32_t length, int64_t seek)
{
    if (!list)
        return;
    list->Prepare(length);
    list->SeekTo(seek);
    bool unity = false, ended = false;
    for (int64_t f = 0; f < 8; ++f) {
        const double g = list->GetGain(unity);
        if (std::isnan(g))
            std::abort();
        list->AdvanceAll(seek + 4 * f, ended);
    }
    list->AdvanceAll(-4, ended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each byte one character: any bytes make a text.
    std::u16string text(data, data + size);
    if (size > 0 && (data[0] & 1))
        text = CompositeSoundtrackId + text.substr(1);
    auto params = MakeOwned<TCompositeParams>();
    const bool usable = params->LoadFromString(text);
    TMediaInfo info;
    if (GetCompositeMediaInfo(text, info) != usable)
        std::abort();
    if (usable) {
        const std::u16string saved = params->SaveToString();
        if (saved.empty())
            std::abort();
        auto again = MakeOwned<TCompositeParams>();
        if (!again->LoadFromString(saved) || again->SaveToString() != saved)
            std::abort();
    }
    const int64_t seek = size > 2 ? int64_t(data[1]) * 4000 - 8 : 0;
    for (TCompositeItem* item : params->Items())
        Exercise(item->Envelopes(), item->Duration, seek);
    Exercise(params->MainEnvelopes(), params->Duration, seek);
    return 0;
}
