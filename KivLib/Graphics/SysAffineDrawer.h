// Affine drawing of a picture into a 24-bit bitmap, tile by tile.
//
// The transform: source pixel (sx, sy) (continuous coordinates: pixel x
// covers x to x + 1) lands at origin + X axis * sx + Y axis * sy; its
// inverse gives the source position of a destination point. A destination
// pixel samples the source at the position of its centre, in sample
// coordinates (minus half a pixel: sample 0 is the centre of pixel 0).
//
// SetTransform cuts the destination into tiles of the drawer's size and
// classifies each once: tiles that no part of the picture reaches are left
// out; edge tiles (kind 1) test every pixel; inner tiles (kind 2), whose
// every pixel samples where the callbacks need no test (for bilinear
// sampling: both neighbours exist), and inner tiles of the opaque path
// (kind 3) run a straight 16.16 loop. Every Draw reuses the classification
// until the next SetTransform or SetImage. The 16.16 positions of an inner
// tile's corners are checked against its rectangle after classification, so
// rounding can never make an inner tile read outside the picture: such a
// tile is drawn as an edge tile.
//
// A descendant's Setup names the source rectangle, the inner and opaque-
// inner rectangles and the three tile callbacks, from the picture and
// Opacity; it runs in SetImage and again at every SetTransform, so a change
// of Opacity takes effect at the next SetTransform.
//
// Failed checks (EAbort): an unsupported picture format ("Unsupported
// PixelFormat"), a destination that is not 24-bit or does not hold the
// working area, a tile of an unknown kind. Threads: a drawer and its
// bitmaps are used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/GdiEngine/GdiEffTypes.h"

constexpr const char* UnsupportedPixelFormatText = "Unsupported PixelFormat";

// The tile kinds.
constexpr uint8_t TileNothing = 0;
constexpr uint8_t TileEdge = 1;
constexpr uint8_t TileInner = 2;
constexpr uint8_t TileOpaqueInner = 3;

// The largest picture side a 16.16 position can address.
constexpr int32_t MaxAffineSourceSide = 32767;

struct TTileRecord {
    // The tile's rectangle, cut to the working area.
    TRect Rect;
    // The sample position of the tile's top-left pixel, as a single and in
    // 16.16.
    TFloatPoint Source;
    TFixedPoint FixedSource;
    uint8_t Kind = TileNothing;
};

// The tiles of one tile row: FirstColumn to FirstColumn + Count - 1.
struct TMarkerLine {
    int32_t FirstColumn = 0;
    int32_t Count = 0;
    std::vector<TTileRecord> Tiles;
};

class TAffineDrawer : public TCommonObject {
public:
    using TTileCallback = void (TAffineDrawer::*)(TSysBitmap* destination, const TTileRecord& tile);

    // Tiles of at least 1 x 1 pixel ("Assertion failure").
    TAffineDrawer(int32_t tileWidth, int32_t tileHeight);

    void Dispose() override;

    // Fills the source rectangle, the inner rectangles and the callbacks;
    // false when nothing can be drawn.
    virtual bool Setup() = 0;
    // When ready, runs the callback of every tile's kind on the destination.
    virtual void Draw(TSysBitmap* destination);

    // Classifies the tiles of the clip (a destination rectangle) for the
    // transform. Parallel axes, or a Setup that answers false, leave no
    // tiles.
    void SetTransform(const TRect& clip, const TFloatPoint& origin, const TFloatPoint& xAxis,
                      const TFloatPoint& yAxis);

    // 0 (nothing) to 255 (opaque).
    uint8_t Opacity = 255;

    bool Ready() const { return FReady; }
    int32_t TileWidth() const { return FTileWidth; }
    int32_t TileHeight() const { return FTileHeight; }
    // The clip cut to the bounding box of the picture's corners.
    const TRect& WorkingArea() const { return FWorkingArea; }
    const TFloatRect& BoundingBox() const { return FBoundingBox; }
    int32_t FirstTileRow() const { return FFirstTileRow; }
    int32_t TileRowCount() const { return FTileRowCount; }
    const std::vector<TMarkerLine>& MarkerLines() const { return FLines; }
    // The change of the 16.16 sample position for one pixel right and one
    // row down.
    const TFixedPoint& StepX() const { return FStepX; }
    const TFixedPoint& StepY() const { return FStepY; }

protected:
    // Forgets the classification; not ready until the next SetTransform.
    void DropTiles();

    // Filled by Setup. The source rectangle in continuous coordinates (the
    // picture's area); the inner rectangles in sample coordinates (pixel
    // centres: x maps at x + 0.5); an empty rectangle marks nothing.
    int32_t FSourceWidth = 0;
    int32_t FSourceHeight = 0;
    TRect FSourceRect;
    TRect FInnerRect;
    TRect FOpaqueInnerRect;
    TTileCallback FCallbacks[3] = {};

private:
    void ClassifyEdgeTiles();
    void ClassifyInnerTiles(const TRect& inner, uint8_t kind);
    TTileRecord MakeRecord(const TRect& rect) const;
    // True when every pixel of the tile samples within the inner rectangle
    // in 16.16.
    bool FixedCornersInside(const TTileRecord& tile, const TRect& inner) const;

    int32_t FTileWidth;
    int32_t FTileHeight;
    TFloatPoint FOrigin;
    TFloatPoint FXAxis;
    TFloatPoint FYAxis;
    TFloatFrame2D FFrame;
    TRect FWorkingArea;
    TFloatRect FBoundingBox;
    int32_t FFirstTileRow = 0;
    int32_t FTileRowCount = 0;
    std::vector<TMarkerLine> FLines;
    bool FReady = false;
    TFixedPoint FStepX;
    TFixedPoint FStepY;
};

// The drawer of one picture ("R8G8B8" or "A8R8G8B8").
class TImageDrawer : public TAffineDrawer {
public:
    using TAffineDrawer::TAffineDrawer;

    // Frees the picture when owned.
    void Dispose() override;

    // Takes the picture (freeing a previous owned one), drops the tiles and
    // runs Setup. A format other than "R8G8B8" and "A8R8G8B8" fails the
    // check "Unsupported PixelFormat" (the picture stays the caller's).
    void SetImage(TSysBitmap* bitmap, bool owns);

    TSysBitmap* Image() const { return FImage; }
    bool OwnsImage() const { return FOwnsImage; }

protected:
    TSysBitmap* FImage = nullptr;
    bool FOwnsImage = false;
};
