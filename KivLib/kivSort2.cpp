/*
 * Sorts items known only by index: comparisons and exchanges go through the caller's callbacks,
 * and no item is copied. SortRange picks a method by the width of the range. QuickSortRange hands
 * its left part back to SortRange, which chooses anew, and loops on the right part itself;
 * ShakerSort stands apart.
 */
#include "kivSort2.h"

namespace {

int32_t Compare(const TSortCallbacks& c, int32_t i, int32_t j)
{
    return c.Compare.Code(c.Compare.Data, i, j);
}

void Swap(const TSortCallbacks& c, int32_t i, int32_t j)
{
    c.Swap.Code(c.Swap.Data, i, j);
}

}  // namespace

void InitSortCallbacks(TSortCallbacks& callbacks, TSortCompareMethod compare, TSortSwapMethod swap)
{
    callbacks.Compare = compare;
    callbacks.Swap = swap;
}

void SortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi)
{
    if (lo >= hi)
        return;
    if (hi - lo < SelectionSortLimit)
        SelectionSortRange(callbacks, lo, hi);
    else
        QuickSortRange(callbacks, lo, hi);
}

void SelectionSortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi)
{
    for (int32_t b = hi; b > lo; --b) {
        int32_t largest = b;
        for (int32_t e = lo; e < b; ++e)
            if (Compare(callbacks, largest, e) < 0)
                largest = e;
        if (largest != b)
            Swap(callbacks, largest, b);
    }
}

void QuickSortRange(const TSortCallbacks& callbacks, int32_t lo, int32_t hi)
{
    while (lo < hi) {
        int32_t i = lo;
        int32_t j = hi;
        // The unsigned sum cannot overflow for indices from 0 up, as a signed one could.
        auto p = static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
        do {
            while (Compare(callbacks, i, p) < 0)
                ++i;
            while (Compare(callbacks, j, p) > 0)
                --j;
            if (i <= j) {
                // With i = 0 and j = p = 1 the swap puts the pivot item at 0, so p becomes 0;
                // otherwise later comparisons would use another item.
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                Swap(callbacks, i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        SortRange(callbacks, lo, j);
        lo = i;
    }
}

int32_t ShakerSort(const TSortCallbacks& callbacks, int32_t lo, int32_t hi)
{
    int32_t swaps = 0;
    int32_t left = lo + 1;
    int32_t right = hi;
    // A pass without a swap leaves last as it was, so the bounds cross and the loop ends. The
    // items 2 1 3 take one swap: last = 1, left = 2, right = 0.
    int32_t last = hi;
    while (left <= right) {
        for (int32_t j = right; j >= left; --j)
            if (Compare(callbacks, j - 1, j) > 0) {
                Swap(callbacks, j - 1, j);
                ++swaps;
                last = j;
            }
        left = last + 1;
        for (int32_t j = left; j <= right; ++j)
            if (Compare(callbacks, j - 1, j) > 0) {
                Swap(callbacks, j - 1, j);
                ++swaps;
                last = j;
            }
        right = last - 1;
    }
    return swaps;
}
