/*
 * Pins the random generator to known numbers for given seeds, so a change to its arithmetic shows
 * up, and checks the fractions derived from them.
 */
#include "KivLib/zuRandom.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Random, ASeedGivesItsFixedSequence)
{
    SetRandomSeed(0);
    EXPECT_EQ(NextRandom(), 1013904223u);
    EXPECT_EQ(NextRandom(), 1196435762u);
    EXPECT_EQ(NextRandom(), 3519870697u);
    SetRandomSeed(0xFFFFFFFF);
    EXPECT_EQ(NextRandom(), 1012239698u);
}

TEST(Random, SinglesAreTheLow23BitsAsAFractionInZeroToOne)
{
    SetRandomSeed(0);
    // The largest fraction is 8388607 / 8388608, still below 1, and 23 bits fit a float exactly,
    // so comparing for equality is sound.
    EXPECT_EQ(NextRandomSingle(), float(1013904223u & 0x7FFFFF) / float(1 << 23));
    EXPECT_EQ(NextRandomSingle(), float(1196435762u & 0x7FFFFF) / float(1 << 23));
    float lowest = 1, highest = 0;
    SetRandomSeed(12345);
    for (int i = 0; i < 100000; ++i) {
        float f = NextRandomSingle();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
    }
    EXPECT_LT(lowest, 0.001f);
    EXPECT_GT(highest, 0.999f);
}

}  // namespace
