// The gate through which portable code reaches the operating system for the
// few services the root units need: debugger output, error codes and texts,
// module lookup of code addresses, the error box, the thread id, the clocks.
//
// The Windows build fills it at start with the Win32 calls (winSystemGate);
// the host build's tests fill it with a small POSIX stand-in. Until then every
// entry is a harmless default (no output, code 0, clock 0, no GUID).
#pragma once

#include <cstdint>
#include <string>

struct TGUID;

struct TSystemTime {  // the Win32 SYSTEMTIME layout
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;
};

struct TSystemGate {
    // OutputDebugStringA / OutputDebugStringW.
    void (*DebugOutA)(const char* text);
    void (*DebugOutW)(const char16_t* text);
    // GetLastError / SetLastError.
    uint32_t (*GetLastError)();
    void (*SetLastError)(uint32_t code);
    // The system's raw text for an error code ("" when it has none).
    std::string (*SystemErrorText)(uint32_t code);
    // When the address lies in committed memory of a loaded module with a file
    // name: true, the module's base address and its full path.
    bool (*ModuleOfAddress)(const void* address, uintptr_t& base, std::string& path);
    // The full path of the program's own file (8-bit, UTF-8).
    std::string (*ProgramModulePath)();
    // Shows an error text: a message box with the caption and flags for a
    // windowed program, the standard error for a console program.
    void (*ShowErrorText)(const std::string& text, const char* caption, uint32_t flags);
    uint32_t (*CurrentThreadId)();
    // The multimedia clock (timeGetTime), milliseconds, wrapping at 2^32.
    uint32_t (*MultimediaTime)();
    void (*Sleep)(uint32_t ms);
    // timeBeginPeriod / timeEndPeriod.
    void (*BeginTimerPeriod)(uint32_t ms);
    void (*EndTimerPeriod)(uint32_t ms);
    // GetLocalTime.
    void (*ReadLocalTime)(TSystemTime& time);
    // MessageBeep(0).
    void (*Beep)();
    // CoCreateGuid: true with a new GUID.
    bool (*CreateGuid)(TGUID& guid);
};

// Message-box flags the portable code passes.
constexpr uint32_t MB_ICONERROR_FLAG = 0x10;
constexpr uint32_t MB_TASKMODAL_FLAG = 0x2000;

// The gate in use.
const TSystemGate& SystemGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetSystemGate(const TSystemGate& gate);
