// Packed bitmaps from outside (the pictures of a show): the loader either
// declines, with the stream back where it was, or gives a store whose level
// 0 is the BMP inside or, when that cannot be read, an opaque green picture
// of the announced size; asking again gives the same bitmap, and the halved
// level follows level 0's real size. Anything else, and any sanitizer
// report, is a fault.
//
// Sizes beyond the fuzzer's memory limit are not decoded here: a container
// that announces more than FuzzPixelLimit pixels, or whose BMP header does,
// is only read (the bounds themselves are pinned by the tests).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzStreams.h"
#include "KivLib/Graphics/SysGfxLoader.h"
#include "KivLib/Graphics/SysPixelFormat.h"

namespace {

constexpr int64_t FuzzPixelLimit = int64_t(1) << 22;

// The pixels the BMP header at the start of the payload announces; 0 when
// it does not inflate that far.
int64_t InnerPixels(TStream* payload)
{
    payload->SetPosition(0);
    TDynByteArray in(size_t(payload->GetSize()));
    payload->ReadBuf(in, int32_t(in.size()));
    uint8_t head[26] = {};
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return 0;
    zs.next_in = in.data();
    zs.avail_in = uInt(in.size());
    zs.next_out = head;
    zs.avail_out = sizeof head;
    inflate(&zs, Z_SYNC_FLUSH);
    const bool whole = zs.avail_out == 0;
    inflateEnd(&zs);
    if (!whole)
        return 0;
    int32_t w, h;
    std::memcpy(&w, head + 18, 4);
    std::memcpy(&h, head + 22, 4);
    return int64_t(w < 0 ? -int64_t(w) : w) * (h < 0 ? -int64_t(h) : h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TOwned<TMemoryStream> stream = StreamAfter("ab", data, size);
    TBitmapStore* store = LoadGfxStore(stream.get(), u"fuzz.kivgfx", false, nullptr, nullptr);
    if (!store) {
        if (stream->GetPosition() != 2)
            std::abort();
        return 0;
    }
    auto* gfx = static_cast<TGfxBitmapStore*>(store);
    TGfxImage* image = gfx->Image();
    if (image->Width() < 1 || image->Height() < 1 ||
        int64_t(image->Width()) * image->Height() > MaxBitmapBytes / 4)
        std::abort();
    if (int64_t(image->Width()) * image->Height() <= FuzzPixelLimit &&
        InnerPixels(image->Payload()) <= FuzzPixelLimit) {
        const TBitmap* level0 = store->GetLevelBitmap(0, nullptr, nullptr);
        if (!level0 || level0 != image->GetBitmap() || image->Payload())
            std::abort();
        const TBitmap* level1 = store->GetLevelBitmap(1, PixelFormatA8R8G8B8, nullptr);
        if (level1->Width() != (level0->Width() + 1) / 2 || level1->Height() != (level0->Height() + 1) / 2)
            std::abort();
    }
    store->_Release();
    return 0;
}
