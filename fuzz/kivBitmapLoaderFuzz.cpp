// BMP files from outside (pictures of a show, the payloads of packed
// bitmaps): the reader either declines, with the stream back at its start,
// or gives a bitmap of exactly the header's width and height. Reading the
// same bytes again gives the same pixels. Anything else, and any sanitizer
// report, is a fault.
//
// The reader bounds a picture at MaxBitmapBytes, which is more than the
// fuzzer's memory limit: headers that announce more than FuzzPixelLimit
// pixels are not read here (the bound itself is pinned by the tests).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzStreams.h"
#include "KivLib/Graphics/kivBitmapLoader.h"

namespace {

constexpr int64_t FuzzPixelLimit = int64_t(1) << 22;

int64_t HeaderPixels(const uint8_t* data, size_t size)
{
    if (size < 26)
        return 0;
    int32_t w, h;
    std::memcpy(&w, data + 18, 4);
    std::memcpy(&h, data + 22, 4);
    return int64_t(w < 0 ? -int64_t(w) : w) * (h < 0 ? -int64_t(h) : h);
}

TOwned<TDirectBitmap> ReadAt3(const uint8_t* data, size_t size)
{
    TOwned<TMemoryStream> stream = StreamAfter("abc", data, size);
    TOwned<TDirectBitmap> bitmap(ReadBmpBitmap(*stream));
    if (!bitmap && stream->GetPosition() != 3)
        std::abort();
    return bitmap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (HeaderPixels(data, size) > FuzzPixelLimit)
        return 0;
    TOwned<TDirectBitmap> first = ReadAt3(data, size);
    if (!first)
        return 0;
    int32_t w, h;
    std::memcpy(&w, data + 18, 4);
    std::memcpy(&h, data + 22, 4);
    if (first->Width() != w || int64_t(first->Height()) != (h < 0 ? -int64_t(h) : h))
        std::abort();
    TOwned<TDirectBitmap> second = ReadAt3(data, size);
    const int64_t bytes = first->RowBytes() * first->Height();
    if (!second || std::memcmp(GetPixelAddress(first.get(), 0, 0), GetPixelAddress(second.get(), 0, 0), size_t(bytes)))
        std::abort();
    return 0;
}
