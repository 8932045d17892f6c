// Case mapping and locale comparison of UTF-16 texts.
//
// Characters U+0000 to U+007F at the start of a text are mapped through the
// unit's own ASCII tables; from the first other character on, the system maps
// the rest (through the text gate, zuTextGate.h): CharUpperBuffW or
// CharLowerBuffW, or on the Windows 9x family CharUpperBuffA or
// CharLowerBuffA on the text in the system's 8-bit code page. Comparisons are
// CompareStringW / CompareStringA with the user's default locale.
//
// Positions are 1-based; a (start, count) pair is cut to the text (a start
// below 1 counts from 1, a start past the end gives nothing). Plain
// functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the lower-case mapping makes of an ASCII character (U+0000 to
// U+007F), its own table: "A" to "Z" become "a" to "z", the rest stay. For
// a text of ASCII characters only, LowerCase is this for each of them, so
// code that compares or hashes lower-cased ASCII names can map as it reads.
constexpr char16_t LowerAscii(char16_t c)
{
    return char16_t(c - u'A') < 26 ? char16_t(c + (u'a' - u'A')) : c;
}

constexpr int32_t CaseMapUpper = 0;
constexpr int32_t CaseMapLower = 1;

// Count characters of the text from the start, mapped to upper case (kind
// CaseMapUpper) or lower case (CaseMapLower); another kind fails the check
// "Assertion failure". When the system reports fewer characters mapped than
// it was given, only that many are kept.
std::u16string CaseMapCopy(std::u16string_view text, int32_t start, int32_t count, int32_t kind);

std::u16string UpperCase(std::u16string_view text);
// The first count characters, in upper case.
std::u16string UpperCaseLeft(std::u16string_view text, int32_t count);
std::u16string UpperCopy(std::u16string_view text, int32_t start, int32_t count);
std::u16string LowerCase(std::u16string_view text);
std::u16string LowerCopy(std::u16string_view text, int32_t start, int32_t count);

// Count characters from the start in the system's 8-bit code page.
std::string WideToAnsiCopy(std::u16string_view text, int32_t start, int32_t count);

// -1, 0 or 1. An empty text sorts before any other; two empty texts are
// equal. Otherwise CompareStringW with SORT_STRINGSORT (and NORM_IGNORECASE
// when asked); where the system has no CompareStringW
// (ERROR_CALL_NOT_IMPLEMENTED), both texts are compared in the 8-bit code
// page as CompareTextA does. Any other failure raises EOSError.
int32_t CompareTextW(std::u16string_view a, std::u16string_view b, bool ignoreCase = true);
// The same on count characters of each text from its start, cut to the text.
int32_t CompareTextW(std::u16string_view a, int32_t startA, int32_t countA, std::u16string_view b, int32_t startB,
                     int32_t countB, bool ignoreCase = true);

// -1, 0 or 1 from CompareStringA with the user's default locale (and
// NORM_IGNORECASE when asked, no SORT_STRINGSORT). A failure raises EOSError.
int32_t CompareTextA(std::string_view a, std::string_view b, bool ignoreCase = true);
