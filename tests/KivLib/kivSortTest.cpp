/*
 * Checks the sorter against plain vectors of integers, with the standard library's sort and
 * lower_bound as the measure. TIntSorter supplies the count, comparison and exchange hooks over
 * its own vector; Sort, SortRange, Find and FindRange come from the base class and reach the data
 * through those hooks. Since the sorter holds its own vector, a test reads the result from
 * sorter.Values and not from the vector it passed in. The comparison counter adds up over calls,
 * so a test that relies on it starts from a new sorter or resets it.
 */
#include "KivLib/kivSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Sorts a vector of integers; the key of a search is the address of an int.
class TIntSorter : public TSorter {
public:
    explicit TIntSorter(std::vector<int> values) : Values(std::move(values)) {}

    int32_t GetCount() override { return static_cast<int32_t>(Values.size()); }
    // Indexes go through at(), so an index outside the vector raises an exception instead of
    // reading foreign memory.
    int32_t Compare(int32_t i, int32_t j) override
    {
        ++Comparisons;
        return Sign(Values.at(i), Values.at(j));
    }
    // The key arrives as an untyped pointer, so callers must pass the address of a live int; any
    // other type would be misread.
    int32_t CompareWith(TSortKey key, int32_t j) override
    {
        ++Comparisons;
        return Sign(*static_cast<const int*>(key), Values.at(j));
    }
    void Exchange(int32_t i, int32_t j) override { std::swap(Values.at(i), Values.at(j)); }

    std::vector<int> Values;
    int Comparisons = 0;

private:
    static int32_t Sign(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }
};

struct TSearchCase {
    std::vector<int> Values;
    int Key;
    bool Found;
    int32_t Index;
};

}  // namespace

TEST(Sorter, SortsAnyOrderOfAnySize)
{
    // The fixed seed makes a failing size and modulo come up again with the same values on the
    // next run.
    std::mt19937 random(7);
    for (int n = 0; n <= 70; ++n) {
        for (int modulo : {3, 1000}) {  // many equal items, and few
            std::vector<int> values(n);
            for (int& v : values)
                v = static_cast<int>(random() % modulo);
            TIntSorter sorter(values);
            sorter.Sort();
            // The unsorted copy is sorted only now, after the sorter took its own values.
            std::sort(values.begin(), values.end());
            EXPECT_EQ(sorter.Values, values) << "n=" << n << " modulo=" << modulo;
        }
    }
}

TEST(Sorter, SortsSortedReversedAndEqualRuns)
{
    std::vector<int> ascending(1000), descending(1000), equal(1000, 5);
    for (int i = 0; i < 1000; ++i) {
        ascending[i] = i;
        descending[i] = 1000 - i;
    }
    for (const auto& values : {ascending, descending, equal}) {
        TIntSorter sorter(values);
        sorter.Sort();
        EXPECT_TRUE(std::is_sorted(sorter.Values.begin(), sorter.Values.end()));
    }
}

TEST(Sorter, SortRangeLeavesTheRestAlone)
{
    TIntSorter sorter({9, 8, 7, 6, 5, 4, 3});
    // Both bounds are zero-based and included: items 2 to 5 are 7, 6, 5, 4 and become 4, 5, 6, 7,
    // while the 3 at index 6 stays last.
    sorter.SortRange(2, 5);
    EXPECT_EQ(sorter.Values, (std::vector<int>{9, 8, 4, 5, 6, 7, 3}));
    // A range of one item and a reversed range both leave the order as it is.
    sorter.SortRange(4, 4);
    sorter.SortRange(5, 1);
    EXPECT_EQ(sorter.Values, (std::vector<int>{9, 8, 4, 5, 6, 7, 3}));
}

TEST(Sorter, NothingToSortCallsNoComparison)
{
    for (const std::vector<int>& values : {std::vector<int>{}, std::vector<int>{42}}) {
        TIntSorter sorter(values);
        sorter.Sort();
        sorter.SortRange(0, 0);
        EXPECT_EQ(sorter.Comparisons, 0);
    }
}

TEST(Sorter, FindGivesTheMatchOrTheInsertionPoint)
{
    const std::vector<TSearchCase> cases = {
        {{}, 1, false, 0},
        {{10}, 10, true, 0},
        {{10}, 5, false, 0},
        {{10}, 15, false, 1},
        {{10, 20}, 5, false, 0},
        {{10, 20}, 10, true, 0},
        {{10, 20}, 15, false, 1},
        {{10, 20}, 20, true, 1},
        {{10, 20}, 25, false, 2},
        {{10, 20, 30}, 25, false, 2},
        {{10, 20, 30}, 5, false, 0},
        {{10, 20, 30}, 35, false, 3},
        {{10, 20, 30}, 20, true, 1},
    };
    for (const TSearchCase& c : cases) {
        TIntSorter sorter(c.Values);
        // The start value is no valid index, so a search that forgets to set it fails the check
        // below, also where nothing is found.
        int32_t index = -7;
        EXPECT_EQ(sorter.Find(&c.Key, index), c.Found) << "key " << c.Key << " in " << c.Values.size();
        EXPECT_EQ(index, c.Index) << "key " << c.Key << " in " << c.Values.size();
    }
}

TEST(Sorter, FindAgreesWithLowerBoundOnEverySize)
{
    for (int n = 0; n <= 40; ++n) {
        std::vector<int> values(n);
        for (int i = 0; i < n; ++i)
            values[i] = 10 * (i + 1);
        TIntSorter sorter(values);
        // Steps of 5 hit the items and the gaps between them in turn. With n=2 the keys run from 0
        // to 35: 20 is found at 1, 15 belongs at 1, and 25 or more gives 2, one past the last
        // item.
        for (int key = 0; key <= 10 * n + 15; key += 5) {
            int32_t index = -1;
            bool found = sorter.Find(&key, index);
            auto expected = std::lower_bound(values.begin(), values.end(), key) - values.begin();
            EXPECT_EQ(found, key % 10 == 0 && key >= 10 && key <= 10 * n) << "n=" << n << " key=" << key;
            EXPECT_EQ(index, expected) << "n=" << n << " key=" << key;
        }
    }
}

TEST(Sorter, FindAmongEqualItemsGivesOneOfThem)
{
    TIntSorter sorter({1, 3, 3, 3, 3, 3, 3, 3, 9});
    int key = 3;
    int32_t index = -1;
    ASSERT_TRUE(sorter.Find(&key, index));
    // Which of the equal items is returned is left open, so the test looks at the value and not at
    // the index.
    EXPECT_EQ(sorter.Values.at(index), 3);
}

TEST(Sorter, FindRangeSearchesOnlyTheRange)
{
    // Only items 2 to 4 are in order; the larger and smaller values around them would mislead a
    // search that left the range.
    TIntSorter sorter({50, 40, 10, 20, 30, 0});
    int32_t index = -1;
    int key = 20;
    EXPECT_TRUE(sorter.FindRange(&key, 2, 4, index));
    EXPECT_EQ(index, 3);
    key = 35;
    EXPECT_FALSE(sorter.FindRange(&key, 2, 4, index));
    // The insertion point counts from the start of the sorter: past the item at index 4 it is 5,
    // not 3.
    EXPECT_EQ(index, 5);
    // A reversed range is empty: no item outside the sorter is compared.
    sorter.Comparisons = 0;
    EXPECT_FALSE(sorter.FindRange(&key, 5, 1, index));
    // For an empty range the index is the lower bound that was passed in.
    EXPECT_EQ(index, 5);
    EXPECT_EQ(sorter.Comparisons, 0);
}
