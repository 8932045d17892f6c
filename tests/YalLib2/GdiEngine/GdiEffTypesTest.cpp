/*
 * Checks the conversion between floats and fixed point numbers with 16 fraction bits: the rounding
 * rule, saturation at the 32-bit limits, and NaN giving 0.
 */
#include "YalLib2/GdiEngine/GdiEffTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FixedPoint, FloatsRoundToNearestEvenAfterTakingHalfAStep)
{
    // Whole numbers survive the half step because ties go to even: 1.0 becomes 65536 - 0.5 =
    // 65535.5, which rounds back to 65536.
    struct TCase {
        float Value;
        int32_t Fixed;
    } cases[] = {
        {1.0f, 65536},
        {0.0f, 0},
        {2.5f / 65536, 2},   // 2.0 exactly
        {3.0f / 65536, 2},   // 2.5: to even
        {4.0f / 65536, 4},   // 3.5: to even
        {5.0f / 65536, 4},   // 4.5: to even
        {-0.25f / 65536, -1},
        {-1.0f, -65536},
        {-1.5f, -98304},
        {0.3f, 19660},       // 19660.8 - 0.5 = 19660.3
        {32767.99f, 2147483008},
        {1e10f, INT32_MAX},
        {-1e10f, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), INT32_MAX},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FloatToFixed(c.Value), c.Fixed) << c.Value;
    EXPECT_EQ(FloatPointToFixed({1.0f, -0.25f / 65536}), (TFixedPoint{65536, -1}));
}

TEST(FixedPoint, FixedValuesReadBackAsFloats)
{
    EXPECT_FLOAT_EQ(FixedToFloat(0x00018000), 1.5f);
    EXPECT_FLOAT_EQ(FixedToFloat(-0x00008000), -0.5f);
}
