// A small stand-in for the text gate: case mapping of ASCII, Latin-1 and
// basic Cyrillic by table, ordinal comparison (after lower-casing when asked)
// and Latin-1 as the system's 8-bit code page. The host build's tests and
// benchmarks run on it; portable tests put it in place of the system where
// they need results that do not depend on the system's locale.
#include <type_traits>

#include "KivLib/zuTextGate.h"
#include "support/TestSupport.h"

namespace {

char16_t StandInUpper(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x430 && c <= 0x44F))
        return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return char16_t(c - 80);
    return c == 0xFF ? char16_t(0x178) : c;
}

char16_t StandInLower(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return char16_t(c + 80);
    return c == 0x178 ? char16_t(0xFF) : c;
}

template <class C>
char16_t Unit(C c)
{
    return char16_t(std::make_unsigned_t<C>(c));
}

template <char16_t (*Map)(char16_t)>
uint32_t MapWide(char16_t* text, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        text[i] = Map(text[i]);
    return length;
}

// 8-bit text is Latin-1: a character that maps outside it stays.
template <char16_t (*Map)(char16_t)>
uint32_t MapAnsi(char* text, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        char16_t m = Map(Unit(text[i]));
        if (m < 0x100)
            text[i] = char(m);
    }
    return length;
}

template <class C>
int32_t Compare(uint32_t, uint32_t flags, const C* a, int32_t na, const C* b, int32_t nb)
{
    for (int32_t i = 0; i < na && i < nb; ++i) {
        char16_t ca = Unit(a[i]);
        char16_t cb = Unit(b[i]);
        if (flags & NORM_IGNORECASE_FLAG) {
            ca = StandInLower(ca);
            cb = StandInLower(cb);
        }
        if (ca != cb)
            return ca < cb ? CSTR_LESS_THAN_VALUE : CSTR_GREATER_THAN_VALUE;
    }
    return na == nb ? CSTR_EQUAL_VALUE : na < nb ? CSTR_LESS_THAN_VALUE : CSTR_GREATER_THAN_VALUE;
}

std::string Latin1FromWide(const char16_t* text, size_t length)
{
    std::string s(length, '?');
    for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x100)
            s[i] = char(text[i]);
    return s;
}

std::u16string WideFromLatin1(const char* text, size_t length)
{
    std::u16string s(length, u'\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = Unit(text[i]);
    return s;
}

}  // namespace

const TTextGate& StandInTextGate()
{
    static constexpr TTextGate Gate = {
        MapWide<StandInUpper>, MapWide<StandInLower>, MapAnsi<StandInUpper>, MapAnsi<StandInLower>,
        Compare<char16_t>,     Compare<char>,         Latin1FromWide,        WideFromLatin1,
    };
    return Gate;
}
