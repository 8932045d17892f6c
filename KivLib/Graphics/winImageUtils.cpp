/*
 * Picks a mip level for the box, fits its size, and draws it into a new DIB by one of two routes.
 * The announced format decides whether the level is fetched with alpha; that and force24 then
 * choose between the tile drawer on 24 bits and the resize on 32.
 */
#include "KivLib/Graphics/winImageUtils.h"

#include <algorithm>

#include "KivLib/Graphics/SysBilinearDrawer.h"
#include "KivLib/Graphics/SysBitmapResize.h"
#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"

namespace {

// The tiles of the thumbnail drawer.
constexpr int32_t ThumbnailTileSize = 8;

// The requested class must stay the one cast to. Any exception becomes nil, which makes
// MakeThumbnail return nil instead of raising.
TSysBitmap* LevelBitmap(TImage* image, int32_t level, TCommonPixelFormat* format)
{
    try {
        return static_cast<TSysBitmap*>(
            image->Store()->GetLevelBitmap(level, format, &TSysBitmap::ClassInfo));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

TFastDIB* MakeThumbnail(TImage* image, int32_t boxWidth, int32_t boxHeight, bool force24, bool noEnlarge,
                        uint32_t background)
{
    KivAssert(boxWidth >= 1 && boxHeight >= 1);
    if (!image)
        return nullptr;
    const int32_t level = MipLevelForSize(image->Size(), boxWidth, boxHeight);
    const TCommonPixelFormat* announced = image->Params().Format;
    // A picture that announces no format is treated as opaque.
    const bool alpha = announced && announced->HasAlpha();
    TCommonPixelFormat* format = alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
    TSysBitmap* source = LevelBitmap(image, level, format);
    if (!source)
        return nullptr;

    TPoint size = FitSize(source->Width(), source->Height(), boxWidth, boxHeight);
    if ((noEnlarge && size.X > source->Width()) || size.Y > source->Height())
        size = source->Size();
    // A very thin picture fits into less than a pixel on one side.
    size.X = std::max(size.X, 1);
    size.Y = std::max(size.Y, 1);

    // Owned until the release at the end, so an exception while drawing frees the DIB.
    auto dib = MakeOwned<TFastDIB>();
    if (force24 || !alpha) {
        dib->SetSize(size.X, size.Y, 24);
        TOwned<TDibBitmap> view(dib->CreateBitmap(false));
        // The background must be down before the drawer runs, since translucent pixels mix with
        // it; an opaque picture needs none.
        if (alpha)
            view->FillRect({0, 0, size.X, size.Y}, ColorWithAlpha(255, background));
        auto drawer = MakeOwned<TBilinearDrawer>(ThumbnailTileSize, ThumbnailTileSize);
        drawer->SetImage(source, false);
        // The two vectors are the destination steps per source pixel: a level 200 wide drawn 50
        // wide steps 0.25 across.
        drawer->SetTransform({0, 0, size.X, size.Y}, {0, 0}, {float(size.X) / float(source->Width()), 0},
                             {0, float(size.Y) / float(source->Height())});
        drawer->Draw(view.get());
    } else {
        dib->SetSize(size.X, size.Y, 32);
        TOwned<TDibBitmap> view(dib->CreateBitmap(false));
        ResizeToRect32(view.get(), source, {0, 0, size.X, size.Y}, ColorWithAlpha(0, background),
                       {0, 0, source->Width(), source->Height()});
    }
    return dib.release();
}
