/*
 * Stores bitmap pixels in plain memory and copies, converts and fills them. New bitmaps are made
 * through the BitmapFactory pointer, which this unit points at a maker of TDirectBitmap when it
 * starts and sets back when it finishes. Copies and fills first cut their rectangle to the sizes
 * involved, and only then compute row addresses, so the loops behind them rely on that clipping.
 * Reads come in two kinds: GetPixels works in bytes and shortens a run at the row's end, while the
 * typed ones work in whole pixels and assert that the run fits.
 */
#include "kivBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "../zuExceptions.h"
#include "../zuUnits.h"

const TBitmapClassInfo TBitmap::ClassInfo = {&typeid(TBitmap), nullptr};
// The Parent pointer forms the chain that BitmapClassInheritsFrom walks, so a further class must
// link to its direct ancestor here to be recognised.
const TBitmapClassInfo TDirectBitmap::ClassInfo = {&typeid(TDirectBitmap), &TBitmap::ClassInfo};

namespace {

TBitmap* NoBitmapFactory(int32_t, int32_t, TCommonPixelFormat*, TBitmapProgressCode, void*, const TBitmap*,
                         TBitmapClass)
{
    return nullptr;
}

// The run-time error number of EOutOfMemory.
constexpr int OutOfMemoryError = 1;

}  // namespace

// Starts with a stub that makes nothing, so a call before InitBitmap gets nil rather than jumping
// through a nil pointer.
TBitmapFactoryProc BitmapFactory = NoBitmapFactory;

bool BitmapClassInheritsFrom(TBitmapClass cls, TBitmapClass ancestor)
{
    // A nil ancestor is refused before the walk. A class counts as its own descendant, because the
    // comparison comes before the first step to the parent.
    if (!ancestor)
        return false;
    for (; cls; cls = cls->Parent)
        if (cls == ancestor)
            return true;
    return false;
}

// ---- TBitmap -------------------------------------------------------------------------

void TBitmap::Dispose()
{
    FOnProgress = {};
    TCommonObject::Dispose();
}

TBitmap* TBitmap::Clone() const
{
    // Keeps both the format and the class, and like CreateCopy it returns nil when the factory
    // does not make that class.
    return CreateCopy(FPixelFormat, BitmapClass(), nullptr, nullptr);
}

TBitmap* TBitmap::CreateCopy(TCommonPixelFormat* format, TBitmapClass wantedClass, TBitmapProgressCode progressCode,
                             void* progressData) const
{
    if (!format)
        format = FPixelFormat;
    // Code and data are replaced together: without a callback of the caller's own, this bitmap's
    // pair is used and any progressData passed in is ignored.
    if (!progressCode) {
        progressCode = FOnProgress.Code;
        progressData = FOnProgress.Data;
    }
    return BitmapFactory(FWidth, FHeight, format, progressCode, progressData, this, wantedClass);
}

bool TBitmap::Progress(float fraction) const
{
    // Having no callback counts as true, so callers need not check whether one is set.
    return !FOnProgress.Code || FOnProgress.Code(FOnProgress.Data, fraction);
}

// ---- TDirectBitmap ---------------------------------------------------------------------

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
    : TBitmap(width, height, format)
{
    KivAssert(width > 0);
    KivAssert(height > 0);
    KivAssert(format != nullptr);
    FRowBytes = int64_t(width) * format->BytesPerPixel();
    // Dividing the limit instead of multiplying the size keeps the test itself from overflowing.
    // It relies on the height being positive, as asserted above.
    if (FRowBytes > MaxBitmapBytes / height)
        RaiseRunError(OutOfMemoryError, __builtin_return_address(0));
    try {
        // The pixels start as zero bytes. A failed allocation is raised as the same run-time error
        // as an oversized bitmap, so callers meet one kind of failure for both.
        FPixels.assign(static_cast<size_t>(FRowBytes * height), 0);
    } catch (const std::bad_alloc&) {
        RaiseRunError(OutOfMemoryError, __builtin_return_address(0));
    }
}

void TDirectBitmap::Dispose()
{
    FPixels = TDynByteArray();
    TBitmap::Dispose();
}

int64_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                                 int32_t count) const
{
    KivAssert(x >= 0 && y >= 0 && x < FWidth && y < FHeight, ClassName() + ".GetPixels (X,Y) out of Bitmap.Size");
    KivAssert(offset >= 0, ClassName() + ".GetPixels - Offset out of Bounds");
    // A run past the row's end is shortened: with width 10, x 8 and count 5, two pixels are read.
    // The caller learns this from the byte count returned.
    const int64_t n = std::min(count, FWidth - x);
    if (n <= 0)
        return 0;
    const int64_t bytes = n * FPixelFormat->BytesPerPixel();
    // The room left is found by subtraction after offset is known to lie within the buffer, so a
    // huge offset cannot overflow the comparison.
    KivAssert(offset <= static_cast<int64_t>(buffer.size()) && bytes <= static_cast<int64_t>(buffer.size()) - offset,
              ClassName() + ".GetPixels - Not Enought Pixel Buffer Space");
    std::memmove(buffer.data() + offset, Row(y) + int64_t(x) * FPixelFormat->BytesPerPixel(), bytes);
    return bytes;
}

template <class T>
int64_t TDirectBitmap::TypedRead(std::span<T> buffer, int32_t offset, int32_t x, int32_t y, int32_t count,
                                 const char* operation) const
{
    KivAssert(FPixelFormat->BytesPerPixel() == static_cast<int32_t>(sizeof(T)));
    // The whole run must lie in the row and is not shortened as in GetPixels. The sum is made in
    // 64 bits, so a large count cannot wrap round and pass. A run of no pixels may start at x
    // equal to the width.
    KivAssert(x >= 0 && y >= 0 && int64_t(x) + count <= FWidth && y < FHeight,
              ClassName() + operation + " out of Bitmap.Size");
    KivAssert(offset >= 0 && int64_t(offset) + count <= static_cast<int64_t>(buffer.size()),
              ClassName() + operation + " - Out of Pixel Buffer Bounds");
    if (count <= 0)
        return 0;
    // Here offset and count are in elements of T, and only the result is in bytes: three TFColorA
    // pixels of 4 bytes each return 12.
    const int64_t bytes = int64_t(count) * sizeof(T);
    std::memmove(reinterpret_cast<uint8_t*>(buffer.data() + offset), Row(y) + int64_t(x) * sizeof(T), bytes);
    return bytes;
}

int64_t TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                                  int32_t count) const
{
    return TypedRead(buffer, offset, x, y, count, ".GetPixels8");
}

int64_t TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                   int32_t count) const
{
    return TypedRead(buffer, offset, x, y, count, ".GetPixels16");
}

int64_t TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                                   int32_t count) const
{
    return TypedRead(buffer, offset, x, y, count, ".GetPixels24");
}

int64_t TDirectBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                   int32_t count) const
{
    return TypedRead(buffer, offset, x, y, count, ".GetPixels32");
}

void TDirectBitmap::CopyRect(const TRect& dstRect, const TBitmap* source, TPoint srcPoint)
{
    KivAssert(source != nullptr);
    TCopyBlock b;
    // Nothing is touched when the rectangles do not overlap; otherwise b lies inside both bitmaps,
    // and the rows below need no further limits.
    if (!ClipCopyRect(dstRect, srcPoint, source->Size(), Size(), b))
        return;
    const int32_t bpp = FPixelFormat->BytesPerPixel();
    // When both bitmaps share one format object, rows are read straight into place with no buffer
    // or converter. The span covers the whole target row, so DstX is passed as an offset in
    // pixels, not bytes.
    if (source->PixelFormat() == FPixelFormat && bpp >= 1 && bpp <= 4) {
        for (int32_t i = 0; i < b.H; ++i) {
            uint8_t* row = Row(b.DstY + i);
            const int32_t sy = b.SrcY + i;
            switch (bpp) {
            case 1: source->GetPixels8({row, size_t(FWidth)}, b.DstX, b.SrcX, sy, b.W); break;
            case 2:
                source->GetPixels16({reinterpret_cast<uint16_t*>(row), size_t(FWidth)}, b.DstX, b.SrcX, sy, b.W);
                break;
            case 3:
                source->GetPixels24({reinterpret_cast<TFColor*>(row), size_t(FWidth)}, b.DstX, b.SrcX, sy, b.W);
                break;
            default:
                source->GetPixels32({reinterpret_cast<TFColorA*>(row), size_t(FWidth)}, b.DstX, b.SrcX, sy, b.W);
                break;
            }
        }
        return;
    }
    TPixelConverter* converter = GetPixelConverter(FPixelFormat, source->PixelFormat());
    // One buffer, sized for a clipped row in the source's format, serves every row. GetPixels
    // fills it from offset 0, which is why the converters read from source index 0.
    TDynByteArray buffer(size_t(b.W) * size_t(source->PixelFormat()->BytesPerPixel()));
    for (int32_t i = 0; i < b.H; ++i) {
        source->GetPixels(buffer, 0, b.SrcX, b.SrcY + i, b.W);
        uint8_t* row = Row(b.DstY + i);
        switch (bpp) {
        case 1: converter->Convert8(row, buffer.data(), b.DstX, 0, b.W); break;
        case 2: converter->Convert16(row, buffer.data(), b.DstX, 0, b.W); break;
        case 3: converter->Convert24(row, buffer.data(), b.DstX, 0, b.W); break;
        case 4: converter->Convert32(row, buffer.data(), b.DstX, 0, b.W); break;
        // Wider pixels: the destination index is the byte offset of column DstX.
        default: ConvertPixels(converter, row + int64_t(b.DstX) * bpp, buffer.data(), b.W); break;
        }
    }
}

void TDirectBitmap::Assign(const TBitmap* source)
{
    // The sizes need not match: a larger source is cropped to this bitmap, and a smaller one
    // leaves the pixels beyond it unchanged.
    CopyRect({0, 0, FWidth, FHeight}, source, {0, 0});
}

namespace {

// The 16-bit value of a colour: 5-6-5 or 5-5-5, blue in the low bits.
uint16_t Pack16(uint32_t b, uint32_t g, uint32_t r, bool green6)
{
    // The low bits of each channel are dropped. Blue 255, green 128, red 0 gives 31 + (32 shl 5) =
    // 1055 with six green bits, and 31 + (16 shl 5) = 543 with five.
    if (green6)
        return static_cast<uint16_t>((b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11));
    return static_cast<uint16_t>((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
}

constexpr const char* FiveSixFiveName = "R5G6B5";

}  // namespace

void TDirectBitmap::FillRect(const TRect& rect, uint32_t color)
{
    TRect r;
    if (!ClipRectToSize(rect, Size(), r))
        return;
    // The colour has blue in its lowest byte, then green, then red, whatever the bitmap's own
    // format.
    const uint32_t cb = color & 0xFF;
    const uint32_t cg = (color >> 8) & 0xFF;
    const uint32_t cr = (color >> 16) & 0xFF;
    const int32_t bpp = FPixelFormat->BytesPerPixel();
    uint8_t pixel[4];
    switch (bpp) {
    // The grey value is the plain mean of the channels, so pure red 0xFF0000 gives 85.
    case 1: pixel[0] = static_cast<uint8_t>((cb + cg + cr) / 3); break;
    case 2: {
        // Two-byte formats are told apart by name: one called R5G6B5 gets six green bits, and any
        // other is packed as 5-5-5.
        uint16_t v = Pack16(cb, cg, cr, FPixelFormat->Name() == FiveSixFiveName);
        pixel[0] = static_cast<uint8_t>(v);
        pixel[1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 3:
    case 4:
        // All four bytes are prepared in both cases; for 3-byte pixels the copy below takes the
        // first three and leaves out the top byte of the colour.
        for (int i = 0; i < 4; ++i)
            pixel[i] = static_cast<uint8_t>(color >> (8 * i));
        break;
    default: return;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = Row(y) + int64_t(r.Left) * bpp;
        for (int32_t x = r.Left; x < r.Right; ++x, p += bpp)
            std::memcpy(p, pixel, bpp);
    }
}

uint8_t* GetPixelAddress(TDirectBitmap* bitmap, int32_t x, int32_t y)
{
    // The asserts vouch for this one pixel only. A caller that steps on from the address must keep
    // to the row itself.
    KivAssert(bitmap != nullptr);
    KivAssert(x >= 0 && y >= 0 && x < bitmap->Width() && y < bitmap->Height());
    return bitmap->Row(y) + int64_t(x) * bitmap->PixelFormat()->BytesPerPixel();
}

// ---- clipping ----------------------------------------------------------------------------

namespace {

// One axis of ClipCopyBlock: the destination first, then the source.
bool ClipAxis(int64_t& dst, int64_t& src, int64_t& length, int64_t dstSize, int64_t srcSize)
{
    // A run that misses the destination is refused here. Any other is trimmed on this side first,
    // and each cut at its start moves the source by the same amount, so the pixels stay paired.
    if (dst >= dstSize || dst + length <= 0)
        return false;
    int64_t end = std::min(dstSize, dst + length);
    if (dst < 0) {
        src -= dst;
        dst = 0;
    }
    length = end - dst;
    if (src >= srcSize || src + length <= 0)
        return false;
    end = std::min(srcSize, src + length);
    // A source start before 0 moves the destination forward instead. For dst -3, src 2, length 10
    // and sizes 5 and 6, the first step gives dst 0, src 5, length 5, and the source's end then
    // leaves length 1.
    if (src < 0) {
        dst -= src;
        src = 0;
    }
    length = end - src;
    // An empty or negative length that got past the earlier tests is rejected here, so success
    // means at least one pixel.
    return length > 0;
}

}  // namespace

bool ClipCopyBlock(int64_t dstX, int64_t dstY, int64_t w, int64_t h, int64_t srcX, int64_t srcY, TPoint srcSize,
                   TPoint dstSize, TCopyBlock& block)
{
    // The two axes are independent, and block is written only when both overlap; after a false
    // answer it still holds what the caller put there.
    if (!ClipAxis(dstX, srcX, w, dstSize.X, srcSize.X) || !ClipAxis(dstY, srcY, h, dstSize.Y, srcSize.Y))
        return false;
    // Everything now lies inside both sizes.
    block = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(srcX),
             static_cast<int32_t>(srcY), static_cast<int32_t>(w),    static_cast<int32_t>(h)};
    return true;
}

bool ClipCopyRect(const TRect& dstRect, TPoint srcPoint, TPoint srcSize, TPoint dstSize, TCopyBlock& block)
{
    // Width and height are taken in 64 bits, because Right - Left can exceed an int32_t when the
    // edges lie far apart on either side of zero.
    return ClipCopyBlock(dstRect.Left, dstRect.Top, int64_t(dstRect.Right) - dstRect.Left,
                         int64_t(dstRect.Bottom) - dstRect.Top, srcPoint.X, srcPoint.Y, srcSize, dstSize, block);
}

bool ClipCopyRect(int32_t& dstX, int32_t& dstY, int32_t& w, TPoint srcSize, TPoint dstSize, int32_t& srcY,
                  int32_t& srcX, int32_t& h)
{
    TCopyBlock b;
    // The arguments are updated in place, and only on success. Mind the parameter order: srcY
    // stands before srcX, and h comes last, well away from w.
    if (!ClipCopyBlock(dstX, dstY, w, h, srcX, srcY, srcSize, dstSize, b))
        return false;
    dstX = b.DstX;
    dstY = b.DstY;
    srcX = b.SrcX;
    srcY = b.SrcY;
    w = b.W;
    h = b.H;
    return true;
}

bool ClipRectToSize(const TRect& rect, TPoint size, TRect& clipped)
{
    // Right and Bottom are exclusive, so a rectangle with Left equal to Right is empty. The result
    // is written even when the answer is false, and may then have its edges crossed.
    clipped = {std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, size.X),
               std::min(rect.Bottom, size.Y)};
    return clipped.Left < clipped.Right && clipped.Top < clipped.Bottom;
}

// ---- the factory link -------------------------------------------------------------------

namespace {

// Makes a TDirectBitmap when that class is wanted or one it descends from
// (a nil class does not qualify).
TBitmap* DirectBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                             TBitmapProgressCode progressCode, void* progressData, const TBitmap* source,
                             TBitmapClass wantedClass)
{
    // The test runs from TDirectBitmap upwards, so a request for TBitmap also gets a
    // TDirectBitmap, while one for a class derived from TDirectBitmap gets nil.
    if (!BitmapClassInheritsFrom(&TDirectBitmap::ClassInfo, wantedClass))
        return nullptr;
    return CompleteFactoryBitmap(New<TDirectBitmap>(width, height, format), progressCode, progressData, source);
}

TBitmapFactoryProc PreviousFactory = nullptr;

void InitBitmap()
{
    // The old pointer must be saved before it is replaced, since FinishBitmap puts it back. A
    // factory installed after this one has to be removed first, or the restore would drop it.
    PreviousFactory = BitmapFactory;
    BitmapFactory = DirectBitmapFactory;
}

void FinishBitmap()
{
    BitmapFactory = PreviousFactory;
}

TUnitRegistration Unit(TUnitOrder::kivBitmap, "kivBitmap", InitBitmap, FinishBitmap);

}  // namespace
