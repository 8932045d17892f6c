// Conversions between UTF-16 (the system's text) and UTF-8 (8-bit texts at
// the edges: files, logs, exception messages).
//
// The encoder writes every UTF-16 unit by itself: a surrogate pair becomes two
// three-byte sequences, never one four-byte sequence. The decoder reads both
// forms back to the same units, and accepts overlong forms as they are.
//
// Invalid UTF-8 (a stray continuation byte, a five- or six-byte lead, a
// truncated sequence, a bad continuation byte) raises EInvalidUtf8 with the
// text "Invalid UTF8 Char": a visible error, since such text comes from
// outside (show files), not from a broken invariant. The conversion then gives
// no result. Plain functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zuTypes.h"

constexpr const char* InvalidUtf8CharText = "Invalid UTF8 Char";

#include "zuExceptions.h"

// Raised for invalid UTF-8, with InvalidUtf8CharText.
KIV_DECLARE_EXCEPTION(EInvalidUtf8, TCommonException);
constexpr const char* IllegalSurrogateRangeText = "Illegal char range for surrogates";

// Below U+0080 one byte, below U+0800 two, every other unit three.
std::string WideToUtf8(std::u16string_view text);

// The number of UTF-16 units the text decodes to. A lead byte below 0x80
// takes 1 byte, 0xC0 to 0xDF 2, 0xE0 to 0xEF 3, 0xF0 to 0xF7 4 (two units,
// one for an overlong form whose value is at most 0xFFFF). Any other lead
// byte, or a last sequence that runs past the end, raises EInvalidUtf8.
size_t Utf8Length(std::string_view text);

// The text as UTF-16, Utf8Length units long. A continuation byte outside 0x80
// to 0xBF raises EInvalidUtf8; a value above 0xFFFF becomes a surrogate pair.
std::u16string Utf8ToWide(std::string_view text);

// The surrogate pair of a code point from U+10000 to U+10FFFF; any other code
// point fails the check "Illegal char range for surrogates".
void MakeSurrogates(uint32_t codePoint, char16_t& high, char16_t& low);

// Utf8ToWide of count bytes from the buffer at the offset, cut to the buffer.
// A negative offset or count fails the check "Assertion failure".
std::u16string Utf8BufToWide(const TDynByteArray& buffer, int32_t offset, int32_t count);
