#include "kivSort.h"

void TSorter::Sort()
{
    int32_t count = GetCount();
    if (count >= 2)
        QuickSort(0, count - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi)
{
    if (lo < hi)
        QuickSort(lo, hi);
}

bool TSorter::Find(TSortKey key, int32_t& index)
{
    return BinarySearch(key, 0, GetCount() - 1, index);
}

bool TSorter::FindRange(TSortKey key, int32_t lo, int32_t hi, int32_t& index)
{
    return BinarySearch(key, lo, hi, index);
}

// Recursive on the left part, looping on the right one. The pivot is an
// index, not a copy: when the exchange moves the pivot, its index follows.
void TSorter::QuickSort(int32_t lo, int32_t hi)
{
    int32_t i;
    do {
        i = lo;
        int32_t j = hi;
        auto p = static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
        do {
            while (Compare(i, p) < 0)
                ++i;
            while (Compare(j, p) > 0)
                --j;
            if (i <= j) {
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                Exchange(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        if (lo < j)
            QuickSort(lo, j);
        lo = i;
    } while (i < hi);
}

bool TSorter::BinarySearch(TSortKey key, int32_t lo, int32_t hi, int32_t& index)
{
    for (;;) {
        int32_t d = hi - lo;
        // A reversed range is empty too: it must never reach CompareWith
        // with an index outside the items.
        if (d < 0) {
            index = lo;
            return false;
        }
        if (d == 0) {
            int32_t c = CompareWith(key, lo);
            index = c > 0 ? lo + 1 : lo;
            return c == 0;
        }
        if (d == 1) {
            int32_t c = CompareWith(key, lo);
            if (c > 0) {
                c = CompareWith(key, hi);
                index = c > 0 ? hi + 1 : hi;
            } else
                index = lo;
            return c == 0;
        }
        int32_t m = lo + d / 2;
        int32_t c = CompareWith(key, m);
        if (c == 0) {
            index = m;
            return true;
        }
        if (c < 0)
            hi = m - 1;
        else
            lo = m + 1;
    }
}
