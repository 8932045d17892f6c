// Typed readers of one section or nested object of an ini document: each
// finds its key (ignoring case) and reads its value (trailing blanks and
// tabs removed), and returns the default whenever the section is nil, the
// key is missing or its text is not valid.
//
// Integers: leading blanks, an optional sign, decimal digits or hexadecimal
// ones after "$", "x", "X", "0x", "0X", nothing else (TryStrToIntegerW).
// Numbers: '.' as the decimal separator, an optional exponent
// (TryStrToFloatW).
//
// Lists are comma-separated: blanks and tabs before an item are skipped, an
// item runs to the next ',' and keeps its trailing blanks; every item is
// counted, only as many as the out span holds are stored (and converted):
// "a," has two items, an empty value one.
//
// Name lists and out lists are spans; the highest index of a list is its
// size less one (an empty span: below 0).
//
// Plain functions; a document is read by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "KivLib/Graphics/kivColorTypes.h"
#include "kivFloatTypes.h"
#include "kivIniStorage.h"
#include "zuTypes.h"

// The value as a 32-bit integer.
int32_t IniReadInteger(TCommonIniSection* section, const std::u16string& key, int32_t defaultValue);
// The value as a 64-bit integer: decimal over the whole signed 64-bit range,
// hexadecimal any 64-bit pattern.
int64_t IniReadInt64(TCommonIniSection* section, const std::u16string& key, int64_t defaultValue);
// The value as a number that a 64-bit float holds.
double IniReadFloat(TCommonIniSection* section, const std::u16string& key, double defaultValue);
// True for an integer other than 0, false for 0, read as TryStrToIntW does
// (an optional '-' and decimal digits); else the default.
bool IniReadBool(TCommonIniSection* section, const std::u16string& key, bool defaultValue);
// The index of the first name equal to the value (exactly, or both
// lower-cased), else the default.
int32_t IniReadEnumExact(TCommonIniSection* section, const std::u16string& key,
                         std::span<const std::u16string_view> names, int32_t defaultValue);
int32_t IniReadEnum(TCommonIniSection* section, const std::u16string& key, std::span<const std::u16string_view> names,
                    int32_t defaultValue);

// The number of items; 0 when the key is missing.
int32_t IniReadStringList(TCommonIniSection* section, const std::u16string& key, std::span<std::u16string> items);
// The number of items, or at the first stored item that does not convert
// the bitwise complement of its index (-1 for the first; that cell then
// holds an unspecified value); 0 when the key is missing.
int32_t IniReadIntegerList(TCommonIniSection* section, const std::u16string& key, std::span<int32_t> items);
int32_t IniReadFloatList(TCommonIniSection* section, const std::u16string& key, std::span<double> items);

// Exactly three integer items, each clamped to 0..255: red, green, blue;
// else the default's low three bytes (0x00RRGGBB).
void IniReadColor(TCommonIniSection* section, const std::u16string& key, TFColor& color, uint32_t defaultColor);
// Exactly four integer items, each clamped to 0..255: red, green, blue,
// alpha, as 0xAARRGGBB; else the default.
uint32_t IniReadColor4(TCommonIniSection* section, const std::u16string& key, uint32_t defaultColor);
// Exactly two integer items (x, y), else the default.
void IniReadPoint(TCommonIniSection* section, const std::u16string& key, const TPoint& defaultPoint, TPoint& point);
// Exactly two number items (x, y), as 32-bit floats, else the default.
void IniReadFloatPoint(TCommonIniSection* section, const std::u16string& key, const TFloatPoint& defaultPoint,
                       TFloatPoint& point);
// Four number items: the rectangle (left, top, right, bottom) and the pair
// (-1, -1); six: the rectangle and the pair from the fifth and sixth; any
// other value: the default rectangle and the pair (0, 0).
void IniReadFloatRect(TCommonIniSection* section, const std::u16string& key, const TFloatRect& defaultRect,
                      TFloatRect& rect, TFloatPoint& pair);
