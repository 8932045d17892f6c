/*
 * Holds bitmaps in a caller's block, a GDI section or a calloc block, and presents them as library
 * bitmaps. SetSizeEx is the centre: PlanLayout checks the size, FreeHandles drops the old pixels,
 * and MakeMemory gets the new ones and fills the row table. GDI is reached through the Gate table,
 * whose defaults let the code run without it. TDibBitmap borrows the rows of a DIB, so that DIB
 * must keep its memory while the bitmap lives. At start the unit puts DibBitmapFactory in front of
 * the factory already installed and fills CpuInfo.
 */
#include "FastDIB.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define KIV_HAS_CPUID 1
#endif

#include "../zuFileStream.h"
#include "../zuSystemGate.h"
#include "../zuUnits.h"
#include "SysPixelFormat.h"

const TBitmapClassInfo TDibBitmap::ClassInfo = {&typeid(TDibBitmap), &TSysBitmap::ClassInfo};

// Holds defaults until InitFastDIB calls DetectCpuFeatures.
TCpuInfo CpuInfo;

namespace {

// The run-time error number of EOutOfMemory.
constexpr int OutOfMemoryError = 1;

constexpr int32_t MaxDibBitCount = 32;

// The COLORREF of green 100 that tells 5 green bits from 6.
constexpr uint32_t GreenProbeColor = 25600;
// The green byte of the colour above: 25600 / 256 is 100.
constexpr uint32_t GreenProbeLevel = 100;

constexpr const char* InvalidSizeText = "Invalid DIB size: %d x %d pixels at %d bits per pixel";
constexpr const char* TooLargeText = "DIB too large: %d x %d pixels at %d bits per pixel";
constexpr const char* SectionFailedText = "CreateDIBSection failed for %d x %d pixels at %d bits per pixel";
constexpr const char* DCFailedText = "CreateCompatibleDC failed for the DIB of %d x %d pixels";
constexpr const char* PixelFormatsNotCompatibleText = "Pixel Formats Not Compatible";

// ---- the default gate ----------------------------------------------------------------

TGdiHandle NoSection(const TBitmapInfo&, void*& bits)
{
    // Handle and bits both come back nil, which MakeMemory treats as a failed section.
    bits = nullptr;
    return nullptr;
}

TGdiHandle NoDC()
{
    return nullptr;
}

TGdiHandle NoSelect(TGdiHandle, TGdiHandle)
{
    return nullptr;
}

bool NoDelete(TGdiHandle)
{
    return false;
}

void NoFlush() {}

TGdiHandle NoBrush(uint32_t, uint32_t, uintptr_t)
{
    return nullptr;
}

bool NoFill(TGdiHandle, const TRect&, TGdiHandle)
{
    return false;
}

int32_t DefaultScreenBits()
{
    return 32;
}

uint32_t KeepColor(uint32_t colorRef)
{
    return colorRef;
}

uint32_t LibraryProcessorCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// SectionsAvailable is false, so a DIB made under this table takes calloc memory. SetBrush gets
// nil from NoBrush and leaves things as they are.
constexpr TDibGate DefaultGate = {false,    NoSection, NoDC,  NoSelect,          NoDelete,     NoDelete,
                                  NoFlush,  NoBrush,   NoFill, DefaultScreenBits, KeepColor, LibraryProcessorCount};

TDibGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    // A nil entry falls back to the default, so callers can use the gate's functions without
    // testing them.
    dst = src ? src : dflt;
}

// ---- sizes -----------------------------------------------------------------------------

// The memory layout of a DIB, checked in 64-bit arithmetic.
struct TDibLayout {
    int32_t AbsHeight;
    int32_t Stride;
    int32_t RowGap;
    uint32_t ImageSize;
};

// Works out stride, padding and image size, and raises for a size that cannot be held. It changes
// nothing, so callers run it before they give up what they have.
TDibLayout PlanLayout(int32_t width, int32_t height, int32_t bitCount)
{
    if (width < 1 || height == 0 || bitCount < 1 || bitCount > MaxDibBitCount)
        throw CreateFmt<EFastDIBError>(InvalidSizeText, {width, height, bitCount});
    // Negated in 64 bits, because the lowest 32-bit height has no positive counterpart in 32 bits.
    // A negative height marks a top-down picture.
    const int64_t absHeight = height < 0 ? -int64_t(height) : int64_t(height);
    // 32-bit rows are width x 4 bytes, which is what the rounding gives too.
    const int64_t stride = ((int64_t(bitCount) * width + 31) & ~int64_t(31)) / 8;
    // Dividing the limit by the height tests the product without forming it; the narrowing casts
    // below rely on this check.
    if (absHeight > MaxBitmapBytes || stride > MaxBitmapBytes / absHeight)
        throw CreateFmt<EFastDIBError>(TooLargeText, {width, height, bitCount});
    // The bytes of a row that carry pixels. Width 3 at 24 bits uses 9 bytes, the stride rounds up
    // to 12, and the gap is 3.
    const int64_t used = (int64_t(bitCount) * width + 7) / 8;
    return {static_cast<int32_t>(absHeight), static_cast<int32_t>(stride), static_cast<int32_t>(stride - used),
            static_cast<uint32_t>(stride * absHeight)};
}

// A bit count of 0 becomes the screen's, with its channel bits.
int32_t ResolveBitCount(int32_t bitCount, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    // An explicit depth leaves the channel bits as the caller gave them, including zeros.
    if (bitCount != 0)
        return bitCount;
    // The channel bits set for 16 and 32 are not zero, so SetSizeEx then describes the DIB with
    // masks rather than as BI_RGB.
    bitCount = DibGate().ScreenBitsPerPixel();
    if (bitCount == 16) {
        red = 5;
        green = ScreenGreenBits();
        blue = 5;
    } else if (bitCount == 32) {
        red = green = blue = 8;
    }
    return bitCount;
}

// count bits set from bit first on, cut to 32 bits.
uint32_t BitRun(uint32_t first, uint32_t count)
{
    // Example: first 5 and count 6 give 63 << 5, which is 0x07E0, the green mask of 5-6-5.
    if (first >= 32 || count == 0)
        return 0;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for large counts.
    const uint64_t run = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    return static_cast<uint32_t>(run << first);
}

uint8_t ChannelShift(uint8_t bits)
{
    // The left shift that brings a channel value up to 8 bits: 3 for 5 bits, 2 for 6. Channels of
    // 8 bits or more need none.
    return bits >= 8 ? 0 : static_cast<uint8_t>(8 - bits);
}

void PutLE16(uint8_t* p, uint32_t v)
{
    // Written byte by byte, so the result does not depend on the byte order of the machine.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

// Pixel k of a run or literal from its byte: the byte itself at 8 bits; at
// 4 bits the high nibble for even k, the low one for odd k.
template <int Bits>
uint8_t Nibble(uint8_t value, int k)
{
    // At 4 bits the byte 0xA3 gives 10 for even k and 3 for odd k.
    if constexpr (Bits == 8)
        return value;
    else
        return (k & 1) ? static_cast<uint8_t>(value & 0x0F) : static_cast<uint8_t>(value >> 4);
}

void WriteAll(TStream& stream, const uint8_t* data, uint32_t count)
{
    // A short write counts as a failure, so a truncated bitmap does not pass for a complete one.
    if (stream.WriteBuf({data, count}, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        throw EStreamWriteError();
}

}  // namespace

// ---- the gate ------------------------------------------------------------------------------

const TDibGate& DibGate()
{
    return Gate;
}

void SetDibGate(const TDibGate& g)
{
    // A DIB copies this flag when it is constructed, but looks the functions up at each use.
    // Handles made through one gate are therefore deleted through whichever gate is installed at
    // that time.
    Gate.SectionsAvailable = g.SectionsAvailable;
    Take(Gate.CreateDIBSection, g.CreateDIBSection, DefaultGate.CreateDIBSection);
    Take(Gate.CreateCompatibleDC, g.CreateCompatibleDC, DefaultGate.CreateCompatibleDC);
    Take(Gate.SelectObject, g.SelectObject, DefaultGate.SelectObject);
    Take(Gate.DeleteObject, g.DeleteObject, DefaultGate.DeleteObject);
    Take(Gate.DeleteDC, g.DeleteDC, DefaultGate.DeleteDC);
    Take(Gate.GdiFlush, g.GdiFlush, DefaultGate.GdiFlush);
    Take(Gate.CreateBrushIndirect, g.CreateBrushIndirect, DefaultGate.CreateBrushIndirect);
    Take(Gate.FillRect, g.FillRect, DefaultGate.FillRect);
    Take(Gate.ScreenBitsPerPixel, g.ScreenBitsPerPixel, DefaultGate.ScreenBitsPerPixel);
    Take(Gate.ScreenColorReadBack, g.ScreenColorReadBack, DefaultGate.ScreenColorReadBack);
    Take(Gate.ProcessorCount, g.ProcessorCount, DefaultGate.ProcessorCount);
}

uint8_t ScreenGreenBits()
{
    // A channel of 5 bits keeps multiples of 8, so 100 reads back as 96, or 99 when the low bits
    // are refilled. With 6 bits the steps are 4 and 100 survives, so anything below 100 means 5
    // bits.
    const uint32_t green = (DibGate().ScreenColorReadBack(GreenProbeColor) >> 8) & 0xFF;
    return green < GreenProbeLevel ? 5 : 6;
}

uint32_t DibMask(const TBitmapInfo& info, int32_t index)
{
    // With BI_BITFIELDS the first three table entries hold channel masks instead of colours. Blue
    // is the lowest byte, so the mask 0xF800 sits in rgbGreen as 0xF8.
    const TRGBQuad& q = info.bmiColors[index];
    return q.rgbBlue | (uint32_t(q.rgbGreen) << 8) | (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbReserved) << 24);
}

uint8_t MaskBitCount(uint32_t mask)
{
    // The bit-counting builtins below are undefined for 0.
    if (mask == 0)
        return 0;
    // Measures from the lowest to the highest set bit: 0x07E0 has 21 leading and 5 trailing zeros,
    // and 32 - 21 - 5 is 6. Gaps inside a mask would be counted too.
    return static_cast<uint8_t>(32 - __builtin_clz(mask) - __builtin_ctz(mask));
}

// ---- TFastDIB --------------------------------------------------------------------------------

TFastDIB::TFastDIB()
{
    FInfo.bmiHeader.biSize = BitmapInfoHeaderSize;
    FInfo.bmiHeader.biPlanes = 1;
    // Points into this object's own table, so assigning FInfo as a whole in CopyFrom leaves the
    // pointer valid.
    FColors = FInfo.bmiColors;
    FUseSection = DibGate().SectionsAvailable;
}

void TFastDIB::Dispose()
{
    FreeHandles();
    FOnChange = {};
    TCommonObject::Dispose();
}

void TFastDIB::FreeHandles()
{
    // Returns the DIB to the empty state, and can be called again because the handles, flags and
    // sizes are reset. The DC goes first: GDI does not delete a bitmap or brush that is still
    // selected into one.
    const TDibGate& gate = DibGate();
    if (FDC && FOwnsDC)
        gate.DeleteDC(FDC);
    if (FBitmap && FOwnsBitmap)
        gate.DeleteObject(FBitmap);
    if (FBrush)
        gate.DeleteObject(FBrush);
    FDC = FBitmap = FBrush = nullptr;
    FOwnsDC = FOwnsBitmap = false;
    FRows = TScanLines();
    // Memory handed in by a caller, and the bits of a section, are not freed here; a section's
    // bits go with its bitmap.
    if (FOwnsMemory)
        std::free(FBits);
    FBits = nullptr;
    FOwnsMemory = false;
    FWidth = FHeight = FAbsHeight = FBitCount = 0;
    FStride = FRowGap = 0;
    FRedBits = FGreenBits = FBlueBits = 0;
    // biCompression stays as it is, because SetSizeEx sets it before it calls this method.
    FInfo.bmiHeader.biWidth = FInfo.bmiHeader.biHeight = 0;
    FInfo.bmiHeader.biBitCount = 0;
    FInfo.bmiHeader.biSizeImage = 0;
}

void TFastDIB::SetSize(int32_t width, int32_t height, int32_t bitCount)
{
    SetSizeEx(nullptr, width, height, bitCount, 0, 0, 0);
}

void TFastDIB::MakeBitMasks()
{
    // Blue starts at bit 0, green follows it and red follows green: 5-6-5 gives 0xF800, 0x07E0 and
    // 0x001F.
    const uint32_t green = FBlueBits;
    const uint32_t red = green + FGreenBits;
    PutLE32(&FColors[0].rgbBlue, BitRun(red, FRedBits));
    PutLE32(&FColors[1].rgbBlue, BitRun(green, FGreenBits));
    PutLE32(&FColors[2].rgbBlue, BitRun(0, FBlueBits));
}

void TFastDIB::SetSizeEx(void* memory, int32_t width, int32_t height, int32_t bitCount, uint8_t redBits,
                         uint8_t greenBits, uint8_t blueBits)
{
    bitCount = ResolveBitCount(bitCount, redBits, greenBits, blueBits);
    // Raises for a bad size while the old picture is still whole.
    const TDibLayout layout = PlanLayout(width, height, bitCount);

    // One channel width other than 0 is enough to select masks; without them 16 bits means 5-5-5.
    // The compression is settled before the test for an unchanged size, since 0, 0, 0 and 5, 5, 5
    // at 16 bits end in the same widths but different headers.
    if (redBits || greenBits || blueBits) {
        FInfo.bmiHeader.biCompression = BI_BITFIELDS_VALUE;
    } else {
        FInfo.bmiHeader.biCompression = BI_RGB_VALUE;
        if (bitCount == 16)
            redBits = greenBits = blueBits = 5;
        else if (bitCount == 32)
            redBits = greenBits = blueBits = 8;
    }
    // An unchanged size keeps memory, handles and pixels as they are, without clearing them and
    // without calling FOnChange. Memory from the caller is always taken up, whatever the size.
    if (!memory && width == FWidth && height == FHeight && bitCount == FBitCount && redBits == FRedBits &&
        greenBits == FGreenBits && blueBits == FBlueBits)
        return;

    // Whatever the DIB held goes, also when memory is handed in: the old
    // section or block is of no use at the new size.
    FreeHandles();
    FWidth = width;
    FHeight = height;
    FAbsHeight = layout.AbsHeight;
    FBitCount = bitCount;
    FStride = layout.Stride;
    FRowGap = layout.RowGap;
    FRedBits = redBits;
    FGreenBits = greenBits;
    FBlueBits = blueBits;
    FRedShift = ChannelShift(redBits);
    FGreenShift = ChannelShift(greenBits);
    FBlueShift = ChannelShift(blueBits);
    // With blue at bit 0, a 5-6-5 DIB has green at bit 5 and red at bit 11.
    FGreenPosition = blueBits;
    FRedPosition = static_cast<uint8_t>(blueBits + greenBits);
    // The masks are written for BI_RGB as well, so a later call that just switches to BI_BITFIELDS
    // and returns early finds them in the table.
    if (bitCount == 16 || bitCount == 32)
        MakeBitMasks();
    TBitmapInfoHeader& h = FInfo.bmiHeader;
    h.biSize = BitmapInfoHeaderSize;
    h.biPlanes = 1;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = static_cast<uint16_t>(bitCount);
    h.biSizeImage = layout.ImageSize;

    // Comes after the fields because it reads the header, the stride and the row count. If it
    // raises, the DIB is left empty and FOnChange is not called.
    MakeMemory(memory);
    if (FOnChange.Code)
        FOnChange.Code(FOnChange.Data, this);
}

void TFastDIB::MakeMemory(void* memory)
{
    const TDibGate& gate = DibGate();
    if (memory) {
        // FOwnsMemory stays false, so the block remains the caller's. It must hold the whole image
        // and outlast its use here.
        FBits = static_cast<uint8_t*>(memory);
    } else if (FUseSection) {
        void* bits = nullptr;
        // A code left by an earlier call must not be taken for this one's.
        SystemGate().SetLastError(0);
        FBitmap = gate.CreateDIBSection(FInfo, bits);
        // Recorded before the test, so that FreeHandles also deletes a section that came without
        // bits.
        FOwnsBitmap = FBitmap != nullptr;
        if (!FBitmap || !bits) {
            // Read at once, before another system call can replace the code. The message is built
            // before FreeHandles sets the sizes to 0.
            const uint32_t code = SystemGate().GetLastError();
            EFastDIBError error = CreateFmt<EFastDIBError>(SectionFailedText, {FWidth, FHeight, FBitCount});
            if (code != 0)
                error.SetMessage(error.Message() + ": " + SysErrorMessage(code));
            FreeHandles();
            throw error;
        }
        FBits = static_cast<uint8_t*>(bits);
        FDC = gate.CreateCompatibleDC();
        if (!FDC) {
            EFastDIBError error = CreateFmt<EFastDIBError>(DCFailedText, {FWidth, FHeight});
            FreeHandles();
            throw error;
        }
        FOwnsDC = true;
        gate.SelectObject(FDC, FBitmap);
    } else {
        // Zeroed memory, so pixels that are not drawn or decoded later read as 0.
        FBits = static_cast<uint8_t*>(std::calloc(ImageSize(), 1));
        if (!FBits) {
            FreeHandles();
            RaiseRunError(OutOfMemoryError, __builtin_return_address(0));
        }
        FOwnsMemory = true;
    }
    try {
        // A failure here also gives back the pixel memory just obtained.
        FRows.resize(size_t(FAbsHeight));
    } catch (const std::bad_alloc&) {
        FreeHandles();
        RaiseRunError(OutOfMemoryError, __builtin_return_address(0));
    }
    // Rows are in memory order: for a bottom-up DIB, FRows[0] is the lowest line of the picture.
    // ViewRows turns them round for bitmaps.
    for (int32_t i = 0; i < FAbsHeight; ++i)
        FRows[i] = FBits + int64_t(i) * FStride;
}

void TFastDIB::SetSizeFromHeader(const TBitmapInfo& info)
{
    const TBitmapInfoHeader& h = info.bmiHeader;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    // Only the widths of the masks are taken: 0xF800, 0x07E0 and 0x001F give 5, 6 and 5.
    // MakeBitMasks derives the positions from them again.
    if ((h.biBitCount == 16 || h.biBitCount == 32) && h.biCompression == BI_BITFIELDS_VALUE) {
        red = MaskBitCount(DibMask(info, 0));
        green = MaskBitCount(DibMask(info, 1));
        blue = MaskBitCount(DibMask(info, 2));
    }
    const int32_t bitCount = ResolveBitCount(h.biBitCount, red, green, blue);
    PlanLayout(h.biWidth, h.biHeight, bitCount);  // refuses the size before anything changes

    TBitmapInfoHeader& own = FInfo.bmiHeader;
    const int32_t width = own.biWidth;
    const int32_t height = own.biHeight;
    const uint16_t ownBits = own.biBitCount;
    const uint32_t imageSize = own.biSizeImage;
    own = h;
    // The size fields stay those of the pixels held until SetSizeEx changes
    // them (it may find the size unchanged).
    own.biWidth = width;
    own.biHeight = height;
    own.biBitCount = ownBits;
    own.biSizeImage = imageSize;
    own.biSize = BitmapInfoHeaderSize;
    own.biPlanes = 1;
    // Run-length coding describes the incoming data; DecodeRLE writes plain pixels, so the DIB's
    // own header says BI_RGB.
    if (own.biCompression == BI_RLE8_VALUE || own.biCompression == BI_RLE4_VALUE)
        own.biCompression = BI_RGB_VALUE;
    // The table holds 256 entries; a BMP file written later names no more.
    own.biClrUsed = std::min<uint32_t>(own.biClrUsed, DibColorTableSize);
    own.biClrImportant = std::min<uint32_t>(own.biClrImportant, DibColorTableSize);
    // Copies the full table, whatever biClrUsed says. Above 8 bits there is no palette, and
    // MakeBitMasks fills the first entries for 16 and 32 bits.
    if (bitCount <= 8)
        std::memcpy(FInfo.bmiColors, info.bmiColors, sizeof FInfo.bmiColors);
    SetSizeEx(nullptr, h.biWidth, h.biHeight, bitCount, red, green, blue);
}

void TFastDIB::CopyFrom(const TFastDIB* other, bool copyPixels)
{
    KivAssert(other != nullptr);
    if (other == this)
        return;
    // An empty source still passes on its header and colour table; the own pixels go first.
    if (!other->FBits) {
        FreeHandles();
        FInfo = other->FInfo;
        return;
    }
    // Takes over the sign of the height too, so both images have the same row order and stride and
    // one block copy is enough.
    SetSizeFromHeader(other->FInfo);
    if (!copyPixels)
        return;
    // GDI may hold drawing calls back in a batch; flushing brings the section's memory up to date
    // before it is read.
    if (other->FBitmap)
        DibGate().GdiFlush();
    std::memcpy(FBits, other->FBits, ImageSize());
}

void TFastDIB::SetBrush(uint32_t style, uintptr_t hatch, uint32_t color)
{
    const TDibGate& gate = DibGate();
    TGdiHandle brush = gate.CreateBrushIndirect(style, color, hatch);
    // On failure the brush in use stays. A brush lasts until FreeHandles, so it has to be set
    // again after a change of size.
    if (!brush)
        return;
    // The new brush is selected first, which takes the old one out of the context so that it can
    // be deleted. After the first call that old one is the former FBrush, so it needs no deletion
    // of its own.
    if (FDC) {
        // The brush selected before is ours or the context's stock brush.
        if (TGdiHandle previous = gate.SelectObject(FDC, brush))
            gate.DeleteObject(previous);
    } else if (FBrush) {
        gate.DeleteObject(FBrush);
    }
    FBrush = brush;
}

void TFastDIB::FillRect(const TRect& rect)
{
    DibGate().FillRect(FDC, rect, FBrush);
}

void TFastDIB::SaveToStream(TStream& stream) const
{
    if (FBitmap)
        DibGate().GdiFlush();
    const TBitmapInfoHeader& h = FInfo.bmiHeader;
    // An explicit colour count comes first, then the three masks of 4 bytes, then a full palette:
    // 4 << 8 is 1024 bytes at 8 bits. Higher depths without masks have no table.
    uint32_t tableBytes = 0;
    if (h.biClrUsed != 0)
        tableBytes = 4 * h.biClrUsed;
    else if (h.biCompression == BI_BITFIELDS_VALUE)
        tableBytes = 12;
    else if (h.biBitCount <= 8)
        tableBytes = 4u << h.biBitCount;
    // An 8-bit picture with a full palette starts at 14 + 40 + 1024 = 1078.
    const uint32_t pixelOffset = BmpFileHeaderSize + BitmapInfoHeaderSize + tableBytes;

    uint8_t file[BmpFileHeaderSize] = {'B', 'M'};
    // Bytes 6 to 9 are reserved in the BMP format and stay 0 from the initialiser.
    PutLE32(file + 2, h.biSizeImage + pixelOffset);
    PutLE32(file + 10, pixelOffset);
    WriteAll(stream, file, BmpFileHeaderSize);

    TDynByteArray info(BitmapInfoHeaderSize + tableBytes);
    uint8_t* p = info.data();
    PutLE32(p, h.biSize);
    PutLE32(p + 4, static_cast<uint32_t>(h.biWidth));
    PutLE32(p + 8, static_cast<uint32_t>(h.biHeight));
    PutLE16(p + 12, h.biPlanes);
    PutLE16(p + 14, h.biBitCount);
    PutLE32(p + 16, h.biCompression);
    PutLE32(p + 20, h.biSizeImage);
    PutLE32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    PutLE32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    PutLE32(p + 32, h.biClrUsed);
    PutLE32(p + 36, h.biClrImportant);
    std::memcpy(p + BitmapInfoHeaderSize, FInfo.bmiColors, tableBytes);
    WriteAll(stream, info.data(), static_cast<uint32_t>(info.size()));

    // The rows go out with their padding, just as they lie in memory; BMP files use the same
    // 4-byte row alignment.
    WriteAll(stream, FBits, h.biSizeImage);
}

void TFastDIB::SaveToFile(const std::u16string& name) const
{
    const auto file = MakeOwned<TFileStream>(name, GENERIC_WRITE_ACCESS, FILE_SHARE_READ_MODE,
                                             CREATE_ALWAYS_DISPOSITION);
    SaveToStream(*file);
    // Closed here, not in Free, so that a failed close is reported.
    file->Close();
}

template <int Bits>
void TFastDIB::DecodeRLE(std::span<const uint8_t> data)
{
    // The pixel writes below assume this depth, so SetSize or SetSizeFromHeader must have run with
    // it.
    KivAssert(FBitCount == Bits);
    const size_t size = data.size();
    const int64_t width = FWidth;
    const int64_t height = FAbsHeight;
    int64_t x = 0;
    int64_t row = 0;
    // Places one pixel and moves on. Beyond the right edge x still advances but nothing is
    // written, so an overlong literal is cut and does not spill into the next row.
    auto put = [&](uint8_t value) {
        if (x < width) {
            if constexpr (Bits == 8) {
                FRows[row][x] = value;
            } else {
                uint8_t& b = FRows[row][x >> 1];
                // Two pixels share a byte, the even one in the high half; the other half is kept.
                b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | value) : static_cast<uint8_t>((b & 0x0F) | (value << 4));
            }
        }
        ++x;
    };
    size_t i = 0;
    // Rows only grow: once below the last row nothing more can be written.
    while (row < height && i + 2 <= size) {
        const uint8_t count = data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (count > 0) {
            // Stopping at the width skips useless steps. At 4 bits the pair 5, 0x12 writes the
            // pixels 1, 2, 1, 2, 1.
            for (int k = 0; k < count && x < width; ++k)
                put(Nibble<Bits>(value, k));
            continue;
        }
        switch (value) {
        case 0:  // end of row
            x = 0;
            ++row;
            break;
        case 1:  // end of picture
            return;
        case 2:  // delta
            if (i + 2 > size)
                return;
            // Both offsets are unsigned, so a delta moves just right and further along the rows.
            // Skipped pixels keep what they held; a row past the end stops the loop.
            x += data[i];
            row += data[i + 1];
            i += 2;
            break;
        default: {  // literal pixels, padded to an even number of bytes
            // Five literals at 4 bits take (5 + 1) / 2 = 3 bytes, and the advance below rounds
            // that to 4.
            const size_t bytes = Bits == 8 ? value : (size_t(value) + 1) / 2;
            for (int k = 0; k < value; ++k) {
                const size_t at = i + (Bits == 8 ? size_t(k) : size_t(k) / 2);
                // Data that ends inside a literal run stops the decoding, and the pixels written
                // so far remain.
                if (at >= size)
                    return;
                put(Nibble<Bits>(data[at], k));
            }
            i += (bytes + 1) & ~size_t(1);
            break;
        }
        }
    }
}

void TFastDIB::DecodeRLE8(std::span<const uint8_t> data)
{
    DecodeRLE<8>(data);
}

void TFastDIB::DecodeRLE4(std::span<const uint8_t> data)
{
    DecodeRLE<4>(data);
}

TDibBitmap* TFastDIB::CreateBitmap(bool ownsDib)
{
    // Both 16-bit layouts have a bit count of 16, so 5 green bits are passed on as depth 15 to
    // pick the 5-5-5 format.
    const int32_t depth = FBitCount == 16 && FGreenBits == 5 ? 15 : FBitCount;
    return New<TDibBitmap>(this, DibPixelFormat(depth), ownsDib);
}

// ---- TDibBitmap ----------------------------------------------------------------------------

TDibBitmap::TDibRows TDibBitmap::ViewRows(TFastDIB* dib, const TCommonPixelFormat* format)
{
    // These checks run before the bitmap takes over the DIB, so after a failure the DIB still
    // belongs to the caller.
    KivAssert(dib != nullptr);
    KivAssert(format != nullptr);
    KivAssert(dib->BitCount() == format->BitsPerPixel(), PixelFormatsNotCompatibleText);
    const int32_t h = dib->AbsHeight();
    // Lines are listed from the top of the picture: a bottom-up DIB of 3 rows gives its rows 2, 1,
    // 0. The pointers go stale when the DIB is resized.
    TScanLines lines(static_cast<size_t>(h));
    for (int32_t i = 0; i < h; ++i)
        lines[i] = dib->Row(dib->TopDown() ? i : h - 1 - i);
    return {dib, {dib->Width(), h}, std::move(lines)};
}

TDibBitmap::TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool ownsDib)
    : TDibBitmap(ViewRows(dib, format), format, ownsDib)
{
}

// A second constructor because the base needs the size and lines first; ViewRows computes them in
// one go before the base is built.
TDibBitmap::TDibBitmap(TDibRows rows, TCommonPixelFormat* format, bool ownsDib)
    : TSysBitmap(rows.Size, std::move(rows.Lines), format), FDib(rows.Dib), FOwnsDib(ownsDib)
{
}

void TDibBitmap::Dispose()
{
    // The lines point into the DIB's memory, so they are dropped before the DIB may be freed.
    FScanLines = TScanLines();
    TFastDIB* dib = FDib;
    FDib = nullptr;
    if (FOwnsDib)
        Free(dib);
    TSysBitmap::Dispose();
}

TCommonPixelFormat* DibPixelFormat(int32_t bitCount)
{
    // Here 15 stands for 5-5-5 and 16 for 5-6-5. A depth without a format, such as 1 or 4, ends in
    // AssertFailed.
    switch (bitCount) {
    case 8:
        return PixelFormatY8;
    case 15:
        return PixelFormatX1R5G5B5;
    case 16:
        return PixelFormatR5G6B5;
    case 24:
        return PixelFormatR8G8B8;
    case 32:
        return PixelFormatA8R8G8B8;
    default:
        AssertFailed(__FILE_NAME__, __LINE__);
    }
}

// ---- the factory link ----------------------------------------------------------------------

namespace {

TBitmapFactoryProc PreviousFactory = nullptr;

}  // namespace

TBitmap* DibBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                          TBitmapProgressCode progressCode, void* progressData, const TBitmap* source,
                          TBitmapClass wantedClass)
{
    // Takes a request just when it asks for this class and its format is the very one
    // DibPixelFormat gives for the depth. Other requests go down the chain, or give nil at its
    // end.
    if (wantedClass != &TDibBitmap::ClassInfo || !format || DibPixelFormat(format->BitsPerPixel()) != format)
        return PreviousFactory ? PreviousFactory(width, height, format, progressCode, progressData, source, wantedClass)
                               : nullptr;
    auto dib = MakeOwned<TFastDIB>();
    // A 5-6-5 DIB needs its masks: BI_RGB at 16 bits is 5-5-5.
    if (format == PixelFormatR5G6B5)
        dib->SetSizeEx(nullptr, width, height, 16, 5, 6, 5);
    else
        dib->SetSize(width, height, format->BitsPerPixel());
    // The holder keeps the DIB until the bitmap exists, so an exception in New frees it; release
    // then leaves the bitmap as the single owner.
    auto* bitmap = New<TDibBitmap>(dib.get(), format, true);
    dib.release();
    return CompleteFactoryBitmap(bitmap, progressCode, progressData, source);
}

// ---- processor features --------------------------------------------------------------------

bool CpuidSupported()
{
#ifdef KIV_HAS_CPUID
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

std::string CpuVendor()
{
#ifdef KIV_HAS_CPUID
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return {};
    // The vendor text lies in EBX, EDX and ECX, in that order, four characters in each. The result
    // ends at a zero character, if there is one.
    char text[12];
    std::memcpy(text, &b, 4);
    std::memcpy(text + 4, &d, 4);
    std::memcpy(text + 8, &c, 4);
    return std::string(text, std::find(text, text + 12, '\0'));
#else
    return {};
#endif
}

void DetectCpuFeatures()
{
    // Collected in a local record and moved into CpuInfo at the end, so features of an earlier run
    // do not linger.
    TCpuInfo info;
#ifdef KIV_HAS_CPUID
    if (CpuidSupported()) {
        info.Vendor = CpuVendor();
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            // Takes the base fields alone: a signature of 0x306A9 gives family 6 and model 10.
            info.Family = static_cast<uint8_t>((a >> 8) & 0xF);
            info.Model = static_cast<uint8_t>((a >> 4) & 0xF);
            const std::pair<int, uint32_t> leaf1[] = {{15, cfCMOV}, {23, cfMMX}, {25, cfSSE}, {26, cfSSE2}};
            for (auto [bit, feature] : leaf1)
                if (d & (1u << bit))
                    info.Features |= feature;
        }
        // The extended leaf may be asked for just when the highest extended leaf lies above
        // 0x80000000.
        if (__get_cpuid_max(0x80000000, nullptr) > 0x80000000 && __get_cpuid(0x80000001, &a, &b, &c, &d)) {
            const std::pair<int, uint32_t> extended[] = {{22, cfMMXExt}, {31, cf3DNow}, {30, cf3DNowExt}};
            for (auto [bit, feature] : extended)
                if (d & (1u << bit))
                    info.Features |= feature;
        }
    }
#endif
    // Set outside the CPUID block, so the count is filled in on other processors too.
    info.ProcessorCount = DibGate().ProcessorCount();
    CpuInfo = std::move(info);
}

// ---- the unit -----------------------------------------------------------------------------

namespace {

void InitFastDIB()
{
    // The old factory is saved before it is replaced, because DibBitmapFactory forwards to it.
    PreviousFactory = BitmapFactory;
    BitmapFactory = DibBitmapFactory;
    DetectCpuFeatures();
}

void FinishFastDIB()
{
    // Restores the saved pointer without looking at the current one, so a factory hooked in later
    // must be taken out before this runs.
    BitmapFactory = PreviousFactory;
}

TUnitRegistration Unit(TUnitOrder::FastDIB, "FastDIB", InitFastDIB, FinishFastDIB);

}  // namespace
