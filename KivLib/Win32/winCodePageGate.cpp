// The Win32 side of the code-page gate, installed when the units start.
#include <windows.h>

#include <cstring>

#include "../zuCodePageGate.h"
#include "../zuUnits.h"

namespace {

uint32_t GateGetACP()
{
    return GetACP();
}

int32_t GateThreadLocaleInfoA(uint32_t lcType, char* data, int32_t size)
{
    // The calling thread's locale decides the answer, so a locale set for that thread shows here.
    return GetLocaleInfoA(GetThreadLocale(), lcType, data, size);
}

bool GateGetCPInfo(uint32_t codePage, TCPLeadBytes& leadBytes)
{
    // The copy below takes leadBytes.size() bytes from the record, so the two arrays must have
    // equal size.
    static_assert(sizeof(CPINFO::LeadByte) == sizeof(TCPLeadBytes));
    CPINFO info = {};
    if (!GetCPInfo(codePage, &info))
        return false;
    std::memcpy(leadBytes.data(), info.LeadByte, leadBytes.size());
    return true;
}

int32_t GateMultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* bytes, int32_t count, char16_t* out,
                                int32_t outSize)
{
    // wchar_t has 16 bits on Windows, so the cast changes only the pointer's type. outSize counts
    // characters, not bytes.
    return MultiByteToWideChar(codePage, flags, bytes, count, reinterpret_cast<wchar_t*>(out), outSize);
}

void InstallGate()
{
    SetCodePageGate({GateGetACP, GateThreadLocaleInfoA, GateGetCPInfo, GateMultiByteToWideChar});
}

TUnitRegistration Unit(TUnitOrder::winCodePageGate, "winCodePageGate", InstallGate, nullptr);

}  // namespace
