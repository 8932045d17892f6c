/*
 * Reads font metrics and glyph outlines, and makes text elements, by way of the font gate.
 * StartVectorizer obtains the shared device context and its lock before it installs the factory,
 * and EndVectorizer takes these away in the opposite order. The methods that select a font into
 * the shared context take the lock first and select second, so at the end of the scope the
 * selection object goes before the lock does. CreateElement does not take the lock itself; its
 * font check reaches IsTrueType, which does.
 */
#include "KivLib/TextOut/winTextVectorizer.h"

#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/TextOut/winTextElement.h"
#include "KivLib/zuUnits.h"

TDCHandle VectorizerDC = nullptr;
TSafeCriticalSection* VectorizerLock = nullptr;

namespace {

// GetGlyphOutline's y axis points up; paths have it point down.
constexpr TGlyphMatrix FlipY = {0x10000, 0, 0, -0x10000};
// The largest outline accepted from the system.
constexpr uint32_t MaxGlyphOutlineBytes = 16u << 20;

TDCHandle ScreenDCGet(void*)
{
    return FontGate().GetScreenDC();
}

void ScreenDCRelease(void*, TDCHandle dc)
{
    if (dc)
        FontGate().ReleaseScreenDC(dc);
}

void StartVectorizer()
{
    VectorizerDC = FontGate().GetScreenDC();
    VectorizerLock = New<TSafeCriticalSection>();
    CreateVectorizer = NewWinVectorizer;
}

void EndVectorizer()
{
    // Another factory installed since the start is left in place.
    if (CreateVectorizer == NewWinVectorizer)
        CreateVectorizer = NilVectorizer;
    FreeAndNil(VectorizerLock);
    if (VectorizerDC)
        FontGate().ReleaseScreenDC(VectorizerDC);
    VectorizerDC = nullptr;
}

TUnitRegistration Registration(TUnitOrder::winTextVectorizer, "winTextVectorizer", StartVectorizer, EndVectorizer);

}  // namespace

TVectorizer* NewWinVectorizer()
{
    return New<TWinVectorizer>();
}

bool GlyphIndexOutline(TDCHandle dc, uint16_t glyph, TPath& path)
{
    path.Items.clear();
    path.Count = 0;
    try {
        const TFontGate& gate = FontGate();
        // With no buffer the call only answers the number of bytes needed.
        const uint32_t size = gate.GetGlyphOutline(dc, glyph, GlyphOutlineFormat, FlipY, 0, nullptr);
        if (size == GlyphOutlineError || size > MaxGlyphOutlineBytes)
            return false;
        // A glyph without marks, such as a space, has no outline data and still counts as a
        // success.
        if (size == 0)
            return true;
        // Rounds the buffer up to whole 4-byte units, 13 bytes to 16 for example; the limit tested
        // above keeps the sum from overflowing.
        std::vector<uint8_t> buffer((size + 3) & ~3u);
        const uint32_t written = gate.GetGlyphOutline(dc, glyph, GlyphOutlineFormat, FlipY, size, buffer.data());
        if (written == GlyphOutlineError || written > size)
            return false;
        if (ParseGlyphOutline(buffer.data(), size, path))
            return true;
    } catch (...) {
        // A failed check or an allocation failure: no outline.
    }
    // Reached after a failed parse or an exception, so points already added to the path are
    // dropped. The earlier returns leave it empty from the start.
    path.Items.clear();
    path.Count = 0;
    return false;
}

void TWinVectorizer::CheckFont(void* data, const std::u16string&, int32_t, bool& handled, bool found,
                               const TFontParams& params, int32_t)
{
    // Only a font that was found is tested for being TrueType; one not found is reported as
    // handled at once.
    handled = found ? static_cast<TWinVectorizer*>(data)->IsTrueType(params) : true;
}

TTextElementEx* TWinVectorizer::CreateElement(const TFontParams& params, const std::u16string& text)
{
    // The owner frees the element if a later step throws; release hands it to the caller.
    TOwned<TWinTextElement> element(New<TWinTextElement>(params, 0));
    element->OnGetDC = ScreenDCGet;
    element->OnReleaseDC = ScreenDCRelease;
    element->OnCheckFont = {CheckFont, this};
    element->InsertText(1, text, static_cast<int32_t>(std::min<size_t>(text.size(), 0x7FFFFFFF)), 1);
    // The callback holds a pointer to this vectorizer, which the element may outlive, so it is set
    // only while the text is inserted.
    element->OnCheckFont = {};
    return element.release();
}

void TWinVectorizer::GetFontMetrics(const TFontParams& params, TVectorFontMetrics& metrics)
{
    // Cleared first, so a failed query leaves default values and not those of an earlier font.
    metrics = {};
    TScopedLock lock(VectorizerLock);
    TSelectedFont font(VectorizerDC, CreateParamsFont(params));
    TGateOutlineMetrics m;
    if (!FontGate().GetOutlineMetrics(VectorizerDC, m))
        return;
    metrics.Ascent = m.Ascent;
    metrics.Descent = m.Descent;
    metrics.UnderlinePos = static_cast<float>(m.UnderscorePosition);
    metrics.UnderlineSize = static_cast<float>(m.UnderscoreSize);
    metrics.StrikeoutPos = static_cast<float>(m.StrikeoutPosition);
    metrics.StrikeoutSize = static_cast<float>(m.StrikeoutSize);
}

bool TWinVectorizer::IsTrueType(const TFontParams& params)
{
    TScopedLock lock(VectorizerLock);
    TSelectedFont font(VectorizerDC, CreateParamsFont(params));
    TGateTextMetrics tm;
    return FontGate().GetTextMetrics(VectorizerDC, tm) && (tm.PitchAndFamily & TrueTypePitchBit) != 0;
}

bool TWinVectorizer::GetGlyphPath(const TGlyphInfo& info, TPath& path)
{
    std::u16string name;
    uint8_t style = 0;
    ParseFontKey(info.ID.FontKey, name, style);
    TScopedLock lock(VectorizerLock);
    int32_t x = 0;
    int32_t y = 0;
    GetScreenDPI(x, y);
    TSelectedFont font(VectorizerDC, CreateFontFromParams(name, y, style, info.ID.Size));
    // The outline must be read while the font is still selected and the lock held; both last until
    // the return.
    return GlyphIndexOutline(VectorizerDC, info.ID.Glyph, path);
}
