#include "YalLib2/Yal_Resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

uint16_t ToIntermediate(float sum)
{
    return static_cast<uint16_t>(std::nearbyint(std::clamp(sum, 0.0f, 255.0f) * IntermediateScale));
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

    // Horizontal pass: every source row into the intermediate buffer.
    std::vector<uint16_t> intermediate;
    {
        TContributors columns;
        if (!BuildContributors(sw, dw, scale, filter, support, caller, columns))
            return;
        intermediate.resize(size_t(dw) * size_t(sh));
        for (int32_t y = 0; y < sh; ++y) {
            const uint8_t* row = source->ScanLine(y);
            uint16_t* out = intermediate.data() + size_t(y) * size_t(dw);
            for (int32_t x = 0; x < dw; ++x) {
                float sum = 0.0f;
                for (int32_t k = columns.Start[x]; k < columns.Start[x + 1]; ++k)
                    sum += columns.Weight[k] * float(row[columns.Index[k]]);
                out[x] = ToIntermediate(sum);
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
    for (int32_t y = 0; y < dh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int32_t k = rows.Start[y]; k < rows.Start[y + 1]; ++k) {
            const float weight = rows.Weight[k];
            const uint16_t* in = intermediate.data() + size_t(rows.Index[k]) * size_t(dw);
            for (int32_t x = 0; x < dw; ++x)
                sums[x] += weight * float(in[x]);
        }
        uint8_t* out = destination->ScanLine(y);
        if (table.empty()) {
            for (int32_t x = 0; x < dw; ++x)
                out[x] = static_cast<uint8_t>(std::nearbyint(std::clamp(sums[x], 0.0f, 65535.0f) / 257.0f));
        } else {
            for (int32_t x = 0; x < dw; ++x) {
                const float sum = std::clamp(sums[x], 0.0f, 65535.0f);
                out[x] = table[static_cast<size_t>(std::nearbyint(sum * 4095.0f / 65535.0f))];
            }
        }
        if (!LoadCallback(caller))
            return;
    }
}
