/*
 * Supplies ASCII-only versions of the system's text calls and the gate that holds whichever
 * versions are in use. TextGate returns the live table, which SetTextGate rewrites entry by entry,
 * while DefaultTextGate returns the constant one that no call changes. One pair of templates
 * serves both the 16-bit and the 8-bit entries.
 */
#include "zuTextGate.h"

#include <type_traits>

namespace {

char16_t AsciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

char16_t AsciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

template <class C, char16_t (*Map)(char16_t)>
uint32_t AsciiMapBuff(C* text, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        // Going through the unsigned type stops sign extension: where char is signed, byte 0xE9
        // would otherwise become 0xFFE9 instead of 0x00E9.
        auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<C>>(text[i]));
        text[i] = static_cast<C>(Map(c));
    }
    // Reports every character as mapped, so SystemCaseMap keeps the whole text.
    return length;
}

template <class C>
int32_t AsciiCompare(uint32_t, uint32_t flags, const C* a, int32_t na, const C* b, int32_t nb)
{
    // Only the ignore-case flag counts; locale and other flags have no effect, and the order is
    // that of the character codes.
    bool fold = flags & NORM_IGNORECASE_FLAG;
    for (int32_t i = 0; i < na && i < nb; ++i) {
        char16_t ca = static_cast<char16_t>(static_cast<std::make_unsigned_t<C>>(a[i]));
        char16_t cb = static_cast<char16_t>(static_cast<std::make_unsigned_t<C>>(b[i]));
        if (fold) {
            ca = AsciiLower(ca);
            cb = AsciiLower(cb);
        }
        if (ca != cb)
            return ca < cb ? CSTR_LESS_THAN_VALUE : CSTR_GREATER_THAN_VALUE;
    }
    // With no difference in the common part, the shorter text sorts first: "ab" comes before
    // "abc".
    return na == nb ? CSTR_EQUAL_VALUE : na < nb ? CSTR_LESS_THAN_VALUE : CSTR_GREATER_THAN_VALUE;
}

std::string AsciiFromWide(const char16_t* text, size_t length)
{
    std::string s(length, '?');
    for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x80)
            s[i] = static_cast<char>(text[i]);
    return s;
}

std::u16string WideFromAscii(const char* text, size_t length)
{
    std::u16string s(length, u'?');
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x80)
            s[i] = static_cast<char16_t>(text[i]);
    return s;
}

// The order must match the fields of TTextGate; the upper and lower entries share a type, so a
// swap would go unnoticed by the compiler.
constexpr TTextGate AsciiGate = {
    AsciiMapBuff<char16_t, AsciiUpper>, AsciiMapBuff<char16_t, AsciiLower>,
    AsciiMapBuff<char, AsciiUpper>,     AsciiMapBuff<char, AsciiLower>,
    AsciiCompare<char16_t>,             AsciiCompare<char>,
    AsciiFromWide,                      WideFromAscii,
};

TTextGate Gate = AsciiGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    dst = src ? src : dflt;
}

}  // namespace

const TTextGate& TextGate()
{
    return Gate;
}

const TTextGate& DefaultTextGate()
{
    return AsciiGate;
}

void SetTextGate(const TTextGate& g)
{
    // An entry left null returns to the ASCII version, even if another function was installed
    // before.
    Take(Gate.CharUpperBuffW, g.CharUpperBuffW, AsciiGate.CharUpperBuffW);
    Take(Gate.CharLowerBuffW, g.CharLowerBuffW, AsciiGate.CharLowerBuffW);
    Take(Gate.CharUpperBuffA, g.CharUpperBuffA, AsciiGate.CharUpperBuffA);
    Take(Gate.CharLowerBuffA, g.CharLowerBuffA, AsciiGate.CharLowerBuffA);
    Take(Gate.CompareStringW, g.CompareStringW, AsciiGate.CompareStringW);
    Take(Gate.CompareStringA, g.CompareStringA, AsciiGate.CompareStringA);
    Take(Gate.WideToAnsi, g.WideToAnsi, AsciiGate.WideToAnsi);
    Take(Gate.AnsiToWide, g.AnsiToWide, AsciiGate.AnsiToWide);
}
