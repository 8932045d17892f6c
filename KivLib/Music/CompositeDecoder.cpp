/*
 * Reads, writes and merges text descriptions of composite soundtracks: items placed on a time
 * line, each with volume envelopes, plus an optional main volume. LoadFromString first has
 * MergeCompositeDescriptions join the descriptions in the text into one ini document and then
 * loads items and envelopes from it. Playback uses derived data: Prepare turns an envelope's
 * points into segments measured in bytes, SeekTo computes the gain at a position and
 * AdvanceSearching finds the step that carries it on. Prepare must therefore run before these two,
 * and again after points change.
 */
#include "KivLib/Music/CompositeDecoder.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "KivLib/Music/MusicClasses.h"
#include "KivLib/Music/MusicChannel.h"
#include "KivLib/kivIni2Str.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuUnits.h"

namespace {

constexpr const char16_t* MainSection = u"Main";
constexpr const char16_t* MainVolumeSection = u"MainVolume";
constexpr const char16_t* DurationKey = u"Duration";
constexpr const char16_t* FileNameKey = u"FileName";
constexpr const char16_t* TimeLineKey = u"TimeLine";
constexpr const char16_t* BeginTimeKey = u"BeginTime";
constexpr const char16_t* FadeCountKey = u"FadeCount";
// A point's section holds its time in milliseconds under "0" and its level in thousandths under
// "1", so 1000 is full volume.
constexpr const char16_t* PointTimeKey = u"0";
constexpr const char16_t* PointLevelKey = u"1";
// Sample positions of "VolumeParams" count at this rate, levels in 16.16.
constexpr double VolumeParamsRate = 44100.0;
constexpr double VolumeParamsUnity = 65536.0;

std::u16string Decimal(int64_t v)
{
    return Utf8ToWide(std::to_string(v));
}

// Point 1 of envelope "3_0", the first envelope of item 3, lives in section "Vol_3_0_1".
std::u16string PointSection(const std::u16string& envelope, size_t n)
{
    return u"Vol_" + envelope + u"_" + Decimal(int64_t(n));
}

// Up to this many envelopes of a section are looked up one by one.
constexpr int32_t EnvelopeLookupLimit = 64;

// Gathers, from section names, the envelope numbers k of the sections
// prefix + k + "_0" (prefix "Vol_" + section + "_", compared ignoring case).
class TEnvelopeSections {
public:
    explicit TEnvelopeSections(const std::u16string& prefix) : FPrefix(Lower(prefix)) {}
    void Add(const std::u16string& name)
    {
        const std::u16string n = Lower(name);
        // The shortest match has one digit and "_0" after the prefix, hence the 3; the check also
        // keeps the length computed for the digits from going below zero.
        if (n.size() < FPrefix.size() + 3 || !n.starts_with(FPrefix) || !n.ends_with(u"_0"))
            return;
        const std::u16string_view digits(n.data() + FPrefix.size(), n.size() - FPrefix.size() - 2);
        int32_t k = 0;
        // For prefix "vol_3_" the name "Vol_3_12_0" yields 12. Comparing with Decimal refuses
        // spellings such as "012", because Load builds its section names without leading zeros.
        if (TryStrToIntegerW(digits, k) && k >= 0 && Decimal(k) == digits)
            FFound.insert(k);
    }
    bool Has(int32_t k) const { return FFound.count(k) != 0; }

private:
    static std::u16string Lower(std::u16string s)
    {
        for (char16_t& c : s)
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c - u'A' + u'a');
        return s;
    }
    std::u16string FPrefix;
    std::set<int32_t> FFound;
};

TCompositeItem* MakeCompositeItem()
{
    return New<TCompositeItem>();
}

void StartCompositeDecoder()
{
    IsCompositeNameProc = IsCompositeName;
    GetCompositeMediaInfoProc = GetCompositeMediaInfo;
    // The converter hook is the mixer's; until it is there a composite name
    // gets no pass.
}
void EndCompositeDecoder()
{
    IsCompositeNameProc = nullptr;
    GetCompositeMediaInfoProc = nullptr;
}
TUnitRegistration Unit(TUnitOrder::CompositeDecoder, "CompositeDecoder", StartCompositeDecoder, EndCompositeDecoder);

}  // namespace

// Multiplies before dividing to keep precision, then cuts down to a multiple of 4 bytes. At 176400
// bytes per second 1 ms is 176400 / 4000 = 44, times 4 = 176 bytes.
int64_t CompositeMsToBytes(int64_t ms)
{
    return ms * int64_t(DefaultSoundFormat.nAvgBytesPerSec) / 4000 * 4;
}

// ---- TVolumeParams ----------------------------------------------------------------

void TVolumeParams::Load(TIniFile& ini, const std::u16string& name)
{
    FPoints.clear();
    FSegments.clear();
    // Points are numbered without gaps: the first missing section, or a missing or negative level,
    // ends the envelope and hides any later points. A missing time is read as -1 and kept.
    for (size_t n = 0;; ++n) {
        const std::u16string section = PointSection(name, n);
        if (!ini.SectionExists(section))
            break;
        const int32_t time = ini.ReadInteger(section, PointTimeKey, -1);
        const int32_t level = ini.ReadInteger(section, PointLevelKey, -1);
        if (level < 0)
            break;
        FPoints.push_back({time, level});
    }
}

void TVolumeParams::Save(TIniFile& ini, const std::u16string& name) const
{
    for (size_t n = 0; n < FPoints.size(); ++n) {
        const std::u16string section = PointSection(name, n);
        ini.WriteInteger(section, PointTimeKey, FPoints[n].Time);
        ini.WriteInteger(section, PointLevelKey, FPoints[n].Level);
    }
}

double TVolumeParams::FirstLevel() const
{
    // An envelope without points starts at full volume.
    return FPoints.empty() ? 1.0 : FPoints.front().Level / 1000.0;
}

// Rebuilds the segments from the points. Each segment ends at one point and ramps from the level
// of the point before it; AdvanceSearching and SeekTo rely on the segments being in order of
// position.
void TVolumeParams::Prepare(int32_t lengthMs)
{
    FSegments.clear();
    FCachedSegment = -1;
    // Works on a copy, so that the closing point added at lengthMs, which holds the last level to
    // the end, never gets into FPoints and from there into a saved description.
    std::vector<TVolumeItem> copy = FPoints;
    if (!copy.empty())
        copy.push_back({lengthMs, FPoints.back().Level});
    // The sort must be stable: the merging below keeps the later of equal times, which has to mean
    // the one added later. The closing point was added last and so wins over a point already at
    // lengthMs.
    std::stable_sort(copy.begin(), copy.end(), [](const TVolumeItem& a, const TVolumeItem& b) { return a.Time < b.Time; });
    // One point per time: of equal neighbours the later one stays.
    std::vector<TVolumeItem> points;
    points.reserve(copy.size());
    for (const TVolumeItem& p : copy) {
        if (!points.empty() && points.back().Time == p.Time)
            points.back() = p;
        else
            points.push_back(p);
    }
    int64_t previous = 0;
    // The ramp begins at position 0 with the first point's own level, so a single point at 500 ms
    // gives a constant level from the start instead of a rise from silence.
    int32_t previousLevel = FPoints.empty() ? 1000 : FPoints.front().Level;
    FSegments.reserve(points.size());
    for (size_t k = 0; k < points.size(); ++k) {
        TVolumeItem2 s;
        s.Position = CompositeMsToBytes(points[k].Time);
        // A segment of no length, such as one for a point at time 0, would divide by zero below.
        if (s.Position == previous) {
            s.Step = 0;
            s.Flat = true;
        } else {
            // The step is the change of gain per 4 bytes. A rise from level 0 to 1000 over 1000
            // bytes gives 1000 / (1000 * 250) = 0.004, and 250 such steps make 1.0.
            s.Step = double(points[k].Level - previousLevel) / (double(s.Position - previous) * 250.0);
            s.Flat = points[k].Level == previousLevel;
        }
        s.Last = k + 1 == points.size();
        s.Target = points[k].Level / 1000.0;
        FSegments.push_back(s);
        previous = s.Position;
        previousLevel = points[k].Level;
    }
}

// Finds the first segment ending after the position and goes back from its target. With a target
// of 1.0 at byte 1000 and a step of 0.004, position 600 gives 1.0 - 400 * 0.004 / 4 = 0.6. Behind
// the last segment, or without segments, the gain is 0.
void TVolumeParams::SeekTo(int64_t position)
{
    double gain = 0;
    const auto at = std::upper_bound(FSegments.begin(), FSegments.end(), position,
                                     [](int64_t p, const TVolumeItem2& s) { return p < s.Position; });
    if (at != FSegments.end())
        gain = at->Target - double(at->Position - position) * at->Step / 4;
    SetGain(gain);
    // The cached index belonged to the old position.
    FCachedSegment = -1;
}

// Returns the gain step in force at the position and remembers the segment for later calls. Only a
// position before the start sets the gain itself, holding it at the first level; elsewhere the
// gain is left as it was.
double TVolumeParams::AdvanceSearching(int64_t position, bool& ended, bool& flat)
{
    ended = false;
    if (FSegments.empty()) {
        ended = true;
        return 0;
    }
    if (position < 0) {
        SetGain(FirstLevel());
        return 0;
    }
    const int32_t count = int32_t(FSegments.size());
    if (FSegments.back().Position < position) {
        ended = FSegments.back().Last;
        return 0;
    }
    double step = 0;
    // The step comes from the segment after the last one that ends before the position. With
    // segment ends at 0, 1000 and 3000, position 600 passes segment 0, takes the step of segment 1
    // and caches index 0.
    for (int32_t i = 0; i < count - 1; ++i) {
        if (FSegments[size_t(i)].Position >= position)
            break;
        step = FSegments[size_t(i) + 1].Step;
        FCachedSegment = i;
    }
    (void)flat;  // not reported on this path: the caller's stays
    return step;
}

// ---- TVolumeParamsList ----------------------------------------------------------------

void TVolumeParamsList::Dispose()
{
    Clear();
    TCommonObject::Dispose();
}

void TVolumeParamsList::Clear()
{
    // FDistinct holds each envelope once and is the owning list. FEnvelopes may name the shared
    // empty one many times, so freeing through it would free that one repeatedly.
    for (TVolumeParams* e : FDistinct)
        Free(e);
    FDistinct.clear();
    FEnvelopes.clear();
    FShared = nullptr;
}

TVolumeParams* TVolumeParamsList::AddEnvelope()
{
    auto e = MakeOwned<TVolumeParams>();
    FEnvelopes.push_back(e.get());
    FDistinct.push_back(e.get());
    return e.release();
}

// One empty object stands for every envelope without points, so a large count costs a pointer
// each. A point added to it would show up in all those places.
void TVolumeParamsList::AddSharedEmpty()
{
    if (!FShared) {
        auto e = MakeOwned<TVolumeParams>();
        FDistinct.push_back(e.get());
        FShared = e.release();
    }
    FEnvelopes.push_back(FShared);
}

void TVolumeParamsList::DropTemporary()
{
    // The references go first: this pass still reads the envelopes, which the next one frees.
    std::erase_if(FEnvelopes, [](TVolumeParams* e) { return e->Temporary(); });
    std::erase_if(FDistinct, [](TVolumeParams* e) {
        if (!e->Temporary())
            return false;
        Free(e);
        return true;
    });
}

bool TVolumeParamsList::Load(TIniFile& ini, const std::u16string& section)
{
    Clear();
    const int32_t count = ini.ReadInteger(section, FadeCountKey, 0);
    // For an item this failure makes TCompositeItem::Load fail too, which ends the list of items
    // at that index.
    if (count < 0 || count > CompositeMaxFadeCount)
        return false;
    FEnvelopes.reserve(size_t(count));
    if (count <= EnvelopeLookupLimit) {
        for (int32_t k = 0; k < count; ++k)
            AddEnvelope()->Load(ini, section + u"_" + Decimal(k));
        return true;
    }
    // Many envelopes (up to a million): the document's sections, which the
    // text bounds, tell which of them have a first point, so that the
    // others are made empty without a lookup each.
    TEnvelopeSections found(u"Vol_" + section + u"_");
    ini.GetSectionNames(&found);
    for (int32_t k = 0; k < count; ++k) {
        if (found.Has(k))
            AddEnvelope()->Load(ini, section + u"_" + Decimal(k));
        else
            AddSharedEmpty();
    }
    return true;
}

void TVolumeParamsList::Save(TIniFile& ini, const std::u16string& section)
{
    // The generated fade envelope must not be written out, or a reloaded item would carry it as an
    // ordinary envelope beside the one Prepare makes.
    DropTemporary();
    // The count includes the empty envelopes, so the others keep their index when loaded again.
    ini.WriteInteger(section, FadeCountKey, int32_t(FEnvelopes.size()));
    for (size_t k = 0; k < FEnvelopes.size(); ++k)
        if (FEnvelopes[k]->GetPointCount() > 0)  // an empty one writes nothing
            FEnvelopes[k]->Save(ini, section + u"_" + Decimal(int64_t(k)));
}

void TVolumeParamsList::Prepare(int32_t lengthMs)
{
    // Removes the fade of an earlier call, so that repeated calls do not pile up fades.
    DropTemporary();
    for (TVolumeParams* e : FDistinct)
        e->Prepare(lengthMs);
    if (FFadeFlag) {
        // With a fade of 50 ms and a length of 1000 ms the points are 0:0, 50:1000, 950:1000 and
        // 1000:0. It is added after the loop above and so needs its own Prepare.
        TVolumeParams* fades = AddEnvelope();
        fades->SetTemporary(true);
        fades->AddPoint(0, 0);
        fades->AddPoint(CompositeItemFadeMs, 1000);
        // Subtracts in 64 bits to avoid overflow. An item shorter than the fade gets a negative
        // time here, which the sort in Prepare puts first.
        fades->AddPoint(int32_t(std::max<int64_t>(int64_t(lengthMs) - CompositeItemFadeMs, INT32_MIN)), 1000);
        fades->AddPoint(lengthMs, 0);
        fades->Prepare(lengthMs);
    }
}

void TVolumeParamsList::SeekTo(int64_t position)
{
    for (TVolumeParams* e : FDistinct)
        e->SeekTo(position);
}

// ---- TCompositeItem ---------------------------------------------------------------------

TCompositeItem::TCompositeItem()
{
    FEnvelopes = New<TVolumeParamsList>(true);
}

void TCompositeItem::Dispose()
{
    Free(std::exchange(FEnvelopes, nullptr));
    TCommonObject::Dispose();
}

bool TCompositeItem::Load(TIniFile& ini, int32_t index)
{
    const std::u16string section = Decimal(index);
    FileName = ini.ReadString(section, FileNameKey, u"");
    // A missing section gives an empty file name, and that is how callers find the end of the
    // numbered items.
    if (FileName.empty())
        return false;
    TimeLine = ini.ReadInteger(section, TimeLineKey, 0);
    BeginTime = ini.ReadInteger(section, BeginTimeKey, 0);
    Duration = ini.ReadInteger(section, DurationKey, 0);
    return FEnvelopes->Load(ini, section);
}

void TCompositeItem::Save(TIniFile& ini, int32_t index, int32_t shift)
{
    const std::u16string section = Decimal(index);
    ini.WriteString(section, FileNameKey, FileName);
    // The shift moves the item along the time line when descriptions are joined; a plain save
    // passes 0. The sum is formed in 64 bits and clamped, so it cannot wrap.
    ini.WriteInteger(section, TimeLineKey, int32_t(std::clamp<int64_t>(int64_t(TimeLine) + shift, INT32_MIN, INT32_MAX)));
    ini.WriteInteger(section, BeginTimeKey, BeginTime);
    ini.WriteInteger(section, DurationKey, Duration);
    FEnvelopes->Save(ini, section);
}

// Adds one envelope from pairs "sample:level" separated by commas, with times made relative to
// startTime in milliseconds. "44100:32768" with a startTime of 200 becomes time 1000 - 200 = 800
// and level 32768 / 65536 * 1000 = 500.
void TCompositeItem::ParseVolumeParams(const std::u16string& text, int32_t startTime)
{
    TVolumeParams* envelope = nullptr;
    size_t from = 0;
    while (from <= text.size()) {
        size_t comma = text.find(u',', from);
        // Without a further comma the piece runs to the end, and from becomes size + 1, which ends
        // the loop. A trailing comma only yields an empty piece, skipped for want of a colon.
        if (comma == std::u16string::npos)
            comma = text.size();
        const std::u16string_view pair(text.data() + from, comma - from);
        from = comma + 1;
        const size_t colon = pair.find(u':');
        if (colon == std::u16string_view::npos)
            continue;
        int32_t a = 0, b = 0;
        if (!TryStrToIntegerW(pair.substr(0, colon), a) || !TryStrToIntegerW(pair.substr(colon + 1), b)) {
            GetLog()->WriteLine(VolumeParamsSkippedText + std::u16string(pair));
            continue;
        }
        // Made at the first readable pair, so a text without one adds no envelope.
        if (!envelope)
            envelope = AddEnvelope();
        const double time = std::nearbyint(a / VolumeParamsRate * 1000) - startTime;
        const double level = std::nearbyint(b / VolumeParamsUnity * 1000);
        // Clamped first, because converting a double outside the range of int32_t is undefined.
        envelope->AddPoint(int32_t(std::clamp(time, double(INT32_MIN), double(INT32_MAX))),
                           int32_t(std::clamp(level, double(INT32_MIN), double(INT32_MAX))));
    }
}

// ---- TCompositeParams ----------------------------------------------------------------------

TCompositeParams::TCompositeParams(TCompositeItemFactory itemClass)
    : FItemClass(itemClass ? itemClass : MakeCompositeItem)
{
}

void TCompositeParams::Dispose()
{
    Clear();
    TCommonObject::Dispose();
}

void TCompositeParams::Clear()
{
    for (TCompositeItem* item : FItems)
        Free(item);
    FItems.clear();
    Free(std::exchange(FMain, nullptr));
}

TCompositeItem* TCompositeParams::AddItem(const std::u16string& fileName, int32_t timeLine)
{
    auto item = TOwned<TCompositeItem>(FItemClass());
    item->FileName = fileName;
    item->TimeLine = timeLine;
    FItems.push_back(item.get());
    return item.release();
}

// An item that is not in the list is left alone and not freed.
void TCompositeParams::RemoveItem(TCompositeItem* item)
{
    const auto at = std::find(FItems.begin(), FItems.end(), item);
    if (at == FItems.end())
        return;
    FItems.erase(at);
    Free(item);
}

TVolumeParams* TCompositeParams::AddMainEnvelope()
{
    // A null FMain means that there is no main volume; the list is made with its first envelope.
    if (!FMain)
        FMain = New<TVolumeParamsList>(false);
    return FMain->AddEnvelope();
}

// Replaces the whole content, also when it fails. Without a positive duration or at least one item
// the result is false, though whatever was read stays loaded.
bool TCompositeParams::LoadFromString(const std::u16string& text)
{
    Clear();
    auto ini = TOwned<TIniFile>(MergeCompositeDescriptions(text));
    Duration = ini->ReadInteger(MainSection, DurationKey, 0);
    for (int32_t i = 0;; ++i) {
        auto item = TOwned<TCompositeItem>(FItemClass());
        if (!item->Load(*ini, i))
            break;
        FItems.push_back(item.release());
    }
    if (ini->SectionExists(MainVolumeSection)) {
        FMain = New<TVolumeParamsList>(false);
        FMain->Load(*ini, MainVolumeSection);
    }
    return Duration > 0 && !FItems.empty();
}

// Not const, because saving the envelopes drops their temporary fades; Prepare has to run again
// before playback. The text is empty when the document cannot be encoded.
std::u16string TCompositeParams::SaveToString()
{
    auto ini = MakeOwned<TIniFile>();
    ini->WriteInteger(MainSection, DurationKey, Duration);
    for (size_t i = 0; i < FItems.size(); ++i)
        FItems[i]->Save(*ini, int32_t(i), 0);
    if (FMain && FMain->Count() > 0)
        FMain->Save(*ini, MainVolumeSection);
    std::u16string line;
    if (!IniToString(ini.get(), line))
        return u"";
    return CompositeSoundtrackId + line;
}

void TCompositeParams::FillMediaInfo(TMediaInfo& info) const
{
    info = TMediaInfo{};
    info.FileType = TMusicFileType::mftComposite;
    info.Duration = uint32_t(std::max(Duration, 0));
    info.Format = DefaultSoundFormat;
}

// ---- plain functions ---------------------------------------------------------------------------

bool IsCompositeName(const std::u16string& name)
{
    return !name.empty() && name.starts_with(CompositeSoundtrackId);
}

// Answers from the text alone, without opening the files that the items name. The info is left
// untouched on failure.
bool GetCompositeMediaInfo(const std::u16string& text, TMediaInfo& info)
{
    if (!IsCompositeName(text))
        return false;
    auto params = MakeOwned<TCompositeParams>();
    if (!params->LoadFromString(text))
        return false;
    params->FillMediaInfo(info);
    return true;
}

// Joins descriptions written one behind the other so that they play in sequence. With durations of
// 5000 and 3000 ms, an item at 1000 in the second moves to 6000 and the total becomes 8000. Text
// that does not start with the identifier gives an empty document. The caller owns the result.
TIniFile* MergeCompositeDescriptions(const std::u16string& text)
{
    auto merged = MakeOwned<TIniFile>();
    int32_t count = 0;
    int64_t shift = 0;
    const std::u16string_view id(CompositeSoundtrackId, CompositeSoundtrackIdLength);
    size_t at = 0;
    while (std::u16string_view(text).substr(at).starts_with(id)) {
        at += id.size();
        size_t next = text.find(id, at);
        if (next == std::u16string::npos)
            next = text.size();
        const std::u16string piece = text.substr(at, next - at);
        at = next;
        auto doc = MakeOwned<TIniFile>();
        bool decoded = false;
        try {
            decoded = StringToIni(piece, doc.get());
        } catch (const std::exception&) {
            decoded = false;
        }
        // An unreadable piece is left out and takes no time on the time line.
        if (!decoded)
            continue;
        for (int32_t i = 0;; ++i) {
            auto item = MakeOwned<TCompositeItem>();
            if (!item->Load(*doc, i))
                break;
            // The running count numbers the items through all pieces without a gap, since
            // LoadFromString stops at the first missing number.
            item->Save(*merged, count++, int32_t(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX)));
        }
        // Added only after the piece's items are saved: they start where the pieces before them
        // end.
        shift += doc->ReadInteger(MainSection, DurationKey, 0);
        merged->WriteInteger(MainSection, DurationKey, int32_t(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX)));
        if (doc->SectionExists(MainVolumeSection)) {
            auto main = MakeOwned<TVolumeParamsList>(false);
            main->Load(*doc, MainVolumeSection);
            main->Save(*merged, MainVolumeSection);
        }
    }
    return merged.release();
}
