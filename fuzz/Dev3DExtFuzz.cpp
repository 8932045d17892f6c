// Picture tiling over sizes, sheet grids and device limits taken from the
// input: the picture (a sheet seen through its cell borders) is cut into
// tiles on a fake device; every pixel of the source view must lie in
// exactly one tile's inner area, every texel a tile uses must hold the
// source pixel it stands for or, outside the view, the nearest rim pixel
// (transparent when the edges fade), and nothing may stay locked. The
// render-target buffer split over the same limits must cover its area
// exactly with allowed sizes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "YalLib2/3DEngine/Dev3DBuffer.h"
#include "YalLib2/3DEngine/Dev3DExt.h"
#include "YalLib2/3DEngine/TileBitmap.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "support/Fake3DDevice.h"

namespace {

// Turns the fuzzer's bytes into bounded numbers. Next joins up to three bytes, the first one
// highest, and takes the remainder: 01 02 03 with limit 700 gives 66051 % 700 = 251. Results stay
// below the limit. Once the input has run out, and for limit 0, the result is 0, so short inputs
// still make a complete case.
struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint32_t Next(uint32_t limit)
    {
        uint32_t v = 0;
        for (int i = 0; i < 3 && At < Size; ++i)
            v = (v << 8) | Data[At++];
        return limit ? v % limit : 0;
    }
};

// Opaque colour that names its own position, 12 bits for each coordinate: (5, 2) gives 0xFF002005.
// The pictures here stay below 4096 a side, so no two pixels are equal and a shift by a single
// pixel shows up.
uint32_t Code(int32_t x, int32_t y)
{
    return 0xFF000000u | (uint32_t(y & 0xFFF) << 12) | uint32_t(x & 0xFFF);
}

// Aborts in every build, unlike assert, and the fuzzer keeps the input as a crash.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Flattens the source view first, then compares every used texel of every tile with it and counts
// how often an inner texel claims each pixel.
void CheckTiles(TMultiTexture6& multi, bool edgeOpaque)
{
    const TBitmap* view = multi.SourceView();
    const int32_t w = view->Width(), h = view->Height();
    std::vector<uint8_t> hits(size_t(w) * size_t(h), 0);
    std::vector<TFColorA> row(static_cast<size_t>(w));
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        view->GetPixels32(row, 0, 0, y, w);
        for (int32_t x = 0; x < w; ++x) {
            const TFColorA& c = row[size_t(x)];
            pixels[size_t(y) * size_t(w) + size_t(x)] =
                (uint32_t(c.A) << 24) | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
        }
    }
    for (int32_t i = 0; i < multi.TileCount(); ++i) {
        TTextureTile* t = multi.Tile(i);
        auto* d = static_cast<TFake3DTexture*>(t->Texture());
        // A one-texel border on both sides leaves an inner area only from 3 texels up.
        Check(d != nullptr && t->UsedSize.X >= 3 && t->UsedSize.Y >= 3);
        for (int32_t y = 0; y < t->UsedSize.Y; ++y)
            for (int32_t x = 0; x < t->UsedSize.X; ++x) {
                // Origin is the source position of texel (0, 0), which belongs to the border, so a
                // tile at the view's left edge has Origin.X = -1.
                const int32_t sx = t->Origin.X + x, sy = t->Origin.Y + y;
                const bool inner = x >= 1 && y >= 1 && x < t->UsedSize.X - 1 && y < t->UsedSize.Y - 1;
                if (inner) {
                    Check(sx >= 0 && sy >= 0 && sx < w && sy < h);
                    ++hits[size_t(sy) * size_t(w) + size_t(sx)];
                }
                const int32_t cx = std::clamp(sx, 0, w - 1), cy = std::clamp(sy, 0, h - 1);
                uint32_t want = pixels[size_t(cy) * size_t(w) + size_t(cx)];
                // Outside the view the rim pixel's colour stays and only its alpha is cleared:
                // with w = 100, sx = 100 wants pixel 99 with alpha 0. Borders between neighbouring
                // tiles lie inside the view and keep full alpha.
                if (!edgeOpaque && (cx != sx || cy != sy))
                    want &= 0x00FFFFFFu;
                Check(d->Level(0)->At(x, y) == want);
            }
    }
    for (uint8_t n : hits)
        Check(n == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TReader in{data, size};
    // The order of the Next calls is the input format; moving one changes what stored inputs mean.
    const int32_t columns = int32_t(in.Next(4)) + 1;
    const int32_t rows = int32_t(in.Next(4)) + 1;
    // At least one pixel for each sheet column, and below for each row.
    const int32_t w = std::max(columns, int32_t(in.Next(700)) + 1);
    const int32_t h = std::max(rows, int32_t(in.Next(500)) + 1);
    const bool edgeOpaque = in.Next(2) != 0;
    TFake3DWorld world;
    // Limits run from 0 to 2999, so a device that allows no usable size is covered too.
    world.MaxTexWidth = in.Next(3000);
    world.MaxTexHeight = in.Next(3000);
    TFakeEngineFactory factory(&world);
    TOwned<TD3DApp> app(New<TD3DApp>());
    TOwned<TD3DScreen> screen(New<TD3DScreen>(app.get()));
    TOwned<TSysDevice> device(New<TSysDevice>(nullptr));
    screen->InitDevice(device.get(), TRect{0, 0, 640, 480}, false);

    TOwned<TSysBitmap> picture(CreateSysBitmap(w, h, PixelFormatA8R8G8B8));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = Code(x, y);
            picture->ScanLine32(y)[x] = TFColorA{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        }
    {
        // The block destroys the picture before the manager it points to, and both before the
        // buffer part starts.
        auto managerOwned = MakeOwned<TTextureManager6>(screen.get());
        TTextureManager6& manager = *managerOwned;
        auto multiOwned = MakeOwned<TMultiTexture6>(&manager);
        TMultiTexture6& multi = *multiOwned;
        multi.SetSource(picture.get(), false, rows, columns, edgeOpaque, TRect{0, 0, w, h});
        multi.DrawAll({0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0});
        CheckTiles(multi, edgeOpaque);
        // Counted while the textures still exist, so that their destruction cannot hide a lock
        // left open.
        Check(world.OpenLocks == 0);
    }

    // The buffer split over the same limits.
    auto bufferOwned = MakeOwned<TD3DBuffer>(screen.get(), true);
    TD3DBuffer& buffer = *bufferOwned;
    const int32_t bw = int32_t(in.Next(5000)), bh = int32_t(in.Next(5000));
    buffer.Resize(bw, bh);
    const std::vector<int32_t> sizesW = RenderTargetSizes(int32_t(world.MaxTexWidth));
    const std::vector<int32_t> sizesH = RenderTargetSizes(int32_t(world.MaxTexHeight));
    // With no area or no allowed size the buffer must have no tiles, and the checks below do not
    // apply.
    if (bw <= 0 || bh <= 0 || sizesW.empty() || sizesH.empty()) {
        Check(buffer.GetTileCount() == 0);
        return 0;
    }
    int32_t right = 0, bottom = 0;
    for (int32_t i = 0; i < buffer.GetTileCount(); ++i) {
        const TRect& r = buffer.GetTile(i)->Rect;
        Check(IntInArray(r.Right - r.Left, sizesW) && IntInArray(r.Bottom - r.Top, sizesH));
        // The tiles share one texture, so none may exceed the size asked for it.
        Check(r.Right - r.Left <= buffer.SharedTexture()->WantedWidth());
        Check(r.Bottom - r.Top <= buffer.SharedTexture()->WantedHeight());
        right = std::max(right, r.Right);
        bottom = std::max(bottom, r.Bottom);
    }
    // Tiles come only in allowed sizes, so the last column and row may reach past the area but not
    // stop short of it.
    Check(right >= bw && bottom >= bh && buffer.ColumnCount() * buffer.RowCount() == buffer.GetTileCount());
    return 0;
}
