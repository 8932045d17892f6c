// Trimming, the "%1" message formatting and the conversions of texts to
// numbers.
//
// Positions are 1-based. The raising conversions raise EConvertError with the
// text named in the message "\"<text>\" is not a valid integer value" (also
// for floats); the Try forms and StrToIntDefW never raise. Plain functions,
// callable from any thread.
//
// Integer syntax (StrToIntW, StrToIntA, StrToIntDefW): any number of leading
// blanks (U+0020), an optional "+" or "-", then decimal digits, or
// hexadecimal digits of either case after "$", "x", "X", "0x" or "0X"; nothing
// may follow, and an empty text is an error. A decimal value must lie in the
// signed 32-bit range; a hexadecimal value is any 32-bit pattern (at most 8
// digits after leading zeros), so "$FFFFFFFF" is -1.
//
// Float syntax (StrToFloatW, StrToFloatA, TryStrToFloatW): leading blanks, an
// optional sign, digits with an optional "." and fraction digits (at least one
// digit in all), an optional exponent "E" or "e" with an optional sign and
// digits; nothing may follow. Only "." separates the decimals. A value too
// large for the extended type is an error; one too small for it reads as the
// nearest value it holds (0 at the end).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zuExceptions.h"

KIV_DECLARE_EXCEPTION(EConvertError, TCommonException);

// The message template of every failed text-to-number conversion.
constexpr const char* InvalidIntegerTemplate = "\"%1\" is not a valid integer value";

// Without leading and trailing U+0020 (tabs and other control characters
// stay).
std::u16string Trim(std::u16string_view text);
// Without trailing characters up to and including U+0020.
std::u16string TrimRight(std::u16string_view text);
// The length without trailing characters below U+0020 (blanks count).
int32_t TextLengthWithoutControls(std::u16string_view text);
// True when the position lies within the text and its character occurs in
// the set.
bool IsCharAt(std::u16string_view set, std::u16string_view text, int32_t position);

// The template (8-bit) with each "%" and the decimal digits after it replaced
// by that argument (1-based, 8-bit); a "%" without digits, "%0" and a number
// above the argument count are removed. Inserted texts are not scanned again.
// 8-bit texts are taken in the system's code page.
std::u16string FormatPercent(std::string_view templ, std::initializer_list<std::string_view> args = {});

// The integer syntax above; EConvertError on error. The wide text is read in
// the system's 8-bit code page.
int32_t StrToIntW(std::u16string_view text);
int32_t StrToIntA(std::string_view text);
// The integer, or the default when the text is not one.
int32_t StrToIntDefW(std::u16string_view text, int32_t defaultValue);
// True and the integer (the syntax above); false with the value untouched
// when the text is not one.
bool TryStrToIntegerW(std::u16string_view text, int32_t& value);
// The same syntax for a 64-bit value: decimal within the signed 64-bit
// range, hexadecimal any 64-bit pattern (at most 16 digits after leading
// zeros), so "$FFFFFFFF" is 4294967295 here.
bool TryStrToInt64W(std::u16string_view text, int64_t& value);

// The float syntax above; EConvertError (integer template) on error.
long double StrToFloatW(std::u16string_view text);
long double StrToFloatA(std::string_view text);
// 0 with the value, or the 1-based position of the error with the value 0.
int32_t TryStrToFloatW(std::u16string_view text, long double& value);

// 0 and the value when the text, without trailing characters below U+0020,
// is an optional "-" and decimal digits of a value in the signed 32-bit range;
// otherwise the 1-based position of the first character not taken (a digit
// that would leave the range is not taken) with the value untouched. An
// empty text gives 1 and the value 0. No blanks, no "+", no hexadecimal.
int32_t TryStrToIntW(std::u16string_view text, int32_t& value);

// Reads a decimal number at the position: a "-" followed by a digit is its
// sign, then the digits while they last; the position moves past the last
// digit. No digit there (or a position outside the text) gives 0 with the
// position unchanged. A value outside the signed 64-bit range raises
// EConvertError naming the number and leaves the position unchanged.
int64_t ParseInt64At(std::u16string_view text, int32_t& position);
