// Platform check: proves that the machine can do what the player needs of
// Windows, before any of the player's own code is involved. It opens a
// window, draws into it through Direct3D 9 and reads the pixel back, plays a
// tone through DirectSound and finds it in the sound that reached the audio
// device, and draws into a GDI DIB section with BitBlt and reads it back.
//
// It prints one line per check and ends with exit code 0 when all passed, 1
// otherwise. Under the project's Wine runner the sound reaches a file whose
// Windows path is in the environment variable YAL_AUDIO_OUT_WIN; without it
// the sound check only plays the tone.
#include <windows.h>
#include <d3d9.h>
#include <dsound.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Raised by Report alone; main turns it into the exit code.
int Failures = 0;

// The step under way, for the watchdog's message.
const char* volatile CurrentStep = "start";
// The watchdog waits once, from its start until main signals the end, so this time covers all
// steps together.
constexpr DWORD StepLimitMs = 60000;

// Runs on its own thread, because a main thread stuck in a driver call cannot report anything.
// Exit code 3 tells a timeout from a failed check, which gives 1. The output is flushed first,
// since ExitProcess ends the process from here.
DWORD WINAPI Watchdog(LPVOID done)
{
    if (WaitForSingleObject(static_cast<HANDLE>(done), StepLimitMs) == WAIT_TIMEOUT) {
        std::printf("FAIL %-10s did not finish within %lu s\n", CurrentStep, StepLimitMs / 1000);
        std::fflush(stdout);
        ExitProcess(3);
    }
    return 0;
}

// Flushed line by line, so the results so far are visible even if the next check hangs.
void Report(bool ok, const char* what, const std::string& detail)
{
    std::printf("%s %-10s %s\n", ok ? "ok  " : "FAIL", what, detail.c_str());
    std::fflush(stdout);
    if (!ok)
        ++Failures;
}

// Padded to eight digits, so 0x3366CC prints as 0x003366CC; an HRESULT keeps its familiar form.
std::string Hex(unsigned long v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%08lX", v);
    return b;
}

LRESULT CALLBACK CheckWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(wnd, msg, wp, lp);
}

// Handles what is waiting and returns at once when the queue is empty, so it can be called inside
// a polling loop.
void PumpMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Returns nullptr if either the class or the window cannot be created. The caller destroys the
// window. The pending messages are handled before returning, so that showing and first painting
// are done before a check draws.
HWND MakeWindow()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = CheckWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"YalPlatformCheck";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    if (!RegisterClassW(&wc))
        return nullptr;
    HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"Platform check", WS_OVERLAPPEDWINDOW,
                               40, 40, 320, 240, nullptr, nullptr, wc.hInstance, nullptr);
    if (wnd) {
        ShowWindow(wnd, SW_SHOWNORMAL);
        UpdateWindow(wnd);
        PumpMessages();
    }
    return wnd;
}

// Clears the back buffer to one colour, presents it and reads it back through a surface in system
// memory, because the render target itself is not read directly.
void CheckDirect3D(HWND wnd)
{
    const D3DCOLOR want = 0xFF3366CC;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        Report(false, "direct3d", "Direct3DCreate9 returned nil");
        return;
    }
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    // With the copy effect the back buffer keeps its contents after Present, which the read-back
    // below relies on; the discard effect would leave them undefined.
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    // In a window this takes the format of the desktop, so the real one is asked for with GetDesc
    // later.
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.hDeviceWindow = wnd;
    IDirect3DDevice9* dev = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, wnd,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    if (FAILED(hr)) {
        Report(false, "direct3d", "CreateDevice failed, " + Hex(hr));
        d3d->Release();
        return;
    }
    D3DCAPS9 caps = {};
    dev->GetDeviceCaps(&caps);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc = {};
    D3DLOCKED_RECT lr = {};
    std::string step;
    // The chain stops at the first failure, leaving its name in step and its code in hr. Surfaces
    // not reached stay null, which the clean-up checks.
    if (FAILED(hr = dev->Clear(0, nullptr, D3DCLEAR_TARGET, want, 1.0f, 0)))
        step = "Clear";
    else if (FAILED(hr = dev->Present(nullptr, nullptr, nullptr, nullptr)))
        step = "Present";
    else if (FAILED(hr = dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
        step = "GetBackBuffer";
    else if (FAILED(hr = back->GetDesc(&desc)))
        step = "GetDesc";
    else if (FAILED(hr = dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                          D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        step = "CreateOffscreenPlainSurface";
    else if (FAILED(hr = dev->GetRenderTargetData(back, copy)))
        step = "GetRenderTargetData";
    else if (FAILED(hr = copy->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
        step = "LockRect";
    if (!step.empty()) {
        Report(false, "direct3d", step + " failed, " + Hex(hr));
    } else {
        // The whole target was cleared to one colour, so the first pixel stands for the rest.
        uint32_t px = static_cast<const uint32_t*>(lr.pBits)[0];
        copy->UnlockRect();
        // The top byte of X8R8G8B8 carries no meaning, so it is set to 0xFF before comparing:
        // 0x003366CC becomes 0xFF3366CC.
        bool x8 = desc.Format == D3DFMT_X8R8G8B8;
        uint32_t got = x8 ? (px | 0xFF000000u) : px;
        char ps[32];
        std::snprintf(ps, sizeof ps, "ps %lu.%lu",
                      (unsigned long)D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion),
                      (unsigned long)D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion));
        Report(got == want, "direct3d",
               "cleared to " + Hex(want) + ", read back " + Hex(got) + " (" +
                   (x8 ? "X8R8G8B8" : "format " + std::to_string(desc.Format)) + ", " + ps + ")");
    }
    // The surfaces are released before their device, and the device before the Direct3D object.
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    dev->Release();
    d3d->Release();
}

// Read tells a file that could not be opened from one that was read but holds no loud sound; the
// latter has Read set and Seconds at 0.
struct ToneFound {
    bool Read = false;
    double Seconds = 0;
    int Peak = 0;
    double RisingPerSecond = 0;
};

// Estimates length, peak and pitch of the tone. Writing is shared on opening because the recorder
// may still hold the file open.
ToneFound AnalyseRaw(const std::wstring& path)
{
    ToneFound f;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return f;
    std::vector<int16_t> s;
    int16_t buf[8192];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        s.insert(s.end(), buf, buf + got / 2);
    CloseHandle(h);
    f.Read = true;
    // 16-bit stereo at 44100 Hz; look at the left channel where it is loud.
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        int v = std::abs(static_cast<int>(s[i]));
        if (v > f.Peak)
            f.Peak = v;
        if (v > 1000) {
            if (first == s.size())
                first = i;
            last = i;
        }
    }
    // A silent file leaves first at the size and last at 0, so it ends here with only the peak
    // filled in.
    if (first >= last)
        return f;
    int rising = 0;
    // Starts one frame after first, so that s[i - 2] exists. A sine crosses zero upwards once per
    // cycle, so the count divided by the seconds is the frequency.
    for (size_t i = first + 2; i <= last; i += 2)
        if (s[i - 2] < 0 && s[i] >= 0)
            ++rising;
    // The indices count samples of both channels, so a span of 88200 is 44100 frames, or one
    // second.
    f.Seconds = double(last - first) / 2 / 44100;
    f.RisingPerSecond = f.Seconds > 0 ? rising / f.Seconds : 0;
    return f;
}

void CheckDirectSound(HWND wnd)
{
    IDirectSound8* ds = nullptr;
    HRESULT hr = DirectSoundCreate8(nullptr, &ds, nullptr);
    if (FAILED(hr)) {
        Report(false, "sound", "DirectSoundCreate8 failed, " + Hex(hr) +
                                   " (no audio device: run under tools/wine-run)");
        return;
    }
    const int rate = 44100, seconds = 1, amplitude = 8000;
    const double freq = 440;
    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = 16;
    // Two channels of two bytes each make four bytes per frame; the byte rate and the buffer size
    // must agree with this.
    wf.nBlockAlign = 4;
    wf.nAvgBytesPerSec = rate * 4;
    DSBUFFERDESC bd = {};
    bd.dwSize = sizeof bd;
    // Global focus keeps the tone audible if another window comes to the front while it plays.
    bd.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    bd.dwBufferBytes = rate * 4 * seconds;
    bd.lpwfxFormat = &wf;
    IDirectSoundBuffer* buf = nullptr;
    std::string step;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(hr = ds->SetCooperativeLevel(wnd, DSSCL_PRIORITY)))
        step = "SetCooperativeLevel";
    else if (FAILED(hr = ds->CreateSoundBuffer(&bd, &buf, nullptr)))
        step = "CreateSoundBuffer";
    else if (FAILED(hr = buf->Lock(0, bd.dwBufferBytes, &p1, &n1, &p2, &n2, 0)))
        step = "Lock";
    if (step.empty()) {
        auto* out = static_cast<int16_t*>(p1);
        // The lock starts at 0 and covers the whole buffer, so it does not wrap and the first
        // region holds all 44100 frames. Both channels get the same sample.
        for (DWORD i = 0; i < n1 / 4; ++i) {
            auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * 3.14159265358979323846 * freq * i / rate)));
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        buf->Unlock(p1, n1, p2, n2);
        // Without the looping flag the buffer stops by itself at the end, which is what the wait
        // below looks for.
        if (FAILED(hr = buf->Play(0, 0, 0)))
            step = "Play";
    }
    if (step.empty()) {
        DWORD status = DSBSTATUS_PLAYING;
        // Waits for the end of the tone, but for 300 rounds of 10 ms at most, about 3 s, so a
        // device that never finishes does not hold up the run.
        for (int i = 0; i < 300 && (status & DSBSTATUS_PLAYING); ++i) {
            Sleep(10);
            PumpMessages();
            buf->GetStatus(&status);
        }
        Sleep(200);
    }
    if (buf)
        buf->Release();
    ds->Release();
    if (!step.empty()) {
        Report(false, "sound", step + " failed, " + Hex(hr));
        return;
    }
    wchar_t path[MAX_PATH] = {};
    // Without a capture file, or with one sent to the null device, having played without an error
    // counts as a pass.
    if (!GetEnvironmentVariableW(L"YAL_AUDIO_OUT_WIN", path, MAX_PATH) ||
        std::wstring(path).find(L"\\dev\\null") != std::wstring::npos) {
        Report(true, "sound", "played 1 s of 440 Hz; no capture file to check");
        return;
    }
    Sleep(100);
    ToneFound f = AnalyseRaw(path);
    char d[160];
    std::snprintf(d, sizeof d, "played 1 s of 440 Hz at %d; heard %.2f s, peak %d, %.0f cycles/s",
                  amplitude, f.Seconds, f.Peak, f.RisingPerSecond);
    // Accepts a peak from 7901 to 8099 and a pitch strictly between 430 and 450. The length has
    // some slack because quiet samples at either end are not counted.
    bool ok = f.Read && f.Seconds > 0.9 && f.Seconds < 1.1 && std::abs(f.Peak - amplitude) < 100 &&
              std::abs(f.RisingPerSecond - freq) < 10;
    Report(ok, "sound", f.Read ? d : "cannot read the capture file");
}

// Fills one DIB section, copies it to a second with BitBlt and reads the copy's memory directly.
// The window gets the same picture, but its pixels are not checked.
void CheckGdi(HWND wnd)
{
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 16;
    bi.bmiHeader.biHeight = -16;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* srcBits = nullptr;
    void* dstBits = nullptr;
    HDC screen = GetDC(wnd);
    HBITMAP src = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &srcBits, nullptr, 0);
    HBITMAP dst = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &dstBits, nullptr, 0);
    HDC sdc = CreateCompatibleDC(screen);
    HDC ddc = CreateCompatibleDC(screen);
    bool made = src && dst && sdc && ddc;
    uint32_t got = 0;
    if (made) {
        HGDIOBJ so = SelectObject(sdc, src);
        HGDIOBJ dso = SelectObject(ddc, dst);
        // RGB() puts red in the lowest byte, while a 32-bit DIB pixel holds it in the third, so
        // this colour reads back as 0x123456.
        HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        RECT r = {0, 0, 16, 16};
        FillRect(sdc, &r, brush);
        DeleteObject(brush);
        BitBlt(ddc, 0, 0, 16, 16, sdc, 0, 0, SRCCOPY);
        BitBlt(screen, 0, 0, 16, 16, sdc, 0, 0, SRCCOPY);
        // GDI may batch its drawing, so it has to be flushed before the bits are read through the
        // pointer.
        GdiFlush();
        // This is the pixel at x = 7, y = 5; the top byte is unused in this format and is masked
        // off.
        got = static_cast<const uint32_t*>(dstBits)[5 * 16 + 7] & 0x00FFFFFF;
        // The old bitmaps go back in first, because a bitmap cannot be deleted while it is
        // selected into a DC.
        SelectObject(sdc, so);
        SelectObject(ddc, dso);
    }
    if (sdc)
        DeleteDC(sdc);
    if (ddc)
        DeleteDC(ddc);
    if (src)
        DeleteObject(src);
    if (dst)
        DeleteObject(dst);
    ReleaseDC(wnd, screen);
    if (!made)
        Report(false, "gdi", "CreateDIBSection or CreateCompatibleDC failed");
    else
        Report(got == 0x123456, "gdi", "filled with 0x123456, BitBlt copy reads " + Hex(got));
}

}  // namespace

int main()
{
    // A hung call is reported with its step instead of hanging the run.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, done, 0, nullptr);
    CurrentStep = "window";
    HWND wnd = MakeWindow();
    Report(wnd != nullptr, "window", wnd ? "created and shown" : "CreateWindowExW failed, error " +
                                                                     std::to_string(GetLastError()));
    // The other checks all need the window. Without one they are skipped, and the failure already
    // reported makes the exit code 1.
    if (wnd) {
        CurrentStep = "direct3d";
        CheckDirect3D(wnd);
        CurrentStep = "sound";
        CheckDirectSound(wnd);
        CurrentStep = "gdi";
        CheckGdi(wnd);
        CurrentStep = "close";
        DestroyWindow(wnd);
    }
    SetEvent(done);
    // Waits until the watchdog has returned, so it cannot print a timeout after the verdict.
    WaitForSingleObject(watchdog, INFINITE);
    std::printf("%s\n", Failures == 0 ? "platform check passed" : "platform check FAILED");
    return Failures == 0 ? 0 : 1;
}
