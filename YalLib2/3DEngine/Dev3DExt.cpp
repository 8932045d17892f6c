/*
 * Cuts a picture level into texture tiles with overlapping borders, keeps spare tiles in one pool
 * per shape, and draws each tile as two triangles. SetSource gives a multi texture its view; the
 * next prepare, preload or visible draw builds the tiles, and LoadPixels fills each from the view
 * through the tile's Multi and Origin. Coordinates pass through three spaces: level pixels, tile
 * texels (level pixel minus Origin) and target positions.
 */
#include "YalLib2/3DEngine/Dev3DExt.h"

#include <algorithm>
#include <cmath>

#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/zuLoadCallBack.h"
#include "KivLib/zuTimeUtils.h"
#include "YalLib2/3DEngine/TileBitmap.h"

// ---- tiles ----------------------------------------------------------------------------------------

TTextureTile::TTextureTile(TTileManager* manager, TD3DScreen* screen, int32_t width, int32_t height)
    : TCustomTexture(screen), FManager(manager)
{
    SetSize(width, height);
}

// Works in tile texels, where the source's corner lies at minus origin. Origin (-1, -1), used size
// 256 x 256 and a 100 x 300 source give (1, 1, 101, 256). A tile wholly past the source is
// collapsed to an empty rectangle instead of an inverted one.
TRect ClipTileSource(TPoint origin, TPoint usedSize, TPoint sourceSize)
{
    TRect r{std::max(0, -origin.X), std::max(0, -origin.Y), std::min(usedSize.X, sourceSize.X - origin.X),
            std::min(usedSize.Y, sourceSize.Y - origin.Y)};
    if (r.Right < r.Left)
        r.Right = r.Left;
    if (r.Bottom < r.Top)
        r.Bottom = r.Top;
    return r;
}

// The order of the passes matters: rows inside valid get their left and right ends first, then the
// rows above and below are copied whole from the nearest of them, which fills the corners too.
void ExtendTileEdges(TSysBitmap* bitmap, const TRect& valid, const std::array<uint8_t, 4>& flags)
{
    KivAssert(bitmap != nullptr && bitmap->BytesPerPixel() == 4);
    const int32_t w = bitmap->Width(), h = bitmap->Height();
    const TRect v{std::clamp(valid.Left, 0, w), std::clamp(valid.Top, 0, h), std::clamp(valid.Right, 0, w),
                  std::clamp(valid.Bottom, 0, h)};
    // Without a valid pixel there is nothing to repeat, and v.Right - 1 below could index before
    // the row.
    if (v.Left >= v.Right || v.Top >= v.Bottom)
        return;
    for (int32_t y = v.Top; y < v.Bottom; ++y) {
        if (!bitmap->Progress(float(y) / float(h)))
            return;
        TFColorA* row = bitmap->ScanLine32(y);
        TFColorA left = row[v.Left];
        // Only alpha is cleared; the colour stays that of the edge pixel, so filtering across the
        // border mixes in no foreign colour.
        if (flags[EdgeLeft])
            left.A = 0;
        for (int32_t x = 0; x < v.Left; ++x)
            row[x] = left;
        TFColorA right = row[v.Right - 1];
        if (flags[EdgeRight])
            right.A = 0;
        for (int32_t x = v.Right; x < w; ++x)
            row[x] = right;
    }
    const size_t rowBytes = size_t(w) * 4;
    for (int32_t y = 0; y < v.Top; ++y) {
        if (!bitmap->Progress(float(y) / float(h)))
            return;
        std::copy_n(bitmap->ScanLine(v.Top), rowBytes, bitmap->ScanLine(y));
        if (flags[EdgeTop])
            for (int32_t x = 0; x < w; ++x)
                bitmap->ScanLine32(y)[x].A = 0;
    }
    for (int32_t y = v.Bottom; y < h; ++y) {
        if (!bitmap->Progress(float(y) / float(h)))
            return;
        std::copy_n(bitmap->ScanLine(v.Bottom - 1), rowBytes, bitmap->ScanLine(y));
        if (flags[EdgeBottom])
            for (int32_t x = 0; x < w; ++x)
                bitmap->ScanLine32(y)[x].A = 0;
    }
}

void TTextureTile::LoadPixels(std::span<TSysBitmap* const> levels)
{
    if (levels.empty() || !levels[0] || !Multi || !Multi->SourceView())
        return;
    if (!LoadCallback(this))
        return;
    TSysBitmap* level = levels[0];
    const TBitmap* view = Multi->SourceView();
    // Origin is -1 at the picture's left and top, so the requested area can reach outside the
    // view; the clip below finds which texels the view covers.
    level->CopyRect(TRect{0, 0, UsedSize.X, UsedSize.Y}, view, Origin);
    if (!LoadCallback(this))
        return;
    const TRect valid = ClipTileSource(Origin, UsedSize, view->Size());
    if (!RectIsEmpty(valid)) {
        static constexpr std::array<uint8_t, 4> none{};
        ExtendTileEdges(level, valid, Multi->EdgeOpaque ? none : EdgeFlags);
    }
    NeedsUpload = 0;
    Preloaded = 0;
}

void TTextureTile::PreLoad()
{
    // The upload goes first because LoadPixels clears Preloaded; fresh pixels are then preloaded
    // in this same call.
    if (FTexture && NeedsUpload)
        Upload();
    if (!Preloaded) {
        TCustomTexture::PreLoad();
        SleepMs(1);
        Preloaded = 1;
        LoadCallback(this);
    }
}

// Needs a live manager, which ReleaseTiles checks. Multi is cleared so that a pooled tile keeps no
// pointer to a multi texture that may be freed, and the next user's pixels differ, hence the new
// upload.
void TTextureTile::ReturnToManager()
{
    TScopedLock lock(D3DObjectLock);
    Multi = nullptr;
    NeedsUpload = 1;
    Preloaded = 0;
    FManager->FFree->Add(this);
}

void TTextureTile::DrawPart(const TFloatPoint& position, const TFloatPoint& offset, const TFloatRect& part,
                            const TFloatPoint& xAxis, const TFloatPoint& yAxis)
{
    DrawPart3D({position.X, position.Y, 0}, offset, part, {xAxis.X, xAxis.Y, 0}, {yAxis.X, yAxis.Y, 0});
}

// Position is where texel offset lands, and each axis is the step on the target for one texel.
// With position (100, 50), offset (1, 1) and axes (2, 0, 0) and (0, 2, 0), the part (1, 1, 255,
// 255) runs from (100, 50) to (608, 558).
void TTextureTile::DrawPart3D(const TFloatVector3& position, const TFloatPoint& offset, const TFloatRect& part,
                              const TFloatVector3& xAxis, const TFloatVector3& yAxis)
{
    if (Translucent && Opacity == 0)
        return;
    if (!FScreen || !FScreen->VertexBuffer())
        return;
    TMultiTexture6* multi = Multi;
    PointSampling = multi && multi->PointFilter;
    auto corner = [&](float u, float v) {
        const float du = u - offset.X, dv = v - offset.Y;
        return TFloatVector3{position.X + du * xAxis.X + dv * yAxis.X, position.Y + du * xAxis.Y + dv * yAxis.Y,
                             position.Z + du * xAxis.Z + dv * yAxis.Z};
    };
    const TFloatVector3 lt = corner(part.Left, part.Top), rt = corner(part.Right, part.Top);
    const TFloatVector3 lb = corner(part.Left, part.Bottom), rb = corner(part.Right, part.Bottom);
    const uint32_t alpha = Translucent ? Opacity : 255u;
    TCustomTexture* mask = multi ? multi->MaskTexture() : nullptr;
    // Alpha sits in the top byte, then red, green and blue. Opacity 128 with a tint of (255, 0, 0)
    // gives 0x80FF0000. A mask takes precedence over a tint and uses white.
    uint32_t color = alpha << 24;
    if (mask)
        color |= 0x00FFFFFFu;
    else if (multi && multi->Tinted)
        color |= (uint32_t(multi->TintColor.R) << 16) | (uint32_t(multi->TintColor.G) << 8) | multi->TintColor.B;
    TVertexBuffer* vb = FScreen->VertexBuffer();
    TCustomTexture* textures[2] = {this, mask};
    const int32_t count = mask ? 2 : 1;
    vb->BeginBatch(textures, count, {0, 0}, {1, 0}, {0, 1});
    vb->MultiColor = mask || (multi && multi->Tinted);
    TBatchEnd end(vb, true);
    // Texture 0: tile texels; texture 1: the mask at the target position.
    const TPoint mo = multi ? multi->MaskOrigin() : TPoint{};
    auto texels = [&](const TFloatVector3& p, float u, float v, TFloatPoint (&out)[2]) {
        out[0] = {u, v};
        out[1] = {p.X - float(mo.X), p.Y - float(mo.Y)};
    };
    TFloatPoint tlt[2], trt[2], tlb[2], trb[2];
    texels(lt, part.Left, part.Top, tlt);
    texels(rt, part.Right, part.Top, trt);
    texels(lb, part.Left, part.Bottom, tlb);
    texels(rb, part.Right, part.Bottom, trb);
    // Both triangles share the diagonal from lt to rb and run in the same winding direction.
    vb->AddTexturedTriangle({lb, lt, rb}, {tlb, tlt, trb}, {color, color, color}, count);
    vb->AddTexturedTriangle({rb, lt, rt}, {trb, tlt, trt}, {color, color, color}, count);
}

// ---- pools ----------------------------------------------------------------------------------------

TTileManager::TTileManager(TTextureManager6* owner, int32_t width, int32_t height)
    : FOwner(owner), FWidth(width), FHeight(height), FFree(New<TList>())
{
}

void TTileManager::Dispose()
{
    if (FFree) {
        FFree->FreeItems();
        FreeAndNil(FFree);
    }
    TCommonObject::Dispose();
}

int32_t TTileManager::FreeCount() const
{
    TScopedLock lock(D3DObjectLock);
    return FFree->Count();
}

TTextureTile* TTileManager::GetTile(int32_t width, int32_t height)
{
    TTextureTile* tile;
    {
        TScopedLock lock(D3DObjectLock);
        // On an empty pool the index is -1; the code counts on Extract answering null for it,
        // which leads to a new tile below.
        tile = static_cast<TTextureTile*>(FFree->Extract(FFree->Count() - 1));
    }
    if (!tile)
        tile = New<TTextureTile>(this, FOwner->Screen(), FWidth, FHeight);
    // Set on every call, since a reused tile still carries the size of its last use.
    tile->UsedSize = {std::min(width, FWidth), std::min(height, FHeight)};
    return tile;
}

TTextureManager6::TTextureManager6(TD3DScreen* screen) : FScreen(screen)
{
    KivAssert(screen != nullptr);
    for (size_t i = 0; i < TileShapes.size(); ++i)
        FPools[i] = New<TTileManager>(this, TileShapes[i].Width, TileShapes[i].Height);
}

void TTextureManager6::Dispose()
{
    {
        // The links are cut before the pools are freed. A multi texture that outlives the manager
        // then finds no manager in ReleaseTiles and frees its tiles instead of returning them to a
        // pool that is gone.
        TScopedLock lock(D3DObjectLock);
        for (TMultiTexture6* m : FMultis) {
            m->FManager = nullptr;
            for (int32_t i = 0; i < m->TileCount(); ++i)
                m->Tile(i)->FManager = nullptr;
        }
        FMultis.clear();
    }
    for (TTileManager*& pool : FPools)
        FreeAndNil(pool);
    TCommonObject::Dispose();
}

void TTextureManager6::Register(TMultiTexture6* multi)
{
    TScopedLock lock(D3DObjectLock);
    FMultis.insert(multi);
}

void TTextureManager6::Unregister(TMultiTexture6* multi)
{
    TScopedLock lock(D3DObjectLock);
    FMultis.erase(multi);
}

// For 302 x 102, the 256 x 256 and 256 x 128 shapes both cover 26112 texels, more than the others;
// they leave 39424 and 6656 texels empty, so the 256 x 128 shape is chosen.
TTextureTile* TTextureManager6::AllocTile(int32_t width, int32_t height)
{
    int64_t best = 0, bestWaste = 0;
    TTileManager* chosen = nullptr;
    for (TTileManager* pool : FPools) {
        if (!pool)
            continue;
        const int64_t covered = int64_t(std::min(width, pool->TileWidth())) * std::min(height, pool->TileHeight());
        const int64_t waste = int64_t(pool->TileWidth()) * pool->TileHeight() - covered;
        // The test of chosen matters while best is still 0: a shape that covers nothing must not
        // win the tie.
        if (covered > best || (covered == best && chosen && waste < bestWaste)) {
            best = covered;
            bestWaste = waste;
            chosen = pool;
        }
    }
    if (best <= 0 || !chosen)
        return nullptr;
    return chosen->GetTile(width, height);
}

// ---- multi textures ---------------------------------------------------------------------------------

TMultiTexture6::TMultiTexture6(TTextureManager6* manager) : FManager(manager), FTiles(New<TList>())
{
    if (!manager) {
        FreeAndNil(FTiles);
        KivAssert(false);
    }
    manager->Register(this);
}

// Unregistering comes first so that the manager's Dispose cannot walk a tile list that is being
// freed. FManager itself stays set, as ReleaseTiles needs it to return the tiles.
void TMultiTexture6::Dispose()
{
    if (FManager)
        FManager->Unregister(this);
    ReleaseTiles();
    FreeAndNil(FTiles);
    FreeView();
    TCommonObject::Dispose();
}

void TMultiTexture6::FreeView()
{
    FreeAndNil(FView);
    if (FOwnsSource)
        FreeAndNil(FSourceBitmap);
    FSourceBitmap = nullptr;
    FOwnsSource = false;
}

void TMultiTexture6::ReleaseTiles()
{
    if (!FTiles)
        return;
    while (FTiles->Count() > 0) {
        auto* tile = static_cast<TTextureTile*>(FTiles->Extract(FTiles->Count() - 1));
        bool pooled;
        {
            TScopedLock lock(D3DObjectLock);
            pooled = FManager && tile->Manager();
        }
        if (pooled)
            tile->ReturnToManager();
        else
            Free(tile);
    }
}

void TMultiTexture6::SetSource(TSysBitmap* bitmap, bool owns, int32_t rows, int32_t columns, bool edgeOpaque,
                               const TRect& rect)
{
    KivAssert(bitmap != nullptr && !RectIsEmpty(rect) && rect.Left >= 0 && rect.Top >= 0 &&
              rect.Right <= bitmap->Width() && rect.Bottom <= bitmap->Height());
    // Tiles read the view through Multi, so they go before the view and bitmap do.
    ReleaseTiles();
    FreeView();
    FSourceBitmap = bitmap;
    FOwnsSource = owns;
    FSourceRect = rect;
    EdgeOpaque = edgeOpaque;
    if (columns == 1 && rows == 1)
        FView = TRefBitmap::CreateCrop(rect, false, bitmap);
    else
        FView = New<TTileBitmap>(bitmap, false, rows, columns);
}

void TMultiTexture6::ApplyImageParams(const TImageDrawParams& params)
{
    // Opacity x 2.55, computed exactly (50 gives 128).
    const double scaled = std::round(double(params.Opacity) * 255.0 / 100.0);
    // The clamp precedes the cast because converting an out-of-range double to uint8_t is
    // undefined; an opacity of 120 scales to 306 and becomes 255.
    Opacity = uint8_t(std::clamp(scaled, 0.0, 255.0));
    PointFilter = params.Filtering == 0;
    MipMapped = params.MipMapped;
    LodBias = params.MipLodBias;
}

void TMultiTexture6::SetMaskSource(TCustomTexture* texture, TPoint origin, const TRect& rect)
{
    // Only the pointer is kept and Dispose does not free it, so the texture must live as long as
    // it is drawn with.
    FMaskTexture = texture;
    FMaskOrigin = origin;
    FMaskRect = rect;
}

void TMultiTexture6::Rebuild()
{
    ReleaseTiles();
    BuildTiles();
}

// Each tile covers its used size less 2 in new pixels, the rest being border. A 300 x 100 level
// first gets a 256 x 128 tile using 256 x 102, which covers columns 0 to 253; the job left at X
// 254 is 46 wide and gets a 64 x 256 tile using 48 x 102. Jobs with no width or height left are
// dropped.
void TMultiTexture6::BuildTiles()
{
    if (!FView || !FManager)
        return;
    const int32_t sw = FView->Width(), sh = FView->Height();
    // The covering of the bands, in the order a recursion over "this tile,
    // the rest of its band, the next band" visits them, kept on a stack of
    // its own so that a very wide picture needs no deep recursion.
    struct TJob {
        int32_t X, Y, H, W;
    };
    std::vector<TJob> jobs{{0, 0, sh, sw}};
    while (!jobs.empty()) {
        const TJob job = jobs.back();
        jobs.pop_back();
        if (job.H <= 0 || job.W <= 0)
            continue;
        TTextureTile* tile = FManager->AllocTile(job.W + 2, job.H + 2);
        KivAssert(tile != nullptr);
        tile->Multi = this;
        tile->Origin = {job.X - 1, job.Y - 1};
        const int32_t w = tile->UsedSize.X, h = tile->UsedSize.Y;
        // A tile starts at job.X - 1, so job.X + w == sw + 2 means that its last column is the one
        // just past the source; the bottom works alike.
        tile->EdgeFlags = {uint8_t(job.X == 0), uint8_t(job.Y == 0), uint8_t(job.X + w == sw + 2),
                           uint8_t(job.Y + h == sh + 2)};
        FTiles->Add(tile);
        // The next band is pushed first and so popped last, after the rest of this band. That rest
        // is limited to h - 2 rows, so the two jobs never overlap.
        jobs.push_back({job.X, job.Y + h - 2, job.H - (h - 2), job.W});
        if (w - 2 < job.W)
            jobs.push_back({job.X + w - 2, job.Y, h - 2, job.W - w + 2});
    }
}

void TMultiTexture6::SetUpTiles(bool preload)
{
    if (FTiles->Count() == 0)
        Rebuild();
    try {
        for (int32_t i = 0; i < FTiles->Count(); ++i) {
            TTextureTile* tile = Tile(i);
            // Set on every pass, because a pooled tile may carry another picture's settings and
            // ApplyImageParams changes only the multi texture.
            tile->SetMipMapped(MipMapped);
            tile->LodBias = LodBias;
            if (preload)
                tile->PreLoad();
            else if (tile->Texture() && tile->NeedsUpload)
                tile->Upload();
        }
    } catch (const Exception&) {
        // The rest waits for the next frame or preload; a draw reports what
        // is wrong.
    }
}

void TMultiTexture6::PrepareTiles()
{
    SetUpTiles(false);
}

void TMultiTexture6::PreloadTiles()
{
    SetUpTiles(true);
}

void TMultiTexture6::DrawTile(TTextureTile* tile, const TFloatRect& part, const TFloatVector3& position,
                              const TFloatPoint& anchor, const TFloatVector3& xAxis, const TFloatVector3& yAxis)
{
    tile->Translucent = Opacity < 255;
    tile->Opacity = Opacity;
    // Turns the anchor from level pixels into tile texels. For a tile with Origin (253, -1),
    // anchor (0, 0) becomes (-253, 1), so its texel 1 lands 254 steps along the x axis.
    const TFloatPoint offset{anchor.X - float(tile->Origin.X), anchor.Y - float(tile->Origin.Y)};
    tile->DrawPart3D(position, offset, part, xAxis, yAxis);
}

void TMultiTexture6::DrawAll(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& xAxis,
                             const TFloatVector3& yAxis)
{
    if (Opacity == 0)
        return;
    PrepareTiles();
    const bool fade = !EdgeOpaque && !PointFilter;
    for (int32_t i = 0; i < FTiles->Count(); ++i) {
        TTextureTile* tile = Tile(i);
        const float w = float(tile->UsedSize.X), h = float(tile->UsedSize.Y);
        // Leaves out the border so that neighbours meet without overlapping: a 256 wide tile at
        // Origin -1 draws level columns 0 to 253 and the next starts at 254. When fading, the
        // transparent border on the picture's outer edges is drawn as well.
        TFloatRect part{1, 1, w - 1, h - 1};
        if (fade) {
            if (tile->EdgeFlags[EdgeLeft])
                part.Left = 0;
            if (tile->EdgeFlags[EdgeTop])
                part.Top = 0;
            if (tile->EdgeFlags[EdgeRight])
                part.Right = w;
            if (tile->EdgeFlags[EdgeBottom])
                part.Bottom = h;
        }
        DrawTile(tile, part, position, anchor, xAxis, yAxis);
    }
}

void TMultiTexture6::DrawClipped(const TFloatVector3& position, const TFloatPoint& anchor, const TRect& crop,
                                 const TFloatVector3& xAxis, const TFloatVector3& yAxis)
{
    if (Opacity == 0)
        return;
    PrepareTiles();
    const bool fade = !EdgeOpaque && !PointFilter;
    for (int32_t i = 0; i < FTiles->Count(); ++i) {
        TTextureTile* tile = Tile(i);
        const int32_t w = tile->UsedSize.X, h = tile->UsedSize.Y;
        const TRect c{crop.Left - tile->Origin.X, crop.Top - tile->Origin.Y, crop.Right - tile->Origin.X,
                      crop.Bottom - tile->Origin.Y};
        // Keeps the crop inside the tile's own pixels. A crop from 250 to 260 gives texels 251 to
        // 255 in a 256 wide tile at Origin -1 and 1 to 7 in the next at Origin 253, which join at
        // level column 254.
        const TRect r{std::max(c.Left, 1), std::max(c.Top, 1), std::min(c.Right, w - 1), std::min(c.Bottom, h - 1)};
        if (r.Left >= r.Right || r.Top >= r.Bottom)
            continue;
        TFloatRect part{float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
        if (fade) {
            // The transparent border is added only where the crop reaches the picture's own edge;
            // a crop starting at level column 10 gives r.Left 11 there and is cut hard.
            if (r.Left == 1 && tile->EdgeFlags[EdgeLeft])
                part.Left = 0;
            if (r.Top == 1 && tile->EdgeFlags[EdgeTop])
                part.Top = 0;
            if (r.Right == w - 1 && tile->EdgeFlags[EdgeRight])
                part.Right = float(w);
            if (r.Bottom == h - 1 && tile->EdgeFlags[EdgeBottom])
                part.Bottom = float(h);
        }
        DrawTile(tile, part, position, anchor, xAxis, yAxis);
    }
}
