/*
 * Runs the callback sorts over vectors of keyed items and checks the order, the untouched
 * neighbours and the number of swaps. The sorts get only indexes and an opaque pointer;
 * CallbacksOver ties both callbacks to one vector, which is reordered in place. Random inputs come
 * from fixed seeds, so a failure can be repeated.
 */
#include "KivLib/kivSort2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

// Items sorted by Key; Tag tells equal keys apart.
struct TItem {
    int32_t Key;
    int32_t Tag;
    friend bool operator==(const TItem&, const TItem&) = default;
};
using TItems = std::vector<TItem>;

int32_t CompareKeys(void* data, int32_t i, int32_t j)
{
    auto& items = *static_cast<TItems*>(data);
    // Gives 1, 0 or -1 from two comparisons; subtracting the keys could overflow.
    return (items[size_t(i)].Key > items[size_t(j)].Key) - (items[size_t(i)].Key < items[size_t(j)].Key);
}

void SwapItems(void* data, int32_t i, int32_t j)
{
    auto& items = *static_cast<TItems*>(data);
    std::swap(items[size_t(i)], items[size_t(j)]);
}

// The callbacks point at the vector itself, which must outlive them.
TSortCallbacks CallbacksOver(TItems& items)
{
    TSortCallbacks callbacks;
    InitSortCallbacks(callbacks, {CompareKeys, &items}, {SwapItems, &items});
    return callbacks;
}

// Keys lie in 0 to keys - 1, and each tag is the item's starting index.
TItems RandomItems(size_t count, int32_t keys, uint32_t seed)
{
    std::mt19937 random(seed);
    TItems items(count);
    for (size_t i = 0; i < count; ++i)
        items[i] = {int32_t(random() % uint32_t(keys)), int32_t(i)};
    return items;
}

bool KeysSorted(const TItems& items, size_t lo, size_t hi)
{
    // The index hi is included, hence the 1 added to the end iterator.
    return std::is_sorted(items.begin() + ptrdiff_t(lo), items.begin() + ptrdiff_t(hi) + 1,
                          [](const TItem& a, const TItem& b) { return a.Key < b.Key; });
}

TEST(SortCallbacks, SortRangeSortsOnlyTheRangeOnBothSidesOfTheSelectionLimit)
{
    for (size_t count : {2u, 15u, 16u, 17u, 40u, 1000u}) {
        for (int32_t keys : {3, 1000000}) {
            // Three extra items guard each side: for a count of 2, indexes 3 and 4 are sorted, and
            // 0 to 2 and 5 to 7 must stay. Three keys give many ties, a million few.
            TItems items = RandomItems(count + 6, keys, uint32_t(count * 31 + size_t(keys)));
            const TItems before = items;
            SortRange(CallbacksOver(items), 3, int32_t(count) + 2);
            EXPECT_TRUE(KeysSorted(items, 3, count + 2)) << count << " items, " << keys << " keys";
            EXPECT_TRUE(std::is_permutation(items.begin(), items.end(), before.begin()));
            for (size_t i : {0u, 1u, 2u})
                EXPECT_EQ(items[i], before[i]);
            for (size_t i = count + 3; i < items.size(); ++i)
                EXPECT_EQ(items[i], before[i]);
        }
    }
}

TEST(SortCallbacks, SortedAndReversedInputsSort)
{
    for (bool reversed : {false, true}) {
        TItems items;
        for (int32_t i = 0; i < 500; ++i)
            items.push_back({reversed ? 500 - i : i, i});
        SortRange(CallbacksOver(items), 0, 499);
        EXPECT_TRUE(KeysSorted(items, 0, 499));
    }
}

TEST(SortCallbacks, AnEmptyOrReversedRangeIsLeftAlone)
{
    // Out of order on purpose, so that a swap would show.
    TItems items = {{2, 0}, {1, 1}};
    const TItems before = items;
    SortRange(CallbacksOver(items), 1, 1);
    SortRange(CallbacksOver(items), 1, 0);
    EXPECT_EQ(items, before);
    EXPECT_EQ(ShakerSort(CallbacksOver(items), 1, 0), 0);
    EXPECT_EQ(items, before);
}

TEST(SortCallbacks, ShakerSortIsStableAndSwapsOncePerInversion)
{
    for (size_t count : {1u, 2u, 10u, 300u}) {
        TItems items = RandomItems(count, 5, uint32_t(count));
        int32_t inversions = 0;
        for (size_t i = 0; i < count; ++i)
            for (size_t j = i + 1; j < count; ++j)
                inversions += items[i].Key > items[j].Key;
        // Each swap of neighbours removes at most one inversion, so the count is the least
        // possible. Keys 2, 1, 1 have two inversions and need two swaps; equal keys add none.
        TItems expected = items;
        std::stable_sort(expected.begin(), expected.end(), [](const TItem& a, const TItem& b) { return a.Key < b.Key; });
        EXPECT_EQ(ShakerSort(CallbacksOver(items), 0, int32_t(count) - 1), inversions) << count << " items";
        EXPECT_EQ(items, expected) << count << " items";
    }
}

}  // namespace
