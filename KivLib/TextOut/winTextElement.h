// TWinTextElement: a text element laid out by the system's shaping (through
// the font gate): the font fallback cuts the text into runs, the system
// gives the display order of bidirectional text, the glyph indices and their
// advances and ABC widths; glyphs are kept in display order.
//
// The text is set once, by InsertText right after creation, which lays it
// out; every other operation reads that layout. A run the fallback finds no
// face for is drawn as "L" in "Wingdings" (a box symbol), one per character.
//
// Device contexts come from OnGetDC / OnReleaseDC when both are set, else
// the screen's, and are released in the same operation; fonts are made and
// deleted around each measurement. The layout runs the global FontReplacer
// (or the replacer given at creation), under that replacer's lock. An
// element is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/TextOut/kivTextElementEx.h"
#include "KivLib/TextOut/winFontSubstitute.h"

constexpr const char16_t* MissingGlyphFace = u"Wingdings";
constexpr char16_t MissingGlyphChar = u'L';
constexpr char16_t RightToLeftOverride = 0x202E;
constexpr char16_t LeftToRightOverride = 0x202D;
constexpr float DefaultElementSize = 8;

struct TTextRun {
    TFontParams Params;
    int32_t Start = 0;  // 0-based index of the first character
    int32_t Length = 0;
    int32_t GlyphCount = 0;
    int32_t Width = 0;  // the sum of its glyph advances
    bool Found = false;
};

using TGetDCProc = TDCHandle (*)(void* data);
using TReleaseDCProc = void (*)(void* data, TDCHandle dc);

class TWinTextElement : public TTextElementEx {
public:
    // A size of 0 or less becomes 8 points. The replacer defaults to the
    // global FontReplacer.
    TWinTextElement(const TFontParams& params, uint8_t direction, TFontReplacer* replacer = nullptr);

    // Inserts count characters of source from sourceStart (1-based; cut to
    // the source, a negative count inserts nothing) at position (cut to
    // 1 .. Length + 1), then lays the text out.
    void InsertText(int32_t position, const std::u16string& source, int32_t count, int32_t sourceStart);

    void GetMetrics(TFontMetrics& metrics) override;
    int32_t GetCaretPos(int32_t index) override;
    bool IsClusterContinuation(int32_t index) override;
    int32_t GetUnderlineSize() override;
    int32_t GetUnderlinePos() override;
    int32_t GetTextWidth(int32_t position, int32_t count) override;
    void GetInkBounds(TInkBounds& bounds) override;
    TTextElement* CreateSubElement(int32_t start, int32_t count) override;
    int32_t GetGlyphCount() override { return GlyphCount; }
    void GetGlyphInfo(int32_t k, TGlyphInfo& info) override;

    const std::u16string& Text() const { return FText; }
    const std::vector<TTextRun>& Runs() const { return FRuns; }
    const std::vector<int32_t>& CharGlyph() const { return FCharGlyph; }
    const std::vector<uint16_t>& GlyphIndices() const { return FGlyphIndices; }

    TRunEvent OnCheckFont;
    TGetDCProc OnGetDC = nullptr;
    TReleaseDCProc OnReleaseDC = nullptr;
    void* DCData = nullptr;
    int32_t GlyphCount = 0;

protected:
    int32_t ExtraRightPixels() override;

private:
    static void AddRun(void* data, const std::u16string& text, int32_t position, bool& handled, bool found,
                       const TFontParams& params, int32_t count);
    TDCHandle AcquireDC();
    void ReleaseDC(TDCHandle dc);
    void Relayout();
    void Layout();
    std::u16string RunText(const TTextRun& run) const;
    std::u16string Marked(const std::u16string& text) const;
    // The results of a placement with the override mark in front dropped.
    void DropMark(TPlacement& placement, size_t characters) const;
    void ShapeSingleRun(TDCHandle dc, TTextRun& run);
    // The whole line placed in the run's font (its own characters as "L"s
    // for a run no face has); false when the system's answer is unusable.
    bool PlaceLine(TDCHandle dc, const TTextRun& run, TPlacement& placement);
    void ShapeRun(TDCHandle dc, TTextRun& run, int32_t penX, const TPlacement& placement);
    void AddInk(TDCHandle dc, size_t firstGlyph, const std::vector<int32_t>& advances, int32_t penX);
    int32_t DisplayMin(const TTextRun& run) const;
    TFontHandle RunFont(const TTextRun& run) const;

    TFontReplacer* FReplacer;
    std::u16string FText;
    std::vector<TTextRun> FRuns;
    TFontMetrics FMetrics;
    TInkBounds FInk;
    std::vector<int32_t> FCaretPositions;
    std::vector<int32_t> FCharGlyph;
    std::vector<uint16_t> FGlyphIndices;
};
