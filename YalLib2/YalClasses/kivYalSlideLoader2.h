// The slide loader thread: builds the slides around the show time on a
// thread of its own, so that the engine never waits for pictures to load.
//
// Every step (one each LoaderStepSleepMs) the loader moves its slide cache to
// the show time the engine last wrote into Timing(): it drops the slides that
// left the window and builds at most one missing slide. Each change of the
// cache's list goes to the engine's queue as a TSlideData under the event
// code the engine gave (event_SlideList), sent and waited for: the engine
// has taken the new list before the loader goes on, and before it frees a
// container that the old list named.
//
// Ownership: the loader owns its cache, which owns the producer and the
// containers; the source when told so; one reference to the timing. The
// engine's slide list borrows the containers: they stay valid until the
// next list has been handled, or until the loader is freed. A TSlideData
// is the sender's and goes when the send returns.
//
// Threads: the constructor, SetTarget, SetContainerReady, SetFitMode, Start,
// Stop and Free on the owner's thread (the engine's or the GUI thread),
// before Start for the setters; Step, the cache, the producer and the
// containers' slides on the loader thread; GetSlideRect, GetAcceleration and
// the window parameters from the owner's thread (the producer's slide
// rectangle is set before playing starts). The target queue is read
// atomically.
//
// Stopping: Stop (TYalThread) closes the loader's own queue, sets its
// terminated flag and waits. A send that waits for an engine that does not
// handle it ends within SendTerminatePollMs of the flag being set (the
// message is taken back from the engine's queue), and a closed engine queue
// answers at once, so Stop never waits for the engine. A list taken back
// that way never reached the engine, and a slide it no longer names is
// freed all the same: once it has stopped the loader, the engine draws
// nothing more from its last list, and frees the loader.
//
// Raises: the check "Assertion failure" for a missing source, a data object
// of more than MaxCachedSlides containers and a capacity outside 1..3; what
// the producer raises while it is made.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "KivLib/kivYalThreads.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

class TYalSource;
class TIniStorage;

// The event code of a new slide list on the engine's queue.
constexpr int32_t event_SlideList = 101;
// The pause after every step of the loader.
constexpr uint32_t LoaderStepSleepMs = 10;
// The window caption when the show names none.
constexpr const char16_t* DefaultShowCaption = u"YalShow";
// "opt_scr_full": 0 a window; 3 a window-sized output too (its other values
// are the viewer's).
constexpr int32_t ScreenModeWindow = 0;
constexpr int32_t ScreenModeWindowSized = 3;

// The payload of event_SlideList: up to MaxCachedSlides containers in slide
// number order. The containers stay the cache's.
class TSlideData : public TCommonObject {
public:
    // The first count containers of the array; at most MaxCachedSlides
    // ("Assertion failure").
    TSlideData(TDrawContainer* const* containers, int32_t count);

    std::array<TDrawContainer*, MaxCachedSlides> Containers{};
    int32_t Count = 0;
};

// The window parameters of the show as the viewer reads them: the output
// size, the caption and whether the window has a border.
class TSlideShowParams : public TYalThread {
public:
    TPoint OutputSize;
    std::u16string Caption;
    bool Bordered = false;
};

class TYalSlideLoader : public TSlideShowParams {
public:
    // Caption DefaultShowCaption, no border, the primary screen's size (the
    // screen gate); a timing, a producer of the source (not owning it) with
    // that timing, and a cache of the capacity (owning the producer) that
    // reports to PostSlides; then the window parameters from [Main].
    TYalSlideLoader(TYalSource* source, int32_t capacity, bool ownsSource);
    // Ends the thread first, then the cache with the producer and the
    // containers, the source when owned, the timing; then the thread's own
    // end (the queue).
    void Dispose() override;

    // The queue's messages, the cache at the show time, then a pause of
    // LoaderStepSleepMs.
    void Step() override;

    // Where the lists go and under which code; nil: they are not reported.
    void SetTarget(TThreadEventList* queue, int32_t eventCode);
    // The cache's container-ready callback: told of each container just
    // built, on the loader thread, before the engine sees it.
    void SetContainerReady(TSlideCache::TContainerReady callback);
    // The producer's screen: the output size, filled (fill) or fitted, the
    // whole of it.
    void SetFitMode(bool fill);
    // The producer's slide rectangle.
    void GetSlideRect(TRect& rect) const;
    // [Main] "opt_scr_acceleration" (non-zero: on; default on), read when the
    // loader was made.
    bool GetAcceleration() const { return FAcceleration; }

    // The cache-changed callback: the list, sent to the target queue and
    // waited for; nothing without a target queue.
    void PostSlides(TSlideCache* cache, TDrawContainer* const* containers, int32_t count);

    TYalSource* Source() const { return FSource; }
    TIniStorage* Description() const { return FDescription; }
    TSlideCache* Cache() const { return FCache; }
    // The show time the engine writes.
    TTiming* Timing() const { return FTiming.Get(); }
    // [Main] "opt_scr_full" (default DefaultFullScreen).
    int32_t ScreenMode() const { return FScreenMode; }
    TThreadEventList* TargetQueue() const { return FTargetQueue.load(); }
    int32_t EventCode() const { return FEventCode.load(); }

protected:
    // The same with a producer of the caller's making; its current timing is
    // set here.
    TYalSlideLoader(TYalSource* source, TOwned<TSlideProducer> producer, int32_t capacity, bool ownsSource);

private:
    void ReadWindowParams();

    TYalSource* FSource = nullptr;
    bool FOwnsSource = false;
    TIniStorage* FDescription = nullptr;
    TSlideCache* FCache = nullptr;
    TRefPtr<TTiming> FTiming;
    int32_t FScreenMode = 0;
    bool FAcceleration = true;
    std::atomic<TThreadEventList*> FTargetQueue{nullptr};
    std::atomic<int32_t> FEventCode{event_SlideList};
};
