// The abstract sorter: an in-place quicksort and a binary search over any
// indexed collection a descendant describes.
//
// A descendant tells the count, compares two of its items by index, compares
// a key with an item, and exchanges two items; the sorter never touches the
// items otherwise. The key of Find is one pointer-sized value whose meaning
// the descendant defines (an item, a text, ...).
//
// The sort is not stable: equal items may come out in any order.
//
// No locking: a sorter and what it sorts are used by one thread at a time.
#pragma once

#include <cstdint>

#include "zuTypes.h"

// The key handed to TSorter::Find and TSorter::CompareWith.
using TSortKey = const void*;

class TSorter : public TCommonObject {
public:
    virtual int32_t GetCount() = 0;
    // Negative, 0 or positive as item i sorts before, with or after item j.
    virtual int32_t Compare(int32_t i, int32_t j) = 0;
    // The sign of the key against item j.
    virtual int32_t CompareWith(TSortKey key, int32_t j) = 0;
    virtual void Exchange(int32_t i, int32_t j) = 0;

    // Sorts all items; fewer than two items are left alone (no comparison).
    virtual void Sort();
    // Sorts the items lo to hi; nothing unless lo < hi.
    virtual void SortRange(int32_t lo, int32_t hi);
    // Binary search over all items, which must be sorted. True when an item
    // equal to the key is found (with equal items, any one of them); index
    // is then that item, otherwise the position where the key would be
    // inserted to keep the order.
    virtual bool Find(TSortKey key, int32_t& index);
    // The same over the items lo to hi; an empty range (hi < lo) gives false
    // and index lo.
    virtual bool FindRange(TSortKey key, int32_t lo, int32_t hi, int32_t& index);

protected:
    void QuickSort(int32_t lo, int32_t hi);
    bool BinarySearch(TSortKey key, int32_t lo, int32_t hi, int32_t& index);
};
