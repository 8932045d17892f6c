/*
 * Both draw functions advance the same 32-bit seed, so integer and float draws interleave in a
 * single sequence.
 */
#include "zuRandom.h"

#include <bit>

namespace {

uint32_t Seed = 0;

constexpr uint32_t FractionMask = 0x007FFFFF;
constexpr uint32_t OneBits = 0x3F800000;  // 1.0f

}  // namespace

void SetRandomSeed(uint32_t seed)
{
    Seed = seed;
}

uint32_t NextRandom()
{
    Seed = Seed * RandomMultiplier + RandomIncrement;
    return Seed;
}

float NextRandomSingle()
{
    // Low bits 0x400000 give 0x3FC00000, which is 1.5f, so the result is 0.5.
    return std::bit_cast<float>((NextRandom() & FractionMask) | OneBits) - 1.0f;
}
