/*
 * Lays a text out over several faces by asking which characters each face can show. Process fixes
 * the display order and ProcessRuns cuts the text where that order jumps; ReplaceRange then offers
 * each piece to the requested face and passes what is left to later faces of the chain. TFontItem
 * answers the coverage questions and fits sizes, caching both. The handler, the device context and
 * the requested metrics are members set for one Process call, so the private methods rely on the
 * lock that Process holds.
 */
#include "KivLib/TextOut/winFontSubstitute.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "KivLib/TextOut/kivUnicodeCharInfo.h"
#include "KivLib/TextOut/kivWideStringUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

TFontReplacer* FontReplacer = nullptr;

namespace {

// GetCharacterPlacementW's flags of the coverage checks and the display order.
constexpr uint32_t DefaultGlyphFlags = GcpGlyphShape;
constexpr int32_t DefaultGlyphRoom = 17;
constexpr uint32_t CoverageCheckFlags = 0x8000 | GcpDiacritic | GcpGlyphShape | GcpReorder;
constexpr uint32_t DisplayOrderFlags = GcpReorder;
// The lowest pixel height the size fit goes down to.
constexpr int32_t FitLowestHeight = -256;

// The glyph buffer size for count characters, with some spare since shaping may give more glyphs
// than characters: 10 characters get 31. One character gets 17, the same as DefaultGlyphRoom.
int32_t GlyphRoom(int32_t count)
{
    return count * 3 / 2 + 16;
}

TFontParams WithStyle(const TFontParams& params, uint8_t style)
{
    TFontParams p;
    MakeFontParams(params.Name, style, params.Flag, params.Size, params.Color, params.SecondColor, p);
    return p;
}

// Colours and Flag are left out because they do not affect whether a size has to be fitted.
bool SameFont(const TFontParams& a, const TFontParams& b)
{
    return a.Name == b.Name && a.Size == b.Size && a.Style == b.Style;
}

// Restores the run handler that was set before a call.
class TRunHandlerScope {
public:
    // FSaved copies the old handler before the body overwrites the slot. The destructor puts it
    // back on every way out, including an exception from the handler.
    TRunHandlerScope(TRunEvent& slot, TRunEvent handler) : FSlot(slot), FSaved(slot) { FSlot = handler; }
    ~TRunHandlerScope() { FSlot = FSaved; }
    TRunHandlerScope(const TRunHandlerScope&) = delete;
    TRunHandlerScope& operator=(const TRunHandlerScope&) = delete;

private:
    TRunEvent& FSlot;
    TRunEvent FSaved;
};

}  // namespace

int32_t StyleIndex(uint8_t style)
{
    return style & 3;
}

const char* StyleIndexName(int32_t index)
{
    static const char* const Names[] = {"No Style", "Bold", "Italic", "Bold & Italic"};
    return Names[index & 3];
}

// The first character is counted without a look at its category, so a mark with no base before it
// still forms a cluster. The result is therefore at least 1 whenever last >= pos, which keeps the
// scans in ReplaceRange moving. For U+0065 U+0301 U+0323 U+0078 at position 1 it is 3.
int32_t ClusterLength(const std::u16string& text, int32_t pos, int32_t last)
{
    if (last < pos)
        return 0;
    last = std::min<int32_t>(last, static_cast<int32_t>(text.size()));
    int32_t n = 1;
    // Positions count from 1, so index pos + n - 1 is the character after the n already taken.
    while (pos + n <= last && CharInfo[text[size_t(pos + n - 1)]].Category == ccMark)
        ++n;
    return n;
}

// ---- TFontItem --------------------------------------------------------------------------

void TFontItem::Dispose()
{
    for (TBitSet*& set : Glyphs)
        FreeAndNil(set);
    for (TFontHandle& font : FFonts)
        if (font) {
            FontGate().DeleteFont(font);
            font = nullptr;
        }
    TCommonObject::Dispose();
}

// Sets already filled are skipped, so a call after a failure goes on with the missing ones. A set
// is stored only once the coverage procedure has returned, so one left half filled by an exception
// is never kept.
void TFontItem::Init(TFontCoverageProc coverage)
{
    CoverageProc = coverage;
    static const int32_t Order[] = {0, 2, 1, 3};  // regular, italic, bold, bold italic
    try {
        for (int32_t index : Order) {
            if (Glyphs[size_t(index)])
                continue;
            TOwned<TBitSet> set = MakeOwned<TBitSet>();
            coverage(WithStyle(FontParams, static_cast<uint8_t>(index)), set.get());
            Glyphs[size_t(index)] = set.release();
        }
        Initialized = true;
    } catch (...) {
        // The item stays uninitialised; CountSupported tries the missing set again.
    }
}

int32_t TFontItem::CountSupported(int32_t styleIndex, const std::u16string& text, int32_t count, int32_t pos,
                                  TDCHandle dc)
{
    // A reference into the array, so that a set made below stays with the item.
    TBitSet*& set = Glyphs[size_t(styleIndex & 3)];
    if (!set) {
        TOwned<TBitSet> made = MakeOwned<TBitSet>();
        CoverageProc(FontParams, made.get());
        set = made.release();
    }
    KivAssert(set != nullptr, std::string("Glyphs[Style] is not Assigned; Font Style = ") +
                                  StyleIndexName(styleIndex) + "; FontName = " + WideToUtf8(FontParams.Name) +
                                  "; Assigned(Self) = 1");
    KivAssert(int64_t(pos) + count - 1 <= int64_t(text.size()),
              "Indexes of the String: APos = " + std::to_string(pos) + "; ACount = " + std::to_string(count) +
                  "; String = " + WideToUtf8(text));
    KivAssert(pos >= 1, "APos is out of Range, APos < 1");
    int32_t i = 0;
    while (i < count && set->GetBit(text[size_t(pos - 1 + i)]))
        ++i;
    // A text the set covers completely needs no call to the system. A count of 0 also ends here,
    // before text[pos - 1] is read, which could lie past the end.
    if (i == count)
        return count;
    // A single character is asked of the system once per style.
    std::vector<uint8_t>& asked = FAsked[size_t(styleIndex & 3)];
    const char16_t single = text[size_t(pos - 1)];
    if (count == 1) {
        // The array has one byte per character, so it is allocated only when a style first misses
        // a single character.
        if (asked.empty())
            asked.assign(CoverageBitCount, 0);
        if (asked[single])
            return asked[single] == 1 ? 1 : 0;
    }
    // The system's answer; the coverage set's when it gives none.
    int32_t shown = CountShown(styleIndex, text, count, pos, dc);
    // For a single character i is 0 here, so a missing answer is also remembered as not shown.
    if (shown < 0)
        shown = i;
    if (count == 1)
        asked[single] = shown == 1 ? 1 : 2;
    return shown;
}

int32_t TFontItem::CountShown(int32_t styleIndex, const std::u16string& text, int32_t count, int32_t pos, TDCHandle dc)
{
    TFontHandle& font = FFonts[size_t(styleIndex & 3)];
    if (!font)
        font = CreateParamsFont(WithStyle(FontParams, static_cast<uint8_t>(styleIndex & 3)));
    std::optional<TScreenDC> screen;
    if (!dc) {
        screen.emplace();
        dc = screen->Get();
    }
    // The previous font is selected again after measuring, because the device context may belong
    // to the caller and this font is kept for later calls.
    const TFontHandle previous = font ? FontGate().SelectFont(dc, font) : nullptr;
    TPlacement placement;
    placement.WantOrder = true;
    placement.WantGlyphs = true;
    placement.MaxGlyphs = GlyphRoom(count);
    const bool placed = FontGate().GetCharacterPlacement(dc, text.substr(size_t(pos - 1), size_t(count)),
                                                         CoverageCheckFlags, placement);
    if (font)
        FontGate().SelectFont(dc, previous);
    if (!placed)
        return -1;
    // Order gives each character's glyph index, so the count follows the text even when the glyphs
    // are reordered. With Order {1, 0}, Glyphs {0, 36} and DefaultGlyph 3, the first character has
    // glyph 36 and counts, the second has glyph 0 and ends the loop: the result is 1.
    int32_t n = 0;
    while (n < count && size_t(n) < placement.Order.size()) {
        const uint32_t g = placement.Order[size_t(n)];
        if (g >= placement.Glyphs.size() || placement.Glyphs[g] == DefaultGlyph ||
            placement.Glyphs[g] == MissingGlyphIndex)
            break;
        ++n;
    }
    return n;
}

// Searches by pixel height, making and measuring a font at each step, which is why the last answer
// is kept. params.Size only sets where the search starts and is not compared for the cache.
double TFontItem::FitSize(const TFontMetrics& requested, const TFontParams& params, int32_t dpi)
{
    if (FitValid && FitMetrics == requested && FitStyle == params.Style)
        return FittedSize;
    if (dpi <= 0)
        dpi = 96;
    // Heights are negative, so a larger font has a smaller h: -16 at 96 dpi is 12 points.
    auto sizeOf = [dpi](int32_t h) { return -72.0 * h / dpi; };
    TScreenDC dc;
    auto ascentAt = [&](int32_t h) {
        TSelectedFont font(dc.Get(), CreateFontFromParams(FontParams.Name, dpi, params.Style, sizeOf(h)));
        TFontMetrics m;
        GetFontMetrics(dc.Get(), m);
        return m.Ascent;
    };
    // Starts 10 points above the requested size: 12 points at 96 dpi give 29.33, so h is -29. The
    // finite test and the clamp keep the conversion to an integer defined for any Size.
    const double start = std::nearbyint((double(params.Size) + 10) * dpi / 72);
    int32_t h = std::isfinite(start) ? -static_cast<int32_t>(std::clamp(start, 0.0, 1e5)) : 0;
    // Shrinks the font while it is too tall; the loop after it grows the font while the next
    // height still fits. If the ascent is 15 at -16 and 16 at -17 and 15 is requested, the first
    // loop stops at -16, the second does not move, and the size is 12 points.
    while (ascentAt(h) > requested.Ascent) {
        ++h;
        if (h > 0)
            break;
    }
    while (h > FitLowestHeight && ascentAt(h - 1) <= requested.Ascent)
        --h;
    FittedSize = sizeOf(h);
    FitMetrics = requested;
    FitStyle = params.Style;
    FitValid = true;
    return FittedSize;
}

// ---- TFontReplacer -----------------------------------------------------------------------

TFontReplacer::TFontReplacer()
{
    // Local owners hold the three objects until all are made, so an exception on the way does not
    // leak the earlier ones.
    TOwned<THashList> items(New<THashList>(DefaultHashListBuckets));
    TOwned<TList> fallbacks = MakeOwned<TList>();
    TOwned<TSafeCriticalSection> lock = MakeOwned<TSafeCriticalSection>();
    int32_t x = 0;
    GetScreenDPI(x, ScreenDPI);
    FItems = items.release();
    FFallbacks = fallbacks.release();
    FLock = lock.release();
}

void TFontReplacer::Dispose()
{
    if (FItems)
        FItems->ClearKeys(true);
    FreeAndNil(FFallbacks);
    FreeAndNil(FItems);
    FreeAndNil(FLock);
    TCommonObject::Dispose();
}

void TFontReplacer::SetRunCallback(TRunEvent handler)
{
    TScopedLock lock(FLock);
    FOnRun = handler;
}

// The key is the folded name alone, so all sizes and styles of a face share one item, which keeps
// the parameters it was first made with.
TFontItem* TFontReplacer::FindItem(const TFontParams& params)
{
    TScopedLock lock(FLock);
    const std::u16string key = FoldString(params.Name);
    TKeyItem* keyItem = nullptr;
    if (!FItems->Find(key, keyItem))
        return nullptr;
    if (auto* item = dynamic_cast<TFontItem*>(keyItem->First()))
        return item;
    // An entry without a TFontItem at its head is dropped, so that GetOrAddItem can make the face
    // anew.
    FItems->Remove(key);
    return nullptr;
}

// Takes no lock itself and relies on the one GetOrAddItem holds. When the metrics cannot be read,
// nothing has been added to either list.
TFontItem* TFontReplacer::CreateItem(const TFontParams& params, bool inChain)
{
    TScreenDC dc;
    TSelectedFont font(dc.Get(), CreateParamsFont(params));
    TGateTextMetrics tm;
    if (!FontGate().GetTextMetrics(dc.Get(), tm))
        return nullptr;
    TOwned<TFontItem> item(New<TFontItem>(params));
    // Only compared for equality, in NextFallback.
    item->Pitch = tm.PitchAndFamily & 1;
    item->CoverageProc = CoverageProc;
    FItems->GetOrAdd(FoldString(params.Name))->Add(item.get());
    if (inChain)
        FFallbacks->Add(item.get());
    return item.release();
}

// Finds the glyph the face gives for its default character, so that CountShown can tell a
// replacement glyph from a real one. If measuring throws, Init is skipped and the item stays
// uninitialised, so the next call tries everything again.
void TFontReplacer::InitItem(TFontItem* item)
{
    if (item->Initialized)
        return;
    bool measured = false;
    try {
        TScreenDC dc;
        TSelectedFont font(dc.Get(), CreateParamsFont(item->FontParams));
        TGateTextMetrics tm;
        TPlacement placement;
        placement.WantGlyphs = true;
        placement.MaxGlyphs = DefaultGlyphRoom;
        if (FontGate().GetTextMetrics(dc.Get(), tm) &&
            FontGate().GetCharacterPlacement(dc.Get(), std::u16string(1, char16_t(tm.DefaultChar)), DefaultGlyphFlags,
                                             placement) &&
            !placement.Glyphs.empty()) {
            item->DefaultChar = tm.DefaultChar;
            item->DefaultGlyph = placement.Glyphs[0];
            measured = true;
        }
        item->Init(CoverageProc);
    } catch (...) {
        measured = false;
    }
    if (!measured) {
        item->DefaultChar = FallbackDefaultChar;
        item->DefaultGlyph = FallbackDefaultGlyph;
    }
}

// inChain counts only for a new face; one that is already known keeps its place in or outside the
// chain. The result may still be uninitialised, which ReplaceRange allows for.
TFontItem* TFontReplacer::GetOrAddItem(const TFontParams& params, bool inChain)
{
    TScopedLock lock(FLock);
    TFontItem* item = FindItem(params);
    if (!item)
        item = CreateItem(params, inChain);
    if (item)
        InitItem(item);
    return item;
}

void TFontReplacer::RegisterFallbackChain()
{
    for (const char16_t* face : FallbackFaces) {
        TFontParams params;
        MakeFontParams(face, 0, 0, FallbackFaceSize, {}, {}, params);
        // A face that cannot be measured is left out, so the chain may be shorter than
        // FallbackFaces and its length must be taken from FFallbacks.
        GetOrAddItem(params, true);
    }
}

// A negative index starts the search at entry 0, which serves a face outside the chain. With
// pitches 1, 0, 1 and an item of pitch 1 at index 0, the result is 2.
int32_t TFontReplacer::NextFallback(int32_t index, const TFontItem* item) const
{
    for (int32_t k = std::max(index + 1, 0); k < FFallbacks->Count(); ++k) {
        auto* candidate = static_cast<TFontItem*>(FFallbacks->Get(k));
        if (candidate && candidate->Pitch == item->Pitch)
            return k;
    }
    return -1;
}

// handled stays false when nothing is reported, so the caller treats an empty run and a refused
// one alike.
void TFontReplacer::ApplyRun(const std::u16string& text, int32_t pos, bool& handled, const TFontParams& params,
                             TFontItem* item, int32_t count)
{
    handled = false;
    if (count <= 0 || !FOnRun.Code)
        return;
    TFontParams runParams = params;
    runParams.Name = item->FontParams.Name;
    // Only the name was replaced, so the size is fitted just when the face differs; style and
    // colours remain as requested.
    if (!SameFont(runParams, params))
        runParams.Size = static_cast<float>(item->FitSize(RequestedMetrics(params), params, ScreenDPI));
    FOnRun.Code(FOnRun.Data, text, pos, handled, true, runParams, count);
}

// Measured on first need, so a text drawn wholly in the requested face never pays for it. Process
// clears FRequestedValid, as the next call may ask for another font.
const TFontMetrics& TFontReplacer::RequestedMetrics(const TFontParams& params)
{
    if (!FRequestedValid) {
        TScreenDC dc;
        TSelectedFont font(dc.Get(), CreateParamsFont(params));
        GetFontMetrics(dc.Get(), FRequested);
        FRequestedValid = true;
    }
    return FRequested;
}

void TFontReplacer::ReportMissing(const std::u16string& text, int32_t pos, const TFontParams& params, int32_t count)
{
    bool handled = false;
    if (FOnRun.Code && count > 0)
        FOnRun.Code(FOnRun.Data, text, pos, handled, false, params, count);
}

// Alternates between a run the face shows and a run it lacks. If the face has positions 1, 2 and 5
// of five, it reports 1 to 2, sends 3 to 4 down the chain, then reports 5. If the handler refuses
// 1 to 2, those go down the chain instead, and the scan resumes at 3.
void TFontReplacer::ReplaceRange(const std::u16string& text, int32_t pos, const TFontParams& params,
                                 TFontItem* item, int32_t last, int32_t depth)
{
    if (!item->Initialized)
        item->Init(CoverageProc);
    const int32_t style = StyleIndex(params.Style);
    // The whole cluster must be shown: a base whose mark is missing moves to another face together
    // with the mark.
    auto supports = [&](int32_t at, int32_t c) { return item->CountSupported(style, text, c, at, FProcessDC) >= c; };
    while (pos <= last) {
        int32_t n = 0;
        while (pos + n <= last) {
            const int32_t c = ClusterLength(text, pos + n, last);
            if (!supports(pos + n, c))
                break;
            n += c;
        }
        bool handled = false;
        ApplyRun(text, pos, handled, params, item, n);
        int32_t u = 0;
        if (handled)
            pos += n;
        else
            u = n;  // refused: it goes down the chain like characters the face lacks
        if (u == 0) {
            while (pos + u <= last) {
                const int32_t c = ClusterLength(text, pos + u, last);
                if (supports(pos + u, c))
                    break;
                u += c;
            }
        }
        if (u > 0) {
            // The search continues from this face's own place in the chain, so faces already tried
            // are not asked again.
            const int32_t k = NextFallback(FFallbacks->IndexOf(item), item);
            // The chain index grows with every step down, so this recursion
            // is at most as deep as the chain is long.
            if (k >= 0 && depth < FFallbacks->Count())
                ReplaceRange(text, pos, params, static_cast<TFontItem*>(FFallbacks->Get(k)), pos + u - 1, depth + 1);
            else
                ReportMissing(text, pos, params, u);
        }
        pos += u;
    }
}

// Cuts where the display index jumps forward by more than 1. The order {0, 1, 2, 5, 4, 3} gives
// two ranges, offsets 0 to 2 and 3 to 5, since steps back do not cut. The comparison is in 64 bits
// so that adding 1 cannot wrap.
void TFontReplacer::ProcessRuns(const std::u16string& text, int32_t start, const TFontParams& params,
                                TFontItem* item, int32_t count, const std::vector<uint32_t>& order)
{
    int32_t a = 0;
    while (a < count) {
        int32_t b = a;
        while (b + 1 < count && int64_t(order[size_t(b + 1)]) <= int64_t(order[size_t(b)]) + 1)
            ++b;
        ReplaceRange(text, start + a, params, item, start + b, 0);
        a = b + 1;
    }
}

void TFontReplacer::Process(const std::u16string& text, int32_t start, TRunProc handler, void* data,
                            const TFontParams& params, int32_t count)
{
    if (text.empty() || count <= 0)
        return;
    start = std::max(start, 1);
    // For a text of 10 with start 8 and count 20 this leaves 3; a start past the end leaves 0 or
    // less and returns below.
    count = static_cast<int32_t>(std::min<int64_t>(count, int64_t(text.size()) - start + 1));
    if (count <= 0)
        return;
    // The lock comes before the handler is replaced, because FOnRun is shared by all callers.
    TScopedLock lock(FLock);
    TRunHandlerScope scope(FOnRun, {handler, data});
    TFontItem* item = FindItem(params);
    if (item)
        InitItem(item);
    else
        item = GetOrAddItem(params, false);
    if (!item) {
        // The system cannot make the requested face at all.
        ReportMissing(text, start, params, count);
        return;
    }
    TScreenDC processDC;
    FProcessDC = processDC.Get();
    FRequestedValid = false;
    // Declared after processDC and so destroyed before it: FProcessDC is cleared while the device
    // context still exists, also when the handler throws.
    struct TEnd {
        TFontReplacer* Self;
        ~TEnd() { Self->FProcessDC = nullptr; }
    } end{this};
    // The order is asked for with the requested font, in a block of its own so that this font and
    // device context are gone before the handler runs.
    std::vector<uint32_t> order;
    {
        TScreenDC dc;
        TSelectedFont font(dc.Get(), CreateParamsFont(params));
        TPlacement placement;
        placement.WantOrder = true;
        placement.MaxGlyphs = GlyphRoom(count);
        try {
            if (FontGate().GetCharacterPlacement(dc.Get(), text.substr(size_t(start - 1), size_t(count)),
                                                 DisplayOrderFlags, placement))
                order = placement.Order;
        } catch (...) {
            order.clear();
        }
    }
    // Covers a failed call as well as an order of another length. The plain order 0, 1, 2 and so
    // on has no jump, so ProcessRuns then treats the text as one range.
    if (order.size() != size_t(count)) {
        order.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i)
            order[size_t(i)] = uint32_t(i);
    }
    ProcessRuns(text, start, params, item, count, order);
}

namespace {

// Registering the chain folds the face names, so the character table and FixedMarks must be ready
// by now.
void StartFontReplacer()
{
    FontReplacer = New<TFontReplacer>();
    FontReplacer->RegisterFallbackChain();
}

void EndFontReplacer()
{
    FreeAndNil(FontReplacer);
}

TUnitRegistration Registration(TUnitOrder::winFontSubstitute, "winFontSubstitute", StartFontReplacer, EndFontReplacer);

}  // namespace
