/*
 * Holds the process-wide table of code-page calls, which starts out filled with ASCII-only
 * defaults and is replaced entry by entry, so callers can use an entry without testing it for nil.
 */
#include "zuCodePageGate.h"

namespace {

uint32_t DefaultACP()
{
    return 20127;
}

int32_t NoLocaleInfo(uint32_t, char*, int32_t)
{
    return 0;
}

bool NoCPInfo(uint32_t, TCPLeadBytes&)
{
    return false;
}

int32_t AsciiToWide(uint32_t, uint32_t, const char* bytes, int32_t count, char16_t* out, int32_t outSize)
{
    if (count <= 0 || count > outSize)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // One high byte fails the whole call, though the units before it are already in out.
        if (b >= 0x80)
            return 0;
        out[i] = b;
    }
    return count;
}

constexpr TCodePageGate DefaultGate = {DefaultACP, NoLocaleInfo, NoCPInfo, AsciiToWide};

TCodePageGate Gate = DefaultGate;

template <class F>
void Take(F& dst, F src, F dflt)
{
    // A nil entry falls back to the default, not to the entry set earlier.
    dst = src ? src : dflt;
}

}  // namespace

const TCodePageGate& CodePageGate()
{
    return Gate;
}

void SetCodePageGate(const TCodePageGate& g)
{
    Take(Gate.GetACP, g.GetACP, DefaultGate.GetACP);
    Take(Gate.ThreadLocaleInfoA, g.ThreadLocaleInfoA, DefaultGate.ThreadLocaleInfoA);
    Take(Gate.GetCPInfo, g.GetCPInfo, DefaultGate.GetCPInfo);
    Take(Gate.MultiByteToWideChar, g.MultiByteToWideChar, DefaultGate.MultiByteToWideChar);
}
