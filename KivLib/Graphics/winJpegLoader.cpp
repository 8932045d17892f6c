/*
 * Serves JPEG pictures as bitmap stores whose mip levels are decoded only when asked for.
 * LoadJpegStore reads the bytes and the header and hands the image to a store; a request for a
 * level then runs LoadLevel, DecodeLevel and JpegDecodeToDIB, with the mip level doubling as the
 * decoder's scale. Progress returns through the image's OnProgress, which the store's constructor
 * points at the store itself, so the image must not be decoded after its store has gone.
 */
#include "KivLib/Graphics/winJpegLoader.h"

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

namespace {

constexpr const char* JpegDeclaredFormatName = "B8G8R8";
// A grey level's expansion reports progress over the second half.
constexpr float ExpansionProgressStart = 0.5f;

void InitWinJpegLoader()
{
    RegisterImageLoader(LoadJpegStore, {u".jpg", u".jpeg", u".jpe", u".jfif"});
}

TUnitRegistration Unit(TUnitOrder::winJpegLoader, "winJpegLoader", InitWinJpegLoader, nullptr);

// Runs inside the base-class initialiser, just before GetSize dereferences the pointer, so a null
// image raises before the store has taken anything over.
TJpegImage* CheckedImage(TJpegImage* image)
{
    KivAssert(image != nullptr);
    return image;
}

}  // namespace

TCommonPixelFormat* JpegDeclaredFormat()
{
    return FindPixelFormat(JpegDeclaredFormatName);
}

// ---- TJpegBitmapStore ---------------------------------------------------------------------

TJpegBitmapStore::TJpegBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                                   TJpegImage* image)
    : TSysBitmapStore(name, filterFactory, filterData, JpegDeclaredFormat(), CheckedImage(image)->GetSize()),
      FImage(image)
{
    FImage->OnProgress = {OnJpegProgress, this};
}

void TJpegBitmapStore::Dispose()
{
    FreeAttachments();
    FreeAndNil(FImage);
    TSysBitmapStore::Dispose();
}

void TJpegBitmapStore::ReportProgress(float fraction) const
{
    if (FOnProgress.Code)
        FOnProgress.Code(FOnProgress.Data, fraction);
}

void TJpegBitmapStore::OnJpegProgress(void* data, TJpegImage*, TJpegProgressStage, int32_t percent)
{
    static_cast<TJpegBitmapStore*>(data)->ReportProgress(float(percent) * 0.01f);
}

TBitmap* TJpegBitmapStore::DecodeLevel(int32_t level)
{
    TOwned<TFastDIB> dib(JpegDecodeToDIB(*FImage, level));
    if (dib->BitCount() == 8) {
        // Grey: each index becomes its level of grey in all three bytes.
        auto full = MakeOwned<TFastDIB>();
        const int32_t width = dib->Width();
        const int32_t height = dib->AbsHeight();
        full->SetSize(width, height, 24);
        // Without a valid colour map the 8-bit values themselves serve as levels of grey.
        const bool mapped = FImage->ColorMapValid();
        const auto& map = FImage->ColorMap();
        for (int32_t y = 0; y < height; ++y) {
            // Row 100 of 200 reports 0.5 + 0.5 * 100 / 200 = 0.75.
            ReportProgress(ExpansionProgressStart + (1 - ExpansionProgressStart) * float(y) / float(height));
            const uint8_t* in = dib->Row(y);
            TFColor* out = full->Row24(y);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t grey = mapped ? map[in[x]] : in[x];
                out[x] = {grey, grey, grey};
            }
        }
        dib = std::move(full);
    }
    TDibBitmap* bitmap = dib->CreateBitmap(true);
    // Released only once the bitmap exists: if CreateBitmap raises, the DIB is still freed here.
    dib.release();
    return bitmap;
}

void TJpegBitmapStore::LoadLevel(int32_t level, TMipLevel& mip)
{
    mip.Level = level;
    if (level > JpegMaxScale) {
        mip.Bitmap = nullptr;
        return;
    }
    // Held by an owner because the progress report that follows may raise; the cache entry gets
    // the bitmap only after that.
    TOwned<TBitmap> bitmap(DecodeLevel(level));
    ReportProgress(1);
    mip.Bitmap = bitmap.release();
    mip.Owns = true;
}

// ---- the loader ---------------------------------------------------------------------------

TBitmapStore* LoadJpegStore(TStream* stream, const std::u16string& name, bool ownsStream,
                            TLevelFilterFactory filterFactory, void* filterData)
{
    const int64_t start = stream->GetPosition();
    TBitmapStore* store = nullptr;
    try {
        auto image = MakeOwned<TJpegImage>();
        image->Performance = true;
        image->LoadFromStream(*stream);
        const TPoint size = image->GetSize();
        if (size.X > 0 && size.Y > 0) {
            store = New<TJpegBitmapStore>(name, filterFactory, filterData, image.get());
            // The image is let go only after the constructor has returned, so a failed
            // construction still frees it here.
            image.release();
        }
    } catch (...) {
        store = nullptr;
    }
    if (!store) {
        RestoreLoaderPosition(*stream, start);
        return nullptr;
    }
    // The bytes are already in memory, so the store does not need the stream. A declined stream is
    // never freed here and stays the caller's.
    if (ownsStream)
        Free(stream);
    return store;
}
