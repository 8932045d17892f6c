/*
 * Checks a growing list of rectangles: what adding returns, how the storage grows, which points
 * count as inside, and a wrapper that holds its own copy. Count is the number of rectangles held
 * and the size of Rects is the capacity, so the tests check them separately.
 */
#include "KivLib/Composite/kivRectUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(RectList, EmptyRectanglesAreNotAdded)
{
    TRectList list;
    // No width, no height, a right edge left of the left one (6 to 5), and all zeros: each gives
    // -1 in place of an index.
    for (TRect r : {TRect{5, 5, 5, 10}, TRect{5, 5, 10, 5}, TRect{6, 0, 5, 10}, TRect{}})
        EXPECT_EQ(RectListAdd(list, r), -1);
    EXPECT_EQ(list.Count, 0);
    EXPECT_TRUE(list.Rects.empty());
}

TEST(RectList, GrowsFromFourByDoublingAndGivesEachItsIndex)
{
    TRectList list;
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(RectListAdd(list, {i, 0, i + 1, 1}), i);
        // Here i is the index just added: i = 4 is the fifth rectangle and doubles 4 to 8, i = 8
        // is the ninth and doubles 8 to 16.
        const size_t capacity = i < 4 ? 4 : i < 8 ? 8 : 16;
        EXPECT_EQ(list.Rects.size(), capacity) << "after " << i + 1;
    }
    EXPECT_EQ(list.Count, 9);
    EXPECT_EQ(list.Rects[8], (TRect{8, 0, 9, 1}));
    RectListClear(list);
    EXPECT_EQ(list.Count, 0);
    EXPECT_TRUE(list.Rects.empty());
    EXPECT_FALSE(RectListContains(list, 0, 0));
}

TEST(RectList, ContainsPointsOnTheLeftAndTopEdgesOnly)
{
    TRectList list;
    RectListAdd(list, {10, 20, 30, 40});
    RectListAdd(list, {100, 100, 101, 101});
    struct TCase {
        int32_t X, Y;
        bool Inside;
    };
    // Right and bottom edges are outside: with edges 10 and 30, x = 29 is in and x = 30 is not.
    for (TCase c : {TCase{10, 20, true}, TCase{29, 39, true}, TCase{30, 25, false}, TCase{15, 40, false},
                    TCase{9, 25, false}, TCase{100, 100, true}, TCase{101, 100, false}})
        EXPECT_EQ(RectListContains(list, c.X, c.Y), c.Inside) << c.X << ", " << c.Y;
}

TEST(RectList, OffsetMovesAllFourEdges)
{
    TRect r{1, 2, 3, 4};
    OffsetRectBy(r, 10, -20);
    EXPECT_EQ(r, (TRect{11, -18, 13, -16}));
}

TEST(RectListWrapper, KeepsItsCopyWhenTheListChanges)
{
    TRectList list;
    RectListAdd(list, {0, 0, 10, 10});
    auto* wrapper = New<TRectListWrapper>(list);
    RectListAdd(list, {50, 50, 60, 60});
    RectListClear(list);
    EXPECT_EQ(wrapper->List.Count, 1);
    EXPECT_TRUE(RectListContains(wrapper->List, 5, 5));
    EXPECT_FALSE(RectListContains(wrapper->List, 55, 55));
    Free(wrapper);
}

}  // namespace
