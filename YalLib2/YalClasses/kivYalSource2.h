// The open show description as the engine, the slide producer and the music
// see it: the [Main] options that govern playing, the per-slide timeline
// built from the synchronisation points, each slide's end action and
// run-program setting, and each slide's transition, its own or one drawn
// from the show's effect pool. Slide numbers are play positions; numbers
// past the slide count are later rounds of a repeating show. Times are
// milliseconds in 64-bit floats.
//
// An empty show (no slides) is a show: its timeline is the lead-in alone.
// A description that cannot be played raises EShowDescriptionError with a
// text that says why: no [Main], too many slides, a synchronisation point
// below the one before it, or slides that all end at 0.
//
// Ownership: the source owns the description when told, and the accessor
// when told (false at creation).
//
// Threads: built once, read-only afterwards except for the effect pool's
// counter, order and alternation flag, which every effect request advances
// under the pool's own lock; read by the engine, the slide loader and the
// music threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/SysLock.h"
#include "KivLib/kivIniStorage.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"
#include "YalLib2/YalEffectNumbers.h"

KIV_DECLARE_EXCEPTION(EShowDescriptionError, TCommonException);

// The most slides a show may have.
constexpr int32_t MaxShowSlides = 1000000;

// The lead-in before the first slide and what lies before it.
constexpr double LeadInStart = -1073741823.0;
constexpr double BeforeLeadInStart = -2147483647.0;

// The texts of a description that cannot be played.
constexpr const char* NoMainSectionText = "The show description has no section [Main]";
constexpr const char* TooManySlidesText = "The show description has too many slides";
constexpr const char* IncorrectTimeText = "Incorrect time";
constexpr const char* NoShowLengthText = "The show has no length: every slide ends at 0 ms";

// What follows the last slide.
constexpr int32_t RepeatModeRepeat = 0;
constexpr int32_t RepeatModeClose = 1;
constexpr int32_t RepeatModeStop = 2;

struct TSlideTiming {
    double Start = 0;
    double End = 0;
    // The slide's incoming transition (at most End - Start), the next
    // slide's, and when this slide has fully disappeared.
    double EffectTime = 0;
    double NextEffectTime = 0;
    double EndPlusNextEffect = 0;
};

struct TSlideInfo : TSlideTiming {
    std::u16string SlideId;
    // End - Start - own effect time: what a looping slide repeats.
    double LoopLength() const { return End - Start - EffectTime; }
};

// One group of the effect pool: the raw text of its key, the set of kinds it
// names (bit k - 1 for kind k) and its character count.
class TEffGroup : public TCommonObject {
public:
    explicit TEffGroup(std::u16string text);
    const std::u16string& Text() const { return FText; }
    uint16_t Kinds() const { return FKinds; }
    int32_t Count() const { return static_cast<int32_t>(FText.size()); }

private:
    std::u16string FText;
    uint16_t FKinds = 0;
};

// A slide's transition as GetSlideEffect gives it.
struct TSlideEffect {
    TEffectNumber Number = efNone;
    double Time = 0;
    TEffectParams Params;
    TEffectKind Kind = 0;
};

// What a slide does at its end.
enum class TSlideEndAction { None, Pause, Loop };

class TYalSource : public TCommonObject {
public:
    // The description must be given (and the accessor). In screen-saver mode
    // (the program's own file ends in ".scr") it first writes the
    // screen-saver options into [Main]. Raises EShowDescriptionError; the
    // description and the accessor then stay the caller's.
    TYalSource(TFileAccessor* accessor, bool ownsDescription, TIniStorage* description);
    // Frees the groups, the description when owned, the accessor when owned.
    void Dispose() override;

    // The record of the slide number and its loop count: -1 the lead-in,
    // below it what lies before; n >= 0 slide n mod count moved by the loop
    // count times the show length. In an empty show every n >= 0 is the
    // point 0 after the lead-in (loop count 0).
    int32_t GetSlideTiming(int32_t slide, TSlideTiming& timing) const;
    // The first slide number from -1 upwards whose record holds the time
    // (start <= time <= end); -1 for every time up to 0, and for every time
    // in an empty show.
    int32_t SlideAtTime(double time) const;
    // The incoming transition's time of the slide (a draw from the pool).
    double GetEffectTime(int32_t slide);
    // Pause or loop at the slide's end (true), with the loop's length.
    bool GetSlideEndAction(int32_t slide, double& loopLength, TSlideEndAction* action = nullptr);
    // The program to run at the slide, when it has one.
    bool GetSlideRunApp(int32_t slide, std::u16string& fileName);
    // The slide's transition; a show without slides has none.
    TSlideEffect GetSlideEffect(int32_t slide);
    // The next draw from the effect pool: number and kind (0 and 0 with
    // effects off).
    void ChooseNextEffect(int32_t slide, TEffectNumber& number, TEffectKind& kind);

    TIniStorage* Description() const { return FDescription; }
    TFileAccessor* Accessor() const { return FAccessor; }
    void SetOwnsAccessor(bool owns) { FOwnsAccessor = owns; }
    TIniSection* MainSectionOf() const { return FMain; }
    bool ScreenSaverMode() const { return FScreenSaver; }
    bool PauseWhenInactive() const { return FPauseWhenInactive; }
    int32_t RepeatMode() const { return FRepeatMode; }
    int32_t SlideCount() const { return FSlideCount; }
    bool IsEmpty() const { return FSlideCount == 0; }
    TFColor HiderColor() const { return FHiderColor; }
    float UnsharpAmount() const { return FUnsharpAmount; }
    uint8_t UnsharpThreshold() const { return FUnsharpThreshold; }
    const std::vector<TSlideInfo>& Timeline() const { return FTimeline; }
    double ShowLength() const { return FShowLength; }
    bool EffectsOn() const { return FEffectsOn; }
    double EffectTime() const { return FEffectTime; }
    const TEffectParams& DefaultEffectParams() const { return FDefaultParams; }
    bool RandomRollVariant() const { return FRandomRoll; }
    // The non-empty groups' numbers in the pool's current order.
    std::vector<int32_t> PoolOrder();
    const TEffGroup* Group(int32_t number) const
    {
        return number >= 0 && number < static_cast<int32_t>(FGroups.size()) ? FGroups[number] : nullptr;
    }

    void ReadEffectOptions();
    void ReadTimeline();

private:
    // The constructor's reading: options, effect options, timeline.
    void Read();
    // The slide section of the play position (GetSlideSection through the
    // order found once).
    TIniSection* SlideSection(int32_t position);

    TIniStorage* FDescription;
    bool FOwnsDescription;
    TFileAccessor* FAccessor;
    bool FOwnsAccessor = false;
    TIniSection* FMain = nullptr;
    TSlideRandomList* FOrder = nullptr;
    bool FScreenSaver = false;
    bool FPauseWhenInactive = true;
    int32_t FRepeatMode = RepeatModeRepeat;
    int32_t FSlideCount = 0;
    TFColor FHiderColor{0, 0, 0};
    float FUnsharpAmount = 0;
    uint8_t FUnsharpThreshold = 0;
    std::vector<TSlideInfo> FTimeline;
    double FShowLength = 0;

    bool FEffectsOn = false;
    double FEffectTime = 0;
    TEffectParams FDefaultParams;
    bool FRandomRoll = false;
    std::vector<TEffGroup*> FGroups;
    // The pool: the non-empty groups' numbers, the draw counter and the
    // alternation flag, guarded by FPoolLock.
    TCriticalSection* FPoolLock = nullptr;
    std::vector<int32_t> FPool;
    uint32_t FCounter = 0;
    bool FAlternation = false;
};

// The section "Slide" + number of the play position's slide id: its
// "slideid", else its "picture" file name without folder and extension.
std::u16string SlideIdOf(TIniSection* slide);
