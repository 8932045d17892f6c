// JPEG files from outside (the photographs of a show): the loader either
// declines, with the stream back where it was, or gives a store whose
// levels 0 to 3 are each either of the decoder's size (the full size
// divided by 2^level, rounded up) or refused with EJPEG. Any other
// exception, and any sanitizer report, is a fault.
//
// Pictures that announce more than FuzzPixelLimit pixels are only read, not
// decoded: the decoder's buffers for them pass the fuzzer's memory limit.
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzStreams.h"
#include "KivLib/Graphics/winJpegLoader.h"

namespace {

constexpr int64_t FuzzPixelLimit = int64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TOwned<TMemoryStream> stream = StreamAfter("ab", data, size);
    TBitmapStore* store = LoadJpegStore(stream.get(), u"fuzz.jpg", false, nullptr, nullptr);
    if (!store) {
        if (stream->GetPosition() != 2)
            std::abort();
        return 0;
    }
    const int32_t w = store->Params().Width;
    const int32_t h = store->Params().Height;
    if (w < 1 || h < 1)
        std::abort();
    if (int64_t(w) * h <= FuzzPixelLimit) {
        for (int32_t level = 3; level >= 0; --level) {
            try {
                const TBitmap* b = store->GetLevelBitmap(level, nullptr, nullptr);
                const int32_t d = 1 << level;
                if (b->Width() != (w + d - 1) / d || b->Height() != (h + d - 1) / d)
                    std::abort();
            } catch (const EJPEG&) {
            }
        }
    }
    store->_Release();
    return 0;
}
