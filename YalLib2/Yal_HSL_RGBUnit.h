// Hue, saturation and lightness of 32-bit pixels: the conversions between
// RGB and HSL on a 0..255 scale, and the tint of a rectangle of an
// "A8R8G8B8" bitmap that the button generator and the navigation bar apply.
//
// Scale: hue 0..255 for a full turn (red at 0, green at 85, blue at 170),
// saturation and lightness 0..255. Lightness is (largest + smallest) / 2 of
// the channels; the saturation of a light colour divides by 511 - largest -
// smallest (not 510), so colours do not come back exactly.
//
// Threads: pure functions; AdjustHSL works only on the bitmap given and
// calls the global load callback (which may stop it) on the calling thread.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/zuTypes.h"

// Hue, saturation and lightness of a colour, each rounded to the nearest
// integer (halves to even).
void RGBToHSL(uint8_t r, uint8_t g, uint8_t b, int32_t& h, int32_t& s, int32_t& l);
// The colour of a hue (0..255), saturation and lightness (0..255).
void HSLToRGB(int32_t h, int32_t s, int32_t l, uint8_t& r, uint8_t& g, uint8_t& b);
// One channel of HSLToRGB: the channel's hue h (brought once into 0..255 by
// 255), the upper and lower levels m2 and m1 (0..1); round(v x 255).
int32_t HueToChannel(double h, double m2, double m1);

// Shifts the hue of every pixel of the rectangle (clipped to the bitmap) by
// hue degrees (360 a full turn, any number of turns), and adds saturation
// and lightness percent of 256 to the saturation and lightness, clamped to
// 0..255; alpha is kept. Nothing unless the bitmap is "A8R8G8B8" and one of
// the three amounts is not 0. After each row LoadCallback (sender) is asked;
// false stops the adjustment.
void AdjustHSL(TSysBitmap* bitmap, const TRect& rect, TCommonObject* sender, int32_t hue, int32_t saturation,
               int32_t lightness);
