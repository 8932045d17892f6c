/*
 * Takes packed 32-bit colours apart into channels and puts them together again, keeping no state
 * between calls. The average and the blend read their channels through Channel, work on values of
 * 0 to 255 and shift the results back into place. BlendPixel changes its pixel in place and picks
 * one of several paths from the alphas of the drawn colour and of the pixel.
 */
#include "kivColorTypes.h"

namespace {

uint32_t Channel(uint32_t color, int shift)
{
    return (color >> shift) & 0xFF;
}

}  // namespace

TFColor MakeFColor(uint8_t red, uint8_t green, uint8_t blue)
{
    return {blue, green, red};
}

uint32_t MakeARGB(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    return (uint32_t(alpha) << 24) | (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
}

uint32_t ColorWithAlpha(uint8_t alpha, uint32_t color)
{
    return (uint32_t(alpha) << 24) | (color & 0xFFFFFF);
}

uint32_t SwapRedBlue(uint32_t color)
{
    return (Channel(color, 0) << 16) | (color & 0xFF00) | Channel(color, 16);
}

TFColor ColorRefToFColor(uint32_t colorRef)
{
    return {static_cast<uint8_t>(Channel(colorRef, 16)), static_cast<uint8_t>(Channel(colorRef, 8)),
            static_cast<uint8_t>(Channel(colorRef, 0))};
}

uint32_t AverageColor(uint32_t a, uint32_t b)
{
    // Each channel is averaged apart, so its carry cannot reach the next one: 255 and 254 add up
    // to 509 and give 254.
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result |= ((Channel(a, shift) + Channel(b, shift)) >> 1) << shift;
    return result;
}

void BlendPixel(uint32_t& pixel, uint32_t color)
{
    const int32_t a = static_cast<int32_t>(Channel(color, 24));
    const int32_t b = static_cast<int32_t>(Channel(pixel, 24));
    if (a == 0)
        return;
    // A pixel of alpha 0 adds nothing to the mix, so the colour replaces it and keeps its own
    // alpha.
    if (a == 255 || b == 0) {
        pixel = color;
        return;
    }
    uint32_t result = 0;
    if (b == 255) {
        for (int shift = 0; shift < 24; shift += 8) {
            int32_t p = static_cast<int32_t>(Channel(pixel, shift));
            int32_t c = static_cast<int32_t>(Channel(color, shift));
            result |= static_cast<uint32_t>((p + ((a * (c - p)) >> 8)) & 0xFF) << shift;
        }
        pixel = result | 0xFF000000u;
        return;
    }
    // Both alphas are 1 to 254 here, so f is at least 2 and can divide. With a = b = 128, f is 192
    // and g 341; a channel of 255 over 0 gives 341 * 32640 >> 16 = 169.
    const int32_t f = a + b - ((a * b) >> 8);
    const int32_t g = 65536 / f;
    for (int shift = 0; shift < 24; shift += 8) {
        int32_t p = static_cast<int32_t>(Channel(pixel, shift));
        int32_t c = static_cast<int32_t>(Channel(color, shift));
        int32_t bp = b * p;
        result |= static_cast<uint32_t>(((g * (bp + a * (c - bp / 256))) >> 16) & 0xFF) << shift;
    }
    // f can reach 256, as it does for two alphas of 254, which would not fit in the alpha byte.
    pixel = result | (static_cast<uint32_t>(f >= 256 ? 255 : f) << 24);
}

bool SameRGB(uint32_t a, uint32_t b)
{
    return ((a ^ b) & 0xFFFFFF) == 0;
}

bool SameColor(uint32_t a, uint32_t b, bool bothTransparentEqual)
{
    return a == b || (bothTransparentEqual && a < 0x1000000 && b < 0x1000000);
}

void MakeFontParams(const std::u16string& name, uint8_t style, uint8_t flag, float size, TFColor color,
                    TFColor secondColor, TFontParams& params)
{
    params.Name = name;
    params.Size = size;
    params.Style = style;
    params.Color = color;
    params.SecondColor = secondColor;
    params.Flag = flag;
}
