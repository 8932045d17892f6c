// An index sorter driven by callbacks: the caller's compare and swap methods
// work on whatever the indices stand for.
//
// SortRange is a quicksort (a selection sort for ranges of fewer than 16
// items) and not stable; ShakerSort is a bidirectional bubble sort that keeps
// equal items in their order and is fast on nearly sorted data. No locking:
// the callbacks run on the calling thread.
#pragma once

#include <cstdint>

// A range with fewer items than this is sorted by selection.
constexpr int32_t SelectionSortLimit = 16;

// Negative, 0 or positive as item i sorts before, with or after item j.
using TSortCompareProc = int32_t (*)(void* data, int32_t i, int32_t j);
using TSortSwapProc = void (*)(void* data, int32_t i, int32_t j);

// A method: code and the data it is called with.
struct TSortCompareMethod {
    TSortCompareProc Code = nullptr;
    void* Data = nullptr;
};
struct TSortSwapMethod {
    TSortSwapProc Code = nullptr;
    void* Data = nullptr;
};

struct TSortCallbacks {
    TSortCompareMethod Compare;
    TSortSwapMethod Swap;
};

void InitSortCallbacks(TSortCallbacks& callbacks, TSortCompareMethod compare, TSortSwapMethod swap);

// Sorts the items lo to hi; nothing unless lo < hi.
void SortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// For each end b from hi down, the largest item of lo to b is swapped to b.
void SelectionSortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// Recursive on the left part, looping on the right one; the pivot is an
// index that follows its item when a swap moves it.
void QuickSortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
// Swaps adjacent items while compare (left, right) > 0, in backward and
// forward passes over a range that narrows to the last swap; the number of
// swaps made.
int32_t ShakerSort(const TSortCallbacks& callbacks, int32_t lo, int32_t hi);
