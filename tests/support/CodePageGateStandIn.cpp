// A small stand-in for the code-page gate: code page 1252 is the system's
// ANSI code page and the thread locale's; it maps every byte as Windows does,
// except that the five bytes 1252 leaves undefined (81, 8D, 8F, 90, 9D) have
// no character. No other code page is known.
#include "KivLib/zuCodePageGate.h"
#include "support/TestSupport.h"

#include <cstring>

namespace {

constexpr uint32_t StandInCodePage = 1252;

// 80 to 9F of code page 1252; 0 where it has none.
constexpr char16_t High1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

uint32_t StandInACP()
{
    return StandInCodePage;
}

int32_t StandInLocaleInfo(uint32_t lcType, char* data, int32_t size)
{
    if (lcType != LOCALE_IDEFAULTANSICODEPAGE_VALUE || size < 5)
        return 0;
    std::memcpy(data, "1252", 5);
    return 5;
}

bool StandInCPInfo(uint32_t codePage, TCPLeadBytes& leadBytes)
{
    if (codePage != StandInCodePage && codePage != 0)
        return false;
    leadBytes = {};
    return true;
}

int32_t StandInToWide(uint32_t codePage, uint32_t, const char* bytes, int32_t count, char16_t* out, int32_t outSize)
{
    if ((codePage != StandInCodePage && codePage != 0) || count <= 0 || count > outSize)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char16_t c = b >= 0x80 && b < 0xA0 ? High1252[b - 0x80] : char16_t(b);
        if (b != 0 && c == 0)
            return 0;
        out[i] = c;
    }
    return count;
}

}  // namespace

const TCodePageGate& StandInCodePageGate()
{
    static constexpr TCodePageGate Gate = {StandInACP, StandInLocaleInfo, StandInCPInfo, StandInToWide};
    return Gate;
}
