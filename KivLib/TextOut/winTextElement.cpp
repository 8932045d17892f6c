/*
 * Lays a text out into glyphs in display order and answers questions about carets, ink, widths and
 * single glyphs. InsertText changes the text and calls Relayout, which clears the old results,
 * lets the replacer deliver font runs through AddRun and then calls Layout. A single run is shaped
 * alone; several runs are cut and sorted into display order, then shaped from placements of the
 * whole line. The glyph indices, character-to-glyph map, caret positions and ink bounds filled
 * there are what the queries read, so those queries depend on the last layout.
 */
#include "KivLib/TextOut/winTextElement.h"

#include <algorithm>
#include <limits>

#include "KivLib/TextOut/winTextAPI.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuSysInfo.h"

namespace {

// GetCharacterPlacementW's flags of the shaping steps.
constexpr uint32_t OrderFlags = GcpClassIn | GcpDiacritic | GcpLigate | GcpGlyphShape | GcpReorder;  // 0x80132
constexpr uint32_t SingleRunFlags = 0x1B2;
constexpr uint32_t GlyphInfoFlags = GcpDiacritic | GcpLigate | GcpGlyphShape | GcpReorder;  // 0x132
static_assert(OrderFlags == 0x80132 && GlyphInfoFlags == 0x132);

// Start value of the ink bearings: as the largest int32_t it loses every minimum against a real
// bearing. Layout turns a bearing that still holds it into 0.
constexpr int32_t NoInk = std::numeric_limits<int32_t>::max();

// Room for one and a half glyphs per character plus 16, so 10 characters get 31. The cap on the
// character count keeps the result within int32_t.
int32_t GlyphRoom(size_t characters)
{
    return static_cast<int32_t>(std::min<size_t>(characters, 0x3FFFFFFF) * 3 / 2 + 16);
}

// Widths and positions are summed in 64 bits and stored through this, so an overlong line sticks
// at the limits instead of wrapping round.
int32_t ClampInt(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), NoInk));
}

// The size is not part of the key; GetGlyphInfo puts it into the glyph ID as a separate member.
std::u16string FontKeyOf(const TFontParams& params)
{
    return params.Name + u":" + StyleToText(params.Style);
}

TPlacement Request(size_t characters, bool order, bool dx, bool glyphs)
{
    TPlacement p;
    p.WantOrder = order;
    p.WantDx = dx;
    p.WantGlyphs = glyphs;
    p.MaxGlyphs = GlyphRoom(characters);
    return p;
}

// True when the answer holds an entry for every character and glyph it names.
bool Consistent(const TPlacement& p, size_t characters)
{
    if (p.Order.size() < characters)
        return false;
    // A negative glyph count becomes 0 and one beyond the array is cut to it. Callers may then
    // index Glyphs, and Dx when it was requested, with any character's order entry without a
    // further check.
    const size_t glyphs = std::min<size_t>(size_t(std::max(p.GlyphCount, 0)), p.Glyphs.size());
    for (size_t i = 0; i < characters; ++i)
        if (p.Order[i] >= glyphs || (p.WantDx && p.Order[i] >= p.Dx.size()))
            return false;
    return true;
}

}  // namespace

TWinTextElement::TWinTextElement(const TFontParams& params, uint8_t direction, TFontReplacer* replacer)
    : TTextElementEx(params), FReplacer(replacer ? replacer : FontReplacer)
{
    // Written as a negation so that NaN is replaced as well.
    if (!(FontParams.Size > 0))
        FontParams.Size = DefaultElementSize;
    Direction = direction;
}

void TWinTextElement::InsertText(int32_t position, const std::u16string& source, int32_t count, int32_t sourceStart)
{
    const int32_t sourceLength = static_cast<int32_t>(std::min<size_t>(source.size(), 0x7FFFFFFF));
    if (sourceLength > 0 && count > 0) {
        sourceStart = std::clamp(sourceStart, 1, sourceLength);
        // With a source of 5 characters, a start of 4 and a count of 10, 5 - 4 + 1 leaves 2
        // characters to insert.
        count = std::min(count, sourceLength - sourceStart + 1);
        position = std::clamp(position, 1, Length + 1);
        FText.insert(size_t(position - 1), source, size_t(sourceStart - 1), size_t(count));
    }
    // Runs even when nothing was inserted, so the arrays match the text's length, with one caret
    // entry for an empty text.
    Relayout();
}

TDCHandle TWinTextElement::AcquireDC()
{
    if (OnGetDC && OnReleaseDC)
        return OnGetDC(DCData);
    return FontGate().GetScreenDC();
}

// Tests the same condition as AcquireDC so that a handle goes back to where it came from; the two
// callbacks must therefore not change between the calls. A null handle is passed back to
// OnReleaseDC but not to the gate.
void TWinTextElement::ReleaseDC(TDCHandle dc)
{
    if (OnGetDC && OnReleaseDC)
        OnReleaseDC(DCData, dc);
    else if (dc)
        FontGate().ReleaseScreenDC(dc);
}

// Receives one run from the replacer, with data carrying the element. OnCheckFont is asked only
// about runs that have a face, and the run is dropped if handled is false afterwards. The position
// is 1-based, while run.Start is 0-based.
void TWinTextElement::AddRun(void* data, const std::u16string& text, int32_t position, bool& handled, bool found,
                             const TFontParams& params, int32_t count)
{
    auto* self = static_cast<TWinTextElement*>(data);
    handled = true;
    if (found && self->OnCheckFont.Code)
        self->OnCheckFont.Code(self->OnCheckFont.Data, text, position, handled, found, params, count);
    if (!handled)
        return;
    TTextRun run;
    run.Params = params;
    run.Start = position - 1;
    run.Length = count;
    run.Found = found;
    // The face and the text of a missing run go together: RunText supplies the characters that
    // this face draws as boxes.
    if (!found)
        run.Params.Name = MissingGlyphFace;
    self->FRuns.push_back(run);
}

// Length is set first because the arrays below are sized from it. The caret array has one entry
// more than the text, for the caret after the last character. FMetrics is kept, since it depends
// on FontParams and not on the text.
void TWinTextElement::Relayout()
{
    Length = static_cast<int32_t>(FText.size());
    FRuns.clear();
    FRuns.reserve(4);
    GlyphCount = 0;
    FGlyphIndices.clear();
    FInk = {};
    FCharGlyph.assign(size_t(Length), 0);
    FCaretPositions.assign(size_t(Length) + 1, 0);
    PrefixWidths.clear();
    SuffixWidths.clear();
    if (Length >= 1 && FReplacer) {
        FReplacer->Process(FText, 1, AddRun, this, FontParams, Length);
        Layout();
    }
}

std::u16string TWinTextElement::RunText(const TTextRun& run) const
{
    // One substitute per character keeps the run's length, so character indices stay valid.
    if (!run.Found)
        return std::u16string(size_t(run.Length), MissingGlyphChar);
    return FText.substr(size_t(run.Start), size_t(run.Length));
}

// The result is one character longer under an override, so placement results must pass through
// DropMark before they are indexed by character.
std::u16string TWinTextElement::Marked(const std::u16string& text) const
{
    if (Direction == 1)
        return RightToLeftOverride + text;
    if (Direction == 2)
        return LeftToRightOverride + text;
    return text;
}

void TWinTextElement::DropMark(TPlacement& p, size_t characters) const
{
    if (Direction != 1 && Direction != 2)
        return;
    if (p.Order.empty())
        return;
    // The mark is character 0 of the placed text, so its entry comes first in the arrays kept per
    // character.
    const uint32_t mark = p.Order[0];
    p.Order.erase(p.Order.begin());
    if (!p.Caret.empty())
        p.Caret.erase(p.Caret.begin());
    if (!p.Class.empty())
        p.Class.erase(p.Class.begin());
    // The mark's own glyph, when it has one that no character shares.
    const bool shared = std::find(p.Order.begin(), p.Order.end(), mark) != p.Order.end();
    if (shared || mark >= p.Glyphs.size() || int64_t(mark) >= p.GlyphCount)
        return;
    // Removing a glyph moves the later ones down by one. Order {0, 3, 2, 1} has mark 0; the
    // remaining {3, 2, 1} becomes {2, 1, 0} and the glyph count drops from 4 to 3.
    for (uint32_t& o : p.Order)
        if (o > mark)
            --o;
    p.Glyphs.erase(p.Glyphs.begin() + mark);
    if (mark < p.Dx.size())
        p.Dx.erase(p.Dx.begin() + mark);
    --p.GlyphCount;
    (void)characters;
}

TFontHandle TWinTextElement::RunFont(const TTextRun& run) const
{
    return CreateParamsFont(run.Params);
}

// Looks only at the two ends of the run, which relies on the display order rising or falling
// steadily between them. Layout cuts the runs at jumps before it sorts by this value. The run must
// not be empty.
int32_t TWinTextElement::DisplayMin(const TTextRun& run) const
{
    return std::min(FCharGlyph[size_t(run.Start)], FCharGlyph[size_t(run.Start + run.Length - 1)]);
}

// Extends the ink bounds by glyphs that start at penX. FInk carries over from one run to the next,
// so calls have to come in display order. Without ABC widths the bearings count as 0 and the ink
// fills the advances.
void TWinTextElement::AddInk(TDCHandle dc, size_t firstGlyph, const std::vector<int32_t>& advances, int32_t penX)
{
    std::vector<TABCWidths> abc(advances.size());
    const bool haveABC =
        !advances.empty() && firstGlyph + advances.size() <= FGlyphIndices.size() &&
        ABCWidthsHook(dc, abc.data(), static_cast<int32_t>(advances.size()), FGlyphIndices.data(),
                      static_cast<int32_t>(firstGlyph));
    int64_t x = penX;
    int64_t left = FInk.InkLeft;
    int64_t right = FInk.InkRight;
    for (size_t i = 0; i < advances.size(); ++i) {
        const int64_t a = haveABC ? abc[i].A : 0;
        const int64_t c = haveABC ? abc[i].C : 0;
        left = std::min(left, x + a);
        // The right bearing of the text so far, measured from its new end.
        right = std::min(c, right + advances[i]);
        x += advances[i];
    }
    FInk.InkLeft = ClampInt(left);
    FInk.InkRight = ClampInt(right);
}

// Shapes the only run of the line by itself. If the placement fails or is inconsistent, the run
// keeps no glyphs and width 0, and the carets stay at 0.
void TWinTextElement::ShapeSingleRun(TDCHandle dc, TTextRun& run)
{
    const std::u16string text = Marked(RunText(run));
    TPlacement p = Request(text.size(), true, true, true);
    p.WantClass = true;
    const size_t n = size_t(run.Length);
    if (!FontGate().GetCharacterPlacement(dc, text, SingleRunFlags, p))
        return;
    DropMark(p, n);
    if (!Consistent(p, n))
        return;
    const size_t given = std::min<size_t>(size_t(p.GlyphCount), std::min(p.Glyphs.size(), p.Dx.size()));
    // The glyphs to keep reach up to the highest one a character names, then on over further
    // nonzero indices, since a character can produce more than one glyph. Order {0} with glyphs
    // {40, 41, 0} keeps two.
    size_t used = 0;
    for (size_t i = 0; i < n; ++i)
        used = std::max<size_t>(used, size_t(p.Order[i]) + 1);
    while (used < given && p.Glyphs[used] != 0)
        ++used;
    const size_t first = FGlyphIndices.size();
    for (size_t i = 0; i < n; ++i)
        FCharGlyph[size_t(run.Start) + i] = static_cast<int32_t>(first + p.Order[i]);
    FGlyphIndices.insert(FGlyphIndices.end(), p.Glyphs.begin(), p.Glyphs.begin() + used);
    const std::vector<int32_t> advances(p.Dx.begin(), p.Dx.begin() + used);
    AddInk(dc, first, advances, 0);
    run.GlyphCount = static_cast<int32_t>(used);
    GlyphCount += run.GlyphCount;
    int64_t width = 0;
    // Left edge of each glyph, with one more entry for the right end of the run, so glyphX[g + 1]
    // is valid for the last glyph too.
    std::vector<int64_t> glyphX(used + 1, 0);
    for (size_t g = 0; g < used; ++g) {
        glyphX[g] = width;
        width += advances[g];
    }
    glyphX[used] = width;
    run.Width = ClampInt(width);
    // Carets: the start of each character's glyph, the far edge under the
    // right-to-left override.
    for (size_t i = 0; i < n; ++i) {
        const size_t g = p.Order[i];
        FCaretPositions[size_t(run.Start) + i] = ClampInt(Direction == 1 ? glyphX[g + 1] : glyphX[g]);
    }
    // The caret after the last character is the opposite edge of its glyph. Under direction 1,
    // order {1, 0} with advances 5 and 7 gives edges 0, 5, 12 and carets 12, 5, 0.
    if (n > 0) {
        const size_t g = p.Order[n - 1];
        FCaretPositions[size_t(run.Start) + n] = ClampInt(Direction == 1 ? glyphX[g] : glyphX[g + 1]);
    }
}

// Placing the whole line lets the characters around a run take part in its shaping and ordering.
// The substitution keeps the line's length, so p.Order is indexed by a character's place in FText.
bool TWinTextElement::PlaceLine(TDCHandle dc, const TTextRun& run, TPlacement& p)
{
    // The whole line in the run's font; a run no face has is shaped as "L"s.
    std::u16string line = FText;
    if (!run.Found)
        line.replace(size_t(run.Start), size_t(run.Length), size_t(run.Length), MissingGlyphChar);
    const std::u16string text = Marked(line);
    p = Request(text.size(), true, true, true);
    p.WantCaret = true;
    p.WantClass = true;
    // GcpClassIn makes the call read classes from this array, so it needs an entry for each
    // character, the override mark included.
    p.ClassIn.assign(text.size(), 0);
    if (!FontGate().GetCharacterPlacement(dc, text, OrderFlags, p))
        return false;
    // Has to come before the check, which expects one order entry per character of FText.
    DropMark(p, FText.size());
    return Consistent(p, FText.size());
}

// Appends the run's glyphs from left to right, taking them from a placement of the whole line that
// PlaceLine has accepted. Indexing p without checks relies on that acceptance.
void TWinTextElement::ShapeRun(TDCHandle dc, TTextRun& run, int32_t penX, const TPlacement& p)
{
    KivAssert(run.Start >= 0);
    const int32_t first = run.Start;
    const int32_t last = run.Start + run.Length - 1;
    // A run whose order falls is walked from its last character. Characters 2, 3, 4 with order 7,
    // 6, 5 are visited as 4, 3, 2, which appends glyphs 5, 6, 7.
    const bool backwards = p.Order[size_t(first)] > p.Order[size_t(last)];
    // While nothing has been appended past this point, the next character adds a glyph even if it
    // shares one with its predecessor, so the run does not begin without a glyph.
    const size_t firstGlyph = FGlyphIndices.size();
    std::vector<int32_t> advances;
    int64_t x = penX;
    for (int32_t step = 0; step < run.Length; ++step) {
        const int32_t c = backwards ? last - step : first + step;
        const uint32_t g = p.Order[size_t(c)];
        // A character starts a glyph of its own unless it shares its
        // predecessor's (a cluster or a ligature).
        const bool newGlyph = c == 0 || p.Order[size_t(c - 1)] != g || FGlyphIndices.size() == firstGlyph;
        if (newGlyph) {
            FGlyphIndices.push_back(p.Glyphs[g]);
            advances.push_back(p.Dx[g]);
            ++GlyphCount;
        }
        FCharGlyph[size_t(c)] = GlyphCount - 1;
        FCaretPositions[size_t(c)] = ClampInt(x);
        if (newGlyph)
            x += p.Dx[g];
    }
    // This entry is also the first caret of the run that follows in the text. When both runs write
    // it, the one shaped later, further along in display order, decides.
    FCaretPositions[size_t(last) + 1] = ClampInt(x);
    run.GlyphCount = static_cast<int32_t>(advances.size());
    int64_t width = 0;
    for (int32_t a : advances)
        width += a;
    run.Width = ClampInt(width);
    AddInk(dc, firstGlyph, advances, penX);
}

// Needs the runs from AddRun and the arrays sized by Relayout. FRuns is left in display order, and
// the glyph arrays follow the same order.
void TWinTextElement::Layout()
{
    if (Length == 0 || FRuns.empty())
        return;
    FInk.InkLeft = FInk.InkRight = NoInk;
    GlyphCount = 0;
    FGlyphIndices.clear();
    FGlyphIndices.reserve(size_t(Length));
    const TDCHandle dc = AcquireDC();
    if (FRuns.size() == 1) {
        TSelectedFont font(dc, RunFont(FRuns[0]));
        ShapeSingleRun(dc, FRuns[0]);
    } else {
        {
            // This first placement uses the element's own font and serves only to find the display
            // order, so advances are not requested.
            TSelectedFont font(dc, CreateParamsFont(FontParams));
            const std::u16string text = Marked(FText);
            TPlacement p = Request(text.size(), true, false, true);
            p.WantClass = true;
            p.ClassIn.assign(text.size(), 0);
            const bool ok = FontGate().GetCharacterPlacement(dc, text, OrderFlags, p);
            if (ok)
                DropMark(p, FText.size());
            // FCharGlyph holds display positions of the whole line for now; ShapeRun overwrites
            // them with final glyph indices. If the placement fails, the text order stands in.
            for (int32_t i = 0; i < Length; ++i)
                FCharGlyph[size_t(i)] = ok && size_t(i) < p.Order.size() ? static_cast<int32_t>(p.Order[size_t(i)]) : i;
        }
        // Runs are cut where the display order jumps; the rest of a run is
        // appended and cut again when the loop reaches it.
        for (size_t r = 0; r < FRuns.size(); ++r) {
            for (int32_t j = 1; j < FRuns[r].Length; ++j) {
                const int32_t at = FRuns[r].Start + j;
                if (std::abs(FCharGlyph[size_t(at)] - FCharGlyph[size_t(at - 1)]) > 1) {
                    // A copy, because push_back may move the vector's storage. A run with
                    // positions 0, 1, 4, 3, 2 is cut before the 4; the rest falls in steps of one
                    // and stays whole.
                    TTextRun rest = FRuns[r];
                    rest.Start = at;
                    rest.Length = FRuns[r].Length - j;
                    FRuns[r].Length = j;
                    FRuns.push_back(rest);
                    break;
                }
            }
        }
        // Puts the runs into display order, which the cut-off parts appended at the end need. The
        // strict comparison leaves runs with equal positions as they were.
        for (size_t pass = 0; pass < FRuns.size(); ++pass)
            for (size_t i = 0; i + 1 < FRuns.size(); ++i)
                if (DisplayMin(FRuns[i + 1]) < DisplayMin(FRuns[i]))
                    std::swap(FRuns[i], FRuns[i + 1]);
        // The line is placed once per font its found runs use (and once for
        // each run no face has): runs of one font share that placement.
        struct TLinePlacement {
            TFontParams Params;
            bool Valid = false;
            TPlacement Placement;
        };
        std::vector<TLinePlacement> placements;
        // Left edge of the next run, moved on by each run's width.
        int32_t penX = 0;
        for (TTextRun& run : FRuns) {
            TSelectedFont font(dc, RunFont(run));
            TLinePlacement* line = nullptr;
            if (run.Found)
                for (TLinePlacement& l : placements)
                    if (l.Params.Name == run.Params.Name && l.Params.Size == run.Params.Size &&
                        l.Params.Style == run.Params.Style)
                        line = &l;
            // Keeps the placement of a run without a face alive for this pass of the loop. It is
            // not shared, because its line has substitutes at that run's own place.
            TLinePlacement missing;
            if (!line) {
                TLinePlacement made;
                made.Params = run.Params;
                made.Valid = PlaceLine(dc, run, made.Placement);
                if (run.Found) {
                    placements.push_back(std::move(made));
                    line = &placements.back();
                } else {
                    missing = std::move(made);
                    line = &missing;
                }
            }
            // An unusable placement leaves the run at width 0, so the pen stays put. It is
            // remembered for found runs, and the same font is not tried again.
            if (line->Valid)
                ShapeRun(dc, run, penX, line->Placement);
            penX = ClampInt(int64_t(penX) + run.Width);
        }
    }
    ReleaseDC(dc);
    int64_t advance = 0;
    for (const TTextRun& run : FRuns)
        advance += run.Width;
    FInk.Advance = ClampInt(advance);
    if (FInk.InkLeft == NoInk)
        FInk.InkLeft = 0;
    if (FInk.InkRight == NoInk)
        FInk.InkRight = 0;
    // An advance of 30 with left bearing 2 and right bearing -1 gives an ink width of 29.
    FInk.InkWidth = ClampInt(advance - FInk.InkLeft - FInk.InkRight);
}

void TWinTextElement::GetMetrics(TFontMetrics& metrics)
{
    // Height 0 stands for metrics not read yet, so a failed read is tried again on the next call.
    if (FMetrics.Height == 0) {
        TScreenDC dc;
        TSelectedFont font(dc.Get(), CreateParamsFont(FontParams));
        GetFontMetrics(dc.Get(), FMetrics);
    }
    metrics = FMetrics;
}

// The index counts the characters before the caret, from 0 to Length, and is cut to that range.
// Before the first layout the answer is 0.
int32_t TWinTextElement::GetCaretPos(int32_t index)
{
    return FCaretPositions.empty() ? 0 : FCaretPositions[size_t(std::clamp(index, 0, Length))];
}

// The index is 1-based. A character continues a cluster when it maps to the same glyph as the one
// before it, so the first character does not.
bool TWinTextElement::IsClusterContinuation(int32_t index)
{
    return index >= 2 && index <= Length && FCharGlyph[size_t(index - 1)] == FCharGlyph[size_t(index - 2)];
}

int32_t TWinTextElement::GetUnderlineSize()
{
    // Measures the element's own font on the screen's context, whatever the callbacks are, and
    // gives 0 when the outline metrics cannot be read.
    TScreenDC dc;
    TSelectedFont font(dc.Get(), CreateParamsFont(FontParams));
    TGateOutlineMetrics m;
    return FontGate().GetOutlineMetrics(dc.Get(), m) ? m.UnderscoreSize : 0;
}

int32_t TWinTextElement::GetUnderlinePos()
{
    TScreenDC dc;
    TSelectedFont font(dc.Get(), CreateParamsFont(FontParams));
    TGateOutlineMetrics m;
    return FontGate().GetOutlineMetrics(dc.Get(), m) ? m.UnderscorePosition : 0;
}

// Measures the text anew, run by run in each run's font, instead of adding up the advances of the
// layout. A part whose measurement fails adds nothing.
int32_t TWinTextElement::GetTextWidth(int32_t position, int32_t count)
{
    if (count <= 0 || Length == 0)
        return 0;
    position = std::clamp(position, 1, Length);
    const int64_t from = position - 1;
    const int64_t to = std::min<int64_t>(from + count, Length);  // exclusive
    std::vector<const TTextRun*> logical;
    for (const TTextRun& run : FRuns)
        logical.push_back(&run);
    // FRuns is in display order, so the pointers are sorted back into text order without touching
    // it.
    std::sort(logical.begin(), logical.end(), [](const TTextRun* a, const TTextRun* b) { return a->Start < b->Start; });
    const TDCHandle dc = AcquireDC();
    int64_t width = 0;
    for (const TTextRun* run : logical) {
        // The part of the run inside the range. Position 3 with count 4 covers 2 up to 6; a run of
        // 5 characters from 0 gives 2 up to 5, and the next run gives 5 up to 6.
        const int64_t a = std::max<int64_t>(from, run->Start);
        const int64_t b = std::min<int64_t>(to, int64_t(run->Start) + run->Length);
        if (a >= b)
            continue;
        const std::u16string text = RunText(*run);
        TSelectedFont font(dc, RunFont(*run));
        int32_t w = 0;
        if (FontGate().GetTextExtent(dc, text.data() + (a - run->Start), static_cast<int32_t>(b - a), w))
            width += w;
    }
    ReleaseDC(dc);
    return ClampInt(width);
}

void TWinTextElement::GetInkBounds(TInkBounds& bounds)
{
    bounds = FInk;
}

// The caller owns the element returned. It shares this element's replacer, which has to outlive
// both.
TTextElement* TWinTextElement::CreateSubElement(int32_t start, int32_t count)
{
    TOwned<TWinTextElement> sub(New<TWinTextElement>(FontParams, Direction, FReplacer));
    sub->OnGetDC = OnGetDC;
    sub->OnReleaseDC = OnReleaseDC;
    sub->DCData = DCData;
    // Comes after the callbacks are set, because the insertion lays the text out and already needs
    // a device context.
    sub->InsertText(1, FText, count, start);
    return sub.release();
}

int32_t TWinTextElement::ExtraRightPixels()
{
    return GetOSKind() == osWinLater ? 1 : 0;
}

// k is a 0-based index in display order. Outside the layout's glyphs the ID names glyph 0 in the
// element's font and the other fields keep their defaults.
void TWinTextElement::GetGlyphInfo(int32_t k, TGlyphInfo& info)
{
    info = {};
    const bool valid = k >= 0 && k < GlyphCount && size_t(k) < FGlyphIndices.size();
    info.ID = {FontKeyOf(FontParams), valid ? FGlyphIndices[size_t(k)] : uint16_t(0), FontParams.Size};
    if (!valid)
        return;
    // Finds the run that holds the glyph. With runs of 3 and 4 glyphs, k = 5 leaves kk = 2 and
    // firstGlyph = 3, and x starts at the first run's width.
    int32_t kk = k;
    int64_t x = 0;
    size_t firstGlyph = 0;
    const TTextRun* run = nullptr;
    for (const TTextRun& r : FRuns) {
        if (kk >= r.GlyphCount) {
            x += r.Width;
            kk -= r.GlyphCount;
            firstGlyph += size_t(r.GlyphCount);
            continue;
        }
        run = &r;
        break;
    }
    if (!run)
        return;
    info.ID = {FontKeyOf(run->Params), FGlyphIndices[size_t(k)], run->Params.Size};
    const TDCHandle dc = AcquireDC();
    {
        TSelectedFont font(dc, RunFont(*run));
        TFontMetrics m;
        GetFontMetrics(dc, m);
        info.Ascent = m.Ascent;
        info.Descent = m.Descent;
        const std::u16string text = RunText(*run);
        // The layout keeps no advances for single glyphs, so the run is placed again to get those
        // in front of the glyph. If that fails, x stays at the run's left edge.
        TPlacement p = Request(text.size(), true, true, true);
        p.WantClass = true;
        int32_t advance = 0;
        if (FontGate().GetCharacterPlacement(dc, text, GlyphInfoFlags, p)) {
            for (int32_t g = 0; g < kk && size_t(g) < p.Dx.size(); ++g)
                x += p.Dx[size_t(g)];
            if (size_t(kk) < p.Dx.size())
                advance = p.Dx[size_t(kk)];
        }
        std::vector<TABCWidths> abc(size_t(run->GlyphCount));
        if (ABCWidthsHook(dc, abc.data(), run->GlyphCount, FGlyphIndices.data(), static_cast<int32_t>(firstGlyph))) {
            info.A = abc[size_t(kk)].A;
            info.B = static_cast<int32_t>(abc[size_t(kk)].B);
            info.C = abc[size_t(kk)].C;
        } else {
            // Without ABC widths, A and C stay 0 and the whole advance counts as B, so the sum
            // below still gives the advance.
            info.B = advance;
        }
    }
    ReleaseDC(dc);
    info.X = ClampInt(x);
    info.Advance = info.A + info.B + info.C;
    info.Height = info.Ascent + info.Descent;
}
