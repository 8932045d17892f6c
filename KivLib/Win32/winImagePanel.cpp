/*
 * Shows a picture scaled to the panel, caching the scaled copy between paints. LoadFile and Clear
 * replace the picture, WM_SIZE drops only the cached thumbnail, and Paint rebuilds it from the
 * picture when it is missing. A null FThumbnail therefore means "to be made", while a null
 * FPicture means there is nothing to show.
 */
#include "winImagePanel.h"

#include "../Graphics/FastDIB.h"
#include "../Graphics/kivImage.h"
#include "../Graphics/winImageUtils.h"

namespace {

// The button face as a colour of the picture layer (0xAARRGGBB).
uint32_t FaceColour()
{
    // A COLORREF holds its bytes as 0x00BBGGRR, so red and blue change places here and full alpha
    // is added. For example 0x00C8D0D4 becomes 0xFFD4D0C8.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return 0xFF000000u | uint32_t(GetRValue(face)) << 16 | uint32_t(GetGValue(face)) << 8 | GetBValue(face);
}

void FillFace(HDC dc, int left, int top, int right, int bottom)
{
    if (left >= right || top >= bottom)
        return;
    const RECT band = {left, top, right, bottom};
    FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace

void TImagePanel::Dispose()
{
    FreeAndNil(FThumbnail);
    FreeAndNil(FPicture);
    TWinPanel::Dispose();
}

void TImagePanel::Clear()
{
    FreeAndNil(FThumbnail);
    FreeAndNil(FPicture);
    // The panel may be used before its window exists; then there is nothing to repaint.
    if (Handle())
        InvalidateRect(Handle(), nullptr, TRUE);
}

bool TImagePanel::LoadFile(const std::u16string& path)
{
    // The old picture goes before the new one is read, so a failed load leaves an empty panel.
    Clear();
    FPicture = LoadImageFromFile(path);
    if (!FPicture)
        return false;
    // A picture whose pixels cannot be decoded (a cut file whose header
    // reads well) is no picture to show: the thumbnail is made now.
    RECT client = {};
    // Without a window or with an empty client area this test is skipped: the result is true and
    // the first paint makes the thumbnail.
    if (Handle() && GetClientRect(Handle(), &client) && client.right > 0 && client.bottom > 0) {
        FThumbnail = MakeThumbnail(FPicture, client.right, client.bottom, true, false, FaceColour());
        if (!FThumbnail) {
            FreeAndNil(FPicture);
            return false;
        }
    }
    return true;
}

LRESULT TImagePanel::WndProc(TWndProcArgs& args)
{
    switch (args.Message) {
    case WM_SIZE:
        FreeAndNil(FThumbnail);
        InvalidateRect(args.Window, nullptr, TRUE);
        break;
    case WM_ERASEBKGND:
        // Claiming the background as erased avoids flicker; Paint covers the area itself.
        return 1;
    case WM_PAINT:
        Paint(args.Window);
        return 0;
    default:
        break;
    }
    return TWinPanel::WndProc(args);
}

void TImagePanel::Paint(HWND window)
{
    PAINTSTRUCT paint = {};
    // BeginPaint also validates the update region, without which WM_PAINT would keep coming. Each
    // path below must reach EndPaint.
    HDC dc = BeginPaint(window, &paint);
    RECT client = {};
    GetClientRect(window, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (FPicture && width > 0 && height > 0 && !FThumbnail)
        FThumbnail = MakeThumbnail(FPicture, width, height, true, false, FaceColour());
    if (FPicture && FThumbnail && FThumbnail->DC()) {
        const int w = FThumbnail->Width();
        const int h = FThumbnail->AbsHeight();
        // A client 201 wide with a thumbnail 150 wide gives x = 25: the left band is 25 wide and
        // the right one, from 175 to 201, takes the odd pixel. The bands and the picture do not
        // overlap, so no pixel is drawn twice.
        const int x = w < width ? (width - w) / 2 : 0;
        const int y = h < height ? (height - h) / 2 : 0;
        // The bands above and below, then left and right over its height.
        FillFace(dc, 0, 0, width, y);
        FillFace(dc, 0, y + h, width, height);
        FillFace(dc, 0, y, x, y + h);
        FillFace(dc, x + w, y, width, y + h);
        BitBlt(dc, x, y, w, h, static_cast<HDC>(FThumbnail->DC()), 0, 0, SRCCOPY);
    } else {
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
    }
    EndPaint(window, &paint);
}
