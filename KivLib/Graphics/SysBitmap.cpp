/*
 * Views over tables of row pointers: pixels are read out as bytes, rectangles copied and filled,
 * other bitmaps wrapped or cropped. CopyRect clips once and then takes one of four ways, by
 * whether the source has a row table of its own and whether both formats are the same object; all
 * four run their rows through ForEachRowWithProgress. Views that hold an owner drop their row
 * table before they let the owner go. At start-up the unit puts its factory at the head of the
 * chain in BitmapFactory, and at the end it puts the former head back.
 */
#include "SysBitmap.h"

#include <algorithm>
#include <cstring>

#include "../kivLists.h"
#include "../zuExceptions.h"
#include "../zuUnits.h"
#include "SysPixelFormat.h"

// Each record points at the record of its parent class, so the ancestry can be followed link by
// link: TCropBitmap, TRefBitmap, TSysBitmap, TBitmap.
const TBitmapClassInfo TSysBitmap::ClassInfo = {&typeid(TSysBitmap), &TBitmap::ClassInfo};
const TBitmapClassInfo TRefBitmap::ClassInfo = {&typeid(TRefBitmap), &TSysBitmap::ClassInfo};
const TBitmapClassInfo TCropBitmap::ClassInfo = {&typeid(TCropBitmap), &TRefBitmap::ClassInfo};
const TBitmapClassInfo TSysDirectWrapper::ClassInfo = {&typeid(TSysDirectWrapper), &TSysBitmap::ClassInfo};

namespace {

// The size of the pattern FillRect copies into the rows.
constexpr int32_t FillPatternBytes = 3072;
// The run-time error number of EInvalidCast.
constexpr int InvalidCastError = 10;

}  // namespace

// ---- TSysBitmap ------------------------------------------------------------------------

TSysBitmap::TSysBitmap(TPoint size, TScanLines scanLines, TCommonPixelFormat* format)
    : TBitmap(size.X, size.Y, format), FScanLines(std::move(scanLines))
{
    // The row count is compared as a signed 64-bit number, so a negative size.Y matches no table
    // and fails as well. A size of 0 x 0 with an empty table passes.
    KivAssert(size.X >= 0 && static_cast<int64_t>(FScanLines.size()) == size.Y);
}

void TSysBitmap::Dispose()
{
    // Only the pointers are dropped here; the memory they point at is left to whoever owns it.
    FScanLines = TScanLines();
    TBitmap::Dispose();
}

int64_t TSysBitmap::GetPixels(std::span<uint8_t> buffer, int64_t offset, int32_t x, int32_t y,
                              int32_t count) const
{
    KivAssert(x >= 0 && y >= 0 && x < FWidth && y < FHeight, ClassName() + ".GetPixels (X,Y) out of Bitmap.Size");
    KivAssert(offset >= 0 && offset <= static_cast<int64_t>(buffer.size()),
              ClassName() + ".GetPixels - Offset out of Bounds");
    const int64_t bpp = BytesPerPixel();
    // Only whole pixels count: with 3 bytes per pixel, a buffer of 10 bytes and offset 2 there is
    // room for 8 / 3 = 2 pixels. A count of zero or less, or an offset at the buffer's end, gives
    // 0 bytes.
    const int64_t n = std::min<int64_t>({count, (static_cast<int64_t>(buffer.size()) - offset) / bpp, FWidth - x});
    if (n <= 0)
        return 0;
    std::memmove(buffer.data() + offset, PixelAddress(x, y), n * bpp);
    return n * bpp;
}

namespace {

template <class T>
std::span<uint8_t> ByteView(std::span<T> buffer)
{
    // The same memory seen as bytes. The length grows by sizeof (T), so callers must scale their
    // element offset by the same factor.
    return {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * sizeof(T)};
}

}  // namespace

int64_t TSysBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y,
                               int32_t count) const
{
    KivAssert(BytesPerPixel() == 1);
    return GetPixels(buffer, offset, x, y, count);
}

int64_t TSysBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const
{
    KivAssert(BytesPerPixel() == 2);
    // Widened before the multiplication, so that a large element offset does not overflow 32 bits.
    return GetPixels(ByteView(buffer), int64_t(offset) * 2, x, y, count);
}

int64_t TSysBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const
{
    KivAssert(BytesPerPixel() == 3);
    return GetPixels(ByteView(buffer), int64_t(offset) * 3, x, y, count);
}

int64_t TSysBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                int32_t count) const
{
    KivAssert(BytesPerPixel() == 4);
    return GetPixels(ByteView(buffer), int64_t(offset) * 4, x, y, count);
}

// With 4 rows the callback sees 0, 0.25, 0.5, 0.75 and then 1. Rows copied before a stop stay
// copied, and the answer to the last call is not looked at.
template <class F>
void TSysBitmap::ForEachRowWithProgress(int32_t rows, F&& copyRow)
{
    for (int32_t i = 0; i < rows; ++i) {
        if (!Progress(static_cast<float>(i) / static_cast<float>(rows)))
            break;
        copyRow(i);
    }
    Progress(1);
}

// The block must already be clipped to both bitmaps, since PixelAddress checks neither coordinate.
void TSysBitmap::CopyRows(const TCopyBlock& b, const TSysBitmap* source)
{
    const size_t rowBytes = size_t(b.W) * size_t(BytesPerPixel());
    if (source->PixelFormat() == FPixelFormat) {
        ForEachRowWithProgress(b.H, [&](int32_t i) {
            // memmove, because the two may share a row, as when a crop view is copied into the
            // bitmap it looks into.
            std::memmove(PixelAddress(b.DstX, b.DstY + i), source->PixelAddress(b.SrcX, b.SrcY + i), rowBytes);
        });
        return;
    }
    // Looked up once for the block; the format pair is the same for every row.
    TPixelConverter* converter = GetPixelConverter(FPixelFormat, source->PixelFormat());
    ForEachRowWithProgress(b.H, [&](int32_t i) {
        ConvertPixels(converter, PixelAddress(b.DstX, b.DstY + i), source->PixelAddress(b.SrcX, b.SrcY + i), b.W);
    });
}

void TSysBitmap::CopyRect(const TRect& dstRect, const TBitmap* source, TPoint srcPoint)
{
    KivAssert(source != nullptr);
    TCopyBlock b;
    if (!ClipCopyRect(dstRect, srcPoint, source->Size(), Size(), b))
        return;
    // A source with a row table is read straight from its memory. Any other bitmap can be reached
    // only through GetPixels, a row at a time.
    if (auto* sys = dynamic_cast<const TSysBitmap*>(source)) {
        CopyRows(b, sys);
        return;
    }
    const size_t rowBytes = size_t(b.W) * size_t(BytesPerPixel());
    if (source->PixelFormat() == FPixelFormat) {
        ForEachRowWithProgress(b.H, [&](int32_t i) {
            // The span ends with the block's row, so GetPixels is given no room beyond the right
            // edge of the block.
            source->GetPixels({PixelAddress(b.DstX, b.DstY + i), rowBytes}, 0, b.SrcX, b.SrcY + i, b.W);
        });
        return;
    }
    TPixelConverter* converter = GetPixelConverter(FPixelFormat, source->PixelFormat());
    // One row in the source's format, used again for each row. Its size comes from the source's
    // bytes per pixel, which may differ from this bitmap's.
    TDynByteArray buffer(size_t(b.W) * size_t(source->PixelFormat()->BytesPerPixel()));
    ForEachRowWithProgress(b.H, [&](int32_t i) {
        source->GetPixels(buffer, 0, b.SrcX, b.SrcY + i, b.W);
        ConvertPixels(converter, PixelAddress(b.DstX, b.DstY + i), buffer.data(), b.W);
    });
}

void TSysBitmap::Assign(const TBitmap* source)
{
    // A source smaller than this bitmap covers just the top left part; the other pixels keep their
    // values.
    CopyRect({0, 0, FWidth, FHeight}, source, {0, 0});
}

void TSysBitmap::FillRect(const TRect& rect, uint32_t color)
{
    TRect r;
    if (!ClipRectToSize(rect, Size(), r))
        return;
    const int32_t bpp = BytesPerPixel();
    const int32_t width = r.Right - r.Left;
    // A pixel wider than the pattern still gets a pattern of one pixel.
    TDynByteArray pattern(std::max(FillPatternBytes, bpp));
    // Memory order is blue, green, red, alpha: 0x80FF0000 becomes the bytes 00 00 FF 80.
    const uint8_t source[4] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                               static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 24)};
    ConvertPixels(GetPixelConverter(FPixelFormat, PixelFormatA8R8G8B8), pattern.data(), source, 1);
    int32_t pixels = 1;
    // The pattern grows by copying its own start behind itself. It at most doubles, so the two
    // parts do not overlap. For 4-byte pixels and a width of 1000 it goes 1, 2, 4 up to 512 and
    // then 768, which is 3072 / 4; each row is then laid down as 768 and 232 pixels.
    while (pixels < width && int64_t(pixels + 1) * bpp < FillPatternBytes) {
        int32_t grown = std::min({2 * pixels, width, FillPatternBytes / bpp});
        std::memcpy(pattern.data() + size_t(pixels) * bpp, pattern.data(), size_t(grown - pixels) * bpp);
        pixels = grown;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = PixelAddress(r.Left, y);
        for (int32_t left = width; left > 0; left -= pixels) {
            const int32_t n = std::min(left, pixels);
            std::memcpy(p, pattern.data(), size_t(n) * bpp);
            p += size_t(n) * bpp;
        }
    }
    // The one report of a fill; the rows above are written without asking.
    Progress(1);
}

// ---- TRefBitmap ----------------------------------------------------------------------

TRefBitmap::TRefBitmap(TPoint size, bool ownsOwner, TCommonObject* owner, TScanLines scanLines,
                       TCommonPixelFormat* format)
    : TSysBitmap(size, std::move(scanLines), format), FOwner(owner), FOwnsOwner(ownsOwner)
{
}

void TRefBitmap::Dispose()
{
    // The row pointers lead into memory the owner may free, so they go first.
    FScanLines = TScanLines();
    TCommonObject* owner = FOwner;
    // Cleared before the release, so Owner () already answers null while the owner is being freed.
    FOwner = nullptr;
    if (FOwnsOwner)
        ReleaseOrFree(owner);
    TSysBitmap::Dispose();
}

TScanLines TRefBitmap::CropScanLines(const TRect& rect, const TSysBitmap* source, const std::string& className,
                                     TPoint& size)
{
    KivAssert(source != nullptr);
    TRect r;
    if (!ClipRectToSize(rect, source->Size(), r))
        AssertFailed(__FILE_NAME__, __LINE__, className + ".Create - Bitmap is Empty");
    // A crop from column 10 of a 3-byte format moves each row pointer 30 bytes to the right. No
    // pixels are copied: drawing into the crop changes the source, which must therefore outlive
    // the view.
    const int64_t left = int64_t(r.Left) * source->BytesPerPixel();
    TScanLines lines(size_t(r.Bottom - r.Top));
    for (int32_t i = 0; i < r.Bottom - r.Top; ++i)
        lines[i] = source->ScanLine(r.Top + i) + left;
    size = {r.Right - r.Left, r.Bottom - r.Top};
    return lines;
}

// ---- TSysDirectWrapper ---------------------------------------------------------------

TSysDirectWrapper::TWrapped TSysDirectWrapper::Wrap(TDirectBitmap* bitmap)
{
    // Wrap runs before the wrapper exists, so the class name is taken from the type instead of
    // from an object.
    static const std::string className = ClassNameOfType(typeid(TSysDirectWrapper));
    KivAssert(bitmap != nullptr, className + ".Create - Bitmap not Assigned");
    KivAssert(bitmap->Width() > 0 && bitmap->Height() > 0, className + ".Create - Bitmap is Empty");
    TScanLines lines(size_t(bitmap->Height()));
    for (int32_t y = 0; y < bitmap->Height(); ++y)
        lines[y] = GetPixelAddress(bitmap, 0, y);
    return {bitmap, std::move(lines)};
}

// The base needs size, table and format at once, so Wrap checks the bitmap and builds the table
// first. When a check fails no wrapper has been made and the bitmap stays the caller's.
TSysDirectWrapper::TSysDirectWrapper(TDirectBitmap* bitmap, bool owns) : TSysDirectWrapper(Wrap(bitmap), owns) {}

TSysDirectWrapper::TSysDirectWrapper(TWrapped wrapped, bool owns)
    : TSysBitmap(wrapped.Bitmap->Size(), std::move(wrapped.Lines), wrapped.Bitmap->PixelFormat()),
      FBitmap(wrapped.Bitmap), FOwnsBitmap(owns)
{
}

void TSysDirectWrapper::Dispose()
{
    // Same order as in TRefBitmap: first the pointers, then the bitmap they lead into.
    FScanLines = TScanLines();
    TDirectBitmap* bitmap = FBitmap;
    FBitmap = nullptr;
    if (FOwnsBitmap)
        Free(bitmap);
    TSysBitmap::Dispose();
}

// ---- creation ------------------------------------------------------------------------

TSysBitmap* CreateSysBitmap(int32_t width, int32_t height, TCommonPixelFormat* format)
{
    TBitmap* bitmap = BitmapFactory(width, height, format, nullptr, nullptr, nullptr, &TSysBitmap::ClassInfo);
    if (!bitmap)
        return nullptr;
    // Another link of the chain may have answered, so the result's class is tested and not
    // assumed.
    auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
    if (!sys) {
        Free(bitmap);
        // The return address makes the error point at the caller of this function.
        RaiseRunError(InvalidCastError, __builtin_return_address(0));
    }
    return sys;
}

TSysBitmap* CreateSysBitmapOfSize(TPoint size, TCommonPixelFormat* format)
{
    return CreateSysBitmap(size.X, size.Y, format);
}

namespace {

// The head of the chain before this unit; null when there was none, and requests passed on then
// give null.
TBitmapFactoryProc PreviousFactory = nullptr;

TBitmap* SysBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                          TBitmapProgressCode progressCode, void* progressData, const TBitmap* source,
                          TBitmapClass wantedClass)
{
    if (wantedClass && !BitmapClassInheritsFrom(&TSysDirectWrapper::ClassInfo, wantedClass))
        return PreviousFactory ? PreviousFactory(width, height, format, progressCode, progressData, source, wantedClass)
                               : nullptr;
    auto direct = MakeOwned<TDirectBitmap>(width, height, format);
    // The bitmap is released only after the wrapper exists: if New raises, direct still frees it,
    // and afterwards the wrapper alone does.
    auto* wrapper = New<TSysDirectWrapper>(direct.get(), true);
    direct.release();
    return CompleteFactoryBitmap(wrapper, progressCode, progressData, source);
}

void InitSysBitmap()
{
    PreviousFactory = BitmapFactory;
    BitmapFactory = SysBitmapFactory;
}

void FinishSysBitmap()
{
    // This also drops any link put in front later, so units that chain on after this one must
    // finish before it.
    BitmapFactory = PreviousFactory;
}

TUnitRegistration Unit(TUnitOrder::SysBitmap, "SysBitmap", InitSysBitmap, FinishSysBitmap);

}  // namespace
