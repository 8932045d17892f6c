// The GDI side of the font gate, installed when the units start. The two
// gdi32 entry points older Windows lacks (GetFontUnicodeRanges,
// GetCharABCWidthsI) are looked up by name in the system's gdi32.dll and
// stay nil in the gate when absent.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KivLib/TextOut/kivFontGate.h"
#include "KivLib/TextOut/kivTextVectorizer.h"
#include "KivLib/TextOut/winTextVectorizer.h"
#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/zuUnits.h"

// The gate's types and constants reach GDI by cast or unconverted, so a mismatch has to stop the
// build. This one lets GateGetCharABCWidthsI hand the caller's array to GDI as ABC records.
static_assert(sizeof(TABCWidths) == sizeof(ABC));
// One place of the face name is kept for the closing zero.
static_assert(LogFontFaceChars == LF_FACESIZE - 1);
static_assert(GlyphOutlineFormat == (GGO_NATIVE | GGO_GLYPH_INDEX | GGO_UNHINTED | GGO_BEZIER));
static_assert(GlyphPolygonType == TT_POLYGON_TYPE && GlyphPrimLine == TT_PRIM_LINE &&
              GlyphPrimQSpline == TT_PRIM_QSPLINE && GlyphPrimCSpline == TT_PRIM_CSPLINE);
static_assert(GlyphPolygonHeaderBytes == sizeof(TTPOLYGONHEADER) && GlyphPointBytes == sizeof(POINTFX));
static_assert(TrueTypePitchBit == TMPF_TRUETYPE && GlyphOutlineError == GDI_ERROR);
static_assert(GcpReorder == GCP_REORDER && GcpGlyphShape == GCP_GLYPHSHAPE && GcpLigate == GCP_LIGATE &&
              GcpDiacritic == GCP_DIACRITIC && GcpClassIn == GCP_CLASSIN);

namespace {

using TGetFontUnicodeRanges = DWORD(WINAPI*)(HDC, LPGLYPHSET);
using TGetCharABCWidthsI = BOOL(WINAPI*)(HDC, UINT, UINT, LPWORD, LPABC);

// Keeps the library loaded while the two looked-up entry points below are in use.
HMODULE Gdi32 = nullptr;
TGetFontUnicodeRanges GdiGetFontUnicodeRanges = nullptr;
TGetCharABCWidthsI GdiGetCharABCWidthsI = nullptr;

// Each context taken here must go back through GateReleaseScreenDC.
TDCHandle GateGetScreenDC()
{
    return GetDC(nullptr);
}

void GateReleaseScreenDC(TDCHandle dc)
{
    ReleaseDC(nullptr, static_cast<HDC>(dc));
}

void GateGetScreenDPI(int32_t& x, int32_t& y)
{
    HDC dc = GetDC(nullptr);
    x = GetDeviceCaps(dc, LOGPIXELSX);
    y = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
}

TFontHandle GateCreateFont(const TLogFontSpec& spec)
{
    LOGFONTW lf = {};
    lf.lfHeight = spec.Height;
    lf.lfWeight = spec.Weight;
    lf.lfItalic = spec.Italic;
    lf.lfUnderline = spec.Underline;
    lf.lfStrikeOut = spec.StrikeOut;
    lf.lfCharSet = spec.CharSet;
    lf.lfQuality = spec.Quality;
    // Longer names are cut. A 40-character name gives its first 31 characters, and the last
    // element stays zero from the clearing of lf, which ends the string.
    const size_t n = std::min<size_t>(spec.FaceName.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, spec.FaceName.data(), n * sizeof(wchar_t));
    return CreateFontIndirectW(&lf);
}

void GateDeleteFont(TFontHandle font)
{
    DeleteObject(static_cast<HGDIOBJ>(font));
}

// Returns the font that was selected before. The caller should select it back before deleting its
// own font, as GDI objects must not be deleted while selected.
TFontHandle GateSelectFont(TDCHandle dc, TFontHandle font)
{
    return SelectObject(static_cast<HDC>(dc), static_cast<HGDIOBJ>(font));
}

bool GateGetTextMetrics(TDCHandle dc, TGateTextMetrics& metrics)
{
    TEXTMETRICW tm = {};
    if (!GetTextMetricsW(static_cast<HDC>(dc), &tm))
        return false;
    metrics = {tm.tmAscent, tm.tmDescent, tm.tmHeight, tm.tmPitchAndFamily, static_cast<uint16_t>(tm.tmDefaultChar)};
    return true;
}

bool GateGetOutlineMetrics(TDCHandle dc, TGateOutlineMetrics& metrics)
{
    // The first call only asks for the size, since the name strings follow the structure and vary
    // by font. A font without outline metrics gives 0 and fails the test below.
    const UINT size = GetOutlineTextMetricsW(static_cast<HDC>(dc), 0, nullptr);
    if (size < sizeof(OUTLINETEXTMETRICW))
        return false;
    std::vector<uint8_t> buffer(size);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (!GetOutlineTextMetricsW(static_cast<HDC>(dc), size, otm))
        return false;
    metrics = {otm->otmTextMetrics.tmAscent, otm->otmTextMetrics.tmDescent,      otm->otmsUnderscoreSize,
               otm->otmsUnderscorePosition,  otm->otmsStrikeoutSize,              otm->otmsStrikeoutPosition};
    return true;
}

// GDI's contract: with reordering, the glyphs and advances are in display
// order and Order[i] is the place of character i's glyph among them (its
// advance is Dx[Order[i]]). Wine gives the glyphs and advances of a
// right-to-left run in logical order while Order holds display positions,
// so a caller pairs each character with another character's glyph. An
// answer whose glyphs are exactly the face's glyphs of the characters in
// logical order, under an order that moves them, is put into display order
// here (on a system that keeps the contract such an answer is unchanged by
// it); any other answer (shaped or mirrored glyphs, ligatures, an order that
// is not a permutation) is kept as the system gave it.
void PutGlyphsInDisplayOrder(HDC dc, const std::u16string& text, TPlacement& p)
{
    const size_t n = text.size();
    // Only a one-to-one answer can be rearranged; a ligature, for instance, leaves fewer glyphs
    // than characters. Fewer than two characters cannot change places.
    if (n < 2 || p.Order.size() != n || p.Glyphs.size() != n || size_t(p.GlyphCount) != n)
        return;
    std::vector<bool> taken(n, false);
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t o = p.Order[i];
        // Rejects a position out of range or used twice, so the loop ends only with a true
        // permutation. The writes through p.Order below rely on that to stay in bounds and fill
        // each place.
        if (o >= n || taken[o])
            return;
        taken[o] = true;
        moved = moved || o != i;
    }
    if (!moved)
        return;
    std::vector<WORD> logical(n);
    // Asks for the face's plain glyph of each character, before any shaping. An error answer
    // differs from n too and leaves the placement untouched.
    if (GetGlyphIndicesW(dc, WStr(text), static_cast<int>(n), logical.data(), 0) != n)
        return;
    for (size_t i = 0; i < n; ++i)
        if (p.Glyphs[i] != logical[i])
            return;
    std::vector<uint16_t> glyphs(n);
    // Moves character i's glyph to its display place. With Order {2, 1, 0}, glyphs {10, 11, 12}
    // become {12, 11, 10}, and Glyphs[Order[0]] is 10, the glyph of character 0.
    for (size_t i = 0; i < n; ++i)
        glyphs[p.Order[i]] = p.Glyphs[i];
    p.Glyphs = std::move(glyphs);
    // Advances must move with their glyphs. The size test skips them when the caller did not ask
    // for any.
    if (p.Dx.size() == n) {
        std::vector<int32_t> dx(n);
        for (size_t i = 0; i < n; ++i)
            dx[p.Order[i]] = p.Dx[i];
        p.Dx = std::move(dx);
    }
}

// Runs GDI's placement in local arrays and copies the results into p. Only arrays the caller wants
// are sized and passed; the others go in as null and come back empty. Order and caret have one
// entry per character, while glyphs and advances have one per glyph of room.
bool GateGetCharacterPlacement(TDCHandle dc, const std::u16string& text, uint32_t flags, TPlacement& p)
{
    const size_t n = text.size();
    const size_t room = size_t(std::max(p.MaxGlyphs, 1));
    std::vector<UINT> order(p.WantOrder ? n : 0);
    std::vector<int> dx(p.WantDx ? room : 0);
    std::vector<int> caret(p.WantCaret ? n : 0);
    // The classes are both input and output, so the array covers the larger of the two counts: 10
    // characters with room for 4 glyphs get 10 entries.
    std::vector<char> cls(p.WantClass ? std::max(room, n) : 0);
    std::vector<WCHAR> glyphs(p.WantGlyphs ? room : 0);
    if (p.WantClass)
        for (size_t i = 0; i < p.ClassIn.size() && i < cls.size(); ++i)
            cls[i] = static_cast<char>(p.ClassIn[i]);
    GCP_RESULTSW results = {};
    results.lStructSize = sizeof(results);
    results.lpOrder = p.WantOrder ? order.data() : nullptr;
    results.lpDx = p.WantDx ? dx.data() : nullptr;
    results.lpCaretPos = p.WantCaret ? caret.data() : nullptr;
    results.lpClass = p.WantClass ? cls.data() : nullptr;
    results.lpGlyphs = p.WantGlyphs ? reinterpret_cast<LPWSTR>(glyphs.data()) : nullptr;
    // On entry this is the room in the arrays; after the call it holds the number of glyphs
    // produced.
    results.nGlyphs = static_cast<UINT>(room);
    const DWORD r = GetCharacterPlacementW(static_cast<HDC>(dc), WStr(text), static_cast<int>(n), 0, &results, flags);
    // Zero means failure only for a text that has characters; an empty text passes as a success.
    if (r == 0 && n > 0)
        return false;
    // The count is held to the room, then advances and glyphs are cut to it: with room for 8 and 5
    // glyphs produced, both keep 5 entries. Order, caret and classes keep their full length.
    p.GlyphCount = static_cast<int32_t>(std::min<size_t>(results.nGlyphs, room));
    p.Order.assign(order.begin(), order.end());
    p.Dx.assign(dx.begin(), dx.begin() + std::min<size_t>(dx.size(), size_t(p.GlyphCount)));
    p.Caret.assign(caret.begin(), caret.end());
    p.Class.assign(cls.begin(), cls.end());
    p.Glyphs.assign(glyphs.begin(), glyphs.begin() + std::min<size_t>(glyphs.size(), size_t(p.GlyphCount)));
    if ((flags & GCP_REORDER) && p.WantOrder && p.WantGlyphs)
        PutGlyphsInDisplayOrder(static_cast<HDC>(dc), text, p);
    return true;
}

bool GateGetTextExtent(TDCHandle dc, const char16_t* text, int32_t count, int32_t& width)
{
    SIZE size = {};
    const bool ok = GetTextExtentPoint32W(static_cast<HDC>(dc), WStr(text), count, &size);
    width = ok ? size.cx : 0;
    return ok;
}

// Calls the looked-up entry point without a test, which holds because StartFontGate puts this
// function in the gate only when the lookup succeeded.
bool GateGetFontUnicodeRanges(TDCHandle dc, std::vector<TUnicodeRange>& ranges)
{
    ranges.clear();
    const DWORD size = GdiGetFontUnicodeRanges(static_cast<HDC>(dc), nullptr);
    if (size < sizeof(GLYPHSET))
        return false;
    std::vector<uint8_t> buffer(size);
    auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
    if (GdiGetFontUnicodeRanges(static_cast<HDC>(dc), set) == 0)
        return false;
    // GLYPHSET already declares one range, so the space is measured from the offset of ranges, not
    // from the structure's end. With 28 bytes and an offset of 16, (28 - 16) / 4 gives 3 ranges.
    // The reported count is held to what the buffer can contain.
    const size_t fit = (size - offsetof(GLYPHSET, ranges)) / sizeof(WCRANGE);
    const size_t count = std::min<size_t>(set->cRanges, fit);
    for (size_t i = 0; i < count; ++i)
        ranges.push_back({set->ranges[i].wcLow, set->ranges[i].cGlyphs});
    return true;
}

bool GateGetCharABCWidthsI(TDCHandle dc, const uint16_t* glyphs, int32_t count, TABCWidths* widths)
{
    // GDI takes the indices through a non-const pointer, so it gets a copy. With an index array
    // given, the first-glyph argument of 0 is ignored. The widths array must have room for count
    // records.
    std::vector<WORD> indices(glyphs, glyphs + count);
    return GdiGetCharABCWidthsI(static_cast<HDC>(dc), 0, static_cast<UINT>(count), indices.data(),
                                reinterpret_cast<ABC*>(widths)) != 0;
}

uint32_t GateGetGlyphOutline(TDCHandle dc, uint16_t glyph, uint32_t format, const TGlyphMatrix& m, uint32_t size,
                             void* buffer)
{
    MAT2 mat = {};
    // The four bytes are copied unchanged, so each matrix element must already be laid out as
    // GDI's FIXED: a 16-bit fraction followed by a 16-bit whole part. The value 1.0 is fraction 0,
    // whole part 1.
    std::memcpy(&mat.eM11, &m.M11, 4);
    std::memcpy(&mat.eM12, &m.M12, 4);
    std::memcpy(&mat.eM21, &m.M21, 4);
    std::memcpy(&mat.eM22, &m.M22, 4);
    GLYPHMETRICS gm = {};
    // GDI's answer goes back as it is: the bytes needed when no buffer is given, or the error
    // value. The glyph metrics are required by the call but not passed on.
    return GetGlyphOutlineW(static_cast<HDC>(dc), glyph, format, &gm, size, buffer, &mat);
}

void StartFontGate()
{
    // gdi32 is a system library: only the system's copy is loaded.
    Gdi32 = LoadSystemLibrary(u"gdi32.dll");
    if (Gdi32) {
        GdiGetFontUnicodeRanges =
            reinterpret_cast<TGetFontUnicodeRanges>(reinterpret_cast<void*>(GetProcAddress(Gdi32, "GetFontUnicodeRanges")));
        GdiGetCharABCWidthsI =
            reinterpret_cast<TGetCharABCWidthsI>(reinterpret_cast<void*>(GetProcAddress(Gdi32, "GetCharABCWidthsI")));
    }
    // Installed after the lookups, because the two optional entries are chosen by whether their
    // pointers were found.
    SetFontGate({
        .GetScreenDC = GateGetScreenDC,
        .ReleaseScreenDC = GateReleaseScreenDC,
        .GetScreenDPI = GateGetScreenDPI,
        .CreateFont = GateCreateFont,
        .DeleteFont = GateDeleteFont,
        .SelectFont = GateSelectFont,
        .GetTextMetrics = GateGetTextMetrics,
        .GetOutlineMetrics = GateGetOutlineMetrics,
        .GetCharacterPlacement = GateGetCharacterPlacement,
        .GetTextExtent = GateGetTextExtent,
        .GetFontUnicodeRanges = GdiGetFontUnicodeRanges ? GateGetFontUnicodeRanges : nullptr,
        .GetCharABCWidthsI = GdiGetCharABCWidthsI ? GateGetCharABCWidthsI : nullptr,
        .GetGlyphOutline = GateGetGlyphOutline,
    });
}

void EndFontGate()
{
    // The default gate goes in first, so that calls through the gate no longer lead to the
    // pointers cleared below or into the library about to be released.
    SetFontGate(DefaultFontGate());
    GdiGetFontUnicodeRanges = nullptr;
    GdiGetCharABCWidthsI = nullptr;
    if (Gdi32)
        FreeLibrary(Gdi32);
    Gdi32 = nullptr;
}

TUnitRegistration Registration(TUnitOrder::winFontGate, "winFontGate", StartFontGate, EndFontGate);

}  // namespace
