/*
 * Parses integers and floating-point numbers, trims and tests text, and fills percent templates.
 * Most parsers convert wide text to 8-bit and end in one of two shared readers, ReadInteger or
 * ReadFloat, while TryStrToIntW and ParseInt64At scan the wide characters themselves. The shared
 * readers report failure only through their result; their callers turn it into an EConvertError
 * naming the given text, a default value, or a result passed on. Error positions are 1-based, with
 * 0 meaning success.
 */
#include "kivStringUtils.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "kivUTF8.h"
#include "zuTextGate.h"

namespace {

// Accepts only 0 to 9 whatever the locale, for 8-bit and UTF-16 characters alike.
template <class C>
bool IsDigit(C c)
{
    return c >= C('0') && c <= C('9');
}

template <class C>
int HexDigit(C c)
{
    if (c >= C('0') && c <= C('9'))
        return int(c - C('0'));
    if (c >= C('A') && c <= C('F'))
        return int(c - C('A')) + 10;
    if (c >= C('a') && c <= C('f'))
        return int(c - C('a')) + 10;
    return -1;
}

// A 1-based position for a 0-based index.
int32_t PositionOf(size_t index)
{
    // The index is capped one below the largest int32_t so that adding 1 cannot overflow.
    return int32_t(std::min<size_t>(index, std::numeric_limits<int32_t>::max() - 1) + 1);
}

std::string ToAnsi(std::u16string_view text)
{
    return TextGate().WideToAnsi(text.data(), text.size());
}

std::u16string FromAnsi(std::string_view text)
{
    return TextGate().AnsiToWide(text.data(), text.size());
}

// Replaces %n with argument n, counted from 1. All digits after the percent sign belong to the
// number, so with two arguments "%12" means argument 12 and disappears, as does a percent sign
// without digits. Inserted arguments are not scanned again.
std::u16string FormatPercentWide(std::u16string_view templ, std::span<const std::u16string_view> args)
{
    std::u16string result;
    result.reserve(templ.size());
    size_t i = 0;
    while (i < templ.size()) {
        const char16_t c = templ[i++];
        if (c != u'%') {
            result.push_back(c);
            continue;
        }
        // Digits beyond any argument number only keep the number out of
        // range; it never grows past what can be held.
        size_t number = 0;
        for (; i < templ.size() && IsDigit(templ[i]); ++i)
            if (number <= args.size())
                number = number * 10 + size_t(templ[i] - u'0');
        if (number >= 1 && number <= args.size())
            result += args[number - 1];
    }
    return result;
}

// The conversion error naming the text as it was given.
[[noreturn]] void RaiseConvertError(std::u16string_view text)
{
    const std::u16string_view args[] = {text};
    throw EConvertError(WideToUtf8(FormatPercentWide(FromAnsi(InvalidIntegerTemplate), args)));
}

// The integer syntax of the unit's header, on 8-bit text, for a 32-bit or
// a 64-bit value: decimal within the signed range of T, hexadecimal any bit
// pattern of T's width.
template <class T>
bool ReadInteger(std::string_view s, T& value)
{
    using U = std::make_unsigned_t<T>;
    const size_t n = s.size();
    size_t i = 0;
    // Only leading spaces are skipped; a trailing space reaches the digit loops and makes the text
    // invalid.
    while (i < n && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    // The prefix follows the sign, so "-$10" is -16. A lone "0" matches neither form and stays
    // decimal.
    if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text and a sign or prefix with no digits after it. On failure the caller's
    // value is left untouched.
    if (i == n)
        return false;
    U v = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = HexDigit(s[i]);
            // The top four bits must be free before the shift: for 32 bits, v may be at most
            // 0x0FFFFFFF. Leading zeros therefore never count as overflow.
            if (d < 0 || v > std::numeric_limits<U>::max() >> 4)
                return false;
            v = U(v << 4 | U(d));
        }
        // For 32 bits, "$FFFFFFFF" gives -1, and so does "-$1".
        value = T(negative ? U(0 - v) : v);
        return true;
    }
    // The negative range reaches one further: 2147483648 against 2147483647 for 32 bits.
    const U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    for (; i < n; ++i) {
        if (!IsDigit(s[i]))
            return false;
        const auto d = U(s[i] - '0');
        // Tests before multiplying, so v cannot wrap. With limit 2147483647 and v 214748364, the
        // digit 7 passes (bound 214748364) and 8 fails (bound 214748363).
        if (v > (limit - d) / 10)
            return false;
        v = U(v * 10 + d);
    }
    // Negating in the unsigned type lets the smallest value of T through without signed overflow.
    value = T(negative ? U(0 - v) : v);
    return true;
}

// The value of a number text already checked against the float syntax.
// strtold reads the extended type exactly on both builds (std::from_chars
// of MinGW reads it only to double precision); the program keeps the C
// locale, but should the decimal separator differ, the text is adapted.
bool NumberValue(const std::string& number, long double& value)
{
    // strtold sets errno on a range error but does not clear it on success, so an old value would
    // be mistaken for a new error.
    errno = 0;
    char* end = nullptr;
    value = std::strtold(number.c_str(), &end);
    if (end != number.c_str() + number.size()) {
        std::string local = number;
        const size_t point = local.find('.');
        const char* separator = std::localeconv()->decimal_point;
        if (point == std::string::npos || !separator || !*separator)
            return false;
        local.replace(point, 1, separator);
        errno = 0;
        value = std::strtold(local.c_str(), &end);
        if (end != local.c_str() + local.size())
            return false;
    }
    // Beyond the range of the type: an error; below it the nearest value it
    // holds (0 at the end) is taken.
    return !(errno == ERANGE && std::isinf(value));
}

// The float syntax of the unit's header: 0, or the 1-based position of the
// error; the value is set in both cases (0 on error).
int32_t ReadFloat(std::string_view s, long double& value)
{
    value = 0;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n && s[i] == ' ')
        ++i;
    // Starts after the spaces, so a range error points at the number itself: position 3 for two
    // spaces and "1e99999".
    const size_t numberStart = i;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts digits on both sides of the point, so "5." and ".5" are valid, while "." fails at
    // position 2.
    size_t digits = 0;
    for (; i < n && IsDigit(s[i]); ++i)
        ++digits;
    if (i < n && s[i] == '.')
        for (++i; i < n && IsDigit(s[i]); ++i)
            ++digits;
    if (digits == 0)
        return PositionOf(i);
    if (i < n && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t expDigits = i;
        while (i < n && IsDigit(s[i]))
            ++i;
        // An exponent needs at least one digit: "1e+" fails at position 4.
        if (i == expDigits)
            return PositionOf(i);
    }
    // The whole text must be used up: "1.5x" fails at position 4. This check also keeps out forms
    // that strtold would accept, such as "inf" or hexadecimal.
    if (i < n)
        return PositionOf(i);

    long double v = 0;
    // Parsed into a local, because strtold may deliver infinity on overflow and value must stay 0
    // on error.
    if (!NumberValue(std::string(s.substr(numberStart)), v))
        return PositionOf(numberStart);
    value = v;
    return 0;
}

}  // namespace

// ---- trimming and tests ------------------------------------------------------

std::u16string Trim(std::u16string_view text)
{
    // Strips spaces only; tabs and line breaks stay, unlike in TrimRight, which drops every
    // trailing character up to and including the space.
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(u' ');
    return std::u16string(text.substr(first, last - first + 1));
}

std::u16string TrimRight(std::u16string_view text)
{
    size_t n = text.size();
    while (n > 0 && text[n - 1] <= u' ')
        --n;
    return std::u16string(text.substr(0, n));
}

// Stops at a trailing space, since only characters below it count as controls: "ab" followed by a
// space, CR and LF gives 3.
int32_t TextLengthWithoutControls(std::u16string_view text)
{
    size_t n = text.size();
    while (n > 0 && text[n - 1] < u' ')
        --n;
    return int32_t(n);
}

// The position is checked before the text is indexed, so 0, negative values and positions past the
// end give false.
bool IsCharAt(std::u16string_view set, std::u16string_view text, int32_t position)
{
    return position >= 1 && size_t(position) <= text.size() &&
           set.find(text[size_t(position) - 1]) != std::u16string_view::npos;
}

std::u16string FormatPercent(std::string_view templ, std::initializer_list<std::string_view> args)
{
    std::vector<std::u16string> wide;
    wide.reserve(args.size());
    for (std::string_view a : args)
        wide.push_back(FromAnsi(a));
    // The views point into the strings of wide, so wide must be complete before they are made and
    // must outlive the formatting call.
    const std::vector<std::u16string_view> views(wide.begin(), wide.end());
    return FormatPercentWide(FromAnsi(templ), views);
}

// ---- numbers -------------------------------------------------------------------

int32_t StrToIntW(std::u16string_view text)
{
    int32_t value = 0;
    if (!ReadInteger(ToAnsi(text), value))
        RaiseConvertError(text);
    return value;
}

int32_t StrToIntA(std::string_view text)
{
    int32_t value = 0;
    if (!ReadInteger(text, value))
        RaiseConvertError(FromAnsi(text));
    return value;
}

int32_t StrToIntDefW(std::u16string_view text, int32_t defaultValue)
{
    int32_t value = 0;
    // The default covers malformed text and out-of-range numbers alike.
    return ReadInteger(ToAnsi(text), value) ? value : defaultValue;
}

bool TryStrToIntegerW(std::u16string_view text, int32_t& value)
{
    return ReadInteger(ToAnsi(text), value);
}

bool TryStrToInt64W(std::u16string_view text, int64_t& value)
{
    return ReadInteger(ToAnsi(text), value);
}

long double StrToFloatW(std::u16string_view text)
{
    long double value = 0;
    if (ReadFloat(ToAnsi(text), value) != 0)
        RaiseConvertError(text);
    return value;
}

long double StrToFloatA(std::string_view text)
{
    long double value = 0;
    if (ReadFloat(text, value) != 0)
        RaiseConvertError(FromAnsi(text));
    return value;
}

int32_t TryStrToFloatW(std::u16string_view text, long double& value)
{
    return ReadFloat(ToAnsi(text), value);
}

// Stricter than ReadInteger: no leading spaces, plus sign or hexadecimal, but trailing control
// characters are ignored. Returns 0 or the position of the error. Empty text sets value to 0,
// while other errors leave it unchanged.
int32_t TryStrToIntW(std::u16string_view text, int32_t& value)
{
    const size_t n = size_t(TextLengthWithoutControls(text));
    if (n == 0) {
        value = 0;
        return 1;
    }
    size_t i = 0;
    const bool negative = text[0] == u'-';
    if (negative)
        ++i;
    const size_t digits = i;
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t v = 0;
    for (; i < n && IsDigit(text[i]); ++i) {
        const uint64_t next = v * 10 + uint64_t(text[i] - u'0');
        // Stops on the digit that exceeds the limit, so "2147483648" reports position 10. As v
        // never passes the limit, next cannot overflow 64 bits.
        if (next > limit)
            break;
        v = next;
    }
    // The first test catches a stray character or an overflowing digit, the second a lone minus,
    // reported at position 2.
    if (i < n || i == digits)
        return PositionOf(i);
    value = negative ? int32_t(-int64_t(v)) : int32_t(v);
    return 0;
}

// Reads the number at position and moves position just past it: "a12,7" at position 2 gives 12 and
// position 4. Without a number there it returns 0 and leaves position alone, so callers can tell
// this from a real 0.
int64_t ParseInt64At(std::u16string_view text, int32_t& position)
{
    if (position < 1 || size_t(position) > text.size())
        return 0;
    const size_t start = size_t(position) - 1;
    size_t i = start;
    // A minus counts only when a digit follows; otherwise it is not consumed.
    const bool negative = text[i] == u'-' && i + 1 < text.size() && IsDigit(text[i + 1]);
    if (negative)
        ++i;
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const auto d = uint64_t(text[i] - u'0');
        // After an overflow the loop still runs over the remaining digits, so the error names the
        // whole number. Position is not changed in that case.
        overflow = overflow || v > (limit - d) / 10;
        if (!overflow)
            v = v * 10 + d;
    }
    if (overflow)
        RaiseConvertError(text.substr(start, i - start));
    position = PositionOf(i);
    return negative ? int64_t(0 - v) : int64_t(v);
}
