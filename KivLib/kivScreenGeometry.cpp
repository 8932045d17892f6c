/*
 * Computes rectangles for centring, for a running union and for limiting by clip rectangles, and
 * keeps no state. Sums and differences of coordinates are formed in 64 bits and cut back to 32;
 * unions and intersections only pick existing coordinates and need no cut.
 */
#include "kivScreenGeometry.h"

#include <algorithm>
#include <limits>

namespace {

int32_t Cut(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

}  // namespace

TRect CenterInArea(const TRect& area, int32_t width, int32_t height)
{
    // A 301 wide rectangle in an area from 0 to 1000 gets Left 349 (699 / 2) and Right 650.
    const int64_t left = int64_t(area.Left) + (int64_t(area.Right) - area.Left - width) / 2;
    const int64_t top = int64_t(area.Top) + (int64_t(area.Bottom) - area.Top - height) / 2;
    return {Cut(left), Cut(top), Cut(left + width), Cut(top + height)};
}

void UniteMonitorRect(TRect& running, const TRect& monitor)
{
    if (RectIsEmpty(monitor))
        return;
    // Without this case an all-zero start would pull the union to the origin.
    if (RectIsEmpty(running)) {
        running = monitor;
        return;
    }
    running.Left = std::min(running.Left, monitor.Left);
    running.Top = std::min(running.Top, monitor.Top);
    running.Right = std::max(running.Right, monitor.Right);
    running.Bottom = std::max(running.Bottom, monitor.Bottom);
}

bool IntersectRects(const TRect& a, const TRect& b, TRect& result)
{
    // Built apart from the result, so result may be a or b itself, as LimitMonitorRect passes it.
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    if (RectIsEmpty(r)) {
        result = TRect{};
        return false;
    }
    result = r;
    return true;
}

bool LimitMonitorRect(TRect& monitor, const TRect* clipBox, const TPoint& origin, const TRect* clip)
{
    // Works on a copy: monitor keeps its value when the answer is false.
    TRect limited = monitor;
    if (clipBox) {
        limited = {Cut(int64_t(monitor.Left) - origin.X), Cut(int64_t(monitor.Top) - origin.Y),
                   Cut(int64_t(monitor.Right) - origin.X), Cut(int64_t(monitor.Bottom) - origin.Y)};
        if (!IntersectRects(limited, *clipBox, limited))
            return false;
    }
    if (clip && !IntersectRects(limited, *clip, limited))
        return false;
    monitor = limited;
    return true;
}
