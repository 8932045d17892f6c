/*
 * Turns a format name into a list of bit fields, derives a format's size and flags from that list,
 * and routes pixel runs to a converter. The constructor parses once and then folds over the parts,
 * so the name alone decides the derived fields. The four sized conversions differ only in how they
 * scale the destination index before meeting in ConvertRun.
 */
#include "kivPixelFormat.h"

#include <algorithm>
#include <limits>

// Both hooks are constant-initialised, so they are nil before any start-up code runs and a hook
// set during static initialisation is not overwritten.
TFindPixelFormatProc FindPixelFormat = nullptr;
TGetPixelConverterProc GetPixelConverter = nullptr;

// ---- formats -----------------------------------------------------------------------

void TPixelFormat::Dispose()
{
    TCommonObject::Dispose();
}

TPartList ParsePixelFormatName(const std::string& name)
{
    constexpr int64_t maxBits = std::numeric_limits<int32_t>::max();
    TPartList parts;
    uint8_t channel = ChannelX;
    size_t i = 0;
    while (i < name.size()) {
        char c = name[i];
        if (c >= '0' && c <= '9') {
            int64_t bits = 0;
            while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
                // Clamping at every digit keeps the product within 64 bits however long the digit
                // run is.
                bits = std::min(maxBits, bits * 10 + (name[i] - '0'));
                ++i;
            }
            parts.push_back({channel, static_cast<int32_t>(bits)});
            // Digits without a letter of their own become padding: "A8_8" gives an alpha part,
            // then an X part.
            channel = ChannelX;
            continue;
        }
        switch (c) {
        case 'A': case 'a': case 'Y': case 'y': channel = ChannelA; break;
        case 'B': case 'b': channel = ChannelB; break;
        case 'G': case 'g': channel = ChannelG; break;
        case 'R': case 'r': channel = ChannelR; break;
        case 'X': case 'x': channel = ChannelX; break;
        default: break;
        }
        ++i;
    }
    // Names run from high bits to low, so "R5G6B5" is collected as R, G, B and returned as B, G,
    // R.
    std::reverse(parts.begin(), parts.end());
    return parts;
}

TCommonPixelFormat::TCommonPixelFormat(const std::string& name) : FParts(ParsePixelFormatName(name))
{
    FName = name;
    int64_t bits = 0;
    for (const TPixelPart& p : FParts) {
        // The sum saturates too, so the narrowing cast below cannot overflow.
        bits = std::min<int64_t>(std::numeric_limits<int32_t>::max(), bits + p.Bits);
        if (p.Channel == ChannelA)
            FHasAlpha = true;
        if (p.Bits % 8 != 0)
            FBitPacked = true;
    }
    FBitsPerPixel = static_cast<int32_t>(bits);
    // Rounds up without adding 7, which could overflow near the limit: 15 bits give 14 / 8 + 1 = 2
    // bytes.
    FBytesPerPixel = FBitsPerPixel > 0 ? (FBitsPerPixel - 1) / 8 + 1 : 1;
}

void TCommonPixelFormat::Dispose()
{
    FParts.clear();
    TPixelFormat::Dispose();
}

// ---- converters --------------------------------------------------------------------

void TPixelConverter::Dispose()
{
    TCommonObject::Dispose();
}

void TConvertOperator::Dispose()
{
    TPixelConverter::Dispose();
}

void TConvertOperator::Convert8(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count)
{
    ConvertRun(static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(dstIndex),
               static_cast<const uint8_t*>(src) + srcOffset, count);
}

void TConvertOperator::Convert16(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count)
{
    // The index counts pixels but the source offset counts bytes; index 3 starts at byte 6.
    // Widening comes before the multiplication.
    ConvertRun(static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(dstIndex) * 2,
               static_cast<const uint8_t*>(src) + srcOffset, count);
}

void TConvertOperator::Convert24(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count)
{
    ConvertRun(static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(dstIndex) * 3,
               static_cast<const uint8_t*>(src) + srcOffset, count);
}

void TConvertOperator::Convert32(void* dst, const void* src, int32_t dstIndex, int32_t srcOffset, int32_t count)
{
    ConvertRun(static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(dstIndex) * 4,
               static_cast<const uint8_t*>(src) + srcOffset, count);
}

void ConvertPixels(TPixelConverter* converter, void* dst, const void* src, int32_t count)
{
    converter->Convert8(dst, src, 0, 0, count);
}
