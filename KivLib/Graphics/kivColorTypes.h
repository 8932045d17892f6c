// Colour records and the small colour functions the drawing code, the
// picture generators and the show objects share.
//
// A colour is a 32-bit value 0xAARRGGBB: blue in bits 0-7, green 8-15, red
// 16-23, alpha 24-31 (0 fully transparent, 255 opaque). In memory its bytes
// are blue, green, red, alpha, which is the layout of TFColorA. Colours
// stored in show files are Windows COLORREF values (red in the low byte);
// SwapRedBlue and ColorRefToFColor convert them.
//
// Every function here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// One pixel of a 24-bit row: bytes blue, green, red.
struct TFColor {
    uint8_t B;
    uint8_t G;
    uint8_t R;
    friend bool operator==(const TFColor&, const TFColor&) = default;
};
static_assert(sizeof(TFColor) == 3);

// One pixel of a 32-bit row: bytes blue, green, red, alpha (the memory image
// of a colour).
struct TFColorA {
    uint8_t B;
    uint8_t G;
    uint8_t R;
    uint8_t A;
    friend bool operator==(const TFColorA&, const TFColorA&) = default;
};
static_assert(sizeof(TFColorA) == 4);
// Plain records: rows of them are copied as bytes.
static_assert(std::is_trivial_v<TFColor> && std::is_trivial_v<TFColorA>);

// One row of a 24-bit or a 32-bit bitmap.
using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

constexpr TFColor FColorGreen = {0, 255, 0};
constexpr TFColor FColorBlack = {0, 0, 0};
constexpr TFColor FColorWhite = {255, 255, 255};

// Opaque green is also the placeholder colour of unreadable packed pictures.
constexpr uint32_t ColorOpaqueGreen = 0xFF00FF00;
constexpr uint32_t ColorOpaqueBlack = 0xFF000000;
constexpr uint32_t ColorOpaqueWhite = 0xFFFFFFFF;

// The font of a text picture: name, size, style bits, text colour, second
// colour and a flag, in this order.
struct TFontParams {
    std::u16string Name;
    float Size = 0;
    uint8_t Style = 0;
    TFColor Color{};
    TFColor SecondColor{};
    uint8_t Flag = 0;
};

TFColor MakeFColor(uint8_t red, uint8_t green, uint8_t blue);
// alpha shl 24 or red shl 16 or green shl 8 or blue.
uint32_t MakeARGB(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
// The colour's red, green and blue with the given alpha.
uint32_t ColorWithAlpha(uint8_t alpha, uint32_t color);
// Exchanges bits 0-7 and 16-23, keeps 8-15 and clears 24-31: 0x00RRGGBB to a
// COLORREF and back.
uint32_t SwapRedBlue(uint32_t color);
// Blue from bits 16-23, green from 8-15, red from 0-7 of a COLORREF.
TFColor ColorRefToFColor(uint32_t colorRef);
// Each of the four channels as (x + y) shr 1.
uint32_t AverageColor(uint32_t a, uint32_t b);
// Draws the colour over a pixel that has an alpha of its own (alpha-over).
void BlendPixel(uint32_t& pixel, uint32_t color);
// True when bits 0-23 are equal.
bool SameRGB(uint32_t a, uint32_t b);
// True when a = b, or, with bothTransparentEqual, when both alphas are 0.
bool SameColor(uint32_t a, uint32_t b, bool bothTransparentEqual);
void MakeFontParams(const std::u16string& name, uint8_t style, uint8_t flag, float size, TFColor color,
                    TFColor secondColor, TFontParams& params);
