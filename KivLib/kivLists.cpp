/*
 * Keeps object references in an array whose length is the capacity, while FCount tells how many
 * slots are in use; the slots behind it are kept nil, so growing within the capacity needs no
 * clearing. Adding, inserting and storing past the end go through Grow, which raises the count
 * before the caller fills the new slot. Sorting hands the list to a short-lived adapter that
 * compares and swaps items by index for the sorter.
 */
#include "kivLists.h"

#include <algorithm>

#include "zuExceptions.h"

void ReleaseOrFree(TCommonObject* item)
{
    if (!item)
        return;
    if (auto* shared = dynamic_cast<TCommonRefObject*>(item))
        shared->_Release();
    else
        item->Destroy();
}

// ---- TList ------------------------------------------------------------------------

void TList::Dispose()
{
    Clear();
    TCommonObject::Dispose();
}

void TList::SetItem(int32_t index, TCommonObject* item)
{
    KivAssert(index >= 0);
    // With Count 3, index 5 grows the list by 3, to a count of 6, and leaves slots 3 and 4 nil.
    // Testing the index against MaxListSize first keeps the sum passed to Grow within 32 bits.
    if (index >= FCount)
        KivAssert(index < MaxListSize && Grow(index - FCount + 1));
    FItems[index] = item;
}

void TList::Put(int32_t index, TCommonObject* item)
{
    KivAssert(index >= 0 && index < FCount);
    FItems[index] = item;
}

bool TList::Grow(int32_t delta)
{
    if (delta <= 0)
        return false;
    int64_t count = static_cast<int64_t>(FCount) + delta;
    if (count >= MaxListSize)
        return false;
    int64_t capacity = Capacity();
    if (capacity < count) {
        // From an empty array the steps are 4, 8, 12, 28, 44, 60, 76, 152: a count of 13 gives a
        // capacity of 28.
        while (capacity < count)
            capacity += capacity > 64 ? capacity : capacity > 8 ? 16 : 4;
        // The array's length is the capacity: allocate exactly that.
        FItems.reserve(static_cast<size_t>(capacity));
        FItems.resize(static_cast<size_t>(capacity), nullptr);
    }
    FCount = static_cast<int32_t>(count);
    return true;
}

int32_t TList::Add(TCommonObject* item)
{
    if (!Grow(1))
        return -1;
    FItems[FCount - 1] = item;
    return FCount - 1;
}

bool TList::Insert(int32_t index, TCommonObject* item)
{
    if (index < 0 || index > FCount || !Grow(1))
        return false;
    // Taken only after Grow, which may move the array. Grow has already counted the new slot:
    // inserting at 1 into three items moves items 1 and 2 to 2 and 3, the last one first, so that
    // none is overwritten.
    auto at = FItems.begin() + index;
    std::move_backward(at, FItems.begin() + FCount - 1, FItems.begin() + FCount);
    *at = item;
    return true;
}

void TList::Delete(int32_t index)
{
    if (index < 0 || index >= FCount)
        return;
    std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
    --FCount;
    // The vacated last slot still holds a copy of a reference; nil keeps the slots past Count
    // empty.
    FItems[FCount] = nullptr;
}

TCommonObject* TList::Extract(int32_t index)
{
    TCommonObject* item = Get(index);
    Delete(index);
    return item;
}

int32_t TList::Remove(TCommonObject* item)
{
    int32_t index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

int32_t TList::IndexOf(const TCommonObject* item) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (FItems[i] == item)
            return i;
    return -1;
}

void TList::Exchange(int32_t i, int32_t j)
{
    TCommonObject* a = Get(i);
    TCommonObject* b = Get(j);
    Put(i, b);
    Put(j, a);
}

void TList::SetCount(int32_t n)
{
    if (n == FCount || n < 0 || n >= MaxListSize)
        return;
    if (Capacity() < n) {
        FItems.reserve(static_cast<size_t>(n));
        FItems.resize(static_cast<size_t>(n), nullptr);
    }
    for (int32_t i = n; i < FCount; ++i)
        FItems[i] = nullptr;
    FCount = n;
}

void TList::Clear()
{
    TDynObjectArray().swap(FItems);
    FCount = 0;
}

void TList::FreeItems()
{
    // The count is read again after every item: an item's teardown may take
    // items out of this list, and the loop must not run past its end.
    for (int32_t i = 0; i < FCount; ++i)
        ReleaseOrFree(FItems[i]);
    Clear();
}

void TList::DetachAndFreeItems()
{
    TDynObjectArray items;
    items.swap(FItems);
    int32_t count = FCount;
    FCount = 0;
    for (int32_t i = 0; i < count; ++i)
        ReleaseOrFree(items[i]);
}

void TList::Sort(TListSortCompare compare)
{
    TListSorter sorter(this, compare);
    sorter.SortRange(0, FCount - 1);
}

void TList::SortWithData(TListSortCompareData compare, void* data)
{
    TListSorter2 sorter(this, compare, data);
    sorter.SortRange(0, FCount - 1);
}

bool TList::FindClass(const TClassRef& cls, int32_t& index) const
{
    index = -1;
    return FindNextClass(cls, index);
}

bool TList::FindNextClass(const TClassRef& cls, int32_t& index) const
{
    // A negative index starts the search at 0, the index of a hit at the item after it, so passing
    // the index back unchanged walks through the matches. At index = Count the loop does not run
    // and the answer stays false.
    for (int32_t i = std::max(index, -1) + 1; i < FCount; ++i) {
        if (FItems[i] && cls.IsInstance(FItems[i])) {
            index = i;
            return true;
        }
    }
    index = FCount;
    return false;
}

// ---- the sorters ----------------------------------------------------------------------

int32_t TListSorter::GetCount()
{
    return FList->Count();
}

int32_t TListSorter::Compare(int32_t i, int32_t j)
{
    return FCompare(FList->Get(i), FList->Get(j));
}

int32_t TListSorter::CompareWith(TSortKey key, int32_t j)
{
    // The key arrives as an untyped const pointer; const is cast away because the compare function
    // takes plain item pointers.
    return FCompare(static_cast<TCommonObject*>(const_cast<void*>(key)), FList->Get(j));
}

void TListSorter::Exchange(int32_t i, int32_t j)
{
    FList->Exchange(i, j);
}

int32_t TListSorter2::GetCount()
{
    return FList->Count();
}

int32_t TListSorter2::Compare(int32_t i, int32_t j)
{
    return FCompare(FData, FList->Get(i), FList->Get(j));
}

int32_t TListSorter2::CompareWith(TSortKey key, int32_t j)
{
    return FCompare(FData, static_cast<TCommonObject*>(const_cast<void*>(key)), FList->Get(j));
}

void TListSorter2::Exchange(int32_t i, int32_t j)
{
    FList->Exchange(i, j);
}
