#include "YalLib2/GdiEngine/GdiEffTypes.h"

#include <cmath>

int32_t FloatToFixed(float x)
{
    // A single times 2^16 and minus one half are both exact in a double, so
    // the only rounding is the final one, in the default mode (to nearest,
    // ties to even).
    const double v = double(x) * 65536.0 - 0.5;
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(v));
}

TFixedPoint FloatPointToFixed(const TFloatPoint& point)
{
    return {FloatToFixed(point.X), FloatToFixed(point.Y)};
}

float FixedToFloat(int32_t value)
{
    return static_cast<float>(value * (1.0 / 65536));
}
