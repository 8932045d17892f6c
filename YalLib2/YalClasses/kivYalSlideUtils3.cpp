#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <algorithm>

#include "KivLib/zuExceptions.h"
#include "YalLib2/YalClasses/YalObjects.h"

TDrawContainer::TDrawContainer(TTiming* timing, TYalSlide* slide, int32_t slideNumber)
    : Timing(timing), Slide(slide), SlideNumber(slideNumber)
{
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
        TDrawContainer* dropped = *found;
        Delete(int32_t(found - FContainers.begin()));
        Free(dropped);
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
