#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <algorithm>

#include "KivLib/zuExceptions.h"
#include "YalLib2/DrawController/kivDrawController2.h"
#include "YalLib2/YalClasses/YalObjects.h"

TDrawContainer::TDrawContainer(int32_t slideNumber, TTiming* timing, const TSlideTiming& slideTiming,
                               double loopOffset, TYalSlide* slide)
    : Timing(timing), SlideTiming(slideTiming), LoopOffset(loopOffset), Slide(slide),
      Filter(slide != nullptr ? slide->Filter : nullptr), SlideNumber(slideNumber)
{
}

void TDrawContainer::SetPlayTime(double time)
{
    if (Slide != nullptr)
        Slide->SetTimeAndUpdate(true, time - LoopOffset);
    if (Filter != nullptr)
        Filter->Time = time - SlideTiming.Start;
}

int32_t TDrawContainer::EffectNumber() const
{
    return Filter != nullptr ? int32_t(Filter->EffectNumber) : 0;
}

void TDrawContainer::Dispose()
{
    FreeAndNil(Slide);
    Timing.Reset();
    TCommonObject::Dispose();
}

TSlideCache::TSlideCache(TSlideProducer* producer, int32_t capacity, bool ownsProducer)
    : FProducer(producer), FOwnsProducer(ownsProducer), FCapacity(std::clamp(capacity, 1, MaxCachedSlides))
{
    KivAssert(producer != nullptr);
    KivAssert(capacity >= 1 && capacity <= MaxCachedSlides);
}

void TSlideCache::Dispose()
{
    Clear();
    if (FOwnsProducer)
        FreeAndNil(FProducer);
    TCommonObject::Dispose();
}

void TSlideCache::Clear()
{
    while (FCount > 0) {
        TDrawContainer* last = FContainers[size_t(FCount - 1)];
        Delete(FCount - 1);
        Free(last);
    }
}

void TSlideCache::Insert(int32_t index, TDrawContainer* container)
{
    KivAssert(FCount < MaxCachedSlides);
    KivAssert(index >= 0 && index <= FCount);
    std::copy_backward(FContainers.begin() + index, FContainers.begin() + FCount,
                       FContainers.begin() + FCount + 1);
    FContainers[size_t(index)] = container;
    ++FCount;
}

void TSlideCache::Delete(int32_t index)
{
    KivAssert(index >= 0 && index < FCount);
    std::copy(FContainers.begin() + index + 1, FContainers.begin() + FCount, FContainers.begin() + index);
    --FCount;
    FContainers[size_t(FCount)] = nullptr;
}

void TSlideCache::Changed()
{
    if (OnCacheChanged)
        OnCacheChanged(this, FContainers.data(), FCount);
}

bool TSlideCache::Update(double time)
{
    int32_t unused = 0;
    const int32_t first = FProducer->FindSlideWindow(time, unused);
    const int32_t last = first + FCapacity - 1;
    auto outside = [&](const TDrawContainer* c) { return c->SlideNumber < first || c->SlideNumber > last; };
    // One at a time, the last one held is kept to be shown until its
    // successor is ready.
    while (FCount > 1) {
        const auto end = FContainers.begin() + FCount;
        const auto found = std::find_if(FContainers.begin(), end, outside);
        if (found == end)
            break;
        // Freed only once the new list has been reported: until then the
        // list the owner holds still names it.
        const TOwned<TDrawContainer> dropped(*found);
        Delete(int32_t(found - FContainers.begin()));
        Changed();
    }
    for (int32_t n = first; n <= last; ++n) {
        const auto end = FContainers.begin() + FCount;
        if (std::any_of(FContainers.begin(), end, [n](const TDrawContainer* c) { return c->SlideNumber == n; }))
            continue;
        TOwned<TDrawContainer> made(FProducer->ProduceContainer(n));
        KivAssert(made != nullptr);
        if (OnContainerReady)
            OnContainerReady(this, made.get());
        const auto place =
            std::find_if(FContainers.begin(), end, [n](const TDrawContainer* c) { return c->SlideNumber >= n; });
        Insert(int32_t(place - FContainers.begin()), made.release());
        Changed();
        return true;
    }
    return false;
}

// ---- the slide producer (being built: every operation still refuses) ----

TSlideProducer::TSlideProducer(TYalSource* source, bool ownsSource) : FSource(source), FOwnsSource(ownsSource)
{
    KivAssert(source != nullptr);
    KivAssert(false);
}

void TSlideProducer::Dispose()
{
    CurrentTiming.Reset();
    TCommonObject::Dispose();
}

void TSlideProducer::SetScreen(const TPoint&, bool, float, float) { KivAssert(false); }
void TSlideProducer::SetScreenSize(const TPoint&) { KivAssert(false); }
void TSlideProducer::GetSlideRect(TRect& rect) const { rect = TRect{}; }
TYalSlide* TSlideProducer::CreateSlide(int32_t, int32_t) { return nullptr; }
TYalDialog* TSlideProducer::CreateCustomDialog(const std::u16string&) { return nullptr; }
int32_t TSlideProducer::GetTiming(int32_t, TSlideTiming& timing) const
{
    timing = TSlideTiming{};
    return 0;
}
int32_t TSlideProducer::FindSlideWindow(double, int32_t& last)
{
    last = 0;
    return 0;
}
TDrawContainer* TSlideProducer::ProduceContainer(int32_t) { return nullptr; }
