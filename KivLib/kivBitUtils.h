// Bit sets and bit tables.
//
// TBitSet: a growable set of bits; bit i lives in byte i div 8 as the bit of
// value 2^(i mod 8). Bits outside 0 to count - 1 read false and cannot be
// set; bits at or past the count are always 0. No locking: one thread at a
// time.
//
// The tables are constant, computed when the program is built.
#pragma once

#include <array>
#include <cstdint>

#include "zuTypes.h"

class TBitSet : public TCommonObject {
public:
    TBitSet() = default;

    void Dispose() override;

    int32_t Count() const { return FCount; }
    // Nothing for a negative or unchanged count. Growing enlarges the byte
    // array to (count - 1) div 8 + 1 bytes when it is shorter, the new bits
    // 0; shrinking clears the dropped bits and keeps the array's size.
    void SetCount(int32_t count);
    // False outside 0 to count - 1.
    bool GetBit(int32_t index) const;
    // Ignored outside 0 to count - 1.
    void SetBit(int32_t index, bool value);
    const TDynByteArray& Bytes() const { return FBytes; }

private:
    int32_t FCount = 0;
    TDynByteArray FBytes;
};

// The number of set bits of every 16-bit value.
extern const std::array<uint8_t, 65536> BitCountTable;
// Every byte and every 16-bit value with its bits in reverse order.
extern const std::array<uint8_t, 256> ByteReverseTable;
extern const std::array<uint16_t, 65536> WordReverseTable;
// For every byte the number of zero bits above its highest set bit and below
// its lowest; 8 for the byte 0.
extern const std::array<uint8_t, 256> LeadingZeroTable;
extern const std::array<uint8_t, 256> TrailingZeroTable;

// The number of set bits.
int32_t BitCount32(uint32_t value);
// 1 when an odd number of bits is set, else 0.
int32_t Parity32(uint32_t value);
