// Counts what operator new hands out on one thread while a TCountHeap lives
// there: the bytes in use since it began and their peak; or on every thread
// while a TCountProcessHeap lives (one at a time), where a block freed on
// another thread than the one that took it is counted right. The test
// program replaces the global operator new and delete for this
// (HeapCounter.cpp); on other threads, and outside a counter, they only
// pass to malloc and free.
#pragma once

#include <cstdint>

class TCountHeap {
public:
    TCountHeap();
    ~TCountHeap();
    TCountHeap(const TCountHeap&) = delete;
    TCountHeap& operator=(const TCountHeap&) = delete;

    // The bytes allocated and not freed on this thread since the start
    // (blocks freed that were allocated before count against it), and the
    // most they reached.
    int64_t InUse() const;
    int64_t Peak() const;
};

class TCountProcessHeap {
public:
    TCountProcessHeap();
    ~TCountProcessHeap();
    TCountProcessHeap(const TCountProcessHeap&) = delete;
    TCountProcessHeap& operator=(const TCountProcessHeap&) = delete;

    // The bytes allocated and not freed by all threads since the start, and
    // the most they reached (since the start or the last ResetPeak).
    int64_t InUse() const;
    int64_t Peak() const;
    void ResetPeak();
};
