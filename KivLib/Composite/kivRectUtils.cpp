/*
 * Shifts rectangles and keeps a growing rectangle list in which Count, not the vector's length,
 * tells how many entries are valid.
 */
#include "kivRectUtils.h"

void OffsetRectBy(TRect& rect, int32_t dx, int32_t dy)
{
    rect.Left += dx;
    rect.Top += dy;
    rect.Right += dx;
    rect.Bottom += dy;
}

int32_t RectListAdd(TRectList& list, const TRect& rect)
{
    if (RectIsEmpty(rect))
        return -1;
    // The length runs 0, 4, 8, 16: the fifth rectangle finds Count 4 at length 4 and doubles it
    // before being stored.
    if (size_t(list.Count) >= list.Rects.size())
        list.Rects.resize(list.Rects.empty() ? RectListFirstCapacity : list.Rects.size() * 2);
    list.Rects[size_t(list.Count)] = rect;
    return list.Count++;
}

void RectListClear(TRectList& list)
{
    list.Rects = {};
    list.Count = 0;
}

bool RectListContains(const TRectList& list, int32_t x, int32_t y)
{
    for (int32_t i = 0; i < list.Count; ++i) {
        const TRect& r = list.Rects[size_t(i)];
        if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom)
            return true;
    }
    return false;
}

void TRectListWrapper::Dispose()
{
    RectListClear(List);
    TCommonObject::Dispose();
}
