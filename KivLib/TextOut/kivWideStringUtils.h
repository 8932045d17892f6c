// Canonical decomposition and folding of wide strings over the Unicode
// character table (kivUnicodeCharInfo).
//
// DecomposeString writes each base character followed by its combining
// marks in canonical order: marks move left past marks of a higher
// combining class (equal classes are ordered by code point), but never past
// a base character or a "fixed" mark (combining class 0, the virama class 9
// and the Arabic classes 27 to 34), which keep their place. FoldString is the
// decomposition mapped to lower case: the case- and accent-insensitive key of
// font names. Positions count from 1; a (start, count) range is cut to the
// text. Both are pure functions of the table and may run on any thread once
// the units have started.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// 1 for every mark whose combining class is in the fixed set, else 0.
extern std::array<uint8_t, 65536> FixedMarks;
void BuildFixedMarks();
bool IsFixedCombiningClass(uint8_t combiningClass);

// text[start .. start + count - 1] decomposed into out.
void DecomposeString(const std::u16string& text, int32_t start, int32_t count, std::u16string& out);
// The same, then every character mapped to its lower case.
void FoldString(const std::u16string& text, int32_t start, int32_t count, std::u16string& out);
// The whole text folded.
std::u16string FoldString(const std::u16string& text);
