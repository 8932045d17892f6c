// Vector text and the text producer: the text pictures of a show are drawn
// from glyph outlines. A TVectorText holds lines of laid-out glyphs whose
// outlines are asked for one by one, either from the system's vectorizer
// (TSimpleVectorText) or from the prepared glyph streams of a show
// (TCachedVectorText, kivGlyphCache). TTextProducer places the lines
// (alignment, line spacing, scale), fills every outline anti-aliased with a
// TRasterHelper, adds underline and strike-out bars, puts the result over a
// background colour and hands it out as a TImage the caller owns.
//
// Threads: a producer and a vector text are used by one thread at a time.
// Pictures are made on several threads, and cached vector texts read the
// one FontCache: every render runs under TextProducerLock, which also guards
// FontCache (kivGlyphCache). The lock is re-entrant; it is taken before the
// vectorizer's own lock, never after it.
//
// The face names of the defaults are set when the unit starts and dropped
// when it ends; in between the three globals are read-only and may be read
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Composite/kivRectUtils.h"
#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivTextVectorizer.h"
#include "KivLib/VectorGraphics/kivRasterizerUtils.h"
#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"

class TCriticalSection;
class TImage;
class TStringList;

// The parameters of a rendered text picture, as a "Text: " name carries
// them.
struct TTextParams {
    std::u16string FontName;
    uint8_t Style = 0;      // FontStyleBold, FontStyleItalic, FontStyleUnderline, FontStyleStrikeOut
    uint8_t Alignment = 1;  // TextAlignLeft, TextAlignCenter, TextAlignRight
    int32_t LineSpacing = 0;  // handed to the producer: percent of half a line added between lines
    uint32_t Color = ColorOpaqueWhite;  // 0xAARRGGBB
    double Size = 1.0;  // the render scale
    float OffsetX = 0;
    float OffsetY = 0;
};

constexpr uint8_t TextAlignLeft = 0;
constexpr uint8_t TextAlignCenter = 1;
constexpr uint8_t TextAlignRight = 2;

constexpr const char16_t* DefaultFaceName = u"Arial";
constexpr float DefaultFontSize = 72;

// Face "Arial", size 72, style 0, black text, white second colour, flag 0.
extern TFontParams DefaultFontParams;
// The record above with the face "Arial".
extern TTextParams DefaultTextParams;
// "Text".
extern std::u16string DefaultText;

// Guards every render and FontCache; made when the unit starts.
extern TCriticalSection* TextProducerLock;

// The extent of one line in unscaled pixels of the font size.
struct TLineMetrics {
    int32_t InkLeft = 0;
    int32_t InkRight = 0;
    int32_t RightBearing = 0;  // AdvanceEnd - InkRight
    int32_t AdvanceEnd = 0;
    int32_t Ascent = 0;
    int32_t Descent = 0;
};

// A glyph's metrics and pen position (TGlyphInfo without its ID).
struct TGlyphMetrics {
    int32_t A = 0;
    int32_t B = 0;
    int32_t C = 0;
    int32_t Advance = 0;
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Height = 0;
    int32_t X = 0;
};

// Lines of glyphs; lines and glyphs count from 0.
class TVectorText : public TCommonObject {
public:
    // Over the glyphs of the line: InkLeft and InkRight the smallest and the
    // largest of X, X + A, X + A + B and X + A + B + C, AdvanceEnd the
    // largest X + A + B + C, the largest glyph ascent and descent; a line
    // without glyphs has the ascent and descent of FontMetrics.
    virtual void GetLineMetrics(int32_t line, TLineMetrics& metrics);
    virtual int32_t GetGlyphCount(int32_t line) = 0;
    // The glyph's outline at its own size, y downwards from the baseline.
    virtual void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) = 0;
    virtual void GetGlyphInfo(int32_t line, int32_t glyph, TGlyphMetrics& metrics) = 0;

    int32_t LineCount = 0;
    TVectorFontMetrics FontMetrics;
};

// Lines laid out by the system's vectorizer, one element per line.
class TSimpleVectorText : public TVectorText {
public:
    // Fails the check "Assertion failure" when no vectorizer is installed.
    TSimpleVectorText(const TFontParams& params, TStringList* lines);
    void Dispose() override;
    int32_t GetGlyphCount(int32_t line) override;
    void GetGlyphPath(int32_t line, int32_t glyph, TPath& path) override;
    void GetGlyphInfo(int32_t line, int32_t glyph, TGlyphMetrics& metrics) override;

    TVectorizer* Vectorizer = nullptr;  // owned
    std::vector<TTextElementEx*> Elements;  // owned, one per line

private:
    TTextElementEx* Element(int32_t line) const;
    // The glyphs of a line, asked of its element once: the layout and the
    // render read each glyph several times, and the system's element lays
    // its run out again for every glyph asked.
    const TGlyphInfo& Glyph(int32_t line, int32_t glyph);
    std::vector<std::vector<TGlyphInfo>> FGlyphs;
    std::vector<bool> FGlyphsRead;
};

TSimpleVectorText* CreateSimpleVectorText(const TFontParams& params, TStringList* lines);

// Where the lines of a vector text go, in scaled pixels: per line a box
// (its top at the font's ascent above the baseline) and the origin of its
// top-left corner, and over all lines the size, the ink that passes the
// left and the right edge and the largest glyph ascent and descent.
struct TVectorTextLayout {
    std::vector<TRect> Boxes;
    std::vector<TFloatPoint> Origins;
    TFloatPoint Size;
    float LeftOverhang = 0;
    float RightOverhang = 0;
    float MaxAscent = 0;
    float MaxDescent = 0;
};

// Spacing is a percent of half a line height added between two lines (100
// adds half a line, negative values bring lines closer).
void LayoutVectorText(TVectorText* text, float spacing, double scale, TVectorTextLayout& layout);
void GetVectorTextSize(TVectorText* text, TFloatPoint& size, float spacing, double scale);
void GetVectorTextBounds(TVectorText* text, TFloatRect& bounds, float spacing, double scale);
float GetVectorTextLineHeight(TVectorText* text, double scale);

class TTextProducer;
// Asked after every line and every row of the background pass; setting
// abort leaves the rest undrawn.
using TProducerAbortProc = void (*)(void* data, TTextProducer* producer, bool& abort);
struct TProducerAbortEvent {
    TProducerAbortProc Code = nullptr;
    void* Data = nullptr;
};

class TTextProducer : public TCommonObject {
public:
    // Frees the vector text when owned, and the raster helper.
    void Dispose() override;
    // Frees the previous text when owned; owns the new one when asked and it
    // is not nil (the answer).
    bool SetText(TVectorText* text, bool owns);
    // RenderEx without a name, offset, strike-out or underline.
    TImage* Render(uint32_t textColor, uint32_t backColor, double scale);
    // A new picture of VectorText: the glyphs in the text colour, over the
    // background colour (a background that is the text colour with alpha 0
    // leaves the picture transparent around the glyphs). Runs under
    // TextProducerLock. Fails the check "Assertion failure" without a text.
    TImage* RenderEx(uint32_t textColor, uint32_t backColor, const std::u16string& name, TFloatPoint offset,
                     bool strikeOut, bool underline, double scale);

    TVectorText* VectorText = nullptr;
    bool OwnsText = false;
    TRasterHelper* RasterHelper = nullptr;  // made by the first render
    // The state of the render in progress.
    float PenX = 0;
    float PenY = 0;
    float Scale = 0;
    // The boxes of the lines of the last render, in picture pixels.
    TRectList LineRects;
    float LineSpacing = 0;
    uint8_t Alignment = TextAlignLeft;
    TProducerAbortEvent OnAbort;

private:
    static void ProducerTransform(void* data, const TFloatPoint& input, TFloatPoint& output);
    bool Aborted();
    void FillBar(const TFloatPoint& pen, int32_t advanceEnd, float position, float size);
};
