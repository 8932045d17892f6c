/*
 * Draws a placeholder picture from lines of text. RenderMissingImage renders real text when a
 * vectorizer is registered and the font gate yields a screen device context; otherwise
 * RenderMissingImageBars paints one bar per line, as long as the line's text. The bar version
 * returns nullptr when the pixel format, the bitmap or the image wrapper is unavailable.
 */
#include "YalLib2/YalClasses/kivYalMissingImage.h"

#include <algorithm>
#include <cstring>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/TextOut/kivFontGate.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/TextOut/kivTextVectorizer.h"
#include "KivLib/kivStrings.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"

namespace {

// Fills the pixels from "from" up to but not including "to". The row is addressed as 32-bit
// values, so the bitmap needs a four-byte pixel format.
void FillRow(TSysBitmap* bitmap, int32_t y, int32_t from, int32_t to, uint32_t color)
{
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
    std::fill(row + from, row + to, color);
}

}  // namespace

TImage* RenderMissingImageBars(const std::vector<std::u16string>& lines)
{
    // Starting at 1 keeps the picture at least one glyph wide when there are no lines or only
    // empty ones.
    size_t longest = 1;
    for (const std::u16string& line : lines)
        longest = std::max(longest, line.size());
    // Names longer than this are cut: the picture stays a placeholder.
    constexpr size_t MostGlyphs = 256;
    longest = std::min(longest, MostGlyphs);
    const int32_t width = 2 * MissingMargin + static_cast<int32_t>(longest) * MissingGlyphWidth;
    const int32_t height = 2 * MissingMargin + std::max<int32_t>(1, static_cast<int32_t>(lines.size())) * MissingLineHeight;
    TCommonPixelFormat* format = FindPixelFormat ? FindPixelFormat("A8R8G8B8") : nullptr;
    if (!format)
        return nullptr;
    TSysBitmap* bitmap = CreateSysBitmap(width, height, format);
    if (!bitmap)
        return nullptr;
    TOwned<TSysBitmap> owned(bitmap);
    for (int32_t y = 0; y < height; ++y)
        FillRow(bitmap, y, 0, width, PlaceholderBackColor);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The bar starts 2 pixels down and is 4 shorter than the line, which leaves 4 pixels
        // between neighbouring bars.
        const int32_t top = MissingMargin + static_cast<int32_t>(i) * MissingLineHeight + 2;
        const int32_t length = static_cast<int32_t>(std::min(lines[i].size(), MostGlyphs)) * MissingGlyphWidth;
        for (int32_t y = top; y < top + MissingLineHeight - 4; ++y)
            FillRow(bitmap, y, MissingMargin, MissingMargin + length, PlaceholderTextColor);
    }
    // Tested before the owner releases the bitmap, so a missing wrapper does not leak it.
    if (!WrapBitmapAsImage)
        return nullptr;
    owned.release();
    return WrapBitmapAsImage(bitmap, true, lines.size() > 1 ? lines[1] : std::u16string());
}

namespace {

// Whether the font gate knows the system's fonts (it then makes a screen
// device context; the default gate of a host program makes none).
bool SystemHasFonts()
{
    // The device context serves only as a probe and is given back at once.
    const TFontGate& gate = FontGate();
    TDCHandle dc = gate.GetScreenDC ? gate.GetScreenDC() : nullptr;
    if (!dc)
        return false;
    if (gate.ReleaseScreenDC)
        gate.ReleaseScreenDC(dc);
    return true;
}

}  // namespace

TImage* RenderMissingImage(const std::vector<std::u16string>& lines)
{
    if (!CreateVectorizer || !SystemHasFonts())
        return RenderMissingImageBars(lines);
    auto list = MakeOwned<TStringList>();
    for (const std::u16string& line : lines)
        list->Add(line);
    auto producer = MakeOwned<TTextProducer>();
    producer->SetText(CreateSimpleVectorText(DefaultFontParams, list.get()), true);
    return producer->Render(PlaceholderTextColor, PlaceholderBackColor, PlaceholderTextScale);
}
