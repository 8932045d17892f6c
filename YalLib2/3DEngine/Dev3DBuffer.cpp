/*
 * Covers a drawing area with tiles that fit the device's texture limits, all rendered through one
 * shared texture. Resize sets the area, and BuildTiles cuts width and height separately into
 * allowed sizes and makes a tile for each pair of row and column. SetTarget picks a tile by index
 * and passes its top-left position with the texture. The texture therefore holds one tile's
 * picture at a time, which must be used before the next tile is drawn.
 */
#include "YalLib2/3DEngine/Dev3DBuffer.h"

#include <algorithm>

TRenderTargetTexture::TRenderTargetTexture(TD3DScreen* screen, int32_t width, int32_t height, bool alpha)
    : TCustomTexture(screen)
{
    SetKind(alpha ? TextureKindTargetAlpha : TextureKindTarget);
    SetSize(width, height);
}

std::vector<int32_t> RenderTargetSizes(int32_t limit)
{
    std::vector<int32_t> sizes;
    const int32_t capped = limit >= MaxRenderTargetTile ? MaxRenderTargetTile : limit;
    // A limit below the smallest tile gives an empty list.
    if (capped >= MinRenderTargetTile)
        PowersOfTwo(MinRenderTargetTile, capped, sizes);
    return sizes;
}

TD3DBuffer::TD3DBuffer(TD3DScreen* screen, bool hasAlpha) : FTiles(New<TList>()), FScreen(screen), FHasAlpha(hasAlpha)
{
}

void TD3DBuffer::Dispose()
{
    ReleaseTiles();
    FreeAndNil(FTiles);
    TCommonObject::Dispose();
}

void TD3DBuffer::ReleaseTiles()
{
    // The tiles go before the shared texture they were made with.
    if (FTiles)
        FTiles->FreeItems();
    FreeAndNil(FSharedTexture);
    FColumnCount = FRowCount = 0;
}

void TD3DBuffer::Resize(int32_t width, int32_t height)
{
    FBufferRect = TRect{0, 0, width, height};
    BuildTiles();
}

void TD3DBuffer::BuildTiles()
{
    ReleaseTiles();
    const int32_t w = FBufferRect.Right - FBufferRect.Left;
    const int32_t h = FBufferRect.Bottom - FBufferRect.Top;
    const int32_t limW = FScreen ? FScreen->MaxTextureWidth() : 0;
    const int32_t limH = FScreen ? FScreen->MaxTextureHeight() : 0;
    std::vector<int32_t> sizes = RenderTargetSizes(limW);
    std::vector<int32_t> columns, rows;
    SplitIntoSizes(w, sizes, columns);
    // The column sizes serve the rows too when both limits agree.
    if (limH != limW)
        sizes = RenderTargetSizes(limH);
    SplitIntoSizes(h, sizes, rows);
    if (columns.empty() || rows.empty())
        return;
    FColumnCount = int32_t(columns.size());
    FRowCount = int32_t(rows.size());
    // Parts come largest first.
    FSharedTexture = New<TRenderTargetTexture>(FScreen, columns.front(), rows.front(), FHasAlpha);
    FSharedTexture->GetTexture();
    // Columns 512 and 256 with rows 256 and 128 give a 512 x 256 texture and tiles at (0, 0),
    // (512, 0), (0, 256) and (512, 256), row by row.
    int32_t y = 0;
    for (int32_t rh : rows) {
        int32_t x = 0;
        for (int32_t cw : columns) {
            FTiles->Add(New<TRenderTargetTile>(TPoint{x, y}, rh, cw, FSharedTexture));
            x += cw;
        }
        y += rh;
    }
}

void TD3DBuffer::SetTarget(int32_t index)
{
    if (TRenderTargetTile* tile = GetTile(index)) {
        FScreen->SetRenderTargetAt(FSharedTexture, tile->Rect.Left, tile->Rect.Top);
        return;
    }
    // Any other index without a tile leaves the current target as it is.
    if (index == -1)
        FScreen->SetRenderTarget(nullptr);
}
