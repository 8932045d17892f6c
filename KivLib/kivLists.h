// The list of object references used throughout the system, and its sorters.
//
// Ownership: a list never owns its items. Clear, Delete, SetCount and the
// list's own teardown drop the references without touching the objects;
// only FreeItems and DetachAndFreeItems dispose of them, and then an item
// that is a TCommonRefObject loses one reference (_Release) while any other
// item is freed.
//
// An index out of range is never an error unless said so: Get answers nil,
// Delete and Extract do nothing. Put and SetItem fail the check "Assertion
// failure" (EAbort) for an index they cannot store at.
//
// No locking: a list is used by one thread at a time or under its owner's
// lock.
#pragma once

#include <cstdint>

#include "kivSort.h"
#include "zuTypes.h"

// The count always stays below this (134,217,727).
constexpr int32_t MaxListSize = 0x7FFFFFF;

// Compare functions of TList::Sort and TList::SortWithData: negative, 0 or
// positive as item1 sorts before, with or after item2.
using TListSortCompare = int32_t (*)(TCommonObject* item1, TCommonObject* item2);
using TListSortCompareData = int32_t (*)(void* data, TCommonObject* item1, TCommonObject* item2);

// Disposes of one list item: a TCommonRefObject is released, any other
// object freed; nil is ignored.
void ReleaseOrFree(TCommonObject* item);

class TList : public TCommonObject {
public:
    TList() = default;

    // Clear: drops the references, frees no item.
    void Dispose() override;

    // Stores the item at the index, first growing the list with nil items up
    // to the index when it lies at or past the end. A negative index, or one
    // the list cannot grow to, fails the check.
    virtual void SetItem(int32_t index, TCommonObject* item);

    int32_t Count() const { return FCount; }
    // The length of the item array; the slots from Count on hold nil.
    int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }

    // The item, nil when the index is outside 0 to Count - 1.
    TCommonObject* Get(int32_t index) const
    {
        return static_cast<uint32_t>(index) < static_cast<uint32_t>(FCount) ? FItems[index] : nullptr;
    }
    // Replaces an item; the index must be within 0 to Count - 1.
    void Put(int32_t index, TCommonObject* item);

    // Adds delta nil items at the end. False, changing nothing, for a delta
    // of 0 or less or when the count would reach MaxListSize. The capacity
    // grows step by step until it holds the count: doubled above 64, plus 16
    // above 8, plus 4 below.
    bool Grow(int32_t delta);
    // Appends; the new index, or -1 when the list cannot grow.
    int32_t Add(TCommonObject* item);
    // Inserts before the item at the index (0 to Count); false outside that
    // or when the list cannot grow.
    bool Insert(int32_t index, TCommonObject* item);
    // Removes the item at the index without freeing it; nothing out of range.
    void Delete(int32_t index);
    // The item at the index (nil out of range), removed from the list.
    TCommonObject* Extract(int32_t index);
    // Removes the first occurrence of the object; its former index, or -1.
    int32_t Remove(TCommonObject* item);
    // The first index holding the object, -1 when absent.
    int32_t IndexOf(const TCommonObject* item) const;
    TCommonObject* First() const { return Get(0); }
    TCommonObject* Last() const { return Get(FCount - 1); }
    // Swaps two items through Get and Put.
    void Exchange(int32_t i, int32_t j);
    // Nothing when n equals the count, is negative or reaches MaxListSize.
    // A larger count reallocates the array to exactly n when it is smaller
    // (new items nil); a smaller count drops the items past n without
    // freeing them.
    void SetCount(int32_t n);
    // Releases the array; frees no item.
    void Clear();

    // Disposes of every item (see ReleaseOrFree) in index order while it is
    // still in the list, then Clear.
    void FreeItems();
    // Takes all items out of the list first, then disposes of them in index
    // order; items added to the list meanwhile stay in it.
    void DetachAndFreeItems();

    // Sorts with the compare function; not stable.
    void Sort(TListSortCompare compare);
    void SortWithData(TListSortCompareData compare, void* data);

    // True and the index of the first item that is an instance of the class
    // or of a descendant; false with index = Count when there is none.
    bool FindClass(const TClassRef& cls, int32_t& index) const;
    // Advances the index past its current value to the next such item; false
    // (index = Count) at the end.
    bool FindNextClass(const TClassRef& cls, int32_t& index) const;

protected:
    TDynObjectArray FItems;
    int32_t FCount = 0;
};

// Sorts a list with a compare function of two items.
class TListSorter : public TSorter {
public:
    TListSorter(TList* list, TListSortCompare compare) : FList(list), FCompare(compare) {}

    int32_t GetCount() override;
    int32_t Compare(int32_t i, int32_t j) override;
    // The key is an item (a TCommonObject*).
    int32_t CompareWith(TSortKey key, int32_t j) override;
    void Exchange(int32_t i, int32_t j) override;

private:
    TList* FList;
    TListSortCompare FCompare;
};

// Sorts a list with a compare function that also receives a user value.
class TListSorter2 : public TSorter {
public:
    TListSorter2(TList* list, TListSortCompareData compare, void* data)
        : FList(list), FCompare(compare), FData(data)
    {
    }

    int32_t GetCount() override;
    int32_t Compare(int32_t i, int32_t j) override;
    // The key is an item (a TCommonObject*).
    int32_t CompareWith(TSortKey key, int32_t j) override;
    void Exchange(int32_t i, int32_t j) override;

private:
    TList* FList;
    TListSortCompareData FCompare;
    void* FData;
};

// Runs FreeItems on the list while the variable that holds it reads nil, and
// puts the list back into the variable afterwards, also when an exception
// passes: code run by the items' teardown finds no list there. A nil
// variable is left alone.
template <class L>
void FreeListItemsDetached(L*& variable)
{
    struct TRestore {
        L*& Variable;
        L* List;
        ~TRestore() { Variable = List; }
    } restore{variable, variable};
    variable = nullptr;
    if (restore.List)
        restore.List->FreeItems();
}
