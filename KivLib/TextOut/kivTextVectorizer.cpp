/*
 * Holds the default for the vectorizer hook, reads font keys into a face name and style bits, and
 * turns native glyph outline records into path items. The hook is the only state here; it gives
 * nil until another function is put in its place. Outline parsing appends to the caller's path and
 * checks each record's size before reading its points.
 */
#include "KivLib/TextOut/kivTextVectorizer.h"

#include <cstring>

#include "KivLib/TextOut/winFontUtils.h"
#include "YalLib2/GdiEngine/GdiEffTypes.h"
#include "KivLib/zuExceptions.h"

TVectorizer* NilVectorizer()
{
    return nullptr;
}

// Initialized with a constant address, so it is set before any start-up code runs; callers test
// the vectorizer they get, not this pointer.
TCreateVectorizerProc CreateVectorizer = NilVectorizer;

namespace {

// The style list's items: cut at commas, blanks and tabs skipped at the
// start of each item, at most maxItems items (the rest stays in the last).
std::vector<std::u16string> SplitStyleList(const std::u16string& list, size_t maxItems)
{
    std::vector<std::u16string> items;
    size_t i = 0;
    // The bound includes the end, so an empty list or one ending in a comma still gives a last
    // empty item. Cutting at the end puts i past the size, which stops the loop.
    while (i <= list.size() && items.size() < maxItems) {
        while (i < list.size() && (list[i] == u' ' || list[i] == u'\t'))
            ++i;
        size_t end = list.find(u',', i);
        if (end == std::u16string::npos || items.size() + 1 == maxItems)
            end = list.size();
        items.push_back(list.substr(i, end - i));
        i = end + 1;
    }
    return items;
}

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t ReadU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

TFloatPoint ReadPoint(const uint8_t* p)
{
    // The signed cast keeps negative coordinates; the raw value 0x00018000 reads as 1.5.
    return {FixedToFloat(static_cast<int32_t>(ReadU32(p))), FixedToFloat(static_cast<int32_t>(ReadU32(p + 4)))};
}

}  // namespace

uint8_t TextToStyle(const std::u16string& list)
{
    // Three cuts: the three words of a style list and what follows them.
    constexpr size_t MaxItems = 4;
    uint8_t style = 0;
    for (const std::u16string& item : SplitStyleList(list, MaxItems)) {
        if (item == u"Bold")
            style |= FontStyleBold;
        else if (item == u"Italic")
            style |= FontStyleItalic;
        else if (item == u"Underline")
            style |= FontStyleUnderline;
        else if (item == u"StrikeOut")
            style |= FontStyleStrikeOut;
    }
    return style;
}

void ParseFontKey(const std::u16string& key, std::u16string& name, uint8_t& style)
{
    // The added colon lets the first search succeed for a bare name. In "Arial:Bold,Italic:" the
    // colons are at 5 and 17, and the 11 characters between go to TextToStyle; for "Arial:" the
    // style part is empty.
    const std::u16string k = key + u":";
    const size_t colon = k.find(u':');
    name = k.substr(0, colon);
    const size_t next = k.find(u':', colon + 1);
    style = TextToStyle(k.substr(colon + 1, next - colon - 1));
}

bool ParseGlyphOutline(const uint8_t* buffer, size_t size, TPath& path)
{
    if (!buffer)
        return size == 0;
    size_t p = 0;
    while (p + GlyphPolygonHeaderBytes <= size) {
        const size_t cb = ReadU32(buffer + p);
        // A polygon is at least its header and lies within the buffer; a
        // size of 0 would never move on.
        if (cb < GlyphPolygonHeaderBytes || cb > size - p)
            return false;
        KivAssert(ReadU32(buffer + p + 4) == GlyphPolygonType, GlyphOutlineHeaderTypeText);
        const TFloatPoint start = ReadPoint(buffer + p + 8);
        AddPathItem(path, start.X, start.Y, pkMoveTo);
        size_t q = GlyphPolygonHeaderBytes;
        // 12 bytes are a curve header and one point; a shorter rest is skipped.
        while (q + 12 <= cb) {
            const uint8_t* curve = buffer + p + q;
            const uint16_t type = ReadU16(curve);
            const size_t count = ReadU16(curve + 2);
            if (q + GlyphCurveHeaderBytes + count * GlyphPointBytes > cb)
                return false;
            auto point = [&](size_t i) { return ReadPoint(curve + GlyphCurveHeaderBytes + i * GlyphPointBytes); };
            if (type == GlyphPrimLine) {
                for (size_t i = 0; i < count; ++i) {
                    const TFloatPoint pt = point(i);
                    AddPathItem(path, pt.X, pt.Y, pkLineTo);
                }
            } else if (type == GlyphPrimQSpline) {
                // Each point but the last is a control point: (2, 0), (4, 2), (4, 6) give (2, 0)
                // with the midpoint (3, 1), then (4, 2) with the end (4, 6). The form i + 1 <
                // count keeps a count of 0 from wrapping round.
                for (size_t i = 0; i + 1 < count; ++i) {
                    const TFloatPoint control = point(i);
                    const TFloatPoint next = point(i + 1);
                    AddPathItem(path, control.X, control.Y, pkQuadTo);
                    if (i + 2 == count)
                        AddPathItem(path, next.X, next.Y, pkQuadTo);
                    else
                        AddPathItem(path, (control.X + next.X) / 2, (control.Y + next.Y) / 2, pkQuadTo);
                }
            } else if (type == GlyphPrimCSpline) {
                // Points left over after the last full triple are dropped.
                for (size_t i = 0; i + 2 < count; i += 3)
                    for (size_t j = 0; j < 3; ++j) {
                        const TFloatPoint pt = point(i + j);
                        AddPathItem(path, pt.X, pt.Y, pkCubicTo);
                    }
            }
            // Other curve types are stepped over, and even a count of 0 moves on by the header, so
            // the loop ends.
            q += count * GlyphPointBytes + GlyphCurveHeaderBytes;
        }
        p += cb;
    }
    return true;
}
