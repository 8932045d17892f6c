// Rectangle lists and rectangle helpers.
//
// A TRectList is a plain record: an array whose length is its capacity and
// the number of rectangles used. Rectangles are Left, Top, Right, Bottom with
// Right and Bottom exclusive. No locking: a list is used by one thread at a
// time; a TRectListWrapper holds its own copy and can be handed on.
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/zuTypes.h"

// The capacity of a list's first array; it doubles when full.
constexpr int32_t RectListFirstCapacity = 4;

struct TRectList {
    // Its length is the capacity; the rectangles from Count on are unused.
    std::vector<TRect> Rects;
    int32_t Count = 0;
};

// Moves all four edges.
void OffsetRectBy(TRect& rect, int32_t dx, int32_t dy);

// Appends the rectangle and gives its index; an empty one (Left >= Right or
// Top >= Bottom) is not added and gives -1.
int32_t RectListAdd(TRectList& list, const TRect& rect);
// Frees the array; the count becomes 0.
void RectListClear(TRectList& list);
// True when some rectangle holds the point (Left <= x < Right, Top <= y <
// Bottom).
bool RectListContains(const TRectList& list, int32_t x, int32_t y);

// An object that carries a copy of a rectangle list, for attaching it where
// objects are expected.
class TRectListWrapper : public TCommonObject {
public:
    explicit TRectListWrapper(const TRectList& list) : List(list) {}

    void Dispose() override;

    TRectList List;
};
