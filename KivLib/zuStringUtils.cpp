/*
 * Maps case and compares texts by splitting the work between fixed ASCII tables and the
 * replaceable text gate. The case functions all end in CaseMapCopy, which cuts the range, maps the
 * leading ASCII run by table and hands the remainder to SystemCaseMap. Comparisons go through the
 * gate's wide compare, with CompareAnsi as the fallback, and turn the system's result codes into a
 * sign. The OS kind chooses between wide and 8-bit mapping, so it has to be set before non-ASCII
 * text is mapped.
 */
#include "zuStringUtils.h"

#include <algorithm>
#include <array>
#include <limits>

#include "zuExceptions.h"
#include "zuSysInfo.h"
#include "zuSystemGate.h"
#include "zuTextGate.h"

namespace {

using TCaseTable = std::array<char16_t, 128>;

// Every character maps to itself except "a" to "z" (upper) or "A" to "Z"
// (lower).
constexpr TCaseTable MakeCaseTable(char16_t from, char16_t to)
{
    TCaseTable t{};
    for (char16_t c = 0; c < 128; ++c)
        t[c] = c;
    // For the upper table, c = 1 stores "B" at the index of "b"; the identity loop must run first
    // or it would undo this.
    for (char16_t c = 0; c < 26; ++c)
        t[from + c] = char16_t(to + c);
    return t;
}

constexpr TCaseTable UpperCaseTable = MakeCaseTable(u'a', u'A');
constexpr TCaseTable LowerCaseTable = MakeCaseTable(u'A', u'a');

constexpr bool LowerAsciiIsTheTable()
{
    for (char16_t c = 0; c < 128; ++c)
        if (LowerAscii(c) != LowerCaseTable[c])
            return false;
    return true;
}
// LowerAscii in the header computes what this table stores; the build stops if the two ever
// differ, since callers may mix both.
static_assert(LowerAsciiIsTheTable());

// The part of the text that a (start, count) pair names, cut to the text.
template <class C>
std::basic_string_view<C> CutCopy(std::basic_string_view<C> text, int32_t start, int32_t count)
{
    // The 1-based start becomes a 0-based offset: on "Kiosk", start 2 and count 3 give offset 1
    // and "ios". A start of 0 or below does not shorten the count.
    const size_t from = start < 1 ? 0 : size_t(start) - 1;
    // Testing the offset first matters because substr throws when it lies beyond the end. A
    // negative count must also stop here, before the cast makes it huge.
    if (count <= 0 || from >= text.size())
        return {};
    return text.substr(from, size_t(count));
}

template <class C>
int32_t GateLength(std::basic_string_view<C> text)
{
    // The gate takes 32-bit lengths, so a longer text fails the check instead of being truncated
    // by the cast.
    KivAssert(text.size() <= size_t(std::numeric_limits<int32_t>::max()));
    return int32_t(text.size());
}

// The system's mapping of the rest of a text, from its first character at or
// above U+0080 on.
std::u16string SystemCaseMap(std::u16string_view rest, int32_t kind)
{
    const TTextGate& gate = TextGate();
    const auto length = uint32_t(GateLength(rest));
    if (IsOSKind9x(GetOSKind())) {
        std::string ansi = gate.WideToAnsi(rest.data(), rest.size());
        // The length is counted again after conversion, because a multi-byte code page can need
        // more bytes than the text had UTF-16 units.
        const auto size = uint32_t(GateLength(std::string_view(ansi)));
        uint32_t done = kind == CaseMapUpper ? gate.CharUpperBuffA(ansi.data(), size)
                                             : gate.CharLowerBuffA(ansi.data(), size);
        // The reported count is capped at the buffer's size, so the conversion back cannot read
        // past it.
        return gate.AnsiToWide(ansi.data(), std::min(done, size));
    }
    std::u16string mapped(rest);
    uint32_t done = kind == CaseMapUpper ? gate.CharUpperBuffW(mapped.data(), length)
                                         : gate.CharLowerBuffW(mapped.data(), length);
    // The buffer was mapped in place; the cap means resize can only shorten it, never pad it with
    // zero characters.
    mapped.resize(std::min(done, length));
    return mapped;
}

int32_t CompareResult(int32_t r)
{
    // The system answers 1, 2 or 3 for less, equal or greater, so subtracting 2 gives -1, 0 or 1.
    return r - CSTR_EQUAL_VALUE;
}

int32_t CompareAnsi(std::string_view a, std::string_view b, bool ignoreCase)
{
    int32_t r = TextGate().CompareStringA(LOCALE_USER_DEFAULT_VALUE, ignoreCase ? NORM_IGNORECASE_FLAG : 0, a.data(),
                                          GateLength(a), b.data(), GateLength(b));
    // Zero is the call's failure value and must be caught before CompareResult, which would turn
    // it into -2.
    if (r == 0)
        RaiseLastOSError();
    return CompareResult(r);
}

}  // namespace

std::u16string CaseMapCopy(std::u16string_view text, int32_t start, int32_t count, int32_t kind)
{
    KivAssert(kind == CaseMapUpper || kind == CaseMapLower);
    std::u16string_view part = CutCopy(text, start, count);
    const TCaseTable& table = kind == CaseMapUpper ? UpperCaseTable : LowerCaseTable;
    std::u16string result;
    result.reserve(part.size());
    size_t i = 0;
    for (; i < part.size() && part[i] < 0x80; ++i)
        result.push_back(table[part[i]]);
    if (i < part.size())
        result += SystemCaseMap(part.substr(i), kind);
    return result;
}

std::u16string UpperCase(std::u16string_view text)
{
    return CaseMapCopy(text, 1, std::numeric_limits<int32_t>::max(), CaseMapUpper);
}

std::u16string UpperCaseLeft(std::u16string_view text, int32_t count)
{
    return CaseMapCopy(text, 1, count, CaseMapUpper);
}

std::u16string UpperCopy(std::u16string_view text, int32_t start, int32_t count)
{
    return CaseMapCopy(text, start, count, CaseMapUpper);
}

std::u16string LowerCase(std::u16string_view text)
{
    return CaseMapCopy(text, 1, std::numeric_limits<int32_t>::max(), CaseMapLower);
}

std::u16string LowerCopy(std::u16string_view text, int32_t start, int32_t count)
{
    return CaseMapCopy(text, start, count, CaseMapLower);
}

std::string WideToAnsiCopy(std::u16string_view text, int32_t start, int32_t count)
{
    std::u16string_view part = CutCopy(text, start, count);
    return TextGate().WideToAnsi(part.data(), part.size());
}

int32_t CompareTextW(std::u16string_view a, std::u16string_view b, bool ignoreCase)
{
    // Empty texts are settled without the system; CutCopy's empty view has a null data pointer,
    // which thus never reaches the compare call.
    if (a.empty() || b.empty())
        return a.empty() ? (b.empty() ? 0 : -1) : 1;
    const TTextGate& gate = TextGate();
    const uint32_t flags = SORT_STRINGSORT_FLAG | (ignoreCase ? NORM_IGNORECASE_FLAG : 0);
    int32_t r = gate.CompareStringW(LOCALE_USER_DEFAULT_VALUE, flags, a.data(), GateLength(a), b.data(),
                                    GateLength(b));
    if (r != 0)
        return CompareResult(r);
    // The code is read straight after the failed call, before another system call can overwrite
    // it.
    const uint32_t code = SystemGate().GetLastError();
    if (code != ERROR_CALL_NOT_IMPLEMENTED_CODE)
        RaiseLastOSError(code);
    return CompareAnsi(gate.WideToAnsi(a.data(), a.size()), gate.WideToAnsi(b.data(), b.size()), ignoreCase);
}

int32_t CompareTextW(std::u16string_view a, int32_t startA, int32_t countA, std::u16string_view b, int32_t startB,
                     int32_t countB, bool ignoreCase)
{
    return CompareTextW(CutCopy(a, startA, countA), CutCopy(b, startB, countB), ignoreCase);
}

int32_t CompareTextA(std::string_view a, std::string_view b, bool ignoreCase)
{
    return CompareAnsi(a, b, ignoreCase);
}
