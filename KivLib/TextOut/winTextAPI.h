// The two gdi32 calls older Windows versions lack, as the text units use
// them: the glyph coverage of a font (GetFontUnicodeRanges) and the ABC
// widths of glyph indices (GetCharABCWidthsI). The font gate holds nil for
// an entry the system does not have; these then do nothing and answer false.
//
// FontCoverageHook and ABCWidthsHook are the replaceable procedures the font
// fallback and the text elements call; they start as GetFontCoverage and
// CallGetCharABCWidthsI. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivFontGate.h"
#include "KivLib/kivBitUtils.h"

constexpr int32_t CoverageBitCount = 65536;

// Sets bit n of the set (resized to 65536 bits) for every code point n the
// font of the params maps; the set stays empty without GetFontUnicodeRanges.
// Overlapping ranges are accepted.
void GetFontCoverage(const TFontParams& params, TBitSet* set);
// GetCharABCWidthsI over count glyphs from glyphs[first]; false when the
// system lacks it or it fails.
bool CallGetCharABCWidthsI(TDCHandle dc, TABCWidths* widths, int32_t count, const uint16_t* glyphs, int32_t first);

using TFontCoverageProc = void (*)(const TFontParams& params, TBitSet* set);
using TABCWidthsProc = bool (*)(TDCHandle dc, TABCWidths* widths, int32_t count, const uint16_t* glyphs,
                                int32_t first);
extern TFontCoverageProc FontCoverageHook;
extern TABCWidthsProc ABCWidthsHook;
