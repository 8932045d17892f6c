// The show time shared between the engine and the slides it plays, and the
// cache of the slides built around it.
//
// The engine writes the current show time into one TTiming; the slide
// loader and every slide container read it through ITiming. The time is
// one 64-bit value stored and loaded atomically, so that a reader on
// another thread never sees half of an old time and half of a new one (also
// on i686, where a plain 64-bit store takes two moves).
//
// Ownership: a TTiming is reference-counted (TCommonRefObject); each holder
// keeps one reference.
//
// Threads: SetTime on the engine thread, GetTime on any thread; no lock.
//
// The slide cache keeps the containers of the slides around the show time
// built, in slide-number order: the window of capacity slides from the one
// the producer finds for the time. Each Update drops what fell out of the
// window (keeping the last one held, so that something stays to be shown)
// and then builds at most one missing slide, so that a step of the loader
// never takes longer than one slide. A dropped container is freed after the
// cache-changed callback that reports the list without it has returned, so
// that whoever holds the previous list can still use it while the callback
// hands over the new one. The cache owns its containers and, when told so,
// its producer; the callbacks are the owner's. A cache is used on one thread
// (the loader's).
//
// Raises: the check "Assertion failure" for a missing producer, a capacity
// outside 1..3 (clamped into it), an insertion into a full cache or at a
// place past the end, and a deletion past the end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "KivLib/kivFloatTypes.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/YalClasses/kivYalSource2.h"

class ITiming {
public:
    // The current show time in ms.
    virtual double GetTime() = 0;

protected:
    ~ITiming() = default;
};

class TTiming : public TCommonInterfacedObject, public ITiming {
public:
    double GetTime() override { return FTime.load(std::memory_order_acquire); }
    void SetTime(double time) { FTime.store(time, std::memory_order_release); }

private:
    static_assert(std::atomic<double>::is_always_lock_free, "the show time must be read without a lock");
    std::atomic<double> FTime{0};
};

class TCommonIniSection;
class TIniStorage;
class TYalDialog;
class TYalFilter;
class TYalSlide;
class TYalSlideHost;
class TYalSource;

// The most slides a cache holds.
constexpr int32_t MaxCachedSlides = 3;

// One produced slide with what the engine needs to play it at any time, also
// in later rounds of a repeating show: its number (-1 for the lead-in; past
// the slide count in later rounds), the show time, the slide's times (moved
// by whole show lengths in later rounds), the loop offset (the start of the
// round, 0 in the first) and the slide, owned (nil when it could not be
// built). Filter is the slide's transition (owned by the slide; nil for the
// lead-in and for a slide that could not be built).
class TDrawContainer : public TCommonObject {
public:
    TDrawContainer(int32_t slideNumber, TTiming* timing, const TSlideTiming& slideTiming, double loopOffset,
                   TYalSlide* slide);
    // Frees the slide and releases the timing.
    void Dispose() override;

    // The slide at time - LoopOffset and the filter at time - SlideTiming.Start.
    void SetPlayTime(double time);
    // The transition's effect number; 0 without a filter.
    int32_t EffectNumber() const;

    TRefPtr<TTiming> Timing;
    TSlideTiming SlideTiming;
    double LoopOffset;
    TYalSlide* Slide;
    TYalFilter* Filter;
    int32_t SlideNumber;
};

// The check of ProduceContainer without a show time.
constexpr const char* CurrentTimingMissingText = "TSlideProducer.CurrentTiming not Assigned";
// The log line of every container produced: this text and the slide number.
constexpr const char16_t* ContainerProducedText = u"....................................... ";
// The log line of a slide that raised while it was built: this text, the
// slide's section, ": " and what it raised.
constexpr const char16_t* SlideNotBuiltText = u"The slide could not be built: ";
// The name under which the host asks for the show's "VideoBoss" object.
constexpr const char16_t* TracksObjectName = u"tracks";
// How the slide fits into the screen: inside it, or filling it (cut at
// the sides that stick out).
constexpr int32_t SlideFitInside = 0;
constexpr int32_t SlideFitFill = 1;
// The aspect ratio of old shows on a screen without height: a decimal
// constant of the format, not 4 / 3.
constexpr double FallbackAspectRatio = 1.333333333;
// Shows from this minor version on keep their design size's aspect ratio.
constexpr int32_t DesignAspectMinorVersion = 13;

// Turns slide numbers into slide trees sized for the output. Owns the slide
// host shared by all objects of the show (put on the source's file
// accessor); knows the screen, the fit of the slide into it and the design
// size of the show ([Main] "opt_scr_width" and "opt_scr_height", read once).
//
// Sizes: SetScreen gives the aspect ratio and the slide size. A fixed-size
// show ("opt_scr_fullfixedsize") keeps its design size, shrunk to fit the
// screen but never enlarged; a fixed-size show without a design size takes
// the screen's. Other shows fit a rectangle of the aspect ratio inside the
// screen or fill it; the share of the screen given in percent then scales
// it, and an odd side below the screen's grows by one pixel. The aspect
// ratio is the design size's from minor version 13 on (the screen's when the
// show has no design size), else the screen's or "opt_scr_ratio".
//
// Threads: the engine sets the screen through the loader before playing
// starts; afterwards the producer runs on the loader thread, and the engine
// reads only GetSlideRect and SlideSize.
//
// Ownership: the slides, dialogs and containers made are the caller's; the
// source is freed with the producer when it owns it.
//
// FindSlideWindow and ProduceContainer are what the cache asks; both are
// virtual so that a cache can be driven by another producer.
class TSlideProducer : public TCommonObject {
public:
    // A source must be given ("Assertion failure").
    TSlideProducer(TYalSource* source, bool ownsSource);
    // The host, then the source when owned.
    void Dispose() override;

    // The screen, how the slide fits (fill when set, else fit inside) and
    // the share of the screen it may take, in percent.
    void SetScreen(const TPoint& screenSize, bool fill, float widthPercent, float heightPercent);
    // The screen and its centre; the slide size again.
    void SetScreenSize(const TPoint& screenSize);
    // The slide rectangle centred on the screen, clipped to it; all zero when
    // nothing of it is on the screen.
    void GetSlideRect(TRect& rect) const;
    TPoint SlideSize() const { return FSlideSize; }
    TPoint ScreenSize() const { return FScreenSize; }
    // SlideFitInside or SlideFitFill.
    int32_t FitMode() const { return FFitMode; }

    // The slide of the number (mod the slide count; below 0 the lead-in), or
    // nil when it has no section or could not be built (what it raised is
    // logged). A slide carries its transition as Filter.
    TYalSlide* CreateSlide(int32_t slideNumber, int32_t loopCount);
    // The custom dialog of the name, or nil when the show has none: the
    // dialog listed under that name ("custom_dialog<k>", section
    // "dialog_<k>_"), else the section "dialog_<name>". Named name.
    TYalDialog* CreateCustomDialog(const std::u16string& name);
    // The slide's times; numbers past the slide count are moved by whole
    // show lengths. The loop count.
    int32_t GetTiming(int32_t slideNumber, TSlideTiming& timing) const;

    // The first slide number of the window around the time (-1, the lead-in,
    // at the lowest); last the one the window ends at (the next slide when
    // it has started and is still on screen at the time).
    virtual int32_t FindSlideWindow(double time, int32_t& last);
    // A new container for the slide number (with a nil slide when it cannot
    // be built); the caller owns it. Needs CurrentTiming
    // (CurrentTimingMissingText).
    virtual TDrawContainer* ProduceContainer(int32_t slideNumber);

    TYalSource* Source() const { return FSource; }
    TYalSlideHost* Host() const { return FHost; }
    // The show time every container receives; not owned here beyond the
    // reference.
    TRefPtr<TTiming> CurrentTiming;

    // The host's callbacks: an object block or a section of the description
    // by name ("tracks": the show's "VideoBoss" object); the camera in front
    // of the screen's centre, as far away as the screen is high; the size of
    // the slide rectangle.
    TCommonIniSection* ResolveSection(const std::u16string& name);
    void GetCamera(TFloatVector3& camera) const;
    void GetSlideSize(int32_t& width, int32_t& height) const;

protected:
    // For producers that build their containers some other way.
    TSlideProducer() = default;

private:
    // Both sides of the design size are positive.
    bool HasDesignSize() const;
    void ComputeSlideSize();
    // Width, height, scales and centre of a new slide or dialog.
    void PlaceSlide(TYalSlide* slide) const;
    // The highest slide number a window starts at.
    int32_t HighestWindowSlide() const;

    TYalSource* FSource = nullptr;
    bool FOwnsSource = false;
    TYalSlideHost* FHost = nullptr;
    TPoint FScreenSize;
    TFloatPoint FCentre;
    float FWidthPercent = 100;
    float FHeightPercent = 100;
    double FAspect = 0;
    int32_t FFitMode = SlideFitInside;
    TPoint FDesignSize;
    bool FFixedSize = false;
    TPoint FSlideSize;
    int32_t FWindowCursor = 0;
};

// The clip lookups of the video objects and the music. Object types are the
// values of the object blocks ("object Name: type").
constexpr const char16_t* VideoObjectType = u"video";
constexpr const char16_t* MainVideoObjectType = u"mainvideo";
constexpr const char16_t* VideoClipObjectType = u"videoclip";
constexpr const char16_t* ClipGuidKey = u"ClipGUID";
// Separates the number from the text of a numbered text.
constexpr char16_t NumberedTextSeparator = u':';

// The first nested "VideoBoss" object of a section (type compared exactly),
// depth first; nil when none.
TCommonIniSection* FindVideoBossObject(TCommonIniSection* section);
// The first nested object, depth first, of type "videoclip" (any case) whose
// "ClipGUID" is the id exactly; nil when none.
TCommonIniSection* FindVideoClipObject(TCommonIniSection* object, const std::u16string& clipId);
// Whether a nested "video" or "mainvideo" object (any case) plays the clip
// (for an empty id: any clip); key-point blocks are not searched.
bool SectionUsesClip(TCommonIniSection* sectionOrObject, const std::u16string& clipId);
// When the first slide section (in section order, not play order) that uses
// the clip starts, in ms: 0 for the first, "opt_synchpos<k>" for slide k + 1;
// -1 without a description, without [Main] or when no slide uses it.
double GetClipStartTime(TIniStorage* description, const std::u16string& clipId);
// "<number>:<text>", and what follows the first ":" of a text (empty without
// one).
std::u16string MakeNumberedText(const std::u16string& text, int32_t number);
std::u16string TextAfterColon(const std::u16string& text);

class TSlideCache : public TCommonObject {
public:
    // Told of each container just produced, before it is inserted.
    using TContainerReady = std::function<void(TSlideCache* cache, TDrawContainer* container)>;
    // Told of the containers held after each removal and each insertion.
    using TCacheChanged = std::function<void(TSlideCache* cache, TDrawContainer* const* containers, int32_t count)>;

    TSlideCache(TSlideProducer* producer, int32_t capacity, bool ownsProducer);
    // Clear, then the producer when owned.
    void Dispose() override;

    // Moves the window to the time: true when a container was produced.
    bool Update(double time);
    // Frees every container.
    void Clear();
    void Insert(int32_t index, TDrawContainer* container);
    // Takes the container out without freeing it.
    void Delete(int32_t index);

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    TDrawContainer* Container(int32_t index) const { return FContainers[size_t(index)]; }
    TSlideProducer* Producer() const { return FProducer; }

    TContainerReady OnContainerReady;
    TCacheChanged OnCacheChanged;

private:
    void Changed();

    TSlideProducer* FProducer;
    bool FOwnsProducer;
    int32_t FCapacity;
    std::array<TDrawContainer*, MaxCachedSlides> FContainers{};
    int32_t FCount = 0;
};
