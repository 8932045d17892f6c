/*
 * Draws buttons of any width from a style template that describes nine picture parts for each
 * button state. A host hands out one producer per loaded style; LoadTemplate must succeed on it
 * before RenderButton gives a picture. Rendering fetches the part pictures through a process-wide
 * cache, copies them into a new bitmap with the middle stretched, and then shifts the colours. The
 * cache owns its pictures, keyed by the host's source number, and a host drops its own when it is
 * disposed of.
 */
#include "YalLib2/Yal_ButtonProducer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivIniFile.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/Yal_HSL_RGBUnit.h"

const std::array<std::u16string_view, ButtonStateCount> ButtonStateSections = {u"NormalState", u"HoverState",
                                                                               u"ClickState"};
// The position in this list is the index under which ReadTemplate stores a part, so the order must
// match the part constants that PartCopies uses.
const std::array<std::u16string_view, ButtonPartsPerState> ButtonPartKeys = {
    u"LeftTop", u"Top", u"RightTop", u"Right", u"RightBottom", u"Bottom", u"LeftBottom", u"Left", u"Center"};

namespace {

// By TImageFiltering value.
constexpr std::u16string_view FilteringNames[] = {u"Nearest", u"Bilinear", u"Default"};
static_assert(ifNearest == 0 && ifBilinear == 1 && ifDefault == 2);

// ---- the part cache ---------------------------------------------------------------------

// Guarded by Lock; nil before the unit starts and after it ends.
struct TPartCache {
    // The source number is part of the key, so two hosts using the same path keep separate
    // pictures and one can be dropped without harming the other. The map owns the images.
    std::map<std::pair<uint64_t, std::u16string>, TImage*> Pictures;
};
TCriticalSection* Lock = nullptr;
TPartCache* Cache = nullptr;
// Atomic, so hosts may be created on several threads and still get different numbers. Counting
// starts at 1, which leaves 0 free for the call that frees everything.
std::atomic<uint64_t> NextSource{1};

// The caller must hold Lock. Erasing returns the next entry, so the loop steps forward itself only
// when it keeps one.
void FreePictures(TPartCache& cache, uint64_t source, bool all)
{
    for (auto it = cache.Pictures.begin(); it != cache.Pictures.end();) {
        if (all || it->first.first == source) {
            Free(it->second);
            it = cache.Pictures.erase(it);
        } else {
            ++it;
        }
    }
}

void InitButtonProducer()
{
    Lock = New<TCriticalSection>();
    Cache = new TPartCache;
}

void FinishButtonProducer()
{
    {
        // The inner block releases the lock before the lock object itself is freed below.
        TScopedLock<TCriticalSection> locked(Lock);
        FreePictures(*Cache, 0, true);
        delete std::exchange(Cache, nullptr);
    }
    FreeAndNil(Lock);
}

TUnitRegistration Unit(TUnitOrder::Yal_ButtonProducer, "Yal_ButtonProducer", InitButtonProducer,
                       FinishButtonProducer);

// ---- the template -----------------------------------------------------------------------

// "file name, X1, Y1, X2, Y2": the name up to the first comma as it stands,
// then four integers (blanks and tabs before each skipped); a number that
// does not parse, or is missing, is 0.
TBtnIniString ParsePart(std::u16string_view value)
{
    TBtnIniString part;
    size_t comma = value.find(u',');
    // Without a comma the length is npos, so the whole value becomes the name.
    part.FileName = std::u16string(value.substr(0, comma));
    int32_t* numbers[] = {&part.X1, &part.Y1, &part.X2, &part.Y2};
    for (int32_t* number : numbers) {
        if (comma == std::u16string_view::npos)
            break;
        const size_t start = comma + 1;
        comma = value.find(u',', start);
        // "a.png, 0, 0, 12, 30" gives the name and 0, 0, 12, 30. Anything after a further comma is
        // ignored.
        std::u16string_view item = value.substr(start, comma == std::u16string_view::npos ? comma : comma - start);
        while (!item.empty() && (item.front() == u' ' || item.front() == u'\t'))
            item.remove_prefix(1);
        // Resets the number on failure, whatever the parser left in it.
        if (!TryStrToIntegerW(item, *number))
            *number = 0;
    }
    return part;
}

// ---- composing ----------------------------------------------------------------------------

// One part's copy: source columns [ColumnFrom, ColumnTo) and rows [RowFrom,
// RowTo); destination column x + Shift, or, when Stretched, every
// destination column of the range from the one source column Column;
// destination row y + RowShift.
struct TPartCopy {
    // 64-bit, so that sums and differences of 32-bit template numbers cannot overflow.
    int64_t ColumnFrom, ColumnTo;
    bool Stretched;
    int64_t Column;
    int64_t Shift;
    int64_t RowFrom, RowTo;
    int64_t RowShift;
};

// Copies a part, clipped to the part picture and to the button. After each
// column the progress event may stop this part's copy.
void CopyPart(TSysBitmap* button, const TSysBitmap* picture, const TPartCopy& copy, TCommonObject* sender,
              const TStopProgressEvent& onProgress)
{
    const int64_t pw = picture->Width();
    const int64_t ph = picture->Height();
    const int64_t bw = button->Width();
    const int64_t bh = button->Height();
    // Rows inside both the picture and the button.
    const int64_t rowFrom = std::max({copy.RowFrom, int64_t(0), -copy.RowShift});
    // A row is kept if it exists in the picture and lands inside the button after the shift. With
    // a button height of 30 and a shift of 20, source rows from 10 on are cut off.
    const int64_t rowTo = std::min({copy.RowTo, ph, bh - copy.RowShift});
    if (rowFrom >= rowTo)
        return;
    // A stretched part takes all its pixels from one column, so if that column is outside the
    // picture there is nothing to copy.
    if (copy.Stretched && (copy.Column < 0 || copy.Column >= pw))
        return;
    // For a stretched part the range counts button columns, otherwise picture columns, so the
    // limits differ.
    const int64_t first = copy.Stretched ? std::max(copy.ColumnFrom, int64_t(0))
                                         : std::max({copy.ColumnFrom, int64_t(0), -copy.Shift});
    const int64_t last = copy.Stretched ? std::min(copy.ColumnTo, bw) : std::min({copy.ColumnTo, pw, bw - copy.Shift});
    for (int64_t x = first; x < last; ++x) {
        const int64_t sx = copy.Stretched ? copy.Column : x;
        const int64_t dx = copy.Stretched ? x : x + copy.Shift;
        for (int64_t y = rowFrom; y < rowTo; ++y)
            button->ScanLine32(int32_t(y + copy.RowShift))[dx] = picture->ScanLine32(int32_t(y))[sx];
        if (onProgress.Code) {
            bool stop = false;
            onProgress.Code(onProgress.Data, sender, stop);
            // Leaves this part unfinished but does not end the rendering: RenderButton still
            // copies the parts that follow.
            if (stop)
                break;
        }
    }
}

// The nine copies of a state, in the order they are drawn.
std::array<std::pair<TButtonPart, TPartCopy>, ButtonPartsPerState> PartCopies(const TBtnIniString* p, int64_t width,
                                                                             int64_t height)
{
    const TBtnIniString& lt = p[bpLeftTop];
    const TBtnIniString& t = p[bpTop];
    const TBtnIniString& rt = p[bpRightTop];
    const TBtnIniString& r = p[bpRight];
    const TBtnIniString& rb = p[bpRightBottom];
    const TBtnIniString& b = p[bpBottom];
    const TBtnIniString& lb = p[bpLeftBottom];
    const TBtnIniString& l = p[bpLeft];
    const TBtnIniString& c = p[bpCenter];
    // The centre rectangle of the button.
    const int64_t cl = l.X2;
    const int64_t ct = t.Y2;
    // The right edge keeps its own width and moves with the button. With a left part ending at 10,
    // a right part from 30 to 40 and a width of 100, the centre spans 10 to 90 and the right part
    // shifts by 60. On a button narrower than both sides the range is empty and the stretched
    // parts draw nothing.
    const int64_t cr = width - (int64_t(r.X2) - r.X1);
    const int64_t cb = height - (int64_t(b.Y2) - b.Y1);
    // The centre comes first, then the edges, then the corners, so where parts overlap the later
    // ones win. Rows of the side parts and the centre are taken at the height where they are
    // drawn; bottom parts shift to begin at the centre's lower edge.
    return {{
        {bpCenter, {cl, cr, true, c.X1, 0, ct, cb, 0}},
        {bpTop, {cl, cr, true, t.X1, 0, t.Y1, t.Y2, 0}},
        {bpBottom, {cl, cr, true, b.X1, 0, b.Y1, b.Y2, cb - b.Y1}},
        {bpLeft, {l.X1, l.X2, false, 0, 0, ct, cb, 0}},
        {bpRight, {r.X1, r.X2, false, 0, cr - r.X1, ct, cb, 0}},
        {bpLeftTop, {lt.X1, lt.X2, false, 0, 0, lt.Y1, lt.Y2, 0}},
        {bpRightTop, {rt.X1, rt.X2, false, 0, cr - rt.X1, rt.Y1, rt.Y2, 0}},
        {bpRightBottom, {rb.X1, rb.X2, false, 0, cr - rb.X1, rb.Y1, rb.Y2, cb - rb.Y1}},
        {bpLeftBottom, {lb.X1, lb.X2, false, 0, 0, lb.Y1, lb.Y2, cb - lb.Y1}},
    }};
}

}  // namespace

// ---- the part cache -----------------------------------------------------------------------

TImage* ButtonPartCache::Get(uint64_t source, const std::u16string& path, const TPictureLoader& loader)
{
    // Held while loading too, so two threads asking for the same picture do not load it twice.
    TScopedLock<TCriticalSection> locked(Lock);
    if (!Cache)
        return nullptr;
    const auto key = std::make_pair(source, path);
    if (auto it = Cache->Pictures.find(key); it != Cache->Pictures.end())
        return it->second;
    TImage* picture = loader.Load(path);
    // A failed load is not remembered, so the next request tries again. The returned picture stays
    // the cache's and is valid until its source is dropped or the unit ends.
    if (picture)
        Cache->Pictures.emplace(key, picture);
    return picture;
}

// Pointers that Get returned for this source are invalid afterwards.
void ButtonPartCache::Drop(uint64_t source)
{
    TScopedLock<TCriticalSection> locked(Lock);
    if (Cache)
        FreePictures(*Cache, source, false);
}

bool ButtonPartCache::Exists()
{
    TScopedLock<TCriticalSection> locked(Lock);
    return Cache != nullptr;
}

size_t ButtonPartCache::Count()
{
    TScopedLock<TCriticalSection> locked(Lock);
    return Cache ? Cache->Pictures.size() : 0;
}

// ---- TButtonProducer ------------------------------------------------------------------------

TButtonProducer::TButtonProducer(const TPictureLoader& loader, const TStopProgressEvent& onProgress, uint64_t source)
    : FTextProducer(New<TTextProducer>()), FLoader(loader), FOnProgress(onProgress), FSource(source)
{
}

// Part pictures are left alone, because the cache owns them.
void TButtonProducer::Dispose()
{
    FreeAndNil(FTextProducer);
    TCommonObject::Dispose();
}

bool TButtonProducer::LoadTemplate(TStream* stream, const std::u16string& styleName)
{
    auto ini = MakeOwned<TIniFile>();
    try {
        ini->LoadFromStream(stream);
    } catch (const TCommonException&) {
        // Returned before any member changes, so a producer that was already loaded keeps its
        // earlier template.
        return false;
    }
    Name = styleName;
    ReadTemplate(ini.get());
    // Set last, since RenderButton refuses to work until the template has been read in full.
    Loaded = true;
    return true;
}

void TButtonProducer::ReadTemplate(TIniStorage* ini)
{
    KivAssert(ini != nullptr);
    for (int32_t state = 0; state < ButtonStateCount; ++state) {
        TIniSection* section = ini->FindSection(std::u16string(ButtonStateSections[size_t(state)]));
        for (int32_t part = 0; part < ButtonPartsPerState; ++part) {
            const std::u16string value =
                section ? section->ReadString(std::u16string(ButtonPartKeys[size_t(part)]), u"") : u"";
            // Parts of all states lie in one array: with nine parts, part 3 of state 1 is entry
            // 12. A missing section or key leaves an empty record, which replaces one from an
            // earlier template.
            FParts[size_t(state * ButtonPartsPerState + part)] = value.empty() ? TBtnIniString{} : ParsePart(value);
        }
    }
    TIniSection* text = ini->FindSection(ButtonTextSection);
    IniReadColor(text, u"Color", TextColor, 0);
    BtnOffset = float(IniReadFloat(text, u"BtnOffset", 0));
    BtnMinWidth = float(IniReadFloat(text, u"BtnMinWidth", 0));
    Filtering = uint8_t(IniReadEnum(text, u"Filtering", FilteringNames, ifDefault));
    // The template's size is taken from the first state, whose parts start at index 0.
    // RenderButton holds the pictures of every state to this size.
    DefaultWidth = FParts[bpRight].X2;
    Height = FParts[bpBottom].Y2;
}

// The style name serves as the folder of its pictures, so Name must be set before parts are
// fetched.
TImage* TButtonProducer::GetPartPicture(const std::u16string& fileName)
{
    return ButtonPartCache::Get(FSource, Name + u"\\" + fileName, FLoader);
}

// Returns null before loading or for an impossible size, a picture of an error text for a bad
// state or part, and otherwise the finished button.
TImage* TButtonProducer::RenderButton(int32_t state, int32_t width, int32_t hue, int32_t saturation,
                                      int32_t lightness)
{
    if (!Loaded)
        return nullptr;
    if (!ButtonPartCache::Exists())
        return RenderTextPicture(ButtonCacheGoneText);
    // Must come before the next check, which uses the state as an index.
    if (state < 0 || state >= ButtonStateCount)
        return RenderTextPicture(ButtonBadPartText);
    if (Height < 1 || DefaultWidth < 1)
        return RenderTextPicture(ButtonBadPartText + FParts[size_t(state * ButtonPartsPerState + bpRight)].FileName);
    // Multiplied in 64 bits, at four bytes a pixel, so a huge width is refused rather than
    // overflowing.
    if (width < 1 || int64_t(width) * Height * 4 > MaxBitmapBytes)
        return nullptr;

    // Every part picture is found and checked before the button is made.
    const TBtnIniString* parts = &FParts[size_t(state * ButtonPartsPerState)];
    const auto copies = PartCopies(parts, width, Height);
    std::array<TSysBitmap*, ButtonPartsPerState> levels{};
    for (size_t i = 0; i < copies.size(); ++i) {
        const TBtnIniString& part = parts[copies[i].first];
        TImage* picture = GetPartPicture(part.FileName);
        TSysBitmap* level = nullptr;
        // Each part's file is a picture of the whole template size from which its rectangle is
        // cut, so all must match that size exactly.
        if (picture && picture->Width() == DefaultWidth && picture->Height() == Height)
            level = dynamic_cast<TSysBitmap*>(
                picture->Store()->GetLevelBitmap(0, PixelFormatA8R8G8B8, &TSysBitmap::ClassInfo));
        if (!level || level->Width() != DefaultWidth || level->Height() != Height)
            return RenderTextPicture(ButtonBadPartText + part.FileName);
        // Stored in drawing order, not by part number, to pair with the copies in the loop below.
        levels[i] = level;
    }
    // Owned here until it is wrapped, so an exception while copying or recolouring frees it.
    TOwned<TSysBitmap> button(CreateSysBitmap(width, Height, PixelFormatA8R8G8B8));
    for (size_t i = 0; i < copies.size(); ++i)
        CopyPart(button.get(), levels[i], copies[i].second, this, FOnProgress);
    // Applied to the new bitmap, so the cached parts keep their original colours for other
    // renderings.
    AdjustHSL(button.get(), {0, 0, width, Height}, this, hue, saturation, lightness);
    return WrapBitmapAsImage(button.release(), true,
                             MakeButtonImageName(Name, uint8_t(state), width, hue, saturation, lightness));
}

// Makes a failure visible where the button would have been, instead of giving the caller nothing.
TImage* TButtonProducer::RenderTextPicture(const std::u16string& text)
{
    auto lines = MakeOwned<TStringList>();
    lines->Add(text);
    FTextProducer->SetText(CreateSimpleVectorText(DefaultFontParams, lines.get()), true);
    return FTextProducer->Render(ButtonErrorTextColor, ButtonErrorBackColor, 1);
}

// ---- TButtonProducerHost ------------------------------------------------------------------------

TButtonProducerHost::TButtonProducerHost() : FSource(NextSource++) {}

void TButtonProducerHost::Dispose()
{
    // The producers go first, so none of them is left to load new pictures under this source
    // number after the drop.
    FProducers.clear();
    ButtonPartCache::Drop(FSource);
    TCommonObject::Dispose();
}

TButtonProducer* TButtonProducerHost::GetProducer(const std::u16string& styleName)
{
    // Searches from the newest, so of two producers with the same name the later one is returned.
    for (auto it = FProducers.rbegin(); it != FProducers.rend(); ++it)
        if ((*it)->Name == styleName)
            return it->get();
    // The name is not set here but by LoadTemplate, so the caller has to load the style before a
    // later request can find this producer. The shared source number lets the host drop the
    // pictures of all its styles at once.
    FProducers.push_back(MakeOwned<TButtonProducer>(Loader, OnProgress, FSource));
    return FProducers.back().get();
}
