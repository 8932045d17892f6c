// The Win32 side of the DIB gate, installed when the units start: DIB
// sections, memory device contexts, brushes and the screen's pixel depth
// through gdi32, the processor count through GetSystemInfo.
#include <windows.h>

#include <cstddef>

#include "../Graphics/FastDIB.h"
#include "../zuUnits.h"

// The program's own bitmap headers reach GDI by pointer cast, so a size or offset that differs
// must stop the build.
static_assert(sizeof(TBitmapInfoHeader) == sizeof(BITMAPINFOHEADER));
static_assert(offsetof(TBitmapInfoHeader, biBitCount) == offsetof(BITMAPINFOHEADER, biBitCount));
static_assert(offsetof(TBitmapInfoHeader, biClrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant));
static_assert(sizeof(TRGBQuad) == sizeof(RGBQUAD));
static_assert(offsetof(TBitmapInfo, bmiColors) == offsetof(BITMAPINFO, bmiColors));
static_assert(BI_RGB_VALUE == BI_RGB && BI_RLE8_VALUE == BI_RLE8 && BI_RLE4_VALUE == BI_RLE4 &&
              BI_BITFIELDS_VALUE == BI_BITFIELDS);

namespace {

TGdiHandle GateCreateDIBSection(const TBitmapInfo& info, void*& bits)
{
    // No DC is needed, as DIB_RGB_COLORS takes the colours from the info itself. With no file
    // mapping given, the system allocates the pixels and frees them when the bitmap is deleted.
    bits = nullptr;
    return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
}

TGdiHandle GateCreateCompatibleDC()
{
    return CreateCompatibleDC(nullptr);
}

TGdiHandle GateSelectObject(TGdiHandle dc, TGdiHandle object)
{
    // Answers the object selected before, which the caller needs to put back.
    return SelectObject(static_cast<HDC>(dc), static_cast<HGDIOBJ>(object));
}

bool GateDeleteObject(TGdiHandle object)
{
    return DeleteObject(static_cast<HGDIOBJ>(object));
}

bool GateDeleteDC(TGdiHandle dc)
{
    return DeleteDC(static_cast<HDC>(dc));
}

void GateGdiFlush()
{
    // GDI batches its drawing; pixels of a DIB section may be read or written directly only after
    // a flush.
    GdiFlush();
}

TGdiHandle GateCreateBrushIndirect(uint32_t style, uint32_t color, uintptr_t hatch)
{
    LOGBRUSH lb = {style, color, hatch};
    return CreateBrushIndirect(&lb);
}

bool GateFillRect(TGdiHandle dc, const TRect& rect, TGdiHandle brush)
{
    // FillRect leaves out the right and bottom edges: 0, 0, 10, 5 fills 10 by 5 pixels.
    const RECT r = {rect.Left, rect.Top, rect.Right, rect.Bottom};
    return FillRect(static_cast<HDC>(dc), &r, static_cast<HBRUSH>(brush)) != 0;
}

int32_t GateScreenBitsPerPixel()
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return bits;
}

// Sends a colour through a one-pixel bitmap of the screen's format and reads back what is left of
// it; a 16-bit screen, for instance, drops low bits of each channel. Without the bitmap or the DC
// the colour comes back unchanged.
uint32_t GateScreenColorReadBack(uint32_t colorRef)
{
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    HDC dc = CreateCompatibleDC(screen);
    COLORREF result = colorRef;
    if (bitmap && dc) {
        HGDIOBJ previous = SelectObject(dc, bitmap);
        SetPixel(dc, 0, 0, colorRef);
        result = GetPixel(dc, 0, 0);
        // A bitmap cannot be deleted while it is selected into a DC.
        SelectObject(dc, previous);
    }
    if (dc)
        DeleteDC(dc);
    if (bitmap)
        DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
    return result;
}

uint32_t GateProcessorCount()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

void InstallGate()
{
    // The order is that of the gate's fields. GateDeleteObject and GateDeleteDC have the same
    // signature, so the compiler would not notice them swapped.
    SetDibGate({true, GateCreateDIBSection, GateCreateCompatibleDC, GateSelectObject, GateDeleteObject, GateDeleteDC,
                GateGdiFlush, GateCreateBrushIndirect, GateFillRect, GateScreenBitsPerPixel, GateScreenColorReadBack,
                GateProcessorCount});
}

TUnitRegistration Unit(TUnitOrder::winFastDIB, "winFastDIB", InstallGate, nullptr);

}  // namespace
