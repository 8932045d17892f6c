/*
 * Asks the system through the font gate which characters a font covers and how wide its glyphs
 * are. The two hooks start out pointing at these functions and can be replaced.
 */
#include "KivLib/TextOut/winTextAPI.h"

#include "KivLib/TextOut/winFontUtils.h"

TFontCoverageProc FontCoverageHook = GetFontCoverage;
TABCWidthsProc ABCWidthsHook = CallGetCharABCWidthsI;

void GetFontCoverage(const TFontParams& params, TBitSet* set)
{
    const TFontGate& gate = FontGate();
    if (!gate.GetFontUnicodeRanges || !set)
        return;
    set->SetCount(CoverageBitCount);
    TScreenDC dc;
    // The range query answers for the font selected in the device context, so the selection has to
    // last until the ranges are read.
    TSelectedFont font(dc.Get(), CreateParamsFont(params));
    std::vector<TUnicodeRange> ranges;
    if (!gate.GetFontUnicodeRanges(dc.Get(), ranges))
        return;
    // Ranges may overlap (Wine reports some code points of large faces
    // twice): a code point met again stays set.
    for (const TUnicodeRange& r : ranges)
        for (int32_t c = r.Low; c < int32_t(r.Low) + r.Count && c < CoverageBitCount; ++c)
            set->SetBit(c, true);
}

bool CallGetCharABCWidthsI(TDCHandle dc, TABCWidths* widths, int32_t count, const uint16_t* glyphs, int32_t first)
{
    const TFontGate& gate = FontGate();
    if (!gate.GetCharABCWidthsI || count <= 0)
        return false;
    // Only the input is offset: widths[0] receives the glyph at glyphs[first].
    return gate.GetCharABCWidthsI(dc, glyphs + first, count, widths);
}
