// Render-target buffers: an off-screen copy of a screen-sized area, cut
// into tiles whose sides are powers of two (256 up to the device's limit,
// never above 1024), all sharing one render-target texture of the largest
// tile's size. The drawer renders into one tile at a time.
//
// Ownership: a buffer owns its tiles and the shared texture; the screen is
// the caller's and outlives the buffer.
//
// Threads: the engine thread, inside drawer operations.
//
// Raises: ED3DError from the texture's creation ("CreateTexture") and the
// target switches ("Set RenderTarget").
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/kivLists.h"
#include "YalLib2/3DBasics/Dev3DApp.h"

// The largest side of a render-target tile, and the smallest.
constexpr int32_t MaxRenderTargetTile = 1024;
constexpr int32_t MinRenderTargetTile = 256;

// A render-target texture (kind 2 with alpha, else kind 1); its contents are
// rendered, never uploaded.
class TRenderTargetTexture : public TCustomTexture {
public:
    TRenderTargetTexture(TD3DScreen* screen, int32_t width, int32_t height, bool alpha);
    void LoadPixels(std::span<TSysBitmap* const>) override {}
};

// One tile: its rectangle in buffer coordinates and the buffer's texture.
class TRenderTargetTile : public TCommonObject {
public:
    TRenderTargetTile(TPoint origin, int32_t height, int32_t width, TRenderTargetTexture* texture)
        : Rect{origin.X, origin.Y, origin.X + width, origin.Y + height}, Texture(texture)
    {
    }
    TRect Rect;
    TRenderTargetTexture* Texture;  // not owned
};

class TD3DBuffer : public TCommonObject {
public:
    TD3DBuffer(TD3DScreen* screen, bool hasAlpha);
    // ReleaseTiles and the list.
    void Dispose() override;

    // BufferRect := (0, 0, width, height), then the tiles. A size of 0, or
    // a device that allows no tile size, gives no tiles.
    void Resize(int32_t width, int32_t height);
    int32_t GetTileCount() const { return FTiles->Count(); }
    TRenderTargetTile* GetTile(int32_t index) const { return static_cast<TRenderTargetTile*>(FTiles->Get(index)); }
    // A valid index makes the shared texture the render target with the
    // tile's top-left corner as the origin; -1 pops back to the target that
    // was current before. Any other index does nothing.
    void SetTarget(int32_t index);
    // Frees the tiles and the shared texture.
    void ReleaseTiles();

    TRenderTargetTexture* SharedTexture() const { return FSharedTexture; }
    const TRect& BufferRect() const { return FBufferRect; }
    int32_t ColumnCount() const { return FColumnCount; }
    int32_t RowCount() const { return FRowCount; }
    bool HasAlpha() const { return FHasAlpha; }

private:
    void BuildTiles();

    TList* FTiles;
    TRenderTargetTexture* FSharedTexture = nullptr;
    TRect FBufferRect;
    TD3DScreen* FScreen;
    int32_t FColumnCount = 0;
    int32_t FRowCount = 0;
    bool FHasAlpha;
};

// The tile sizes allowed by a device limit: 256, 512, ... up to the limit,
// capped at 1024 (none for a limit below 256).
std::vector<int32_t> RenderTargetSizes(int32_t limit);
