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
// never takes longer than one slide. The cache owns its containers and, when
// told so, its producer; the callbacks are the owner's. A cache is used on
// one thread (the loader's).
//
// Raises: the check "Assertion failure" for a missing producer, a capacity
// outside 1..3 (clamped into it), an insertion into a full cache or at a
// place past the end, and a deletion past the end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "KivLib/zuTypes.h"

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

class TYalSlide;

// The most slides a cache holds.
constexpr int32_t MaxCachedSlides = 3;

// One produced slide: its number (-1 for the lead-in; past the slide count
// in later rounds of a repeating show) and the slide, owned (nil when it
// could not be built).
class TDrawContainer : public TCommonObject {
public:
    TDrawContainer(TTiming* timing, TYalSlide* slide, int32_t slideNumber);
    // Frees the slide and releases the timing.
    void Dispose() override;

    TRefPtr<TTiming> Timing;
    TYalSlide* Slide;
    int32_t SlideNumber;
};

// What the cache asks of the producer of the show's slides.
class TSlideProducer : public TCommonObject {
public:
    // The first slide number of the window around the time; last the one
    // the producer would end it at.
    virtual int32_t FindSlideWindow(double time, int32_t& last) = 0;
    // A new container for the slide number (with a nil slide when it cannot
    // be built); the caller owns it.
    virtual TDrawContainer* ProduceContainer(int32_t slideNumber) = 0;
};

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
