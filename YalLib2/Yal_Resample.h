// Filtered rescaling of one-byte bitmaps (the shadow blur reduces a mask
// with a smooth filter and enlarges it again), and the table of the classic
// rescaling filters.
//
// The rescaling is separable: a horizontal pass from the source into an
// intermediate buffer of (destination width) x (source height) 16-bit
// values (held as floats, which hold them exactly, so that the second pass
// reads them without converting), then a vertical pass into the
// destination. Each output pixel of
// an axis has a list of contributors (source index, weight) built once per
// axis. Output index i sits over the source position i / scale (no half-pixel
// shift); the weights are the filter's values there, stretched by 1 / scale
// when shrinking, and are not normalised. Source indices past an edge are
// mirrored at it (-1 reads 1, n reads n - 1) and then held inside the
// source, so a source smaller than the filter's reach reads its edge pixels.
// All arithmetic is single precision; rounding is to the nearest integer,
// halves to even. (The 32-bit build computes on the x87 unit, which may keep
// more precision within a sum; its results can differ in the last rounding.)
// The passes work a block of rows or columns at a time in vector lanes, but
// every pixel sums its contributors in their order, so the results are
// those of summing pixel by pixel.
//
// Ownership: the caller owns both bitmaps; the destination is overwritten.
// Memory of the pass is released on every path.
//
// Threads: runs on the calling thread; the global load callback
// (zuLoadCallBack.h) is asked with the caller object after each output
// pixel's contributor list, after each block of source rows of the
// horizontal pass and after each destination row of the vertical pass; a
// "stop" answer ends the resampling at once, no exception, the destination
// partly written.
//
// Raises: Exception "Source bitmap too small" when the source is 1 pixel or
// less wide or high (the destination untouched); the check "Assertion
// failure" for a bitmap of other than one byte per pixel, a table that is
// neither empty nor ResampleTableSize entries long, or a scale that is not a
// positive finite number.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/zuTypes.h"

constexpr const char* SourceTooSmallError = "Source bitmap too small";

// A tone table passed to the vertical pass maps the 16-bit sum, scaled to
// 0..4095, to the output byte.
constexpr int32_t ResampleTableSize = 4096;

// The horizontal pass stores a byte sum v (clamped to 0..255) as
// Round(v x this) in the intermediate buffer: just below 257, so that 255
// stays within 16 bits.
constexpr float IntermediateScale = 256.96078f;

// A filter: the weight at the distance x (in source pixels at scale 1).
using TResampleFilterProc = float (*)(float x);

struct TResampleFilterEntry {
    const char* Name;
    TResampleFilterProc Filter;
    // The filter is 0 for |x| at or beyond it.
    float Support;
};

// 1 for -0.5 < x <= 0.5, else 0 (not symmetric at its edges).
float BoxFilter(float x);
float TriangleFilter(float x);
float HermiteFilter(float x);
float BellFilter(float x);
// The cubic B-spline, support 2: 2/3 at 0, 1/6 at 1. The shadow blur's.
float SplineFilter(float x);
float Lanczos3Filter(float x);
// Mitchell-Netravali with B = C = 1/3.
float MitchellFilter(float x);

// The seven filters in this order: "Box", "Triangle", "Hermite", "Bell",
// "B-Spline", "Lanczos3", "Mitchell".
extern const std::array<TResampleFilterEntry, 7> ResampleFilters;
constexpr float SplineSupport = 2.0f;

// Rescales the source into the destination (whose size the caller chooses,
// as a rule the source size times the scale; the same scale serves both
// axes). The table is empty or ResampleTableSize entries: with a table the
// output byte is table[Round(sum x 4095 / 65535)], without it Round(sum /
// 257), sum being the vertical pass's clamped 16-bit sum.
void Resample(const TSysBitmap* source, TSysBitmap* destination, TResampleFilterProc filter, float support,
              float scale, TCommonObject* caller, std::span<const uint8_t> table);
