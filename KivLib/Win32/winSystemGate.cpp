// The Win32 side of the portable code's system gate.
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "../zuSystemGate.h"
#include "../zuTypes.h"
#include "../zuUnits.h"
#include "winStrings.h"

// The first call only measures and the second fills a string of exactly that size. The explicit
// length keeps embedded nulls and leaves the terminator out of n: the two bytes C3 A9 give n = 1.
std::wstring WideFromUtf8(const std::string& s)
{
    // The system call reports an error for a length of zero, so empty text is answered here.
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Measures, then fills, as in WideFromUtf8; the single unit U+20AC gives n = 3 bytes.
std::string Utf8FromWide(const std::wstring& w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

namespace {

void GateDebugOutA(const char* text)
{
    OutputDebugStringA(text);
}

void GateDebugOutW(const char16_t* text)
{
    OutputDebugStringW(WStr(text));
}

uint32_t GateGetLastError()
{
    return GetLastError();
}

void GateSetLastError(uint32_t code)
{
    SetLastError(code);
}

std::string GateSystemErrorText(uint32_t code)
{
    char buf[256] = {};
    // IGNORE_INSERTS leaves marks such as %1 in the text, since no arguments are passed for them.
    // A code without a message gives n = 0 and so an empty string.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    return std::string(buf, n);
}

// Relies on a loaded module's allocation base being its module handle. A heap address also has a
// base, but no module name belongs to it, so the answer is false. The outputs are written only on
// success.
bool GateModuleOfAddress(const void* address, uintptr_t& base, std::string& path)
{
    MEMORY_BASIC_INFORMATION mbi = {};
    if (!address || VirtualQuery(address, &mbi, sizeof mbi) == 0 || mbi.State != MEM_COMMIT ||
        !mbi.AllocationBase)
        return false;
    wchar_t name[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(mbi.AllocationBase), name, MAX_PATH);
    if (n == 0)
        return false;
    base = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
    path = Utf8FromWide(std::wstring(name, n));
    return true;
}

std::string GateProgramModulePath()
{
    wchar_t name[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
    return Utf8FromWide(std::wstring(name, n));
}

bool IsConsoleProgram()
{
    // The handle of the running program is the address where its image is mapped, so the headers
    // can be read in place: e_lfanew is the offset from there to the NT headers, which hold the
    // subsystem.
    auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

void GateShowErrorText(const std::string& text, const char* caption, uint32_t flags)
{
    std::wstring w = WideFromUtf8(text);
    if (IsConsoleProgram()) {
        // A console program writes the text in the OEM code page to the
        // standard error handle.
        int n = WideCharToMultiByte(CP_OEMCP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
        std::string oem(size_t(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_OEMCP, 0, w.data(), int(w.size()), oem.data(), n, nullptr, nullptr);
        oem += "\r\n";
        DWORD written = 0;
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        // A process may have no standard error handle; the text is then dropped.
        if (err && err != INVALID_HANDLE_VALUE)
            WriteFile(err, oem.data(), DWORD(oem.size()), &written, nullptr);
        return;
    }
    // The converted caption needs a variable that lives until the message box closes. A null
    // caption stays null, which makes the system show its default title.
    std::wstring c = caption ? WideFromUtf8(caption) : std::wstring();
    MessageBoxW(nullptr, w.c_str(), caption ? c.c_str() : nullptr, flags);
}

uint32_t GateCurrentThreadId()
{
    return GetCurrentThreadId();
}

uint32_t GateMultimediaTime()
{
    // Milliseconds in 32 bits wrap to 0 after about 49.7 days, so compare times by unsigned
    // difference.
    return timeGetTime();
}

void GateSleep(uint32_t ms)
{
    Sleep(ms);
}

void GateBeginPeriod(uint32_t ms)
{
    // Each call needs a matching timeEndPeriod with the same value.
    timeBeginPeriod(ms);
}

void GateEndPeriod(uint32_t ms)
{
    timeEndPeriod(ms);
}

void GateReadLocalTime(TSystemTime& t)
{
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    // The values follow SYSTEMTIME's order, with the day of the week before the day.
    t = {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void GateBeep()
{
    MessageBeep(0);
}

bool GateCreateGuid(TGUID& guid)
{
    GUID g = {};
    if (FAILED(CoCreateGuid(&g)))
        return false;
    guid.D1 = g.Data1;
    guid.D2 = g.Data2;
    guid.D3 = g.Data3;
    std::memcpy(guid.D4, g.Data4, sizeof guid.D4);
    return true;
}

void InstallGate()
{
    // The functions are matched by position. Several share a signature, such as GateSleep,
    // GateBeginPeriod and GateEndPeriod, so swapping them would compile and call the wrong one.
    SetSystemGate({GateDebugOutA, GateDebugOutW, GateGetLastError, GateSetLastError, GateSystemErrorText,
                   GateModuleOfAddress, GateProgramModulePath, GateShowErrorText, GateCurrentThreadId,
                   GateMultimediaTime, GateSleep, GateBeginPeriod, GateEndPeriod, GateReadLocalTime, GateBeep,
                   GateCreateGuid});
}

TUnitRegistration Unit(TUnitOrder::winSystemGate, "winSystemGate", InstallGate, nullptr);

}  // namespace
