// A text element: one line of text in one requested font, laid out into
// glyphs, with the measuring operations the text layout uses.
//
// TTextElement is abstract; its descendants (TWinTextElement) lay the text
// out when it is inserted. The width caches of RangeWidth are filled on first
// use and assume the text does not change afterwards (it is set once).
// An element is used by one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

// Names one glyph of one face and style at one size: FontKey is the face
// name, ":", and StyleToText of the style bits.
struct TGlyphID {
    std::u16string FontKey;
    uint16_t Glyph = 0;
    float Size = 0;
    friend bool operator==(const TGlyphID&, const TGlyphID&) = default;
};

// One glyph of a laid-out line, in pixels.
struct TGlyphInfo {
    TGlyphID ID;
    int32_t A = 0;
    int32_t B = 0;
    int32_t C = 0;
    int32_t Advance = 0;  // A + B + C
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Height = 0;  // Ascent + Descent of the glyph's font
    int32_t X = 0;       // pen position from the start of the line
};

// The ink of a line: leftmost ink relative to the origin, its width, the
// right bearing of the text and the total advance.
struct TInkBounds {
    int32_t InkLeft = 0;
    int32_t InkWidth = 0;
    int32_t InkRight = 0;
    int32_t Advance = 0;
    friend bool operator==(const TInkBounds&, const TInkBounds&) = default;
};

// "Bold", "Italic", "Underline", "StrikeOut" for the style bits 1, 2, 4, 8,
// comma-separated in that order; empty for 0.
std::u16string StyleToText(uint8_t style);

class TTextElement;
// The caller's step back of FitCount (for example to the previous break).
using TStepBackProc = int32_t (*)(TTextElement* element, int32_t count, int32_t reserved);

class TTextElement : public TCommonObject {
public:
    explicit TTextElement(const TFontParams& params) : FontParams(params) {}
    void Dispose() override;

    virtual void GetMetrics(TFontMetrics& metrics) = 0;
    virtual int32_t GetCaretPos(int32_t index) = 0;
    // True when the character at the 1-based index shares its glyph with
    // the one before it.
    virtual bool IsClusterContinuation(int32_t index) = 0;
    virtual int32_t GetUnderlineSize() = 0;
    virtual int32_t GetUnderlinePos() = 0;
    // The width of count characters from the 1-based position on.
    virtual int32_t GetTextWidth(int32_t position, int32_t count) = 0;
    virtual void GetInkBounds(TInkBounds& bounds) = 0;
    // How many characters from start fit into the width, stepping back with
    // the caller's function while they do not.
    virtual int32_t FitCount(int32_t start, int32_t widthLimit, TStepBackProc stepBack);
    virtual TTextElement* CreateSubElement(int32_t start, int32_t count) = 0;
    virtual void GetBounds(const TPoint& origin, TRect& rect);
    virtual void GetBoxBounds(const TPoint& origin, TRect& rect);

    // The width of a range, cached for prefixes and suffixes.
    int32_t RangeWidth(int32_t start, int32_t count);
    int32_t TotalAdvance();

    std::vector<int32_t> PrefixWidths;
    std::vector<int32_t> SuffixWidths;
    uint8_t Direction = 0;  // 0 none, 1 right-to-left override, 2 left-to-right override
    int32_t Length = 0;
    TFontParams FontParams;

protected:
    // One more pixel on the right where the newest Windows needs it.
    virtual int32_t ExtraRightPixels() { return 0; }
};
