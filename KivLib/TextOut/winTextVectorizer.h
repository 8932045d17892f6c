// TWinVectorizer: the system's vectorizer. It lays lines out through
// TWinTextElement and reads glyph outlines with GetGlyphOutlineW (glyph
// index, unhinted, Bezier curves, the y axis flipped so that outlines grow
// downwards from the baseline like the screen), all through the font gate.
//
// Shared state of the unit, made at its start and freed at its end: one
// screen device context (VectorizerDC) and the lock held around every use
// of it (VectorizerLock). Any thread may use a TWinVectorizer; the elements
// it makes take their own device contexts and need no lock of this unit.
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/SysLock.h"
#include "KivLib/TextOut/kivFontGate.h"
#include "KivLib/TextOut/kivTextVectorizer.h"

extern TDCHandle VectorizerDC;
extern TSafeCriticalSection* VectorizerLock;

class TWinVectorizer : public TVectorizer {
public:
    TTextElementEx* CreateElement(const TFontParams& params, const std::u16string& text) override;
    bool GetGlyphPath(const TGlyphInfo& info, TPath& path) override;
    void GetFontMetrics(const TFontParams& params, TVectorFontMetrics& metrics) override;
    bool IsTrueType(const TFontParams& params) override;

private:
    static void CheckFont(void* data, const std::u16string& text, int32_t position, bool& handled, bool found,
                          const TFontParams& params, int32_t count);
};

TVectorizer* NewWinVectorizer();

// The outline of the glyph of the font selected into dc, into path (emptied
// first). False when the system answers with an error or the outline it
// gives does not parse; a glyph of size 0 is an empty path and true.
bool GlyphIndexOutline(TDCHandle dc, uint16_t glyph, TPath& path);

// The pitch-and-family bit of TrueType faces.
constexpr uint8_t TrueTypePitchBit = 0x04;
