// Fonts from the parameters a show gives (name, size in points, style bits)
// and their metrics, through the font gate.
//
// The caller owns every font handle made here and deletes it with the gate's
// DeleteFont. No state; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivFontGate.h"

// Style bits of a TFontParams.
constexpr uint8_t FontStyleBold = 1;
constexpr uint8_t FontStyleItalic = 2;
constexpr uint8_t FontStyleUnderline = 4;
constexpr uint8_t FontStyleStrikeOut = 8;

constexpr int32_t FontWeightBold = 700;
constexpr uint8_t FontQualityProof = 2;
constexpr uint8_t FontCharSetDefault = 1;

// Pixels of a font of the gate.
struct TFontMetrics {
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Height = 0;
    friend bool operator==(const TFontMetrics&, const TFontMetrics&) = default;
};

void GetScreenDPI(int32_t& x, int32_t& y);
// The font description: height -round(size x dpi / 72), weight 700 for bold,
// italic, underline and strike-out from the style, proof quality, the
// default character set, and the name cut to its first 31 characters (the
// most a system face name holds).
TLogFontSpec MakeLogFontSpec(const std::u16string& name, int32_t dpi, uint8_t style, double size);
TFontHandle CreateFontFromParams(const std::u16string& name, int32_t dpi, uint8_t style, double size);
// CreateFontFromParams at the screen's vertical DPI.
TFontHandle CreateParamsFont(const TFontParams& params);
// The metrics of the font selected into the device context; zeros when the
// system gives none.
void GetFontMetrics(TDCHandle dc, TFontMetrics& metrics);
