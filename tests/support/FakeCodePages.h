// Code-page gates for the tests of the code-page table and the ANSI reader:
// a made-up double-byte code page with lead bytes in three ranges, one with
// more lead-byte ranges than the system reports, and helpers that build a
// table under such a gate and put it in place of the global one.
#pragma once

#include <cstring>

#include "KivLib/zuCharConvert.h"
#include "KivLib/zuCodePageGate.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

namespace fakecp {

// Lead bytes 81-84, E0-E1 and FE-FF. Bytes below 80 are themselves, 80 has no
// character, every other byte b is FF00 + b - 80 (FF21 for A1). A pair with a
// trail byte from 40 on is 4E00 + (lead & 7F) * 256 + trail; with a smaller
// trail byte it has none.
constexpr uint32_t DoubleByte = 9932;
// Six ranges of one lead byte each: 81, 83, 85, 87, 89, 8B.
constexpr uint32_t SixRanges = 9933;

inline bool IsFakeLead(uint8_t b)
{
    return (b >= 0x81 && b <= 0x84) || b == 0xE0 || b == 0xE1 || b >= 0xFE;
}

inline char16_t FakeSingle(uint8_t b)
{
    return b < 0x80 ? char16_t(b) : b == 0x80 ? 0 : char16_t(0xFF00 + b - 0x80);
}

inline char16_t FakePair(uint8_t lead, uint8_t trail)
{
    return trail >= 0x40 ? char16_t(0x4E00 + (lead & 0x7F) * 256 + trail) : 0;
}

inline bool CPInfo(uint32_t codePage, TCPLeadBytes& lead)
{
    if (codePage == DoubleByte)
        lead = {0x81, 0x84, 0xE0, 0xE1, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0};
    else if (codePage == SixRanges)
        lead = {0x81, 0x81, 0x83, 0x83, 0x85, 0x85, 0x87, 0x87, 0x89, 0x89, 0x8B, 0x8B};
    else
        return false;
    return true;
}

inline int32_t ToWide(uint32_t codePage, uint32_t, const char* bytes, int32_t count, char16_t* out, int32_t outSize)
{
    if ((codePage != DoubleByte && codePage != SixRanges) || outSize < 1)
        return 0;
    const auto b0 = static_cast<uint8_t>(bytes[0]);
    char16_t c = 0;
    if (count == 1)
        c = FakeSingle(b0);
    else if (count == 2)
        c = FakePair(b0, static_cast<uint8_t>(bytes[1]));
    if (c == 0 && !(count == 1 && b0 == 0))
        return 0;
    out[0] = c;
    return 1;
}

// A table of the code page, built under the fake gate (or, for 1252, the
// stand-in's), owned by the caller.
inline TOwned<TAnsiCodePage> BuildTable(uint32_t codePage)
{
    TCodePageGateOverride gate;
    if (codePage == 1252)
        gate.Gate() = StandInCodePageGate();
    else {
        gate.Gate().GetCPInfo = CPInfo;
        gate.Gate().MultiByteToWideChar = ToWide;
    }
    gate.Apply();
    return TOwned<TAnsiCodePage>(New<TAnsiCodePage>(int32_t(codePage)));
}

// Puts a table in place of the global one while it lives.
class TGlobalTable {
public:
    explicit TGlobalTable(TAnsiCodePage* table) : FSaved(GlobalAnsiCodePage) { GlobalAnsiCodePage = table; }
    ~TGlobalTable() { GlobalAnsiCodePage = FSaved; }
    TGlobalTable(const TGlobalTable&) = delete;
    TGlobalTable& operator=(const TGlobalTable&) = delete;

private:
    TAnsiCodePage* FSaved;
};

}  // namespace fakecp
