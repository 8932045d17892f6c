// The picture of the placeholder that stands for a picture or video that
// could not be had (kivYalFileAccessor2.h: MakeMissingImage gives its
// lines).
//
// PROVISIONAL: until the text producer renders text as pictures, the
// placeholder is drawn without glyphs: an opaque blue field with one opaque
// yellow bar per line, as long as the line has characters (MissingGlyphWidth
// pixels each, MissingLineHeight pixels a line). It has the colours and the
// line layout of the final one, not its text.
//
// Any thread; raises what making the bitmap raises.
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
