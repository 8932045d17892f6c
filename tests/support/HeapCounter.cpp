/*
 * Measures heap use by charging blocks to counters as they pass through the replaced operators.
 * The new forms end in Allocate and the delete forms in Release; both look at a per-thread flag
 * and a process-wide flag and update the matching numbers. The counter objects hold no data
 * themselves: a constructor zeroes the shared numbers and switches counting on, a destructor
 * switches it off. A second TCountHeap on the same thread would therefore restart the first one's
 * count and end it early.
 */
#include "support/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool Counting = false;
thread_local int64_t InUseBytes = 0;
thread_local int64_t PeakBytes = 0;

// The count of every thread (TCountProcessHeap).
std::atomic<bool> CountingAll{false};
std::atomic<int64_t> AllInUseBytes{0};
std::atomic<int64_t> AllPeakBytes{0};

// fetch_add gives the old value, so delta is added once more to get the new total. A failed
// exchange reloads peak, and the loop ends when another thread has stored a higher one: with now
// 120, a peak of 130 stays.
void CountAll(int64_t delta)
{
    const int64_t now = AllInUseBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = AllPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !AllPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// The allocator's own size, which may exceed the size asked for. Using it on both sides makes a
// block's charge and discharge cancel without a stored header.
size_t BlockSize(void* p)
{
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

void* Allocate(size_t size)
{
    // malloc(0) may give null, which would be taken for lack of memory.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (Counting) {
        InUseBytes += int64_t(BlockSize(p));
        if (InUseBytes > PeakBytes)
            PeakBytes = InUseBytes;
    }
    if (CountingAll.load(std::memory_order_relaxed))
        CountAll(int64_t(BlockSize(p)));
    return p;
}

void Release(void* p) noexcept
{
    if (!p)
        return;
    // The size has to be read before the block is freed. Blocks older than the counter can take
    // the sum below zero, hence the signed type.
    if (Counting)
        InUseBytes -= int64_t(BlockSize(p));
    if (CountingAll.load(std::memory_order_relaxed))
        CountAll(-int64_t(BlockSize(p)));
    std::free(p);
}

}  // namespace

TCountHeap::TCountHeap()
{
    InUseBytes = 0;
    PeakBytes = 0;
    Counting = true;
}

TCountHeap::~TCountHeap()
{
    Counting = false;
}

int64_t TCountHeap::InUse() const
{
    return InUseBytes;
}

int64_t TCountHeap::Peak() const
{
    return PeakBytes;
}

TCountProcessHeap::TCountProcessHeap()
{
    AllInUseBytes = 0;
    AllPeakBytes = 0;
    CountingAll = true;
}

TCountProcessHeap::~TCountProcessHeap()
{
    CountingAll = false;
}

int64_t TCountProcessHeap::InUse() const
{
    return AllInUseBytes.load();
}

int64_t TCountProcessHeap::Peak() const
{
    return AllPeakBytes.load();
}

void TCountProcessHeap::ResetPeak()
{
    // The peak restarts from the bytes now in use, not from 0.
    AllPeakBytes = AllInUseBytes.load();
}

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms must answer null, so bad_alloc may not leave them.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
