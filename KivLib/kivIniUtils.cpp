/*
 * Turns the text of a key in an ini section into numbers, flags, name indexes, lists, colours,
 * points and rectangles. Scalar readers find the key, convert its text and fall back to the
 * caller's default when either step fails. List readers send the text through one comma splitter
 * and return its count, and the colour and geometry readers accept only the exact counts they
 * expect. Nothing is kept between calls.
 */
#include "kivIniUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kivParser.h"
#include "kivStringUtils.h"
#include "zuStringUtils.h"

namespace {

// A null section counts as a missing key, so callers need only one null test.
TIniIdent* KeyOf(TCommonIniSection* section, const std::u16string& key)
{
    return section ? section->FindIdent(key) : nullptr;
}

// A number that a 64-bit float holds.
bool ToDouble(std::u16string_view text, double& value)
{
    long double number = 0;
    // The range test comes before the narrowing, so a number too large for a double is refused and
    // value stays untouched.
    if (TryStrToFloatW(text, number) != 0 || std::fabs(number) > DBL_MAX)
        return false;
    value = double(number);
    return true;
}

// Splits the value into its items and hands the first room of them to store
// (index, item), which answers false for an item that does not convert. The
// number of items, or the complement of the index store refused.
template <class TStore>
int32_t SplitList(const std::u16string& value, size_t room, TStore store)
{
    // The added comma ends the last item like the others, so the search below finds one for each
    // item and the blank skipping stops there at the latest. An empty value thus gives one empty
    // item, and "1,2," gives three.
    const std::u16string text = value + u',';
    const std::u16string_view view = text;
    int32_t count = 0;
    size_t position = 0;
    while (position < view.size()) {
        while (IsBlankChar(view[position]))
            ++position;
        const size_t comma = view.find(u',', position);
        // Items beyond room are still counted but not converted, so a caller can tell that a list
        // is too long. Blanks after an item stay part of it.
        if (size_t(count) < room && !store(size_t(count), view.substr(position, comma - position)))
            return ~count;
        ++count;
        position = comma + 1;
    }
    return count;
}

// The list of the key's value; 0 for a missing key.
template <class TStore>
int32_t ReadList(TCommonIniSection* section, const std::u16string& key, size_t room, TStore store)
{
    TIniIdent* ident = KeyOf(section, key);
    return ident ? SplitList(ident->GetValue(), room, store) : 0;
}

// The key's value converted (convert (text, value) answers whether it did),
// else the default.
template <class T, class TConvert>
T ReadValue(TCommonIniSection* section, const std::u16string& key, T defaultValue, TConvert convert)
{
    TIniIdent* ident = KeyOf(section, key);
    T value = 0;
    return ident && convert(ident->GetValue(), value) ? value : defaultValue;
}

// Clamping first stops the cast from wrapping: 300 becomes 255 instead of 44, and -5 becomes 0.
uint8_t ColorChannel(int32_t value)
{
    return uint8_t(std::clamp(value, 0, 255));
}

}  // namespace

int32_t IniReadInteger(TCommonIniSection* section, const std::u16string& key, int32_t defaultValue)
{
    return ReadValue(section, key, defaultValue, TryStrToIntegerW);
}

int64_t IniReadInt64(TCommonIniSection* section, const std::u16string& key, int64_t defaultValue)
{
    return ReadValue(section, key, defaultValue, TryStrToInt64W);
}

double IniReadFloat(TCommonIniSection* section, const std::u16string& key, double defaultValue)
{
    return ReadValue(section, key, defaultValue, ToDouble);
}

bool IniReadBool(TCommonIniSection* section, const std::u16string& key, bool defaultValue)
{
    TIniIdent* ident = KeyOf(section, key);
    int32_t value = 0;
    // TryStrToIntW reports success as 0, unlike the converters passed to ReadValue. Any nonzero
    // number reads as true.
    return ident && TryStrToIntW(ident->GetValue(), value) == 0 ? value != 0 : defaultValue;
}

int32_t IniReadEnumExact(TCommonIniSection* section, const std::u16string& key,
                         std::span<const std::u16string_view> names, int32_t defaultValue)
{
    TIniIdent* ident = KeyOf(section, key);
    if (!ident)
        return defaultValue;
    const std::u16string value = ident->GetValue();
    const auto found = std::find(names.begin(), names.end(), value);
    // The result is the position in names, the first one if a name occurs twice. The default is
    // returned as is and need not be a valid index.
    return found == names.end() ? defaultValue : int32_t(found - names.begin());
}

int32_t IniReadEnum(TCommonIniSection* section, const std::u16string& key, std::span<const std::u16string_view> names,
                    int32_t defaultValue)
{
    TIniIdent* ident = KeyOf(section, key);
    if (!ident)
        return defaultValue;
    // Both sides are lowered, so case is ignored in the value and in the names.
    const std::u16string value = LowerCase(ident->GetValue());
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](std::u16string_view name) { return LowerCase(name) == value; });
    return found == names.end() ? defaultValue : int32_t(found - names.begin());
}

int32_t IniReadStringList(TCommonIniSection* section, const std::u16string& key, std::span<std::u16string> items)
{
    return ReadList(section, key, items.size(), [&](size_t index, std::u16string_view item) {
        // The item is a view into the splitter's local text, so it has to be copied here. Since no
        // item is refused, the result is never negative: 0 for a missing key, at least 1 for a
        // present one.
        items[index] = item;
        return true;
    });
}

int32_t IniReadIntegerList(TCommonIniSection* section, const std::u16string& key, std::span<int32_t> items)
{
    return ReadList(section, key, items.size(),
                    [&](size_t index, std::u16string_view item) { return TryStrToIntegerW(item, items[index]); });
}

int32_t IniReadFloatList(TCommonIniSection* section, const std::u16string& key, std::span<double> items)
{
    return ReadList(section, key, items.size(),
                    [&](size_t index, std::u16string_view item) { return ToDouble(item, items[index]); });
}

void IniReadColor(TCommonIniSection* section, const std::u16string& key, TFColor& color, uint32_t defaultColor)
{
    int32_t rgb[3] = {};
    // The third number goes into the first member of color, matching the default, whose low byte
    // goes there: "255,128,0" equals a default of 0xFF8000.
    if (IniReadIntegerList(section, key, rgb) == 3)
        color = {ColorChannel(rgb[2]), ColorChannel(rgb[1]), ColorChannel(rgb[0])};
    else
        color = {uint8_t(defaultColor), uint8_t(defaultColor >> 8), uint8_t(defaultColor >> 16)};
}

uint32_t IniReadColor4(TCommonIniSection* section, const std::u16string& key, uint32_t defaultColor)
{
    int32_t rgba[4] = {};
    if (IniReadIntegerList(section, key, rgba) != 4)
        return defaultColor;
    // The fourth number takes the top byte: "10,20,30,255" gives 0xFF0A141E.
    return uint32_t(ColorChannel(rgba[3])) << 24 | uint32_t(ColorChannel(rgba[0])) << 16 |
           uint32_t(ColorChannel(rgba[1])) << 8 | ColorChannel(rgba[2]);
}

void IniReadPoint(TCommonIniSection* section, const std::u16string& key, const TPoint& defaultPoint, TPoint& point)
{
    int32_t xy[2] = {};
    // Reading into a local array keeps a half-converted list out of point.
    point = IniReadIntegerList(section, key, xy) == 2 ? TPoint{xy[0], xy[1]} : defaultPoint;
}

void IniReadFloatPoint(TCommonIniSection* section, const std::u16string& key, const TFloatPoint& defaultPoint,
                       TFloatPoint& point)
{
    double xy[2] = {};
    point = IniReadFloatList(section, key, xy) == 2 ? TFloatPoint{float(xy[0]), float(xy[1])} : defaultPoint;
}

void IniReadFloatRect(TCommonIniSection* section, const std::u16string& key, const TFloatRect& defaultRect,
                      TFloatRect& rect, TFloatPoint& pair)
{
    double items[6] = {};
    const int32_t count = IniReadFloatList(section, key, items);
    // Five items, more than six, or a refused item all select the default.
    if (count != 4 && count != 6) {
        rect = defaultRect;
        pair = {0, 0};
        return;
    }
    rect = {float(items[0]), float(items[1]), float(items[2]), float(items[3])};
    // The pair tells the cases apart when the text has no fifth and sixth number: -1,-1 after a
    // four-item list, 0,0 after the default.
    pair = count == 6 ? TFloatPoint{float(items[4]), float(items[5])} : TFloatPoint{-1, -1};
}
