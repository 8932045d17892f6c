// The gate through which the code-page unit reaches the system's 8-bit code
// pages: the ANSI code page (GetACP), the thread locale's default ANSI code
// page (GetLocaleInfoA of GetThreadLocale), the lead-byte ranges of a code
// page (GetCPInfo) and the conversion of bytes (MultiByteToWideChar).
//
// The Windows build fills it at start with the Win32 calls (winCodePageGate);
// the host build's tests fill it with a stand-in. Until then every entry is a
// harmless default: code page 20127 (US-ASCII), no locale information, no
// lead bytes, and bytes 00 to 7F converting to themselves, any other byte to
// nothing.
//
// Entries are called from any thread; they keep no state.
#pragma once

#include <array>
#include <cstdint>

// CPINFO.LeadByte: pairs of first and last lead byte, ended by a pair of 0.
using TCPLeadBytes = std::array<uint8_t, 12>;

constexpr uint32_t LOCALE_IDEFAULTANSICODEPAGE_VALUE = 0x1004;

struct TCodePageGate {
    uint32_t (*GetACP)();
    // GetLocaleInfoA for the thread locale: the characters written into data
    // (the closing zero included), 0 on failure.
    int32_t (*ThreadLocaleInfoA)(uint32_t lcType, char* data, int32_t size);
    // True with the lead-byte ranges of the code page; false when the system
    // does not know it.
    bool (*GetCPInfo)(uint32_t codePage, TCPLeadBytes& leadBytes);
    // The UTF-16 units written into out (at most outSize), 0 on failure
    // (also when out is too small).
    int32_t (*MultiByteToWideChar)(uint32_t codePage, uint32_t flags, const char* bytes, int32_t count, char16_t* out,
                                   int32_t outSize);
};

// The gate in use.
const TCodePageGate& CodePageGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetCodePageGate(const TCodePageGate& gate);
