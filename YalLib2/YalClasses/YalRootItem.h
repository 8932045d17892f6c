// The root item: the one draw item the engine hands to the draw controller
// every frame.
//
// Each frame the engine gives it the containers the slide loader delivered
// (ordered by slide number) and the overlay; the root item picks the slide,
// or the two slides of a running transition, for the show time, sets their
// times, and when drawn draws them through the drawer: one slide plainly,
// two through the incoming slide's transition, then the overlay, the whole
// optionally sharpened, then the bands outside the slide in the hider
// colour.
//
// Items, in drawing order: item 0 the current or outgoing slide, item 1 the
// incoming slide when there is one, then the overlay; entries may be nil.
// While Pending is set item 1 is the next slide whose transition has been
// handed over but has not begun: the drawer draws item 0 alone then and
// may prepare the transition.
//
// Ownership: the root item owns neither the items nor the filter; the
// containers and their slides belong to the slide cache, the overlay to
// the engine. The lists hold only what the last SetSlides gave.
//
// Threads: the engine thread only. The containers it reads are handed
// over by the loader, whose send waits until the engine has taken them.
//
// Raises: nothing from Draw (a failed frame is lost, the show goes on);
// SetSlides passes on what setting a slide's time raises.
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/Graphics/kivColorTypes.h"
#include "YalLib2/DrawController/kivDrawManager2.h"

class TDrawContainer;
class TYalFilter;

class TRootItem : public TDrawItem {
public:
    // fillBorders: whether the bands outside the slide are filled (the
    // engine creates its root item with it on).
    explicit TRootItem(bool fillBorders);
    // Frees both lists, not the items.
    void Dispose() override;
    // A change flag, else any item's answer; item 1 is not asked while
    // Pending (it is not drawn).
    bool NeedsRedraw() override;
    // Passed on to every item.
    void AfterDraw(TDeviceDrawer* drawer) override;
    // The items (two through the filter when there is one), the unsharp
    // bracket around them when UnsharpAmount is above 0, then the borders.
    // Every exception is swallowed.
    void Draw(TDeviceDrawer* drawer) override;

    // Picks and times the items for the show time of the containers
    // (ordered by slide number; count of them); the overlay goes last.
    // False when no container has started yet (then there are no items).
    bool SetSlides(TDrawContainer* const* containers, TDrawItem* overlay, int32_t count);
    // When FillBorders is on: the bands outside the slide in HiderColor.
    void DrawBorders(TDeviceDrawer* drawer);

    int32_t GetItemCount() const { return static_cast<int32_t>(FItems.size()); }
    // Nil out of range.
    TDrawItem* GetItem(int32_t index) const;

    TYalFilter* Filter() const { return FFilter; }
    bool Pending() const { return FPending; }
    bool InTransition() const { return FInTransition; }

    // Copied from the show source by the engine before every frame.
    TFColor HiderColor{0, 0, 0};
    // Percent; 0 draws without sharpening.
    float UnsharpAmount = 0;
    uint8_t UnsharpThreshold = 0;
    const bool FillBorders;

private:
    // The current items become the previous ones; items, filter, Pending
    // and the change flags cleared, InTransition kept.
    void Reset();
    // Appends the item; a change when it differs from the previous frame's
    // item at that place.
    void AddItem(TDrawItem* item);
    // A change when the filter's time (0 without one) differs from the time
    // seen at the previous frame.
    void SetFilter(TYalFilter* filter);

    std::vector<TDrawItem*> FItems;
    std::vector<TDrawItem*> FPreviousItems;
    TYalFilter* FFilter = nullptr;
    double FFilterTime = 0;
    bool FInTransition = false;
    bool FPending = false;
};
