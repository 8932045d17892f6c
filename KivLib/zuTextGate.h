// The gate through which the text units reach the system's case mapping,
// locale comparison and 8-bit code page: CharUpperBuffW and its relatives,
// CompareStringW / CompareStringA, and the conversions between UTF-16 and the
// system's 8-bit (ANSI) code page.
//
// The Windows build fills it at start with the Win32 calls (winTextGate); the
// host build's tests fill it with a small table stand-in. Until then every
// entry is a plain ASCII default: case mapping of "a" to "z" only, ordinal
// comparison, and 8-bit conversions that keep U+0000 to U+007F and turn every
// other character into "?".
//
// Entries are called from any thread; they keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Values of the Win32 calls the portable code passes and reads.
constexpr uint32_t LOCALE_USER_DEFAULT_VALUE = 0x0400;
constexpr uint32_t NORM_IGNORECASE_FLAG = 0x00000001;
constexpr uint32_t SORT_STRINGSORT_FLAG = 0x00001000;
constexpr int32_t CSTR_LESS_THAN_VALUE = 1;
constexpr int32_t CSTR_EQUAL_VALUE = 2;
constexpr int32_t CSTR_GREATER_THAN_VALUE = 3;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED_CODE = 120;

struct TTextGate {
    // CharUpperBuffW / CharLowerBuffW: map length units in place; the result
    // is the number of units the system processed.
    uint32_t (*CharUpperBuffW)(char16_t* text, uint32_t length);
    uint32_t (*CharLowerBuffW)(char16_t* text, uint32_t length);
    // CharUpperBuffA / CharLowerBuffA, on 8-bit text of the system's code page.
    uint32_t (*CharUpperBuffA)(char* text, uint32_t length);
    uint32_t (*CharLowerBuffA)(char* text, uint32_t length);
    // CompareStringW / CompareStringA: CSTR_LESS_THAN, CSTR_EQUAL or
    // CSTR_GREATER_THAN, or 0 on failure with the error code left as the
    // system gate's last error.
    int32_t (*CompareStringW)(uint32_t locale, uint32_t flags, const char16_t* a, int32_t aLength,
                              const char16_t* b, int32_t bLength);
    int32_t (*CompareStringA)(uint32_t locale, uint32_t flags, const char* a, int32_t aLength, const char* b,
                              int32_t bLength);
    // UTF-16 to the system's 8-bit code page and back (WideCharToMultiByte and
    // MultiByteToWideChar with CP_ACP).
    std::string (*WideToAnsi)(const char16_t* text, size_t length);
    std::u16string (*AnsiToWide)(const char* text, size_t length);
};

// The gate in use.
const TTextGate& TextGate();
// Replaces the gate; entries left nil keep the ASCII default.
void SetTextGate(const TTextGate& gate);
// The ASCII defaults themselves.
const TTextGate& DefaultTextGate();
