// The picture of the placeholder that stands for a picture or video that
// could not be had (kivYalFileAccessor2.h: MakeMissingImage gives its
// lines).
//
// The lines are vectorised with the text producer's default font and
// rendered by it in opaque yellow on opaque blue at scale 0.25. Where the
// system gives no vectorizer or no fonts (a host program without the font
// system), the
// placeholder is drawn without glyphs instead: the same field with one
// yellow bar per line, as long as the line has characters
// (MissingGlyphWidth pixels each, MissingLineHeight pixels a line).
//
// Any thread (the producer renders under its own lock); raises what making
// the picture raises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivImage.h"

constexpr int32_t MissingGlyphWidth = 6;
constexpr int32_t MissingLineHeight = 12;
constexpr int32_t MissingMargin = 4;

// A new picture of the lines (the caller owns it), or nil when no bitmap can
// be made.
TImage* RenderMissingImage(const std::vector<std::u16string>& lines);
// The glyph-less form alone.
TImage* RenderMissingImageBars(const std::vector<std::u16string>& lines);
