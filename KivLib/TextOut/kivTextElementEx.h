// A text element that gives access to its glyphs in display order (what the
// vectorizer draws from).
#pragma once

#include <cstdint>

#include "KivLib/TextOut/kivTextElement.h"

class TTextElementEx : public TTextElement {
public:
    using TTextElement::TTextElement;
    virtual int32_t GetGlyphCount() = 0;
    // Glyph number k (0-based, display order) with its font, metrics and pen
    // position.
    virtual void GetGlyphInfo(int32_t k, TGlyphInfo& info) = 0;
};
