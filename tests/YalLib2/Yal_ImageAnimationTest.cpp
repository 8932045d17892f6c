/*
 * Checks how a text list of frame delays becomes one delay per frame, how a picture is cut into a
 * grid of frames, and when two parameter sets count as equal. ParseFrameDelays reads Count from
 * the record and writes back a bounded Count with the delays, so Count must be set before the
 * call.
 */
#include "YalLib2/Yal_ImageAnimation.h"

#include <gtest/gtest.h>

TEST(ImageAnimation, FrameDelaysRepeatTheLastOneOrFallBackTo100)
{
    // One bad item among those read discards the whole list: "200,x" gives 100 throughout, without
    // the 200. "$10" is hexadecimal 16.
    struct TCase {
        const char16_t* Text;
        int32_t Count;
        TDynIntArray Delays;
    } cases[] = {
        {u"200, 300", 4, {200, 300, 300, 300}},
        {u"200,\t 300,400,500,x", 3, {200, 300, 400}},  // items past the count are not read
        {u"200,x", 4, {100, 100, 100, 100}},
        {u"", 4, {100, 100, 100, 100}},
        {u"200,", 2, {100, 100}},  // an empty item is not a number
        {u"$10", 2, {16, 16}},
        {u"50", 0, {50}},   // a count below 1 counts as 1
        {u"50", -7, {50}},
    };
    for (const TCase& c : cases) {
        TImageAnimationParams p;
        p.Count = c.Count;
        ParseFrameDelays(c.Text, p);
        EXPECT_EQ(p.Delays, c.Delays) << std::u16string(c.Text).size() << " items, count " << c.Count;
        EXPECT_EQ(p.Count, int32_t(c.Delays.size()));
    }
}

TEST(ImageAnimation, AHugeCountIsBoundedBeforeTheDelaysAreMade)
{
    TImageAnimationParams p;
    p.Count = INT32_MAX;
    // The same call also raises a grid side below 1 to 1.
    p.Columns = -5;
    p.Rows = 0;
    ParseFrameDelays(u"40", p);
    EXPECT_EQ(p.Count, MaxAnimationFrames);
    EXPECT_EQ(p.Delays.size(), size_t(MaxAnimationFrames));
    EXPECT_EQ(p.Delays.back(), 40);
    EXPECT_EQ(p.Columns, 1);
    EXPECT_EQ(p.Rows, 1);
}

TEST(ImageAnimation, FrameRectanglesDivideThePictureEvenly)
{
    EXPECT_EQ(GetAnimationFrameRect(300, 200, 3, 2, 2, 1), (TRect{200, 100, 300, 200}));
    // 301 / 3 and 201 / 2 are cut to 100, so the odd pixels at the right and bottom belong to no
    // frame.
    EXPECT_EQ(GetAnimationFrameRect(301, 201, 3, 2, 0, 0), (TRect{0, 0, 100, 100}));
    // A grid side of 0 or less is one frame wide.
    EXPECT_EQ(GetAnimationFrameRect(300, 200, 0, -1, 0, 0), (TRect{0, 0, 300, 200}));
}

TEST(ImageAnimation, SameParamsComparesEveryFieldAndTheDelays)
{
    TImageAnimationParams a = DefaultAnimationParams;
    TImageAnimationParams b = DefaultAnimationParams;
    EXPECT_TRUE(SameAnimationParams(a, b));
    EXPECT_EQ(a.Delays, TDynIntArray{DefaultFrameDelay});
    b.Delays = {100, 100};
    EXPECT_FALSE(SameAnimationParams(a, b));
    // Copying a back undoes the previous change, so each comparison sees a single difference.
    b = a;
    b.Offset = 0.5;
    EXPECT_FALSE(SameAnimationParams(a, b));
    b = a;
    b.RepCount = 2;
    EXPECT_FALSE(SameAnimationParams(a, b));
}
