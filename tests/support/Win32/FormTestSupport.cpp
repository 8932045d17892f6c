/*
 * The fixture for tests with real form windows, and helpers that read, paint and point at the
 * screen. SetUp saves the controller factory before replacing it; TearDown frees forms left
 * behind, puts the factory back and checks that no form window or window class remains. Tracked
 * forms leave the list through their destroy event.
 */
#include "../FormTestSupport.h"

#include <algorithm>
#include <string>

#include "KivLib/winVirtualMemoryManager.h"
#include "support/ThreadTestSupport.h"

namespace {

BOOL CALLBACK CountFormWindow(HWND window, LPARAM count)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) == L"TKivForm")
        ++*reinterpret_cast<int*>(count);
    return TRUE;
}

}  // namespace

// Counts hidden windows too, but only top-level ones of the calling thread.
int FormWindowsOfThread()
{
    int count = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountFormWindow, LPARAM(&count));
    return count;
}

void FormTest::SetUp()
{
    ApplicationTest::SetUp();
    // Thunk memory that exists before the test cannot be blamed on it, so TearDown checks only
    // when there was none.
    FThunkMemoryBefore = ThunkMemory() != nullptr;
    FSavedFactory = FormControllerFactory;
    FormControllerFactory = nullptr;
    SetWinFormControllers();
}

void FormTest::TearDown()
{
    EXPECT_TRUE(FForms.empty()) << "the test left forms behind";
    // Ends only because freeing a form raises its destroy event, and FormGone then shortens the
    // list.
    while (!FForms.empty())
        Free(FForms.back());
    FormControllerFactory = FSavedFactory;
    EXPECT_EQ(FormWindowsOfThread(), 0);
    // Unregistering fails while a window of the class is left; the next test
    // registers the class again with the brush it sets.
    UnregisterFormClass();
    WNDCLASSW info = {};
    EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"TKivForm", &info));
    if (!FThunkMemoryBefore) {
        EXPECT_EQ(ThunkMemory(), nullptr) << "a thunk was left behind";
    }
    ApplicationTest::TearDown();
}

void FormTest::Track(TKivForm* form, const TRect& bounds, const std::u16string& caption, uint8_t borderStyle)
{
    form->Events()->Subscribe(FormEvent_Destroy, EventHandlerOf<&FormTest::FormGone>(this));
    FForms.push_back(form);
    form->SetBounds(bounds);
    form->SetCaption(caption);
    form->SetBorderStyle(borderStyle);
}

// Compares addresses without touching the form, so it may be asked about one already freed.
bool FormTest::Alive(TKivForm* form) const
{
    return std::find(FForms.begin(), FForms.end(), form) != FForms.end();
}

void FormTest::FormGone(TCommonObject* sender, int32_t, TCommonObject*)
{
    FForms.erase(std::remove(FForms.begin(), FForms.end(), sender), FForms.end());
}

TWinFormController* FormTest::ControllerOf(TKivForm* form)
{
    return dynamic_cast<TWinFormController*>(form->Controller());
}

// Gives 0x00RRGGBB pixels row by row from the top, or none when the rectangle is empty or the copy
// fails.
std::vector<uint32_t> CaptureScreen(const TRect& rect)
{
    const int width = rect.Right - rect.Left;
    const int height = rect.Bottom - rect.Top;
    std::vector<uint32_t> pixels;
    if (width <= 0 || height <= 0)
        return pixels;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        if (BitBlt(memory, 0, 0, width, height, screen, rect.Left, rect.Top, SRCCOPY | CAPTUREBLT)) {
            // GDI may still hold the copy in its batch; the bits can be read directly only after
            // the flush.
            GdiFlush();
            const auto* p = static_cast<const uint32_t*>(bits);
            pixels.reserve(size_t(width) * height);
            for (size_t i = 0; i < size_t(width) * height; ++i)
                pixels.push_back(p[i] & 0x00FFFFFF);
        }
        // A bitmap cannot be deleted while it is selected into a context.
        SelectObject(memory, old);
        DeleteObject(dib);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Draws over whatever windows are there, until they repaint. The right and bottom edges are left
// out.
void PaintScreen(const TRect& rect, COLORREF colour)
{
    HDC screen = GetDC(nullptr);
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT r = {rect.Left, rect.Top, rect.Right, rect.Bottom};
    FillRect(screen, &r, brush);
    GdiFlush();
    DeleteObject(brush);
    ReleaseDC(nullptr, screen);
}

bool FormTest::MovePointer(int32_t x, int32_t y)
{
    if (!SetCursorPos(x, y))
        return false;
    // Waits, pumping messages, until the position reads back as asked.
    return PumpUntil([&] {
        POINT p = {};
        return GetCursorPos(&p) && p.x == x && p.y == y;
    });
}
