// 16.16 fixed point, the arithmetic with which the software drawers step
// through a picture: a signed 32-bit value holding x * 65536, whose high 16
// bits (read as a signed number) are the floor of x and whose low 16 bits
// are the fraction in 1/65536.
//
// Plain functions on values; callable from any thread. Nothing raises.
#pragma once

#include <cstdint>

#include "KivLib/kivFloatTypes.h"

// A point in 16.16 fixed point.
struct TFixedPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TFixedPoint&, const TFixedPoint&) = default;
};

constexpr int32_t FixedPointOne = 0x10000;
constexpr int32_t FixedPointHalf = 0x8000;

// round(x * 65536 - 0.5) in double precision (exact for every single),
// rounded to nearest with ties to even: floor(x * 65536), except that a
// product that is an odd integer n gives n - 1. A result outside the 32-bit
// range gives the nearer bound; not-a-number gives 0.
int32_t FloatToFixed(float x);
// FloatToFixed of both coordinates.
TFixedPoint FloatPointToFixed(const TFloatPoint& point);
// The value x 1/65536 as a single (the coordinates of glyph outlines).
float FixedToFloat(int32_t value);
