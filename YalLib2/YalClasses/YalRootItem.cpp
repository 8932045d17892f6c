/*
 * Chooses what one frame of the show consists of and draws it. SetSlides runs first in a frame: it
 * moves the item list into the previous one, finds the slide for the show time, clamps the play
 * times and refills the list through AddItem and SetFilter, which compare with the previous frame
 * and raise Changed. NeedsRedraw then reads that flag and asks the items, and Draw walks the same
 * list. FInTransition carries a choice from frame to frame, while FFilterTime and the previous
 * items are carried for comparing.
 */
#include "YalLib2/YalClasses/YalRootItem.h"

#include <algorithm>

#include "YalLib2/DrawController/kivDrawController2.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

namespace {

// The place of the outgoing and the incoming slide in the item list.
constexpr size_t OldItem = 0;
constexpr size_t NewItem = 1;

double ShowTime(const TDrawContainer* container)
{
    return container->Timing->GetTime();
}

bool HasStarted(const TDrawContainer* container)
{
    return container != nullptr && container->Timing && container->SlideTiming.Start <= ShowTime(container);
}

// Within [start, end plus the next slide's transition]: the slide is still
// on the screen.
bool IsShowing(const TDrawContainer* container)
{
    if (container == nullptr || !container->Timing)
        return false;
    const double time = ShowTime(container);
    return container->SlideTiming.Start <= time && time <= container->SlideTiming.EndPlusNextEffect;
}

}  // namespace

TRootItem::TRootItem(bool fillBorders) : FillBorders(fillBorders) {}

void TRootItem::Dispose()
{
    FItems.clear();
    FPreviousItems.clear();
    FFilter = nullptr;
    TDrawItem::Dispose();
}

TDrawItem* TRootItem::GetItem(int32_t index) const
{
    if (index < 0 || index >= GetItemCount())
        return nullptr;
    return FItems[size_t(index)];
}

void TRootItem::Reset()
{
    // Swapping keeps the last frame's items for AddItem to compare with, and the clear right after
    // empties the older list that came back. FFilterTime is left alone, since SetFilter still
    // needs it.
    FPreviousItems.swap(FItems);
    FItems.clear();
    FFilter = nullptr;
    FPending = false;
    Changed = false;
    LayoutChanged = false;
}

void TRootItem::AddItem(TDrawItem* item)
{
    const size_t index = FItems.size();
    // A place beyond the previous list counts as nil, so a nil overlay added there is no change
    // while a real item is.
    const TDrawItem* previous = index < FPreviousItems.size() ? FPreviousItems[index] : nullptr;
    if (item != previous)
        Changed = true;
    FItems.push_back(item);
}

void TRootItem::SetFilter(TYalFilter* filter)
{
    FFilter = filter;
    const double time = filter != nullptr ? filter->Time : 0;
    if (time != FFilterTime)
        Changed = true;
    FFilterTime = time;
}

bool TRootItem::SetSlides(TDrawContainer* const* containers, TDrawItem* overlay, int32_t count)
{
    Reset();
    if (count <= 0 || containers == nullptr) {
        SetFilter(nullptr);
        return false;
    }
    int32_t current = -1;
    // The search runs from the back, so the latest started slide wins: with starts 0, 5 and 10 and
    // a time of 7 it stops at index 1.
    for (int32_t i = count - 1; i >= 0; --i)
        if (HasStarted(containers[i])) {
            current = i;
            break;
        }
    if (current < 0) {
        SetFilter(nullptr);
        return false;
    }
    TDrawContainer* incoming = containers[current];
    // The previous slide is still leaving while the current one comes in
    // through its transition.
    int32_t first = current;
    if (current > 0 && incoming->Filter != nullptr && IsShowing(containers[current - 1]))
        first = current - 1;
    for (int32_t i = first; i <= current; ++i) {
        TDrawContainer* container = containers[i];
        // The clamp holds a slide at its last moment once the show has run past it: with an end of
        // 12 and a show time of 15 it is set to 12.
        container->SetPlayTime(std::min(ShowTime(container), container->SlideTiming.EndPlusNextEffect));
    }
    TDrawContainer* shown = containers[first];
    if (first < current) {
        if (incoming->EffectNumber() > 0) {
            AddItem(shown->Slide);
            AddItem(incoming->Slide);
            AddItem(overlay);
            SetFilter(incoming->Filter);
            FInTransition = true;
        } else {
            AddItem(shown->Slide);
            AddItem(overlay);
            SetFilter(nullptr);
            FInTransition = false;
        }
    } else {
        TDrawContainer* next = first + 1 < count ? containers[first + 1] : nullptr;
        // FInTransition still holds the previous frame's answer here, so the first frame after a
        // transition shows the slide alone, and the next transition is handed over from the
        // following frame on.
        if (next != nullptr && !FInTransition && next->EffectNumber() > 0) {
            AddItem(shown->Slide);
            AddItem(next->Slide);
            AddItem(overlay);
            SetFilter(next->Filter);
            FPending = true;
        } else {
            AddItem(shown->Slide);
            AddItem(overlay);
            SetFilter(nullptr);
        }
        FInTransition = false;
    }
    return true;
}

bool TRootItem::NeedsRedraw()
{
    if (Changed || LayoutChanged)
        return true;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i] == nullptr || (i == NewItem && FPending))
            continue;
        if (FItems[i]->NeedsRedraw())
            return true;
    }
    return false;
}

void TRootItem::AfterDraw(TDeviceDrawer* drawer)
{
    for (TDrawItem* item : FItems)
        if (item != nullptr)
            item->AfterDraw(drawer);
}

void TRootItem::Draw(TDeviceDrawer* drawer)
{
    try {
        const bool sharpened = UnsharpAmount > 0;
        if (sharpened)
            drawer->StartUnsharping();
        size_t next = 0;
        if (FFilter != nullptr && FItems.size() >= 2) {
            TDrawItem* outgoing = FItems[OldItem];
            TDrawItem* incoming = FItems[NewItem];
            if (outgoing != nullptr && incoming != nullptr) {
                drawer->DrawItemsFiltered(outgoing, incoming, FPending, FFilter);
            } else {
                // A slide that could not be built has nothing to pass
                // through a transition: the other one is drawn as it is.
                if (outgoing != nullptr)
                    drawer->DrawItem(outgoing);
                if (incoming != nullptr && !FPending)
                    drawer->DrawItem(incoming);
            }
            // The pair has been dealt with, so the loop below starts at the overlay; without a
            // filter it starts at 0 and draws the whole list.
            next = NewItem + 1;
        }
        for (; next < FItems.size(); ++next)
            if (FItems[next] != nullptr)
                drawer->DrawItem(FItems[next]);
        // Sharpening ends before the borders are filled, so the bands keep the plain hider colour.
        if (sharpened)
            drawer->ApplyUnsharp(UnsharpThreshold, UnsharpAmount);
        DrawBorders(drawer);
    } catch (...) {
        // The frame is lost; the show goes on.
    }
}

void TRootItem::DrawBorders(TDeviceDrawer* drawer)
{
    if (FillBorders)
        drawer->FillBorders(HiderColor);
}
