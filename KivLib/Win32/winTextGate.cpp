// The Win32 side of the text gate: the system's case mapping, locale
// comparison and 8-bit (ANSI) code page, installed when the units start.
#include <windows.h>

#include <climits>

#include "../zuTextGate.h"
#include "../zuUnits.h"
#include "winStrings.h"

namespace {

wchar_t* WBuf(char16_t* text)
{
    return reinterpret_cast<wchar_t*>(text);
}

uint32_t GateCharUpperBuffW(char16_t* text, uint32_t length)
{
    // Changes the text in place and returns the number of units processed.
    return CharUpperBuffW(WBuf(text), length);
}

uint32_t GateCharLowerBuffW(char16_t* text, uint32_t length)
{
    return CharLowerBuffW(WBuf(text), length);
}

uint32_t GateCharUpperBuffA(char* text, uint32_t length)
{
    return CharUpperBuffA(text, length);
}

uint32_t GateCharLowerBuffA(char* text, uint32_t length)
{
    return CharLowerBuffA(text, length);
}

// The empty views of the portable code may carry no address; the system
// wants one.
int32_t GateCompareStringW(uint32_t locale, uint32_t flags, const char16_t* a, int32_t na, const char16_t* b,
                           int32_t nb)
{
    return CompareStringW(locale, flags, a ? WStr(a) : L"", na, b ? WStr(b) : L"", nb);
}

int32_t GateCompareStringA(uint32_t locale, uint32_t flags, const char* a, int32_t na, const char* b, int32_t nb)
{
    return CompareStringA(locale, flags, a ? a : "", na, b ? b : "", nb);
}

std::string GateWideToAnsi(const char16_t* text, size_t length)
{
    // The system takes an int length. A size of 4294967295 would turn into -1, which it reads as
    // "null-terminated", so lengths above INT_MAX give an empty result.
    if (length == 0 || length > INT_MAX)
        return {};
    // With both last arguments null, a character that the code page lacks is replaced by the
    // system's default character without any report.
    int n = WideCharToMultiByte(CP_ACP, 0, WStr(text), int(length), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, WStr(text), int(length), s.data(), n, nullptr, nullptr);
    return s;
}

std::u16string GateAnsiToWide(const char* text, size_t length)
{
    if (length == 0 || length > INT_MAX)
        return {};
    // Measured rather than assumed equal to length: in a double-byte code page two bytes can
    // become one unit.
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    std::u16string s(size_t(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, int(length), WBuf(s.data()), n);
    return s;
}

void InstallGate()
{
    // Matched by position; the upper and lower functions of one width share a signature, so the
    // compiler would not notice a swap.
    SetTextGate({GateCharUpperBuffW, GateCharLowerBuffW, GateCharUpperBuffA, GateCharLowerBuffA, GateCompareStringW,
                 GateCompareStringA, GateWideToAnsi, GateAnsiToWide});
}

TUnitRegistration Unit(TUnitOrder::winTextGate, "winTextGate", InstallGate, nullptr);

}  // namespace
