/*
 * Fills its lookup tables at compile time and implements a bit set over a byte array. The 32-bit
 * functions work through the 16-bit table: a value is split into two halves whose counts are
 * added, and the parity is the low bit of that sum. In the bit set, SetCount keeps every stored
 * bit at or past the count 0, and GetBit and SetBit check the index against the count before they
 * touch the array, which may be longer than the count needs.
 */
#include "kivBitUtils.h"

#include <algorithm>

// ---- the tables ------------------------------------------------------------------------------

namespace {

constexpr uint8_t ReverseByte(uint32_t b)
{
    uint32_t r = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (b & (1u << bit))
            r |= 0x80u >> bit;
    return static_cast<uint8_t>(r);
}

}  // namespace

constexpr std::array<uint8_t, 65536> BitCountTable = [] {
    std::array<uint8_t, 65536> t{};
    // v >> 1 is smaller than v, so its entry is already filled when v is reached; this needs the
    // ascending order. For v = 6: t[3] + 0 = 2.
    for (uint32_t v = 1; v < t.size(); ++v)
        t[v] = static_cast<uint8_t>(t[v >> 1] + (v & 1));
    return t;
}();

constexpr std::array<uint8_t, 256> ByteReverseTable = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t b = 0; b < t.size(); ++b)
        t[b] = ReverseByte(b);
    return t;
}();

constexpr std::array<uint16_t, 65536> WordReverseTable = [] {
    std::array<uint16_t, 65536> t{};
    // The bytes swap places as well as being reversed: 0x0001 gives 0x80 << 8 = 0x8000.
    for (uint32_t w = 0; w < t.size(); ++w)
        t[w] = static_cast<uint16_t>(ReverseByte(w & 0xFF) << 8 | ReverseByte(w >> 8));
    return t;
}();

constexpr std::array<uint8_t, 256> LeadingZeroTable = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t b = 0; b < t.size(); ++b) {
        uint8_t n = 0;
        // The n < 8 test ends the loop for byte 0. Byte 0x10 fails at 0x80, 0x40 and 0x20, so n is
        // 3.
        while (n < 8 && !(b & (0x80u >> n)))
            ++n;
        t[b] = n;
    }
    return t;
}();

constexpr std::array<uint8_t, 256> TrailingZeroTable = [] {
    std::array<uint8_t, 256> t{};
    for (uint32_t b = 0; b < t.size(); ++b) {
        uint8_t n = 0;
        while (n < 8 && !(b & (1u << n)))
            ++n;
        t[b] = n;
    }
    return t;
}();

int32_t BitCount32(uint32_t value)
{
    return BitCountTable[value & 0xFFFF] + BitCountTable[value >> 16];
}

int32_t Parity32(uint32_t value)
{
    return BitCount32(value) & 1;
}

// ---- the bit set -------------------------------------------------------------------------------

void TBitSet::Dispose()
{
    FBytes.clear();
    FCount = 0;
    TCommonObject::Dispose();
}

void TBitSet::SetCount(int32_t count)
{
    if (count < 0 || count == FCount)
        return;
    if (count > FCount) {
        // count is at least 1 here, so count - 1 is not negative, and no sum can overflow near the
        // largest int32_t. 8 bits need 1 byte, 9 need 2.
        const size_t bytes = size_t(count - 1) / 8 + 1;
        // After an earlier shrink the array can already be long enough; its spare bits were
        // cleared then, so they can be taken back as they are.
        if (FBytes.size() < bytes)
            FBytes.resize(bytes, 0);
    } else {
        // Bits count to FCount - 1 go: the rest of the byte holding bit
        // count, then the whole bytes after it.
        size_t byte = size_t(count) / 8;
        // From 20 bits to 10: byte 1 is masked with 3, keeping bits 8 and 9, then byte 2 is
        // zeroed. With a multiple of 8 no byte is shared, and clearing starts at byte count / 8
        // itself.
        if (count % 8) {
            FBytes[byte] &= static_cast<uint8_t>((1u << (count % 8)) - 1);
            ++byte;
        }
        const size_t end = size_t(FCount - 1) / 8 + 1;
        std::fill(FBytes.begin() + ptrdiff_t(byte), FBytes.begin() + ptrdiff_t(end), uint8_t(0));
    }
    FCount = count;
}

bool TBitSet::GetBit(int32_t index) const
{
    if (index < 0 || index >= FCount)
        return false;
    return (FBytes[size_t(index) / 8] >> (index % 8)) & 1;
}

void TBitSet::SetBit(int32_t index, bool value)
{
    if (index < 0 || index >= FCount)
        return;
    const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
    uint8_t& byte = FBytes[size_t(index) / 8];
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}
