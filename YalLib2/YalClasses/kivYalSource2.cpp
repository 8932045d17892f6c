/*
 * Builds a playable timeline from a show description once, then answers questions about slides by
 * play position and by time. Construction goes through Read, which fixes the slide count, then
 * loads the effect pool, then lays out the timeline; the order matters because laying out the
 * timeline already asks for transitions and so draws from the pool. Later requests reduce the
 * slide number modulo the slide count and look up either the timeline record or the slide's own
 * section. The pool's order, counter and alternation flag keep changing after construction, so
 * they are touched under a lock.
 */
#include "YalLib2/YalClasses/kivYalSource2.h"

#include <algorithm>
#include <cmath>

#include "KivLib/kivIniUtils.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"

namespace {

// Lower case, because Read lower-cases the program's extension before comparing.
constexpr const char16_t* ScreenSaverExtension = u".scr";

// The digits are plain ASCII, so copying them one by one widens them correctly. No leading zeros
// are written: 7 gives the prefix followed by "7", and LastSynchPoint relies on that form.
std::u16string Numbered(const char16_t* prefix, int64_t number)
{
    const std::string digits = std::to_string(number);
    return prefix + std::u16string(digits.begin(), digits.end());
}

// No decimals are printed, so 1500.0 becomes "1500".
std::string MsText(double ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", ms);
    return text;
}

// A key's text compared exactly with a value; the default text when it is
// missing.
bool TextIs(TCommonIniSection* section, const std::u16string& key, const char16_t* defaultText, const char16_t* value)
{
    return section && section->ReadString(key, defaultText) == value;
}

// A missing key counts as off and any non-zero number as on.
bool On(TCommonIniSection* section, const std::u16string& key)
{
    return IniReadInteger(section, key, 0) != 0;
}

}  // namespace

// The bits are gathered from FText because the parameter has been moved from. The text "1A" names
// kinds 1 and 9 and sets bits 0 and 8. An unknown character counts as kind 1, so any non-empty
// text gives a non-zero set, and zero means an empty group.
TEffGroup::TEffGroup(std::u16string text) : FText(std::move(text))
{
    for (char16_t c : FText)
        FKinds |= static_cast<uint16_t>(1u << (CharToEffectKind(c) - 1));
}

// A null section gives an empty id, so callers can pass the result of a failed lookup. The picture
// name is consulted when the slide id is missing or empty.
std::u16string SlideIdOf(TIniSection* slide)
{
    if (!slide)
        return {};
    std::u16string id = slide->ReadString(SlideIdKey, u"");
    if (id.empty()) {
        const std::u16string picture = ExtractFileName(slide->ReadString(SlidePictureKey, u""));
        id = ChangeFileExt(picture, u"");
    }
    return id;
}

TYalSource::TYalSource(TFileAccessor* accessor, bool ownsDescription, TIniStorage* description)
    : FDescription(description), FOwnsDescription(ownsDescription), FAccessor(accessor)
{
    KivAssert(accessor != nullptr);
    KivAssert(description != nullptr);
    // Must exist before Read, since building the timeline draws from the pool under this lock.
    FPoolLock = New<TCriticalSection>();
    try {
        Read();
    } catch (...) {
        // Not made: what it made itself goes; the description and the
        // accessor stay the caller's.
        FOwnsDescription = false;
        FOwnsAccessor = false;
        // The destructor does not run for an object whose constructor throws, so the lock and the
        // groups made so far are released here.
        Dispose();
        throw;
    }
}

// Sections are numbered from 1 and play positions from 0: if the order puts slide 4 at position 0,
// section number 5 is looked up. Without an order the position is the slide. The position must
// already lie within the slide count; callers reduce it first.
TIniSection* TYalSource::SlideSection(int32_t position)
{
    const int32_t number = (FOrder ? FOrder->SlideAt(position) : position) + 1;
    return FDescription->FindSection(Numbered(SlideSectionPrefix, number));
}

void TYalSource::Read()
{
    // Everything below reads or writes this section, so its absence ends the construction at once.
    FMain = FDescription->FindSection(MainSection);
    if (!FMain)
        throw EShowDescriptionError(NoMainSectionText);
    FScreenSaver = LowerCase(ExtractFileExt(ProgramPath)) == ScreenSaverExtension;
    if (FScreenSaver) {
        // Written before the options are read, so that the repeat option read further down already
        // has the forced value.
        FMain->WriteString(ScreenSaverOption, u"1");
        FMain->WriteString(FcpOption, u"0");
        FMain->WriteString(HideCursorOption, u"1");
        FMain->WriteString(FullScreenOption, u"1");
        FMain->WriteString(RepeatOption, RepeatValueRepeat);
    } else {
        // Replaces a stored "1", so the option in the description agrees with how the program was
        // really started.
        FMain->WriteString(ScreenSaverOption, u"0");
    }
    FPauseWhenInactive = IniReadBool(FMain, PauseWhenInactiveOption, DefaultPauseWhenInactive);
    // Exactly these texts; anything else repeats.
    const std::u16string repeat = FMain->ReadString(RepeatOption, RepeatValueRepeat);
    FRepeatMode = repeat == RepeatValueClose ? RepeatModeClose
                  : repeat == RepeatValueStop ? RepeatModeStop
                                              : RepeatModeRepeat;
    // Checked against the limit before anything is sized by it. A negative count is accepted and
    // becomes 0, an empty show.
    const int32_t count = IniReadInteger(FMain, SlidesCountOption, DefaultSlidesCount);
    if (count > MaxShowSlides)
        throw EShowDescriptionError(std::string(TooManySlidesText) + ": " + std::to_string(count) + " (at most " +
                                    std::to_string(MaxShowSlides) + ")");
    FSlideCount = std::max(count, 0);
    FHiderColor = ColorRefToFColor(static_cast<uint32_t>(IniReadInteger(FMain, HiderColorOption, DefaultHiderColor)));
    FUnsharpAmount = static_cast<float>(IniReadFloat(FMain, UnsharpAmountOption, 0));
    FUnsharpThreshold = static_cast<uint8_t>(IniReadInteger(FMain, UnsharpThresholdOption, 0));
    // Has to run before ReadTimeline, which needs the effect time, the default parameters and the
    // pool to work out how long each transition lasts.
    ReadEffectOptions();
    ReadTimeline();
}

// Also runs on a half-built source when the constructor fails, so it copes with a lock and groups
// that were never made. FOrder is left alone: it is shared and outlives this source.
void TYalSource::Dispose()
{
    for (TEffGroup* group : FGroups)
        Free(group);
    FGroups.clear();
    FreeAndNil(FPoolLock);
    if (FOwnsDescription)
        FreeAndNil(FDescription);
    if (FOwnsAccessor)
        FreeAndNil(FAccessor);
    TCommonObject::Dispose();
}

// Expects FGroups and FPool to be empty, because it appends to both. Effects count as on when they
// are enabled, the time is not 0 and at least one group has text.
void TYalSource::ReadEffectOptions()
{
    TIniSection* m = FMain;
    FEffectsOn = IniReadBool(m, FxEnableOption, false);
    FEffectTime = 0;
    if (FEffectsOn) {
        FEffectTime = IniReadInteger(m, FxTimeOption, 0);
        if (FEffectTime == 0)
            FEffectsOn = false;
    }
    TEffectParams& p = FDefaultParams;
    // Starts from zeros, so an early return leaves defined parameters. GetSlideEffect copies them
    // even with the pool off, because a slide may still name its own effect.
    p = TEffectParams{};
    // Read before the early return, so a slide's own effect inherits the show's value although
    // effects are off for the show.
    p.Smoothline = static_cast<float>(IniReadInteger(m, FxSmoothlineOption, 0) * ThousandthScale);
    if (!FEffectsOn)
        return;
    p.BroomOffset = static_cast<float>(IniReadInteger(m, FxBroomOffsetOption, 0) * HundredthScale);
    p.RollDiameter = static_cast<float>(IniReadInteger(m, FxRollDiameterOption, 0) * ThousandthScale);
    p.RollVariants = TextIs(m, FxRollVariantsOption, DefaultRollVariants, FlagOnText);
    // Compares the same key with a second text. On a match GetSlideEffect picks RollVariants anew
    // for each request instead of using the value above.
    FRandomRoll = TextIs(m, FxRollVariantsOption, DefaultRollVariants, RandomRollVariants);
    p.RollUseBackColor = TextIs(m, FxRollUseBackColorOption, DefaultRollUseBackColor, FlagOnText);
    p.Roll3D = TextIs(m, FxRoll3DOption, DefaultRoll3D, FlagOnText);
    p.RollCurving = static_cast<float>(IniReadFloat(m, FxRollCurvingOption, DefaultRollCurving));
    p.FlipCurving = static_cast<float>(IniReadFloat(m, FxFlipCurvingOption, DefaultFlipCurving));
    p.FlipCenter = TextIs(m, FxFlipCenterOption, DefaultFlipCenter, FlagOnText);
    p.FlipSmooth = TextIs(m, FxFlipSmoothOption, DefaultFlipSmooth, FlagOnText);
    p.SwapDepth = static_cast<float>(IniReadFloat(m, FxSwapDepthOption, DefaultSwapDepth));
    p.SwapWidth = static_cast<float>(IniReadFloat(m, FxSwapWidthOption, DefaultSwapWidth));
    p.SwapMaxAngle = static_cast<float>(IniReadFloat(m, FxSwapMaxAngleOption, DefaultSwapMaxAngle));
    // The page back is black unless the show paints it.
    p.RollBackColor = p.RollUseBackColor
                          ? ColorRefToFColor(static_cast<uint32_t>(IniReadInteger(m, FxRollBackColorOption, 0)))
                          : TFColor{0, 0, 0};
    p.MosaicDX = IniReadInteger(m, FxMosaicDXOption, DefaultMosaicDX);
    p.MosaicDY = IniReadInteger(m, FxMosaicDYOption, DefaultMosaicDY);
    p.MosaicSC = IniReadInteger(m, FxMosaicSCOption, DefaultMosaicSC);
    p.CenterX = IniReadInteger(m, FxCenterXOption, DefaultCenterX);
    p.CenterY = IniReadInteger(m, FxCenterYOption, DefaultCenterY);
    for (int32_t n = 1; n <= EffectGroupCount; ++n) {
        TEffGroup* group = New<TEffGroup>(m->ReadString(Numbered(FxGroupOptionPrefix, n), u""));
        FGroups.push_back(group);
        if (group->Kinds() != 0)
            FPool.push_back(n - 1);
    }
    // With no group to draw from, effects are switched off and the time is cleared, as if the show
    // had disabled them.
    if (FPool.empty()) {
        FEffectsOn = false;
        FEffectTime = 0;
        return;
    }
    ShuffleGroupOrder(FPool, static_cast<int32_t>(FPool.size()) - 1, static_cast<int32_t>(FPool.size()));
}

// Returns a copy made while the lock is held, so a later draw cannot reorder it under the caller.
std::vector<int32_t> TYalSource::PoolOrder()
{
    TScopedLock<TCriticalSection> lock(FPoolLock);
    return FPool;
}

namespace {

// The highest N of the keys "opt_synchpos" + N (N written without leading
// zeros, as the lookup asks for it) in [Main] and its repeats; 0 when none.
int32_t LastSynchPoint(TIniSection* main)
{
    // Both sides are lower-cased, which makes the match ignore case.
    const std::u16string prefix = LowerCase(SynchPosOptionPrefix);
    int64_t last = 0;
    // Walks the repeated sections too, so a point stored in a later [Main] raises the result as
    // well.
    for (TIniSection* s = main->FirstRepeat(); s; s = s->NextRepeat())
        for (TCommonIniItem* item = s->GetFirst(); item; item = item->Next()) {
            auto* key = IniItemAs<TIniIdent>(item);
            if (!key)
                continue;
            const std::u16string name = LowerCase(key->GetName());
            // Ten digits are enough for any 32-bit number and keep the sum well inside 64 bits.
            // "opt_synchpos12" passes, while "opt_synchpos07" is skipped because Numbered would
            // ask for "7".
            if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0 ||
                name[prefix.size()] == u'0')
                continue;
            int64_t n = 0;
            bool digits = true;
            for (size_t i = prefix.size(); i < name.size() && digits; ++i) {
                digits = name[i] >= u'0' && name[i] <= u'9';
                // A character that is not a digit spoils n, but it also clears the flag, so that
                // value is dropped.
                n = n * 10 + (name[i] - u'0');
            }
            if (digits)
                last = std::max(last, n);
        }
    // Ten digits can reach 9999999999, so the result is capped to fit the return type.
    return static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX));
}

}  // namespace

void TYalSource::ReadTimeline()
{
    double previous = 0;
    FShowLength = 0;
    // Past the last synchronisation point every slide ends at 0: that is
    // below the end before it, or the show has no length. Either way the
    // search can stop there, whatever the slide count says.
    const int32_t last = LastSynchPoint(FMain);
    // The project's shared order, kept until the program ends; made only
    // for a slide count the points can carry (a refused show makes none,
    // so descriptions from outside cannot pile up orders of any length).
    if (FSlideCount <= last)
        FOrder = GetSlideRandomList(FDescription);
    // Sized by the smaller number, so a huge slide count with few points reserves little memory.
    // If the count exceeds the points, one of the checks below throws; a finished source therefore
    // has exactly FSlideCount records, and the other methods index by slide modulo count on that
    // basis.
    FTimeline.assign(static_cast<size_t>(std::min(FSlideCount, last)), TSlideInfo{});
    for (int32_t i = 0; i < FSlideCount; ++i) {
        // Also keeps the index below inside the timeline. Past the last point either this test
        // leaves the loop or, with an earlier end above 0, the comparison below throws.
        if (i >= last && previous <= 0)
            break;
        // With three slides and points 3000 and 7000, the third slide reads as 0, which is below
        // 7000, so the show is refused. Equal ends are allowed and give a slide of no length.
        const double end = i < last ? IniReadInteger(FMain, Numbered(SynchPosOptionPrefix, i + 1), 0) : 0;
        if (end < previous)
            throw EShowDescriptionError(std::string(IncorrectTimeText) + ": slide " + std::to_string(i + 1) +
                                        " ends at " + MsText(end) + " ms, before slide " + std::to_string(i) +
                                        " ends at " + MsText(previous) + " ms");
        TSlideInfo& info = FTimeline[i];
        const double own = GetEffectTime(i);
        // For the last slide this asks about the slide after it: in a repeating show that wraps to
        // the first slide, otherwise it is 0. Both calls may draw from the pool and so move it on.
        const double next = GetEffectTime(i + 1);
        info.Start = previous;
        info.End = end;
        // A transition cannot outlast its slide: 2000 ms on a slide of 1500 ms is cut to 1500.
        // This keeps LoopLength from going below 0.
        info.EffectTime = std::min(own, end - previous);
        info.NextEffectTime = next;
        info.EndPlusNextEffect = end + next;
        info.SlideId = SlideIdOf(SlideSection(i));
        FShowLength = end;
        previous = end;
    }
    // An empty show passes with length 0; a show with slides needs a positive length, because
    // SlideAtTime divides by it.
    if (FSlideCount > 0 && FShowLength <= 0)
        throw EShowDescriptionError(NoShowLengthText);
}

int32_t TYalSource::GetSlideTiming(int32_t slide, TSlideTiming& timing) const
{
    // The lead-in ends at 0, where the first slide starts, and carries that slide's transition as
    // the next one.
    if (slide == -1) {
        const double first = FTimeline.empty() ? 0 : FTimeline[0].EffectTime;
        timing = {.Start = LeadInStart, .End = 0, .EffectTime = 0, .NextEffectTime = first, .EndPlusNextEffect = first};
        return -1;
    }
    // Negative numbers must be handled before the division below, since their remainder would be a
    // negative index.
    if (slide < 0) {
        timing = {.Start = BeforeLeadInStart,
                  .End = LeadInStart,
                  .EffectTime = 0,
                  .NextEffectTime = 0,
                  .EndPlusNextEffect = LeadInStart};
        return -1;
    }
    if (FSlideCount == 0) {
        timing = {};
        return 0;
    }
    // With 3 slides and a length of 9000, slide 7 is record 1 in round 2, so its start and end
    // move by 18000. Transition times are durations and stay unshifted.
    const int32_t loop = slide / FSlideCount;
    const TSlideInfo& info = FTimeline[slide % FSlideCount];
    const double shift = loop * FShowLength;
    timing = {.Start = info.Start + shift,
              .End = info.End + shift,
              .EffectTime = info.EffectTime,
              .NextEffectTime = info.NextEffectTime,
              .EndPlusNextEffect = info.EndPlusNextEffect + shift};
    return loop;
}

int32_t TYalSource::SlideAtTime(double time) const
{
    // Written as a negation so that a NaN is turned away along with times up to 0.
    if (!(time > 0) || FSlideCount == 0 || FShowLength <= 0)
        return -1;
    // The round: a time on a round's end belongs to its last slide.
    double rounds = std::ceil(time / FShowLength) - 1;
    // Bounds the round so that the slide number fits in 32 bits: with 3 slides the highest round
    // is 715827881, whose last slide is 2147483645.
    const double most = double(INT32_MAX / FSlideCount) - 1;
    // One round early, so that rounding in the division cannot skip the
    // slide that ends exactly at the time.
    rounds = std::clamp(rounds - 1, 0.0, most);
    // For a length of 9000 and time 18000 the computed round is 1 and the search starts in round
    // 0. Every end there is below 18000, so the next attempt finds the last slide of round 1.
    int32_t loop = static_cast<int32_t>(rounds);
    // Searched with the very records GetSlideTiming gives, so both agree on
    // every boundary.
    for (int32_t attempt = 0; attempt < 3; ++attempt, ++loop) {
        const double shift = loop * FShowLength;
        // The binary search needs ends that never decrease, which ReadTimeline enforces. It finds
        // the first end not below the time, so a time on a boundary belongs to the earlier slide.
        const auto it = std::lower_bound(FTimeline.begin(), FTimeline.end(), time,
                                         [shift](const TSlideInfo& info, double t) { return info.End + shift < t; });
        if (it != FTimeline.end() && it->Start + shift <= time)
            return loop * FSlideCount + static_cast<int32_t>(it - FTimeline.begin());
        if (loop >= most)
            break;
    }
    return (loop - 1) * FSlideCount + FSlideCount - 1;
}

// Asks for a complete transition, so a call can advance the pool although just the time is wanted.
// In a show that does not repeat, slides past the end have no transition.
double TYalSource::GetEffectTime(int32_t slide)
{
    if (FRepeatMode != RepeatModeRepeat && slide >= FSlideCount)
        return 0;
    const TSlideEffect effect = GetSlideEffect(slide);
    return effect.Number > 0 ? effect.Time : 0;
}

// The show's manual option gives the starting answer and a slide with personal settings may
// replace it. In a show with slides the slide number must not be negative.
bool TYalSource::GetSlideEndAction(int32_t slide, double& loopLength, TSlideEndAction* action)
{
    loopLength = 0;
    const bool manual = TextIs(FMain, ManualShowOption, u"", ManualShowOn);
    TIniSection* section = FSlideCount > 0 ? SlideSection(slide % FSlideCount) : nullptr;
    TSlideEndAction result = manual ? TSlideEndAction::Pause : TSlideEndAction::None;
    if (section && On(section, UsePersonalKey)) {
        // Looks for the key itself, because a missing key and an empty one differ: missing means
        // no action even in a manual show, while empty keeps the show's answer. An unknown text
        // also means no action.
        TIniIdent* key = section->FindIdent(PersEndActionKey);
        if (!key)
            result = TSlideEndAction::None;
        else {
            const std::u16string value = key->GetValue();
            if (value == EndActionPause)
                result = TSlideEndAction::Pause;
            else if (value == EndActionLoop)
                result = TSlideEndAction::Loop;
            else if (!value.empty())
                result = TSlideEndAction::None;
        }
    }
    if (result == TSlideEndAction::Loop && FSlideCount > 0) {
        const TSlideInfo& info = FTimeline[slide % FSlideCount];
        // A slide from 3000 to 7000 with a transition of 1500 loops over 2500 ms.
        loopLength = info.LoopLength();
    }
    if (action)
        *action = result;
    return result != TSlideEndAction::None;
}

// Needs the personal switch, the run switch and a file name. When any is missing, fileName keeps
// what the caller put there.
bool TYalSource::GetSlideRunApp(int32_t slide, std::u16string& fileName)
{
    if (FSlideCount == 0)
        return false;
    TIniSection* section = SlideSection(slide % FSlideCount);
    if (!section || !On(section, UsePersonalKey) || !On(section, PersRunAppKey))
        return false;
    const std::u16string name = section->ReadString(RunAppFileKey, u"");
    if (name.empty())
        return false;
    fileName = name;
    return true;
}

void TYalSource::ChooseNextEffect(int32_t, TEffectNumber& number, TEffectKind& kind)
{
    number = efNone;
    kind = 0;
    if (!FEffectsOn)
        return;
    // Held to the end of the draw, so position, order and alternation advance together and two
    // threads cannot take the same step.
    TScopedLock<TCriticalSection> lock(FPoolLock);
    if (FPool.empty())
        return;
    const int32_t count = static_cast<int32_t>(FPool.size());
    const int32_t position = static_cast<int32_t>(FCounter % static_cast<uint32_t>(count));
    ++FCounter;
    // On returning to position 0 the order is shuffled before it is read. With 3 groups this
    // happens on draws 0, 3, 6 and so on.
    if (position == 0)
        ShuffleGroupOrder(FPool, count - 1, count);
    number = FPool[position];
    const TEffGroup* group = FGroups[number];
    int32_t b = ShowRandomBelow(group->Count());
    // Steers the pick to an odd index while the flag is false and to an even one while it is true.
    // With 4 characters and the flag false, 2 moves to 3 and 1 stays. Stepping past the end wraps
    // to 0, which also keeps a group of one character valid.
    if ((b % 2 == 0) != FAlternation) {
        ++b;
        if (b >= group->Count())
            b = 0;
    }
    FAlternation = !FAlternation;
    kind = CharToEffectKind(group->Text()[b]);
}

// Starts from the show's defaults, then settles number, kind and time from the slide's section or
// the pool, and lastly applies the slide's own parameters. Two calls for the same slide may
// differ, because draws and random values are made per call.
TSlideEffect TYalSource::GetSlideEffect(int32_t slide)
{
    TSlideEffect e;
    e.Time = FEffectTime;
    e.Params = FDefaultParams;
    if (FSlideCount == 0 || slide < 0) {
        e.Time = 0;
        return e;
    }
    slide %= FSlideCount;
    TEffectParams& p = e.Params;
    if (FRandomRoll) {
        bool alternation;
        {
            // Covers just the reading of the flag; ChooseNextEffect takes the same lock itself
            // further down.
            TScopedLock<TCriticalSection> lock(FPoolLock);
            alternation = FAlternation;
        }
        p.RollVariants = (ShowRandomBelow(1000) > 500) != alternation;
    }
    TIniSection* section = SlideSection(slide);
    const bool personal = section && On(section, UsePersonalKey) && On(section, PersEffectKey);
    bool explicitClass = false;
    if (personal) {
        const int32_t effectClass = IniReadInteger(section, EffectClassKey, 0);
        if (effectClass == EffectClassFromPool) {
            ChooseNextEffect(slide, e.Number, e.Kind);
            if (e.Number == efNone) {
                e.Time = 0;
                e.Kind = 0;
                return e;
            }
            // The kind comes from the pool but the duration from the slide, replacing the show's
            // time.
            e.Time = IniReadInteger(section, EffectTimeKey, 0);
        } else if (effectClass == 0) {
            // Class 0 is a slide that asks for no transition, so the pool is not drawn from.
            e.Number = efNone;
            e.Time = 0;
            e.Kind = 0;
            return e;
        } else {
            e.Number = effectClass;
            const std::u16string type = section->ReadString(EffectTypeKey, u"");
            // The first character alone decides: "3x" gives 3, "b" gives 10, and an empty text
            // gives 1.
            e.Kind = type.empty() ? 1 : CharToEffectKind(type[0]);
            e.Time = IniReadInteger(section, EffectTimeKey, 0);
            explicitClass = true;
        }
    } else {
        ChooseNextEffect(slide, e.Number, e.Kind);
    }
    if (e.Number == efNone)
        return e;
    // Applies to a personal effect drawn from the pool as well as to one the slide names.
    if (personal && On(section, EffectUseSmoothlineKey))
        p.Smoothline = static_cast<float>(IniReadInteger(section, EffectSmoothlineKey, 0) * ThousandthScale);
    if (explicitClass) {
        // This and the diameter do not fall back to the show's values: a missing key gives off and
        // 0. Most of the parameters below keep the show's value instead.
        p.RollVariants = TextIs(section, EffectRollVariantsKey, u"", FlagOnText);
        p.RollDiameter = static_cast<float>(IniReadInteger(section, EffectRollDiameterKey, 0) * ThousandthScale);
        p.Roll3D = IniReadInteger(section, EffectRoll3DKey, p.Roll3D) != 0;
        p.RollCurving = static_cast<float>(IniReadFloat(section, EffectRollCurvingKey, p.RollCurving));
        p.FlipCenter = IniReadInteger(section, EffectFlipCenterKey, p.FlipCenter) != 0;
        p.FlipCurving = static_cast<float>(IniReadFloat(section, EffectFlipCurvingKey, p.FlipCurving));
        p.FlipSmooth = IniReadInteger(section, EffectFlipSmoothKey, p.FlipSmooth) != 0;
        p.SwapDepth = static_cast<float>(IniReadFloat(section, EffectSwapDepthKey, p.SwapDepth));
        p.SwapWidth = static_cast<float>(IniReadFloat(section, EffectSwapWidthKey, p.SwapWidth));
        p.SwapMaxAngle = static_cast<float>(IniReadFloat(section, EffectSwapMaxAngleKey, p.SwapMaxAngle));
        p.RollUseBackColor = IniReadInteger(section, EffectRollUseBackColorKey, p.RollUseBackColor) != 0;
        if (p.RollUseBackColor)
            p.RollBackColor =
                ColorRefToFColor(static_cast<uint32_t>(IniReadInteger(section, EffectRollBackColorKey, 0)));
        p.MosaicDX = IniReadInteger(section, EffectMosaicDXKey, p.MosaicDX);
        p.MosaicDY = IniReadInteger(section, EffectMosaicDYKey, p.MosaicDY);
        p.MosaicSC = IniReadInteger(section, EffectMosaicSCKey, p.MosaicSC);
        p.CenterX = IniReadInteger(section, EffectCenterXKey, p.CenterX);
        p.CenterY = IniReadInteger(section, EffectCenterYKey, p.CenterY);
        // The key holds hundredths, so the fallback is converted back to that unit and rounded:
        // 0.35 is passed as 35.
        p.BroomOffset = static_cast<float>(
            IniReadInteger(section, EffectBroomOffsetKey, static_cast<int32_t>(std::lround(p.BroomOffset * 100))) *
            HundredthScale);
    }
    // Set after the returns above, so a record without a transition keeps seed 0.
    p.Seed = RandomSeed24();
    return e;
}
