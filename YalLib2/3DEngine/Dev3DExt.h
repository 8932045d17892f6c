// Picture textures: a picture level cut into texture tiles of six fixed
// shapes, each carrying a one-pixel border of its neighbours' pixels (so
// bilinear filtering shows no seams) and, for an antialiased picture, a
// transparent border along the picture's outer edges (so they fade over
// one texel at any angle). Tiles come from pools per shape and go back when
// a picture is released, so device textures are reused.
//
// Ownership: a texture manager owns its pools and the free tiles in them; a
// multi texture owns the tiles it uses until it returns them (or frees
// them, once its manager is gone) and its source view (the bitmap only when
// told so). Tiles are members of the screen (TCustomTexture).
//
// Threads: the engine thread draws; the loader thread may prepare and
// preload while the drawer holds its own lock. The pools, the manager's
// list of multi textures and the tiles' pool links change under
// D3DObjectLock.
//
// Raises: ED3DError from the device (making and uploading tiles); bad
// arguments are assertions ("Assertion failure").
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivLists.h"
#include "YalLib2/3DBasics/Dev3DApp.h"
#include "YalLib2/DrawController/kivDrawManager2.h"

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

// The tile shapes (width x height) in the order the allocator tries them.
struct TTileShape {
    int32_t Width;
    int32_t Height;
};
constexpr std::array<TTileShape, 6> TileShapes{{{256, 256}, {128, 256}, {64, 256}, {256, 128}, {256, 64}, {64, 64}}};

// The sides of a tile on the picture's outer edge.
enum TTileEdge : int32_t { EdgeLeft = 0, EdgeTop = 1, EdgeRight = 2, EdgeBottom = 3 };

// One uploaded tile texture of a shape.
class TTextureTile : public TCustomTexture {
public:
    TTextureTile(TTileManager* manager, TD3DScreen* screen, int32_t width, int32_t height);

    // Copies the source view's pixels from Origin into the level and fills
    // what the source does not cover by repetition (transparent along the
    // outer edges unless the picture's edges are opaque). Stops quietly when
    // the load callback answers false; the tile stays marked for upload.
    void LoadPixels(std::span<TSysBitmap* const> levels) override;
    // Uploads when marked; the first time also preloads on the device and
    // sleeps 1 ms.
    void PreLoad() override;
    // Draws the part (tile texels) with the tile's texel Offset at Position.
    void DrawPart(const TFloatPoint& position, const TFloatPoint& offset, const TFloatRect& part,
                  const TFloatPoint& xAxis, const TFloatPoint& yAxis);
    void DrawPart3D(const TFloatVector3& position, const TFloatPoint& offset, const TFloatRect& part,
                    const TFloatVector3& xAxis, const TFloatVector3& yAxis);
    // Back into its pool: marked for upload, not preloaded.
    void ReturnToManager();

    TTileManager* Manager() const { return FManager; }
    TMultiTexture6* Multi = nullptr;
    TPoint Origin;
    TPoint UsedSize;
    std::array<uint8_t, 4> EdgeFlags{};
    uint8_t NeedsUpload = 1;
    uint8_t Preloaded = 0;

private:
    friend class TTextureManager6;
    TTileManager* FManager;
};

// The pool of one shape.
class TTileManager : public TCommonObject {
public:
    TTileManager(TTextureManager6* owner, int32_t width, int32_t height);
    // Frees the free tiles.
    void Dispose() override;
    // The last free tile (taken from the pool) or a new one; UsedSize :=
    // (min (width, tile width), min (height, tile height)).
    TTextureTile* GetTile(int32_t width, int32_t height);

    int32_t TileWidth() const { return FWidth; }
    int32_t TileHeight() const { return FHeight; }
    int32_t FreeCount() const;
    TTextureManager6* Owner() const { return FOwner; }

private:
    friend class TTextureTile;
    TTextureManager6* FOwner;
    int32_t FWidth;
    int32_t FHeight;
    TList* FFree;
};

// The tile allocator of one screen.
class TTextureManager6 : public TCommonObject {
public:
    // Checks the screen ("Assertion failure").
    explicit TTextureManager6(TD3DScreen* screen);
    // Multi textures still alive forget the manager (and free their tiles
    // when released); the pools go.
    void Dispose() override;
    // A tile for a region of the size (borders included), or nil when no
    // shape covers anything: the shape covering most of it, of those the
    // one leaving least of its area empty, first in order on a tie.
    TTextureTile* AllocTile(int32_t width, int32_t height);

    TD3DScreen* Screen() const { return FScreen; }
    TTileManager* Pool(size_t shape) const { return FPools[shape]; }
    int32_t MultiTextureCount() const { return FMultiTextureCount; }

private:
    friend class TMultiTexture6;
    void Register(TMultiTexture6* multi);
    void Unregister(TMultiTexture6* multi);

    TD3DScreen* FScreen;
    int32_t FMultiTextureCount = 0;
    std::array<TTileManager*, TileShapes.size()> FPools{};
    std::set<TMultiTexture6*> FMultis;
};

// Fills every pixel outside valid by repetition of the nearest valid pixel,
// with alpha 0 on the sides whose flag is set (EdgeLeft ... EdgeBottom);
// progress by rows, stopping when it answers false. 32-bit bitmaps only
// ("Assertion failure").
void ExtendTileEdges(TSysBitmap* bitmap, const TRect& valid, const std::array<uint8_t, 4>& flags);
// The part of a tile's used rectangle (tile texels, from origin in the
// source) that the source covers.
TRect ClipTileSource(TPoint origin, TPoint usedSize, TPoint sourceSize);

// One picture level as tiles.
class TMultiTexture6 : public TCommonObject {
public:
    explicit TMultiTexture6(TTextureManager6* manager);
    // Returns the tiles, frees the view.
    void Dispose() override;

    // Checks a bitmap, a non-empty rectangle inside it; frees the previous
    // view and tiles; a crop view of rect for one cell, else a TTileBitmap
    // of the whole bitmap.
    void SetSource(TSysBitmap* bitmap, bool owns, int32_t rows, int32_t columns, bool edgeOpaque, const TRect& rect);
    // Opacity (x 2.55, rounded, 0 to 255), point filter for filtering 0,
    // mip maps and LOD bias; the drawer copies the tint itself.
    void ApplyImageParams(const TImageDrawParams& params);
    // The tiles for the view when there are none; mip flag, bias, and an
    // upload of every tile marked for it (the loop stops at the first
    // exception, which goes no further).
    void PrepareTiles();
    void PreloadTiles();
    // Anchor and axes in level pixels. Nothing at opacity 0.
    void DrawAll(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& xAxis,
                 const TFloatVector3& yAxis);
    // Only the crop rectangle (level pixels) of the picture.
    void DrawClipped(const TFloatVector3& position, const TFloatPoint& anchor, const TRect& crop,
                     const TFloatVector3& xAxis, const TFloatVector3& yAxis);
    // A render-target texture whose colours show through the picture's
    // alpha, sampled at target position minus origin; nil for none.
    void SetMaskSource(TCustomTexture* texture, TPoint origin, const TRect& rect);
    // Every tile back to its pool (freed when the manager is gone).
    void ReleaseTiles();
    void Rebuild();

    TTextureManager6* Manager() const { return FManager; }
    int32_t TileCount() const { return FTiles->Count(); }
    TTextureTile* Tile(int32_t i) const { return static_cast<TTextureTile*>(FTiles->Get(i)); }
    const TBitmap* SourceView() const { return FView; }
    const TRect& SourceRect() const { return FSourceRect; }
    TCustomTexture* MaskTexture() const { return FMaskTexture; }
    TPoint MaskOrigin() const { return FMaskOrigin; }

    uint8_t EdgeOpaque = 0;
    uint8_t Opacity = 255;
    uint8_t PointFilter = 0;
    uint8_t MipMapped = 0;
    float LodBias = 0;
    uint8_t Tinted = 0;
    TFColor TintColor{0, 0, 0};

private:
    friend class TTextureManager6;
    void BuildTiles();
    // The tiles' mip flag and bias, then an upload (or a preload) of each.
    void SetUpTiles(bool preload);
    void DrawTile(TTextureTile* tile, const TFloatRect& part, const TFloatVector3& position, const TFloatPoint& anchor,
                  const TFloatVector3& xAxis, const TFloatVector3& yAxis);
    void FreeView();

    TTextureManager6* FManager;
    TList* FTiles;
    bool FOwnsSource = false;
    TSysBitmap* FSourceBitmap = nullptr;
    TRect FSourceRect;
    TBitmap* FView = nullptr;
    TCustomTexture* FMaskTexture = nullptr;
    TPoint FMaskOrigin;
    TRect FMaskRect;
};
