// The vectorizer: lays a line of text out into glyphs and turns the glyph a
// TGlyphInfo names into an outline path the rasterizer fills at any scale.
// Text pictures are drawn from these outlines, never from the system's
// bitmaps of text.
//
// TVectorizer is abstract; CreateVectorizer makes the system's one (the
// caller owns it) and answers nil until a unit installs one. This unit also
// holds what the vectorizers share: font keys, and the conversion of the
// system's native glyph outline records into paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivTextElementEx.h"
#include "KivLib/VectorGraphics/kivRasterizerTypes.h"
#include "KivLib/zuTypes.h"

// Pixels of a font at its size; underline and strike-out from the outline
// metrics.
struct TVectorFontMetrics {
    int32_t Ascent = 0;
    int32_t Descent = 0;
    float UnderlinePos = 0;
    float UnderlineSize = 0;
    float StrikeoutPos = 0;
    float StrikeoutSize = 0;
};

class TVectorizer : public TCommonObject {
public:
    // A laid-out line the caller owns.
    virtual TTextElementEx* CreateElement(const TFontParams& params, const std::u16string& text) = 0;
    // The outline of the glyph at the glyph's size, y downwards from the
    // baseline; false when the system could not give it (the path is then
    // empty). A glyph without outline (a space) gives an empty path and true.
    virtual bool GetGlyphPath(const TGlyphInfo& info, TPath& path) = 0;
    virtual void GetFontMetrics(const TFontParams& params, TVectorFontMetrics& metrics) = 0;
    virtual bool IsTrueType(const TFontParams& params) = 0;
};

using TCreateVectorizerProc = TVectorizer* (*)();
TVectorizer* NilVectorizer();
extern TCreateVectorizerProc CreateVectorizer;

// The face name and style bits of a font key ("Arial:Bold,Italic"): the
// part before the first ":" and the style words after it.
void ParseFontKey(const std::u16string& key, std::u16string& name, uint8_t& style);
// The style bits of a comma-separated list of style words ("Bold", "Italic",
// "Underline", "StrikeOut", compared exactly; blanks and tabs at the start
// of an item are skipped, other words ignored, the first four items read).
uint8_t TextToStyle(const std::u16string& list);

// The native outline records: a polygon header (its size in bytes including
// the header, the type TT_POLYGON_TYPE, the start point) followed by curve
// records (type, point count, points), all little-endian, points as two
// 16.16 values.
constexpr size_t GlyphPolygonHeaderBytes = 16;
constexpr size_t GlyphCurveHeaderBytes = 4;
constexpr size_t GlyphPointBytes = 8;
constexpr uint32_t GlyphPolygonType = 24;  // TT_POLYGON_TYPE
constexpr uint16_t GlyphPrimLine = 1;
constexpr uint16_t GlyphPrimQSpline = 2;
constexpr uint16_t GlyphPrimCSpline = 3;
constexpr const char* GlyphOutlineHeaderTypeText = "GetGlyphOutline: don't exist HeaderType";

// Appends the contours of the buffer to the path: each polygon's start point
// as pkMoveTo, lines as pkLineTo, quadratic splines as pkQuadTo pairs
// (control, end; the implied on-curve midpoints between consecutive control
// points), cubic splines as pkCubicTo triples. No pkClose is written.
// False, with the path holding what was read before, when a size in the
// buffer does not fit (a polygon smaller than its header or larger than what
// is left, a curve whose points pass its polygon's end); a polygon of
// another type fails the check GlyphOutlineHeaderTypeText.
bool ParseGlyphOutline(const uint8_t* buffer, size_t size, TPath& path);
