/*
 * Bounds the frame grid of an animated picture, builds its list of frame delays from text,
 * compares two sets of settings and cuts out the rectangle of a frame. ParseFrameDelays normalizes
 * the grid first, because the count decides how long the list becomes.
 */
#include "YalLib2/Yal_ImageAnimation.h"

#include <algorithm>

#include "KivLib/kivStringUtils.h"

const TImageAnimationParams DefaultAnimationParams{};

void NormalizeAnimationGrid(TImageAnimationParams& params)
{
    params.Columns = std::clamp(params.Columns, 1, MaxAnimationFrames);
    params.Rows = std::clamp(params.Rows, 1, MaxAnimationFrames);
    params.Count = std::clamp(params.Count, 1, MaxAnimationFrames);
}

void ParseFrameDelays(std::u16string_view text, TImageAnimationParams& params)
{
    NormalizeAnimationGrid(params);
    const auto count = static_cast<size_t>(params.Count);
    params.Delays.assign(count, DefaultFrameDelay);
    if (text.empty())
        return;
    // The items of the list with a comma after the last one.
    size_t read = 0;
    size_t start = 0;
    // start may equal the size after a trailing comma, so "50," still yields a last, empty item if
    // Count allows a second one.
    while (start <= text.size() && read < count) {
        size_t end = text.find(u',', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        size_t first = start;
        while (first < end && (text[first] == u' ' || text[first] == u'\t'))
            ++first;
        int32_t value = 0;
        // One bad item discards the delays read before it as well.
        if (!TryStrToIntegerW(text.substr(first, end - first), value)) {
            params.Delays.assign(count, DefaultFrameDelay);
            return;
        }
        params.Delays[read++] = value;
        start = end + 1;
    }
    // At least one item has been read here, since count is at least 1, so read - 1 is a valid
    // index. With Count 4, "50,80" gives 50, 80, 80, 80.
    std::fill(params.Delays.begin() + static_cast<ptrdiff_t>(read), params.Delays.end(), params.Delays[read - 1]);
}

bool SameIntArrays(const TDynIntArray& a, const TDynIntArray& b)
{
    return a == b;
}

bool SameAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b)
{
    return a.Columns == b.Columns && a.Rows == b.Rows && a.Count == b.Count && a.Offset == b.Offset &&
           a.RepCount == b.RepCount && SameIntArrays(a.Delays, b.Delays);
}

TRect GetAnimationFrameRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column,
                            int32_t row)
{
    // The division drops the remainder: a width of 100 in 3 columns gives frames 33 wide, and the
    // last pixel column belongs to none of them.
    const int64_t w = width / std::max(columns, 1);
    const int64_t h = height / std::max(rows, 1);
    auto cut = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {cut(column * w), cut(row * h), cut((int64_t(column) + 1) * w), cut((int64_t(row) + 1) * h)};
}
