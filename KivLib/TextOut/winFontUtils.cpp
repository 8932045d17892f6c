/*
 * Builds gate fonts from a name, a size in points and style bits, and reads back their metrics.
 * CreateParamsFont asks for the screen's DPI and passes its vertical value on, so MakeLogFontSpec
 * can turn points into pixels for the gate.
 */
#include "KivLib/TextOut/winFontUtils.h"

#include <cmath>

void GetScreenDPI(int32_t& x, int32_t& y)
{
    FontGate().GetScreenDPI(x, y);
}

TLogFontSpec MakeLogFontSpec(const std::u16string& name, int32_t dpi, uint8_t style, double size)
{
    TLogFontSpec spec;
    const double pixels = std::nearbyint(size * dpi / 72);
    // 12 points at 96 DPI give 16 pixels, so a height of -16. NaN, infinity and magnitudes from a
    // million up give 0, because casting them could leave the range of int32_t.
    spec.Height = std::isfinite(pixels) && std::fabs(pixels) < 1e6 ? -static_cast<int32_t>(pixels) : 0;
    spec.Weight = (style & FontStyleBold) ? FontWeightBold : 0;
    spec.Italic = (style & FontStyleItalic) ? 1 : 0;
    spec.Underline = (style & FontStyleUnderline) ? 1 : 0;
    spec.StrikeOut = (style & FontStyleStrikeOut) ? 1 : 0;
    spec.Quality = FontQualityProof;
    spec.CharSet = FontCharSetDefault;
    spec.FaceName = name.substr(0, LogFontFaceChars);
    return spec;
}

TFontHandle CreateFontFromParams(const std::u16string& name, int32_t dpi, uint8_t style, double size)
{
    return FontGate().CreateFont(MakeLogFontSpec(name, dpi, style, size));
}

TFontHandle CreateParamsFont(const TFontParams& params)
{
    int32_t x = 0;
    int32_t y = 0;
    GetScreenDPI(x, y);
    return CreateFontFromParams(params.Name, y, params.Style, params.Size);
}

void GetFontMetrics(TDCHandle dc, TFontMetrics& metrics)
{
    TGateTextMetrics tm;
    if (FontGate().GetTextMetrics(dc, tm))
        metrics = {tm.Ascent, tm.Descent, tm.Height};
    else
        metrics = {};
}
