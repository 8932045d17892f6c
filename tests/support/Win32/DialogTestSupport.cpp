/*
 * Drives modal dialogs from inside their own message loop and saves pictures of the screen. A
 * thread timer works through a list of steps: a step that returns false is called again on a later
 * tick, so waiting for a dialog is simply a step that has not found it yet. Steps look windows up
 * with the search helpers and act on them through posted messages, which take effect after the
 * step has returned. A screenshot is captured through GDI, written as an X window dump and read
 * back, so its pixels come from the file.
 */
#include "../DialogTestSupport.h"


#include <memory>

#include "KivLib/Win32/winStrings.h"
#include "support/FormTestSupport.h"
#include "support/WinePaths.h"

namespace {

// At most one step runs per tick, so this is also about the shortest gap between two steps.
constexpr UINT DriverTickMs = 15;

// The timer callback gets no pointer of ours and finds the driver here. A newer driver replaces an
// older one; null means that ticks do nothing.
TDialogDriver* ActiveDriver = nullptr;

// Travels through the LPARAM of the enumeration: Title goes in, Found comes out and stays null
// without a match.
struct TThreadDialogSearch {
    std::u16string Title;
    HWND Found = nullptr;
};

BOOL CALLBACK FindDialogProc(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<TThreadDialogSearch*>(data);
    // #32770 is the system's class for dialogs, message boxes included.
    if (!IsWindowVisible(window) || WindowClassName(window) != u"#32770")
        return TRUE;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "Save" also finds "Save As", and an empty title takes the first visible dialog.
    if (WindowText(window).rfind(search->Title, 0) != 0)
        return TRUE;
    search->Found = window;
    return FALSE;
}

// Builds the tail of the timeout message. A box titled Error with the label Disk full adds "Error"
// (Disk full), with a space in front.
BOOL CALLBACK ListDialogProc(HWND window, LPARAM data)
{
    if (IsWindowVisible(window) && WindowClassName(window) == u"#32770") {
        auto* titles = reinterpret_cast<std::string*>(data);
        *titles += " \"" + Utf8FromWide(WStr(WindowText(window))) + "\"";
        for (HWND child : ChildWindows(window))
            if (WindowClassName(child) == u"Static" && !WindowText(child).empty())
                *titles += " (" + Utf8FromWide(WStr(WindowText(child))) + ")";
    }
    return TRUE;
}

// Takes hidden dialogs too, unlike the two callbacks above, and goes on after a match so that
// nested dialogs are all told to close.
BOOL CALLBACK CancelDialogProc(HWND window, LPARAM)
{
    if (WindowClassName(window) == u"#32770")
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

// Serves two searches: by id, which reads Id alone, and by class, which reads ClassName and Text.
struct TDescendantSearch {
    int Id = 0;
    std::u16string ClassName;
    std::u16string Text;
    HWND Found = nullptr;
};

BOOL CALLBACK FindByIdProc(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<TDescendantSearch*>(data);
    if (GetDlgCtrlID(window) == search->Id) {
        search->Found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindByClassProc(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<TDescendantSearch*>(data);
    // Class names are compared without regard to case, as Windows does, so "BUTTON" finds
    // "Button". The text must match exactly, unless it is empty, which accepts any.
    if (lstrcmpiW(WStr(WindowClassName(window)), WStr(search->ClassName)) == 0 &&
        (search->Text.empty() || WindowText(window) == search->Text)) {
        search->Found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK RedrawProc(HWND window, LPARAM)
{
    // Without RDW_INVALIDATE this adds no new damage; it makes paints that are already pending
    // happen before the call returns.
    RedrawWindow(window, nullptr, nullptr, RDW_ALLCHILDREN | RDW_UPDATENOW);
    return TRUE;
}

uint32_t BigEndian32(const uint8_t* p)
{
    // The casts come first because a byte promotes to signed int, where 0x80 shifted by 24 would
    // not fit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The channel of a pixel under the mask, scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask)
{
    // A zero mask has no lowest set bit, and the loop below would not end.
    if (mask == 0)
        return 0;
    int shift = 0;
    // Moves the channel down to bit 0. Mask 0xFF00 on pixel 0x123456 ends as mask 0xFF and pixel
    // 0x1234, so the value is 0x34.
    while (!(mask & 1)) {
        mask >>= 1;
        pixel >>= 1;
        ++shift;
    }
    const uint32_t value = pixel & mask;
    // Stretches narrower channels to the full range: under a five-bit mask 31 becomes 255, and 16
    // becomes 16 * 255 / 31 = 131.
    return mask == 0xFF ? value : value * 255 / mask;
}

}  // namespace

// ---- the driver -------------------------------------------------------------------------

TDialogDriver::TDialogDriver(std::vector<TStep> steps, uint32_t timeoutMs)
    : FSteps(std::move(steps)), FTimeoutMs(timeoutMs), FStart(GetTickCount64())
{
    ActiveDriver = this;
    // Without a window the timer belongs to this thread and ticks arrive through its message loop,
    // so steps run only while something pumps messages, as a modal dialog does. The system picks
    // the id, which the destructor needs.
    FTimer = SetTimer(nullptr, 0, DriverTickMs, Tick);
}

TDialogDriver::~TDialogDriver()
{
    if (FTimer)
        KillTimer(nullptr, FTimer);
    // A newer driver may have taken over, and its pointer must stay.
    if (ActiveDriver == this)
        ActiveDriver = nullptr;
}

void CALLBACK TDialogDriver::Tick(HWND, UINT, UINT_PTR, DWORD)
{
    // A tick already queued when the timer was killed can still arrive here.
    if (ActiveDriver)
        ActiveDriver->RunStep();
}

void TDialogDriver::RunStep()
{
    // A step that opens a nested loop (a message box of the dialog) sees
    // further ticks; they wait for it.
    if (FRunning)
        return;
    // Also after the last step: a dialog that stays open (a message box it
    // opened) is cancelled in time.
    if (GetTickCount64() - FStart > FTimeoutMs) {
        // Written once, before the dialogs are cancelled, so that it names those that were open.
        // Later ticks keep the text and just cancel again. FNext counts from 0, so 2 is reported
        // as step 3.
        if (FFailure.empty()) {
            std::string titles;
            EnumThreadWindows(GetCurrentThreadId(), ListDialogProc, LPARAM(&titles));
            FFailure = StepsDone() ? "dialogs were still open after the last step:" + titles
                                  : "the dialog driver ran out of time at step " + std::to_string(FNext + 1) +
                                        " of " + std::to_string(FSteps.size()) + "; open:" + titles;
        }
        EnumThreadWindows(GetCurrentThreadId(), CancelDialogProc, 0);
        return;
    }
    if (StepsDone())
        return;
    FRunning = true;
    // A false result leaves FNext alone, and the next tick calls the same step again.
    const bool done = FSteps[FNext]();
    FRunning = false;
    if (done)
        ++FNext;
}

TDialogDriver::TStep PauseStep(uint32_t ms)
{
    // The time runs from the first call, not from the making of the step, so the steps before it
    // do not use it up. Zero means not started; the value is shared so that copies of the step
    // agree on it.
    auto start = std::make_shared<ULONGLONG>(0);
    return [start, ms] {
        if (*start == 0)
            *start = GetTickCount64();
        return GetTickCount64() - *start >= ms;
    };
}

// ---- windows ----------------------------------------------------------------------------

HWND FindThreadDialog(const std::u16string& title)
{
    TThreadDialogSearch search;
    search.Title = title;
    // Sees top-level windows of the calling thread only, so the dialog must run on that thread.
    // Null can simply mean that it is not open yet.
    EnumThreadWindows(GetCurrentThreadId(), FindDialogProc, LPARAM(&search));
    return search.Found;
}

std::vector<HWND> ChildWindows(HWND parent)
{
    std::vector<HWND> out;
    // Each call goes on behind the child found last, and grandchildren are left out. A null parent
    // would list the desktop's windows.
    for (HWND child = FindWindowExW(parent, nullptr, nullptr, nullptr); child;
         child = FindWindowExW(parent, child, nullptr, nullptr))
        out.push_back(child);
    return out;
}

HWND FindDescendant(HWND parent, int id)
{
    TDescendantSearch search;
    search.Id = id;
    EnumChildWindows(parent, FindByIdProc, LPARAM(&search));
    return search.Found;
}

HWND FindDescendantByClass(HWND parent, const std::u16string& className, const std::u16string& text)
{
    TDescendantSearch search;
    search.ClassName = className;
    search.Text = text;
    EnumChildWindows(parent, FindByClassProc, LPARAM(&search));
    return search.Found;
}

std::u16string WindowClassName(HWND window)
{
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return U16(name, size_t(length > 0 ? length : 0));
}

std::u16string WindowText(HWND window)
{
    // The length may be larger than the real text, so the count copied below decides what is
    // returned. The extra character is for the terminator.
    const int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(length > 0 ? length : 0) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), int(text.size()));
    return U16(text.c_str(), size_t(got > 0 ? got : 0));
}

TRect ChildBounds(HWND child)
{
    RECT r = {};
    GetWindowRect(child, &r);
    // Turns screen coordinates into the parent's client coordinates, taking the RECT as two
    // points. With the parent's client area at 100,50, a child at 110,70 gets 10,20.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

TRect ScreenBounds(HWND window)
{
    RECT r = {};
    GetWindowRect(window, &r);
    return {int32_t(r.left), int32_t(r.top), int32_t(r.right), int32_t(r.bottom)};
}

void TypeInto(HWND control, const std::u16string& text)
{
    // The control sees the characters when the message loop runs again, so their effect belongs in
    // a later step. A character beyond 16 bits goes out as two messages, one per surrogate.
    for (char16_t c : text)
        PostMessageW(control, WM_CHAR, WPARAM(c), 1);
}

// Sending the click would hold the step until its handler returned, and that handler may open
// another modal box.
void PostClick(HWND button)
{
    PostMessageW(button, BM_CLICK, 0, 0);
}

// A COLORREF has red in its lowest byte: pure red, 0x0000FF, becomes 0xFF0000, the layout of the
// captured pixels.
uint32_t RgbOfColorRef(COLORREF colour)
{
    return uint32_t(GetRValue(colour)) << 16 | uint32_t(GetGValue(colour)) << 8 | GetBValue(colour);
}

// ---- screenshots ----------------------------------------------------------------------------

namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// An X window dump (version 7, ZPixmap, 24-bit TrueColor in 32-bit pixels,
// least significant byte first), as xwd writes one.
std::vector<uint8_t> XwdFileOf(int32_t width, int32_t height, const std::vector<uint32_t>& pixels)
{
    static const char name[] = "yalviewer";
    // The size covers the name with its terminating zero: 100 bytes of fields and 10 of name make
    // 110.
    const uint32_t headerSize = 25 * 4 + sizeof name;
    std::vector<uint8_t> out;
    // The positions are those ReadXwdFile picks out: 4 and 5 the size, 7 the byte order, 12 the
    // line length, 14 to 16 the masks. Field 19, the number of colour entries, is 0, so the pixels
    // follow the name directly.
    const uint32_t fields[25] = {
        headerSize, 7, 2, 24, uint32_t(width), uint32_t(height), 0,
        0,                   // byte order: LSBFirst
        32, 0, 32, 32,       // bitmap unit, bit order, pad, bits per pixel
        uint32_t(width) * 4, // bytes per line
        4,                   // TrueColor
        0xFF0000, 0xFF00, 0xFF, 8, 256, 0,
        uint32_t(width), uint32_t(height), 0, 0, 0,
    };
    for (uint32_t field : fields)
        PutBigEndian32(out, field);
    out.insert(out.end(), name, name + sizeof name);
    for (uint32_t pixel : pixels) {
        // Pixel 0x112233 goes out as 33 22 11 00.
        out.push_back(uint8_t(pixel));
        out.push_back(uint8_t(pixel >> 8));
        out.push_back(uint8_t(pixel >> 16));
        out.push_back(0);
    }
    return out;
}

}  // namespace

// On an early return Problem tells the reason, and nothing has been read back into the result.
TScreenshot SaveScreenshot(const std::string& name)
{
    TScreenshot shot;
    // Carries out pending paints and flushes GDI's batch, so that the capture does not catch
    // windows half drawn.
    EnumThreadWindows(GetCurrentThreadId(), RedrawProc, 0);
    GdiFlush();

    std::u16string folder;
    char fromEnvironment[1024] = {};
    // The variable holds a Unix path and the Windows path follows from it; the other branch goes
    // the opposite way. Unset or empty both give 0.
    if (GetEnvironmentVariableA("YAL_SCREENSHOT_DIR", fromEnvironment, sizeof fromEnvironment) > 0) {
        shot.UnixPath = std::string(fromEnvironment) + "/" + name + ".xwd";
        folder = WindowsPathOfUnix(fromEnvironment);
        shot.WindowsPath = WindowsPathOfUnix(shot.UnixPath);
    } else {
        // The test program's folder (a file dialog may have moved the
        // current one).
        wchar_t program[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
        folder = U16(program, length);
        folder = folder.substr(0, folder.find_last_of(u'\\'));
        shot.WindowsPath = folder + u"\\" + std::u16string(name.begin(), name.end()) + u".xwd";
        shot.UnixPath = UnixPathOf(shot.WindowsPath);
    }
    // Fails without consequence when the folder exists. If it cannot be made, opening the file
    // below reports it.
    CreateDirectoryW(WStr(folder), nullptr);

    // GDI's view of the screen: under Wine without a window manager the X
    // server's own picture lacks the captioned windows.
    const int32_t width = GetSystemMetrics(SM_CXSCREEN);
    const int32_t height = GetSystemMetrics(SM_CYSCREEN);
    const std::vector<uint32_t> pixels = CaptureScreen({0, 0, width, height});
    if (pixels.size() != size_t(width) * size_t(height)) {
        shot.Problem = "the screen could not be read";
        return shot;
    }
    const std::vector<uint8_t> file = XwdFileOf(width, height, pixels);
    HANDLE out = CreateFileW(WStr(shot.WindowsPath), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    const bool ok = out != INVALID_HANDLE_VALUE && WriteFile(out, file.data(), DWORD(file.size()), &written, nullptr) &&
                    written == file.size();
    // Must come before the reading: the handle shares nothing, so the file could not be opened a
    // second time.
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (!ok) {
        shot.Problem = "the screenshot could not be written to " + Utf8FromWide(WStr(shot.WindowsPath));
        return shot;
    }
    // What the file says, not what was captured.
    shot.Taken = ReadXwdFile(shot.WindowsPath, shot);
    return shot;
}

// Size and pixels are stored only after the checks have passed. A file that cannot be opened, is
// empty or has 1 GiB or more leaves no data and is reported as shorter than its header.
bool ReadXwdFile(const std::u16string& path, TScreenshot& shot)
{
    std::vector<uint8_t> data;
    HANDLE file = CreateFileW(WStr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size = {};
        if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30)) {
            data.resize(size_t(size.QuadPart));
            DWORD got = 0;
            if (!ReadFile(file, data.data(), DWORD(data.size()), &got, nullptr))
                got = 0;
            data.resize(got);
        }
        CloseHandle(file);
    }
    // The header: 25 big-endian 32-bit fields, then the window's name.
    constexpr size_t HeaderFields = 25;
    if (data.size() < HeaderFields * 4) {
        shot.Problem = "the X window dump is shorter than its header";
        return false;
    }
    uint32_t field[HeaderFields];
    for (size_t i = 0; i < HeaderFields; ++i)
        field[i] = BigEndian32(&data[i * 4]);
    const uint32_t headerSize = field[0];
    const uint32_t version = field[1];
    const uint32_t format = field[2];
    const int32_t width = int32_t(field[4]);
    const int32_t height = int32_t(field[5]);
    const uint32_t byteOrder = field[7];
    const uint32_t bitsPerPixel = field[11];
    const uint32_t bytesPerLine = field[12];
    const uint32_t redMask = field[14];
    const uint32_t greenMask = field[15];
    const uint32_t blueMask = field[16];
    const uint32_t colours = field[19];
    constexpr uint32_t ZPixmap = 2;
    if (version != 7 || format != ZPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32) || width <= 0 ||
        height <= 0) {
        shot.Problem = "not a 24- or 32-bit ZPixmap X window dump";
        return false;
    }
    // Behind the header, which includes the name, come 12 bytes per colour entry. A header of 110
    // bytes with 256 colours puts the pixels at 110 + 3072 = 3182.
    const size_t pixelsAt = size_t(headerSize) + size_t(colours) * 12;
    if (data.size() < pixelsAt + size_t(bytesPerLine) * size_t(height)) {
        shot.Problem = "the X window dump is cut short";
        return false;
    }
    shot.Width = width;
    shot.Height = height;
    shot.Pixels.assign(size_t(width) * size_t(height), 0);
    const size_t bytes = bitsPerPixel / 8;
    for (int32_t y = 0; y < height; ++y) {
        // Lines may be padded, so rows are stepped by the stored line length rather than by the
        // width.
        const uint8_t* row = &data[pixelsAt + size_t(y) * bytesPerLine];
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * bytes;
            uint32_t pixel = 0;
            // Joins the bytes in the file's order, so that the masks fit: 33 22 11 00 with order 0
            // gives 0x112233, as does 00 11 22 33 with the other order.
            for (size_t b = 0; b < bytes; ++b)
                pixel |= byteOrder == 0 ? uint32_t(p[b]) << (8 * b) : uint32_t(p[b]) << (8 * (bytes - 1 - b));
            shot.Pixels[size_t(y) * size_t(width) + size_t(x)] =
                Channel(pixel, redMask) << 16 | Channel(pixel, greenMask) << 8 | Channel(pixel, blueMask);
        }
    }
    return true;
}
