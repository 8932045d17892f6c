/*
 * Keeps the font gate that the text units call through, and a fallback whose functions make
 * nothing and report failure. SetFontGate copies a gate, replaces its nil entries with the
 * fallback's and then makes it current, so the filled entries can be called without a nil test.
 * The two scope classes look the gate up at each call and keep only handles, so install a gate
 * while neither is alive.
 */
#include "KivLib/TextOut/kivFontGate.h"

namespace {

TDCHandle NoScreenDC()
{
    return nullptr;
}

void NoRelease(TDCHandle) {}

void NoDPI(int32_t& x, int32_t& y)
{
    x = y = 96;
}

TFontHandle NoFont(const TLogFontSpec&)
{
    return nullptr;
}

void NoDelete(TFontHandle) {}

TFontHandle NoSelect(TDCHandle, TFontHandle)
{
    return nullptr;
}

bool NoTextMetrics(TDCHandle, TGateTextMetrics&)
{
    return false;
}

bool NoOutlineMetrics(TDCHandle, TGateOutlineMetrics&)
{
    return false;
}

bool NoPlacement(TDCHandle, const std::u16string&, uint32_t, TPlacement&)
{
    return false;
}

bool NoExtent(TDCHandle, const char16_t*, int32_t, int32_t& width)
{
    width = 0;
    return false;
}

uint32_t NoOutline(TDCHandle, uint16_t, uint32_t, const TGlyphMatrix&, uint32_t, void*)
{
    return GlyphOutlineError;
}

const TFontGate Default = {
    .GetScreenDC = NoScreenDC,
    .ReleaseScreenDC = NoRelease,
    .GetScreenDPI = NoDPI,
    .CreateFont = NoFont,
    .DeleteFont = NoDelete,
    .SelectFont = NoSelect,
    .GetTextMetrics = NoTextMetrics,
    .GetOutlineMetrics = NoOutlineMetrics,
    .GetCharacterPlacement = NoPlacement,
    .GetTextExtent = NoExtent,
    .GetFontUnicodeRanges = nullptr,
    .GetCharABCWidthsI = nullptr,
    .GetGlyphOutline = NoOutline,
};

TFontGate Current = Default;

template <class F>
void Fill(F& entry, F fallback)
{
    if (!entry)
        entry = fallback;
}

}  // namespace

const TFontGate& FontGate()
{
    return Current;
}

const TFontGate& DefaultFontGate()
{
    return Default;
}

void SetFontGate(const TFontGate& gate)
{
    // Completed on a copy, so Current is assigned once, with its gaps filled, and gate may itself
    // refer to Current.
    TFontGate g = gate;
    Fill(g.GetScreenDC, Default.GetScreenDC);
    Fill(g.ReleaseScreenDC, Default.ReleaseScreenDC);
    Fill(g.GetScreenDPI, Default.GetScreenDPI);
    Fill(g.CreateFont, Default.CreateFont);
    Fill(g.DeleteFont, Default.DeleteFont);
    Fill(g.SelectFont, Default.SelectFont);
    Fill(g.GetTextMetrics, Default.GetTextMetrics);
    Fill(g.GetOutlineMetrics, Default.GetOutlineMetrics);
    Fill(g.GetCharacterPlacement, Default.GetCharacterPlacement);
    Fill(g.GetTextExtent, Default.GetTextExtent);
    Fill(g.GetGlyphOutline, Default.GetGlyphOutline);
    Current = g;
}

TSelectedFont::TSelectedFont(TDCHandle dc, TFontHandle font) : FDC(dc), FFont(font)
{
    // A nil font, such as the fallback's answer, leaves the device context untouched, and the
    // destructor then restores and deletes nothing.
    if (FFont)
        FPrevious = FontGate().SelectFont(FDC, FFont);
}

TSelectedFont::~TSelectedFont()
{
    if (FFont) {
        // Deselected before it is deleted, because GDI does not delete a font that is still
        // selected into a device context.
        FontGate().SelectFont(FDC, FPrevious);
        FontGate().DeleteFont(FFont);
    }
}

TScreenDC::TScreenDC() : FDC(FontGate().GetScreenDC()) {}

TScreenDC::~TScreenDC()
{
    if (FDC)
        FontGate().ReleaseScreenDC(FDC);
}
