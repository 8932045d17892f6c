// The show time shared between the engine and the slides it plays.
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
#pragma once

#include <atomic>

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
