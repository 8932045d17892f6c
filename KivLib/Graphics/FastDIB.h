// Device-independent bitmaps: TFastDIB (the header, the pixel memory, a
// memory device context and a table of row pointers), TDibBitmap (its
// scan-line view), the BMP writer, the expansion of run-length data, the
// pixel format of each DIB bit depth, the factory link for TDibBitmap, and
// the processor's features.
//
// Pixel memory: by default (UseSection) a DIB section selected into a memory
// device context of its own, so that GDI can draw on it and blit it; with
// UseSection off, or with memory handed in, plain memory without a device
// context. Rows lie Stride bytes apart (a multiple of 4), row 0 first in
// memory; for the usual bottom-up DIB (positive height) memory row 0 is the
// bottom row of the picture. The DIB owns what it made (device context,
// section, brush, plain memory) and frees it with every size change and in
// Dispose; memory handed in stays the caller's.
//
// Every GDI call goes through the replaceable DIB gate (DibGate). The
// Windows build fills it when its unit starts (KivLib/Win32/winFastDIB.cpp);
// until then, and in the host build, the gate makes no sections, and a new
// TFastDIB starts with UseSection off: plain memory.
//
// Raises: EFastDIBError for a size that no DIB can have (width below 1,
// height 0, a bit count outside 1..32, more than MaxBitmapBytes of pixels)
// before anything changes, and for a failed CreateDIBSection or
// CreateCompatibleDC (the DIB is then empty); EOutOfMemory when plain memory
// or the row table cannot be had; EStreamWriteError when a stream takes fewer
// bytes than it is given; the file errors of zuFileUtils from SaveToFile.
// TDibBitmap and DibPixelFormat fail their checks as described (EAbort).
//
// Threads: a TFastDIB belongs to one thread at a time, and so does its
// device context. The gate and CpuInfo are written at start-up only and read
// by any thread afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "../kivStream.h"
#include "../zuExceptions.h"
#include "../zuTypes.h"
#include "SysBitmap.h"

KIV_DECLARE_EXCEPTION(EFastDIBError, TCommonException);

// ---- the DIB header -----------------------------------------------------------------

// The Win32 layouts BITMAPINFOHEADER (40 bytes), RGBQUAD and BITMAPINFO with
// room for 256 colour-table entries; the Windows unit checks that they match.
struct TBitmapInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // negative: a top-down DIB
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};

constexpr int32_t DibColorTableSize = 256;

struct TBitmapInfo {
    TBitmapInfoHeader bmiHeader;
    // For 16- and 32-bit DIBs the first three entries hold the red, green
    // and blue masks (32-bit values).
    TRGBQuad bmiColors[DibColorTableSize];
};
static_assert(sizeof(TBitmapInfo) == 40 + 4 * DibColorTableSize);

// Compressions of the header.
constexpr uint32_t BI_RGB_VALUE = 0;
constexpr uint32_t BI_RLE8_VALUE = 1;
constexpr uint32_t BI_RLE4_VALUE = 2;
constexpr uint32_t BI_BITFIELDS_VALUE = 3;

constexpr uint32_t BitmapInfoHeaderSize = 40;
// The BMP file header: "BM", file size, two reserved words, pixel offset.
constexpr uint32_t BmpFileHeaderSize = 14;

// The mask of a 32-bit value of the colour table (0 red, 1 green, 2 blue).
uint32_t DibMask(const TBitmapInfo& info, int32_t index);
// Highest set bit - lowest set bit + 1; 0 for 0.
uint8_t MaskBitCount(uint32_t mask);

// ---- the GDI gate ----------------------------------------------------------------------

// A GDI handle (HDC, HBITMAP, HBRUSH, HGDIOBJ) as the portable code holds it.
using TGdiHandle = void*;

struct TDibGate {
    // True when CreateDIBSection can make sections; a new TFastDIB starts
    // with UseSection set to it.
    bool SectionsAvailable;
    // CreateDIBSection with no device context, the header and DIB_RGB_COLORS;
    // the section and its bits, or nil.
    TGdiHandle (*CreateDIBSection)(const TBitmapInfo& info, void*& bits);
    // A memory device context compatible with the screen, or nil.
    TGdiHandle (*CreateCompatibleDC)();
    // The object selected before.
    TGdiHandle (*SelectObject)(TGdiHandle dc, TGdiHandle object);
    bool (*DeleteObject)(TGdiHandle object);
    bool (*DeleteDC)(TGdiHandle dc);
    void (*GdiFlush)();
    // CreateBrushIndirect with the LOGBRUSH values.
    TGdiHandle (*CreateBrushIndirect)(uint32_t style, uint32_t color, uintptr_t hatch);
    bool (*FillRect)(TGdiHandle dc, const TRect& rect, TGdiHandle brush);
    // GetDeviceCaps BITSPIXEL of the screen.
    int32_t (*ScreenBitsPerPixel)();
    // The COLORREF read back after setting it into a 1 x 1 bitmap compatible
    // with the screen.
    uint32_t (*ScreenColorReadBack)(uint32_t colorRef);
    // GetSystemInfo's number of processors.
    uint32_t (*ProcessorCount)();
};

// The gate in use. The default makes no sections, device contexts or
// brushes (nil), draws nothing, has a screen of 32 bits per pixel that keeps
// every colour, and counts the processors the C++ library reports.
const TDibGate& DibGate();
// Replaces the gate; entries left nil keep the default.
void SetDibGate(const TDibGate& gate);

// The green bits of a 16-bit screen: 5 when a COLORREF with green 100 reads
// back with less green, else 6.
uint8_t ScreenGreenBits();

// ---- TFastDIB ------------------------------------------------------------------------------

class TFastDIB;
class TDibBitmap;

// Called with the DIB after every size change.
struct TFastDIBChangeEvent {
    void (*Code)(void* data, TFastDIB* dib) = nullptr;
    void* Data = nullptr;
};

class TFastDIB : public TCommonObject {
public:
    // Empty: no pixels; the header has size 40 and 1 plane; UseSection is
    // DibGate().SectionsAvailable.
    TFastDIB();

    // FreeHandles.
    void Dispose() override;

    // SetSizeEx with no memory and no channel bit counts.
    void SetSize(int32_t width, int32_t height, int32_t bitCount);
    // Gives the DIB its size and pixel memory. A bit count of 0 means the
    // screen's (then for 16 bits red 5, green ScreenGreenBits, blue 5, for 32
    // all 8). Non-zero channel counts make a BI_BITFIELDS DIB, none a BI_RGB
    // one (whose counts become 5-5-5 at 16 bits and 8-8-8 at 32). For 16 and
    // 32 bits the masks are written into the first three table entries, blue
    // in the lowest bits. Without memory, the same size, bit count and
    // channel counts as now change nothing more. Otherwise what the DIB held
    // is released and the memory made: the memory given (not owned; it must
    // hold ImageSize bytes for the DIB's life), a DIB section with a memory
    // device context (UseSection), or plain memory (zero). A negative height
    // makes a top-down DIB. Raises as the unit's header says; a size that
    // cannot be is refused before anything changes.
    void SetSizeEx(void* memory, int32_t width, int32_t height, int32_t bitCount, uint8_t redBits,
                   uint8_t greenBits, uint8_t blueBits);
    // Takes the header (size 40, 1 plane, at most 256 colours used), an RLE
    // compression becoming BI_RGB (the pixels are kept expanded); the channel
    // counts of a 16- or 32-bit BI_BITFIELDS header are its masks' bit
    // counts; a palette DIB takes the colour table; then SetSizeEx without
    // memory. A header of a size that cannot be changes nothing.
    void SetSizeFromHeader(const TBitmapInfo& info);
    // Takes over the other DIB's header and colour table (an empty DIB makes
    // this one empty); with copyPixels also its pixel bytes.
    void CopyFrom(const TFastDIB* other, bool copyPixels);

    // Makes a brush of the LOGBRUSH values and selects it into the device
    // context; the object selected before (the previous brush) is deleted.
    // A brush that cannot be made changes nothing.
    void SetBrush(uint32_t style, uintptr_t hatch, uint32_t color);
    // GDI FillRect on the device context with the brush.
    void FillRect(const TRect& rect);

    // Writes a BMP file: the file header, the 40-byte header, the colour
    // table (4 x colours used when the header names a count; else 12 bytes of
    // masks for BI_BITFIELDS; else 4 x 2^bits for 8 bits or fewer; else
    // none), then the ImageSize bytes of pixel memory. Pending GDI drawing is
    // flushed first. Raises EStreamWriteError for a short write.
    void SaveToStream(TStream& stream) const;
    // The same into a file made anew (an existing one is overwritten).
    void SaveToFile(const std::u16string& name) const;

    // Expand BI_RLE8 data into an 8-bit DIB, BI_RLE4 data into a 4-bit DIB
    // (another bit count fails the check "Assertion failure"), row 0 being
    // memory row 0. Pixels right of a row or below the last row are not
    // written; data that ends before its end-of-picture code ends the
    // expansion there. Nothing outside the data or the rows is touched.
    void DecodeRLE8(std::span<const uint8_t> data);
    void DecodeRLE4(std::span<const uint8_t> data);

    // A view over this DIB in the format of its bit depth: DibPixelFormat of
    // the bit count, except that a 16-bit DIB whose green has 5 bits is
    // "X1R5G5B5". The view frees the DIB when ownsDib is set; the DIB must
    // keep its size while the view lives.
    TDibBitmap* CreateBitmap(bool ownsDib);

    int32_t Width() const { return FWidth; }
    // As given: negative for a top-down DIB.
    int32_t Height() const { return FHeight; }
    int32_t AbsHeight() const { return FAbsHeight; }
    bool TopDown() const { return FHeight < 0; }
    int32_t BitCount() const { return FBitCount; }
    // Bytes from one memory row to the next, and the bytes of each row the
    // pixels leave unused.
    int32_t Stride() const { return FStride; }
    int32_t RowGap() const { return FRowGap; }
    uint32_t ImageSize() const { return FInfo.bmiHeader.biSizeImage; }
    // Nil while the DIB is empty.
    uint8_t* Bits() const { return FBits; }
    const TBitmapInfo& Info() const { return FInfo; }
    TRGBQuad* Colors() { return FColors; }
    const TRGBQuad* Colors() const { return FColors; }

    uint8_t RedBits() const { return FRedBits; }
    uint8_t GreenBits() const { return FGreenBits; }
    uint8_t BlueBits() const { return FBlueBits; }
    // 8 - bits of each channel (0 for 8 bits or more).
    uint8_t RedShift() const { return FRedShift; }
    uint8_t GreenShift() const { return FGreenShift; }
    uint8_t BlueShift() const { return FBlueShift; }
    // The lowest bit of green (the blue bits) and of red (blue + green bits).
    uint8_t GreenPosition() const { return FGreenPosition; }
    uint8_t RedPosition() const { return FRedPosition; }

    // One pointer per row in memory order; y is not checked.
    const TScanLines& Rows() const { return FRows; }
    uint8_t* Row(int32_t y) const { return FRows[y]; }
    uint16_t* Row16(int32_t y) const { return reinterpret_cast<uint16_t*>(FRows[y]); }
    TFColor* Row24(int32_t y) const { return reinterpret_cast<TFColor*>(FRows[y]); }
    TFColorA* Row32(int32_t y) const { return reinterpret_cast<TFColorA*>(FRows[y]); }

    // The memory device context with the section selected (nil without a
    // section), the section and the brush of SetBrush.
    TGdiHandle DC() const { return FDC; }
    TGdiHandle Handle() const { return FBitmap; }
    TGdiHandle Brush() const { return FBrush; }

    // Read at the next size change.
    bool UseSection() const { return FUseSection; }
    void SetUseSection(bool value) { FUseSection = value; }

    const TFastDIBChangeEvent& OnChange() const { return FOnChange; }
    void SetOnChange(const TFastDIBChangeEvent& event) { FOnChange = event; }

private:
    // Releases the device context and section (when owned), the brush, the
    // row table and owned memory; the DIB is empty afterwards (no size, nil
    // bits), its compression and colour table kept.
    void FreeHandles();
    // Makes the pixel memory of the size the fields hold; on a failure the
    // DIB is made empty and the error raised.
    void MakeMemory(void* memory);
    void MakeBitMasks();
    template <int Bits>
    void DecodeRLE(std::span<const uint8_t> data);

    TFastDIBChangeEvent FOnChange;
    TGdiHandle FDC = nullptr;
    TGdiHandle FBrush = nullptr;
    TGdiHandle FBitmap = nullptr;
    int32_t FStride = 0;
    int32_t FAbsHeight = 0;
    int32_t FRowGap = 0;
    uint8_t* FBits = nullptr;
    TRGBQuad* FColors = nullptr;
    TBitmapInfo FInfo;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBitCount = 0;
    uint8_t FBlueBits = 0;
    uint8_t FGreenBits = 0;
    uint8_t FRedBits = 0;
    uint8_t FBlueShift = 0;
    uint8_t FGreenShift = 0;
    uint8_t FRedShift = 0;
    uint8_t FGreenPosition = 0;
    uint8_t FRedPosition = 0;
    TScanLines FRows;
    bool FUseSection = false;
    bool FOwnsDC = false;
    bool FOwnsMemory = false;
    bool FOwnsBitmap = false;
};

// ---- TDibBitmap --------------------------------------------------------------------------

// The scan-line view of a TFastDIB: its size is (DIB width, absolute
// height), its row 0 the top row of the picture (the last memory row of a
// bottom-up DIB, the first of a top-down one).
class TDibBitmap : public TSysBitmap {
public:
    static const TBitmapClassInfo ClassInfo;
    TBitmapClass BitmapClass() const override { return &ClassInfo; }

    // Checks the DIB and the format ("Assertion failure") and that the DIB's
    // bit count is the format's bits per pixel ("Pixel Formats Not
    // Compatible"); after a failed check the DIB stays the caller's.
    TDibBitmap(TFastDIB* dib, TCommonPixelFormat* format, bool ownsDib);

    // Frees the DIB when owned.
    void Dispose() override;

    TFastDIB* Dib() const { return FDib; }
    bool OwnsDib() const { return FOwnsDib; }

private:
    struct TDibRows {
        TFastDIB* Dib;
        TPoint Size;
        TScanLines Lines;
    };
    static TDibRows ViewRows(TFastDIB* dib, const TCommonPixelFormat* format);
    TDibBitmap(TDibRows rows, TCommonPixelFormat* format, bool ownsDib);

    TFastDIB* FDib;
    bool FOwnsDib;
};

// The format of a DIB bit count: 8 "Y8", 15 "X1R5G5B5", 16 "R5G6B5", 24
// "R8G8B8", 32 "A8R8G8B8"; any other count fails the check "Assertion
// failure".
TCommonPixelFormat* DibPixelFormat(int32_t bitCount);

// The factory link of this unit (installed at start-up after the SysBitmap
// link, removed at the end): when exactly TDibBitmap is wanted and the format
// is DibPixelFormat of its own bits per pixel, a TFastDIB of that size and
// bit count (for "R5G6B5" a BI_BITFIELDS DIB of 5-6-5 bits) in an owning
// TDibBitmap; otherwise the previous link's answer.
TBitmap* DibBitmapFactory(int32_t width, int32_t height, TCommonPixelFormat* format,
                          TBitmapProgressCode progressCode, void* progressData, const TBitmap* source,
                          TBitmapClass wantedClass);

// ---- processor features --------------------------------------------------------------

constexpr uint32_t cfCMOV = 1;
constexpr uint32_t cfMMX = 2;
constexpr uint32_t cfMMXExt = 4;
constexpr uint32_t cfSSE = 8;
constexpr uint32_t cfSSE2 = 16;
constexpr uint32_t cf3DNow = 32;
constexpr uint32_t cf3DNowExt = 64;

struct TCpuInfo {
    // At most 12 characters; empty without CPUID.
    std::string Vendor;
    uint32_t Features = 0;
    uint32_t ProcessorCount = 0;
    // Bits 8-11 and 4-7 of CPUID leaf 1's EAX.
    uint8_t Family = 0;
    uint8_t Model = 0;
};

// Filled once when the unit starts; read-only afterwards.
extern TCpuInfo CpuInfo;

// True on an x86 processor that has the CPUID instruction.
bool CpuidSupported();
// The vendor text of CPUID leaf 0 ("" without CPUID).
std::string CpuVendor();
// Fills CpuInfo: vendor, family, model and features through CPUID when the
// processor has it, the processor count from the gate in every case.
void DetectCpuFeatures();
