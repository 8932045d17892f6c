#include "SysImage.h"

#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "SysBitmapUtils.h"
#include "SysPixelFormat.h"

namespace {

// The format in which levels are halved and turned.
TCommonPixelFormat* WorkFormat(const TCommonPixelFormat* format)
{
    return format && format->HasAlpha() ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
}

bool InheritsFromSysBitmap(TBitmapClass cls)
{
    return BitmapClassInheritsFrom(cls, &TSysBitmap::ClassInfo);
}

// A new TSysBitmap of the size and format with the store's progress.
TSysBitmap* NewLevelBitmap(const TBitmapStore* store, int32_t width, int32_t height, TCommonPixelFormat* format)
{
    TSysBitmap* b = CreateSysBitmap(width, height, format);
    KivAssert(b != nullptr);
    b->SetOnProgress(store->OnProgress());
    return b;
}

// The level's bitmap becomes b, owned; the old one goes when it was owned.
void ReplaceLevelBitmap(TMipLevel& level, TBitmap* b)
{
    if (level.Owns)
        Free(level.Bitmap);
    level.Bitmap = b;
    level.Owns = true;
}

// The level's bitmap as a TSysBitmap in the work format; copied into that
// format and class unless it already is one (and, when mustOwn, owned).
TSysBitmap* EnsureWorkBitmap(const TBitmapStore* store, TMipLevel& level, bool mustOwn)
{
    TCommonPixelFormat* f = WorkFormat(level.Bitmap->PixelFormat());
    const bool matches = level.Bitmap->PixelFormat() == f && InheritsFromSysBitmap(level.Bitmap->BitmapClass());
    if (!matches || (mustOwn && !level.Owns)) {
        TBitmap* copy =
            level.Bitmap->CreateCopy(f, &TSysBitmap::ClassInfo, store->OnProgress().Code, store->OnProgress().Data);
        KivAssert(copy != nullptr, InvalidBitmapParameters);
        ReplaceLevelBitmap(level, copy);
    }
    return static_cast<TSysBitmap*>(level.Bitmap);
}

using TQuarterTurn = void (*)(const TSysBitmap* source, TSysBitmap* destination);

void TurnLevelQuarter(TBitmapStore* store, TMipLevel& level, TQuarterTurn turn24, TQuarterTurn turn32)
{
    TSysBitmap* source = EnsureWorkBitmap(store, level, false);
    TCommonPixelFormat* f = source->PixelFormat();
    TOwned<TSysBitmap> turned(NewLevelBitmap(store, source->Height(), source->Width(), f));
    (f == PixelFormatA8R8G8B8 ? turn32 : turn24)(source, turned.get());
    ReplaceLevelBitmap(level, turned.release());
}

TSysBitmap* CheckedBitmap(TSysBitmap* bitmap)
{
    KivAssert(bitmap != nullptr);
    return bitmap;
}

// WrapBitmapAsImage. Level 0 of the picture: a direct bitmap in a wrapper
// (which owns it when the caller gave it away), a scan-line bitmap as it is,
// any other bitmap copied into a new scan-line bitmap. An owned bitmap is
// freed also when a step fails.
TImage* WrapSysBitmapAsImage(TBitmap* bitmap, bool ownsBitmap, const std::u16string& name)
{
    if (!bitmap)
        return nullptr;
    TSysBitmap* level0 = nullptr;
    bool storeOwns = true;
    try {
        if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
            level0 = New<TSysDirectWrapper>(direct, ownsBitmap);
        } else if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
            level0 = sys;
            storeOwns = ownsBitmap;
        } else {
            level0 = CheckedBitmap(CreateSysBitmapOfSize(bitmap->Size(), bitmap->PixelFormat()));
            level0->Assign(bitmap);
            if (ownsBitmap)
                Free(bitmap);
        }
    } catch (...) {
        if (level0 != bitmap)
            Free(level0);
        if (ownsBitmap)
            Free(bitmap);
        throw;
    }
    // The store takes level 0 over only once it is made.
    TOwned<TSysBitmap> given(storeOwns ? level0 : nullptr);
    TWrapperBitmapStore* made = New<TWrapperBitmapStore>(name, nullptr, nullptr, storeOwns, level0);
    given.release();
    // The image takes a reference of its own; the store's first one goes
    // here, also when making the image fails (the store then frees level 0).
    auto store = TRefPtr<TWrapperBitmapStore>::Adopt(made);
    return New<TImage>(made);
}

TWrapBitmapAsImageProc PreviousWrap = nullptr;

void InitSysImage()
{
    PreviousWrap = WrapBitmapAsImage;
    WrapBitmapAsImage = WrapSysBitmapAsImage;
}

void FinishSysImage()
{
    WrapBitmapAsImage = PreviousWrap;
}

TUnitRegistration Unit(TUnitOrder::SysImage, "SysImage", InitSysImage, FinishSysImage);

}  // namespace

// ---- TSysBitmapStore --------------------------------------------------------------------

TSysBitmapStore::TSysBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                                 TCommonPixelFormat* format, TPoint size)
    : TBitmapStore(TImageParams{name, size.X, size.Y, format})
{
    if (!filterFactory)
        return;
    try {
        FLevelFilter = filterFactory(filterData, FParams);
    } catch (...) {
        TBitmapStore::Dispose();
        throw;
    }
}

void TSysBitmapStore::GetMipLevel(int32_t level, TCommonPixelFormat* format, TMipLevel& mip,
                                  TBitmapClass wantedClass)
{
    KivAssert(level >= 0, NegativeMipLevelError);
    mip = {};
    LoadLevel(level, mip);
    if (mip.Bitmap) {
        mip.Bitmap->SetOnProgress(FOnProgress);
        if (FLevelFilter) {
            FLevelFilter(this, mip);
            if (mip.Bitmap)
                mip.Bitmap->SetOnProgress(FOnProgress);
        }
        return;
    }

    // Halving level 0 would ask for level -1.
    KivAssert(level > 0, NegativeMipLevelError);
    TCommonPixelFormat* f = WorkFormat(FParams.Format);
    auto* above = dynamic_cast<TSysBitmap*>(GetLevelBitmap(level - 1, f, &TSysBitmap::ClassInfo));
    KivAssert(above != nullptr);
    const auto w = static_cast<int32_t>((int64_t(above->Width()) + 1) / 2);
    const auto h = static_cast<int32_t>((int64_t(above->Height()) + 1) / 2);

    TOwned<TSysBitmap> halved;
    if ((!format || format == f) && wantedClass && InheritsFromSysBitmap(wantedClass)) {
        TBitmap* made = BitmapFactory(w, h, f, nullptr, nullptr, nullptr, wantedClass);
        halved.reset(dynamic_cast<TSysBitmap*>(made));
        if (made && !halved)
            Free(made);
    }
    if (!halved)
        halved.reset(NewLevelBitmap(this, w, h, f));
    else
        halved->SetOnProgress(FOnProgress);
    if (f == PixelFormatA8R8G8B8)
        HalveBitmap32(above, halved.get());
    else
        HalveBitmap24(above, halved.get());
    mip = {halved.release(), true, level};
}

TBitmap* TSysBitmapStore::AcceptBitmap(TBitmap* bitmap, TBitmapClass wantedClass, TCommonPixelFormat* format)
{
    if (auto* wrapper = dynamic_cast<TSysDirectWrapper*>(bitmap))
        if (BitmapClassInheritsFrom(wantedClass, &TDirectBitmap::ClassInfo) && wrapper->Bitmap())
            if (TBitmap* inner = TBitmapStore::AcceptBitmap(wrapper->Bitmap(), wantedClass, format))
                return inner;
    return TBitmapStore::AcceptBitmap(bitmap, wantedClass, format);
}

// ---- TWrapperBitmapStore ----------------------------------------------------------------

TWrapperBitmapStore::TWrapperBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory,
                                         void* filterData, bool owns, TSysBitmap* bitmap)
    : TSysBitmapStore(name, filterFactory, filterData, CheckedBitmap(bitmap)->PixelFormat(),
                      CheckedBitmap(bitmap)->Size()),
      FBitmap(bitmap),
      FOwns(owns)
{
}

void TWrapperBitmapStore::Dispose()
{
    // The attachments may still look at level 0.
    FreeAttachments();
    if (FOwns)
        Free(FBitmap);
    FBitmap = nullptr;
    TSysBitmapStore::Dispose();
}

void TWrapperBitmapStore::LoadLevel(int32_t level, TMipLevel& mip)
{
    if (level == 0)
        mip = {FBitmap, false, 0};
    else
        mip = {nullptr, false, level};
}

// ---- level filters ----------------------------------------------------------------------

void RotateLevel180(TBitmapStore* store, TMipLevel& level)
{
    TSysBitmap* b = EnsureWorkBitmap(store, level, true);
    if (b->PixelFormat() == PixelFormatA8R8G8B8)
        Rotate180_32(b);
    else
        Rotate180_24(b);
}

void RotateLevelCW(TBitmapStore* store, TMipLevel& level)
{
    TurnLevelQuarter(store, level, RotateCW24, RotateCW32);
}

void RotateLevelCCW(TBitmapStore* store, TMipLevel& level)
{
    TurnLevelQuarter(store, level, RotateCCW24, RotateCCW32);
}
