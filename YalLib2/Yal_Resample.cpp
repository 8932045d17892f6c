#include "YalLib2/Yal_Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KivLib/zuExceptions.h"
#include "KivLib/zuLoadCallBack.h"

// ---- the filters ----------------------------------------------------------------------

float BoxFilter(float x)
{
    return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f;
}

float TriangleFilter(float x)
{
    const float t = std::fabs(x);
    return t < 1.0f ? 1.0f - t : 0.0f;
}

float HermiteFilter(float x)
{
    const float t = std::fabs(x);
    return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}

float BellFilter(float x)
{
    const float t = std::fabs(x);
    if (t < 0.5f)
        return 0.75f - t * t;
    if (t < 1.5f) {
        const float u = t - 1.5f;
        return 0.5f * u * u;
    }
    return 0.0f;
}

float SplineFilter(float x)
{
    const float t = std::fabs(x);
    if (t < 1.0f)
        return 0.5f * t * t * t - t * t + 2.0f / 3.0f;
    if (t < 2.0f) {
        const float u = 2.0f - t;
        return u * u * u / 6.0f;
    }
    return 0.0f;
}

namespace {

float Sinc(float x)
{
    if (x == 0.0f)
        return 1.0f;
    const float px = x * std::numbers::pi_v<float>;
    return std::sin(px) / px;
}

}  // namespace

float Lanczos3Filter(float x)
{
    const float t = std::fabs(x);
    return t < 3.0f ? Sinc(t) * Sinc(t / 3.0f) : 0.0f;
}

float MitchellFilter(float x)
{
    const float t = std::fabs(x);
    const float t2 = t * t;
    if (t < 1.0f)
        return (7.0f * t * t2 - 12.0f * t2 + 16.0f / 3.0f) / 6.0f;
    if (t < 2.0f)
        return (-7.0f / 3.0f * t * t2 + 12.0f * t2 - 20.0f * t + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

const std::array<TResampleFilterEntry, 7> ResampleFilters = {{
    {"Box", BoxFilter, 0.5f},
    {"Triangle", TriangleFilter, 1.0f},
    {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},
    {"B-Spline", SplineFilter, SplineSupport},
    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
}};

// ---- the rescaling --------------------------------------------------------------------

namespace {

// The contributors of every output index of one axis, flat: those of output
// i are the entries Start[i] .. Start[i + 1] - 1.
struct TContributors {
    std::vector<int32_t> Start;
    std::vector<int32_t> Index;
    std::vector<float> Weight;
};

// Source positions are kept within this before they become integers, so
// that no conversion leaves the integer range (a destination of absurd size
// then reads its last edge pixels).
constexpr float PositionLimit = 1.0e9f;

// j mirrored at the edges of a source of n pixels, then held inside it: a
// filter wider than the source would otherwise mirror past the other edge.
int32_t MirroredIndex(int64_t j, int32_t n)
{
    if (j < 0)
        j = -j;
    else if (j >= n)
        j = 2 * int64_t(n) - j - 1;
    return static_cast<int32_t>(std::clamp<int64_t>(j, 0, n - 1));
}

// False when the load callback answered stop.
bool BuildContributors(int32_t n, int32_t m, float scale, TResampleFilterProc filter, float support,
                       TCommonObject* caller, TContributors& list)
{
    const bool shrinking = scale < 1.0f;
    const float width = shrinking ? support / scale : support;
    list.Start.reserve(size_t(m) + 1);
    list.Start.push_back(0);
    for (int32_t i = 0; i < m; ++i) {
        const float center = float(i) / scale;
        const auto left = static_cast<int64_t>(std::floor(std::clamp(center - width, -PositionLimit, PositionLimit)));
        const auto right = static_cast<int64_t>(std::ceil(std::clamp(center + width, -PositionLimit, PositionLimit)));
        for (int64_t j = left; j <= right; ++j) {
            const float distance = center - float(j);
            const float weight = shrinking ? filter(distance * scale) * scale : filter(distance);
            if (weight == 0.0f)
                continue;
            list.Index.push_back(MirroredIndex(j, n));
            list.Weight.push_back(weight);
        }
        list.Start.push_back(static_cast<int32_t>(list.Index.size()));
        if (!LoadCallback(caller))
            return false;
    }
    return true;
}

// Four lanes of single-precision work: the width of an SSE register, which
// the x86-64 build uses; where there is none the compiler does the lanes one
// after the other, with the same results. Lane i of every operation is the
// scalar operation on element i, so the vector paths below compute exactly
// what the one-pixel forms do.
typedef float TFloat4 __attribute__((vector_size(16)));
constexpr int32_t Lanes = 4;
// Without SSE (the 32-bit build) the compiler notes that vectors passed by
// value change the calling convention; these helpers never leave the unit.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <class T>
T LoadLanes(const void* from)
{
    T v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <class T>
void StoreLanes(void* to, const T& v)
{
    std::memcpy(to, &v, sizeof v);
}

// Adding and taking away 2^23 rounds a value of 0 .. 2^23 to the nearest
// integer, halves to even, in the default rounding mode, when the
// arithmetic is single precision (SSE); the x87 unit may keep more
// precision in between, so there the library's rounding does it.
inline float RoundToEven(float v)
{
#if defined(__SSE2_MATH__)
    return (v + 8388608.0f) - 8388608.0f;
#else
    return std::nearbyint(v);
#endif
}

inline void RoundLanes(TFloat4& v)
{
#if defined(__SSE2_MATH__)
    v = (v + 8388608.0f) - 8388608.0f;
#else
    for (int32_t i = 0; i < Lanes; ++i)
        v[i] = std::nearbyint(v[i]);
#endif
}

inline float Clamp(float v, float high)
{
    return v < 0.0f ? 0.0f : v > high ? high : v;
}

inline void ClampLanes(TFloat4& v, float high)
{
    const TFloat4 zero = {};
    const TFloat4 top = zero + high;
    v = v < zero ? zero : v;
    v = v > top ? top : v;
}

// Four horizontal sums made intermediate values: clamped to the byte range,
// scaled to 16 bits and rounded.
inline void ToIntermediateLanes(TFloat4& sums)
{
    ClampLanes(sums, 255.0f);
    sums *= IntermediateScale;
    RoundLanes(sums);
}

// The output byte of a vertical sum (clamped to 16 bits).
uint8_t ToByte(float sum)
{
    return static_cast<uint8_t>(static_cast<int32_t>(RoundToEven(Clamp(sum, 65535.0f) / 257.0f)));
}

// The output bytes of count vertical sums.
void ToBytes(const float* sums, uint8_t* out, int32_t count)
{
    int32_t x = 0;
#if defined(__SSE2__)
    // Sixteen at a time, narrowed by the saturating packs (the bytes are
    // 0..255 already, so nothing saturates).
    for (; x + 4 * Lanes <= count; x += 4 * Lanes) {
        __m128i whole[4];
        for (int32_t i = 0; i < 4; ++i) {
            TFloat4 v = LoadLanes<TFloat4>(sums + x + i * Lanes);
            ClampLanes(v, 65535.0f);
            v /= 257.0f;
            RoundLanes(v);
            whole[i] = _mm_cvttps_epi32(__m128(v));
        }
        const __m128i words = _mm_packs_epi32(whole[0], whole[1]);
        const __m128i more = _mm_packs_epi32(whole[2], whole[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, more));
    }
#endif
    for (; x < count; ++x)
        out[x] = ToByte(sums[x]);
}

// The table entry of a vertical sum.
uint8_t FromTable(float sum, std::span<const uint8_t> table)
{
    return table[static_cast<size_t>(RoundToEven(Clamp(sum, 65535.0f) * 4095.0f / 65535.0f))];
}

// The vertical sums of count columns: sums[x] is the sum over the taps t,
// in their order, of weights[t] x rows[t][x]. Sixteen columns at a time are
// kept in registers through all the taps, as four independent sums.
void SumColumns(const float* const* rows, const float* weights, int32_t taps, int32_t count, float* sums)
{
    constexpr int32_t Group = 4 * Lanes;
    int32_t x = 0;
    for (; x + Group <= count; x += Group) {
        TFloat4 a = {}, b = {}, c = {}, d = {};
        for (int32_t t = 0; t < taps; ++t) {
            const float* at = rows[t] + x;
            const float w = weights[t];
            a += w * LoadLanes<TFloat4>(at);
            b += w * LoadLanes<TFloat4>(at + Lanes);
            c += w * LoadLanes<TFloat4>(at + 2 * Lanes);
            d += w * LoadLanes<TFloat4>(at + 3 * Lanes);
        }
        StoreLanes(sums + x, a);
        StoreLanes(sums + x + Lanes, b);
        StoreLanes(sums + x + 2 * Lanes, c);
        StoreLanes(sums + x + 3 * Lanes, d);
    }
    for (; x < count; ++x) {
        float sum = 0.0f;
        for (int32_t t = 0; t < taps; ++t)
            sum += weights[t] * rows[t][x];
        sums[x] = sum;
    }
}

// The horizontal pass takes this many source rows at a time, their pixels
// side by side (the block's column j holds pixel j of each row), so that each
// output pixel's contributors are summed for all the rows at once.
constexpr int32_t RowBlock = 2 * Lanes;

// Puts rows y0 .. y0 + rows - 1 of the source side by side into the block
// as floats: block[j x RowBlock + r] is pixel j of row y0 + r.
void FillRowBlock(const TSysBitmap* source, int32_t y0, int32_t rows, float* block)
{
    const int32_t sw = source->Width();
    int32_t j = 0;
#if defined(__SSE2__)
    // A full block four columns at a time: each row's four pixels widened to
    // floats, the two 4 x 4 squares turned, each column stored whole.
    if (rows == RowBlock) {
        const __m128i zero = _mm_setzero_si128();
        for (; j + Lanes <= sw; j += Lanes) {
            __m128 c[RowBlock];
            for (int32_t r = 0; r < RowBlock; ++r) {
                int32_t four;
                std::memcpy(&four, source->ScanLine(y0 + r) + j, sizeof four);
                const __m128i bytes = _mm_cvtsi32_si128(four);
                c[r] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
            }
            _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
            _MM_TRANSPOSE4_PS(c[4], c[5], c[6], c[7]);
            for (int32_t column = 0; column < Lanes; ++column) {
                float* at = block + size_t(j + column) * RowBlock;
                _mm_storeu_ps(at, c[column]);
                _mm_storeu_ps(at + Lanes, c[Lanes + column]);
            }
        }
    }
#endif
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* row = source->ScanLine(y0 + r);
        for (int32_t k = j; k < sw; ++k)
            block[size_t(k) * RowBlock + size_t(r)] = float(row[k]);
    }
}

}  // namespace

void Resample(const TSysBitmap* source, TSysBitmap* destination, TResampleFilterProc filter, float support,
              float scale, TCommonObject* caller, std::span<const uint8_t> table)
{
    const int32_t sw = source->Width();
    const int32_t sh = source->Height();
    if (sw <= 1 || sh <= 1)
        throw Exception(SourceTooSmallError);
    KivAssert(source->BytesPerPixel() == 1 && destination->BytesPerPixel() == 1);
    KivAssert(table.empty() || table.size() == size_t(ResampleTableSize));
    KivAssert(scale > 0.0f && std::isfinite(scale));
    const int32_t dw = destination->Width();
    const int32_t dh = destination->Height();

    // Horizontal pass: every source row into the intermediate buffer, a
    // block of rows at a time. Each pixel still sums its contributors in
    // their order.
    // The 16-bit values, held as floats (which they are exactly) so that the
    // vertical pass reads them without a conversion. Every value is written
    // before it is read: no zeroing.
    std::unique_ptr<float[]> intermediate;
    {
        TContributors columns;
        if (!BuildContributors(sw, dw, scale, filter, support, caller, columns))
            return;
        intermediate.reset(new float[size_t(dw) * size_t(sh)]);
        std::vector<float> block(size_t(sw) * RowBlock, 0.0f);
        for (int32_t y0 = 0; y0 < sh; y0 += RowBlock) {
            const int32_t rows = std::min(RowBlock, sh - y0);
            FillRowBlock(source, y0, rows, block.data());
            float* out = intermediate.get() + size_t(y0) * size_t(dw);
            for (int32_t x = 0; x < dw; x += 2) {
                // Two output columns side by side (their sums independent of
                // each other), each over its own contributors in order.
                const int32_t pair = std::min(2, dw - x);
                TFloat4 sums[2][2] = {};
                int32_t k[2] = {columns.Start[x], pair > 1 ? columns.Start[x + 1] : 0};
                const int32_t end[2] = {columns.Start[x + 1], pair > 1 ? columns.Start[x + 2] : 0};
                auto add = [&](int32_t c) {
                    const float weight = columns.Weight[k[c]];
                    const float* pixels = block.data() + size_t(columns.Index[k[c]]) * RowBlock;
                    sums[c][0] += weight * LoadLanes<TFloat4>(pixels);
                    sums[c][1] += weight * LoadLanes<TFloat4>(pixels + Lanes);
                    ++k[c];
                };
                while (k[0] < end[0] && k[1] < end[1]) {
                    add(0);
                    add(1);
                }
                for (int32_t c = 0; c < pair; ++c) {
                    while (k[c] < end[c])
                        add(c);
                    ToIntermediateLanes(sums[c][0]);
                    ToIntermediateLanes(sums[c][1]);
                    for (int32_t r = 0; r < rows; ++r)
                        out[size_t(r) * size_t(dw) + size_t(x + c)] = sums[c][r / Lanes][r % Lanes];
                }
            }
            if (!LoadCallback(caller))
                return;
        }
    }

    // Vertical pass, a destination row at a time: each pixel still sums its
    // contributors in their order, so the result is the column-wise sum's,
    // but the buffer is read along its rows.
    TContributors rows;
    if (!BuildContributors(sh, dh, scale, filter, support, caller, rows))
        return;
    std::vector<float> sums(static_cast<size_t>(dw));
    std::vector<const float*> tapRows;
    for (int32_t y = 0; y < dh; ++y) {
        const int32_t first = rows.Start[y];
        const int32_t taps = rows.Start[y + 1] - first;
        tapRows.resize(size_t(taps));
        for (int32_t t = 0; t < taps; ++t)
            tapRows[size_t(t)] = intermediate.get() + size_t(rows.Index[first + t]) * size_t(dw);
        SumColumns(tapRows.data(), rows.Weight.data() + first, taps, dw, sums.data());
        uint8_t* out = destination->ScanLine(y);
        if (table.empty()) {
            ToBytes(sums.data(), out, dw);
        } else {
            for (int32_t x = 0; x < dw; ++x)
                out[x] = FromTable(sums[size_t(x)], table);
        }
        if (!LoadCallback(caller))
            return;
    }
}
