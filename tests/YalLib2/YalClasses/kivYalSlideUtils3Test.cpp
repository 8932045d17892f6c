#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Timing, AReaderOnAnotherThreadSeesOnlyWholeTimes)
{
    // Two times whose upper and lower 32 bits both differ: a torn read
    // would mix them into a third value.
    const double a = 1.0e15 + 0.5;
    const double b = -3.25e-7;
    TRefPtr<TTiming> timing = TRefPtr<TTiming>::Adopt(New<TTiming>());
    timing->SetTime(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            timing->SetTime(i % 2 ? a : b);
    });
    ITiming* reader = timing.Get();
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const double t = reader->GetTime();
        if (std::memcmp(&t, &a, sizeof t) != 0 && std::memcmp(&t, &b, sizeof t) != 0)
            ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    timing->SetTime(4250);
    EXPECT_EQ(reader->GetTime(), 4250);
}

// Slides of SlideLength ms from time 0, with a lead-in (-1) before the
// first; every container made and freed is counted.
constexpr double SlideLength = 1000;

struct TCounts {
    int32_t Live = 0;
    int32_t Peak = 0;
    bool ProducerFreed = false;
};

class TCountedContainer : public TDrawContainer {
public:
    TCountedContainer(TCounts& counts, int32_t number)
        : TDrawContainer(number, nullptr, TSlideTiming{}, 0, nullptr), FCounts(counts)
    {
        FCounts.Peak = std::max(FCounts.Peak, ++FCounts.Live);
    }
    void Dispose() override
    {
        --FCounts.Live;
        TDrawContainer::Dispose();
    }

private:
    TCounts& FCounts;
};

class TFakeProducer : public TSlideProducer {
public:
    explicit TFakeProducer(TCounts& counts) : FCounts(counts) {}
    void Dispose() override
    {
        FCounts.ProducerFreed = true;
        TSlideProducer::Dispose();
    }
    int32_t FindSlideWindow(double time, int32_t& last) override
    {
        const int32_t first = time < 0 ? -1 : int32_t(time / SlideLength);
        last = first + 2;
        return first;
    }
    TDrawContainer* ProduceContainer(int32_t n) override
    {
        Produced.push_back(n);
        return New<TCountedContainer>(FCounts, n);
    }
    std::vector<int32_t> Produced;

private:
    TCounts& FCounts;
};

struct TCacheFixture {
    explicit TCacheFixture(int32_t capacity = 3)
    {
        producer = New<TFakeProducer>(counts);
        cache = MakeOwned<TSlideCache>(producer, capacity, true);
        cache->OnCacheChanged = [this](TSlideCache*, TDrawContainer* const* list, int32_t count) {
            std::vector<int32_t> numbers;
            for (int32_t i = 0; i < count; ++i)
                numbers.push_back(list[i]->SlideNumber);
            lists.push_back(numbers);
        };
    }
    std::vector<int32_t> Held() const
    {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < cache->Count(); ++i)
            numbers.push_back(cache->Container(i)->SlideNumber);
        return numbers;
    }
    TCounts counts;
    TFakeProducer* producer;
    TOwned<TSlideCache> cache;
    std::vector<std::vector<int32_t>> lists;
};

using TNumbers = std::vector<int32_t>;

TEST(SlideCache, FillsTheWindowOneSlidePerUpdateInWindowOrder)
{
    TCacheFixture f;
    EXPECT_TRUE(f.cache->Update(-500));
    EXPECT_TRUE(f.cache->Update(-500));
    EXPECT_TRUE(f.cache->Update(-500));
    EXPECT_FALSE(f.cache->Update(-500));
    EXPECT_EQ(f.producer->Produced, (TNumbers{-1, 0, 1}));
    EXPECT_EQ(f.lists, (std::vector<TNumbers>{{-1}, {-1, 0}, {-1, 0, 1}}));
}

TEST(SlideCache, ASeekDropsWhatFellOutKeepingTheLastOneUntilItsSuccessorIsBuilt)
{
    TCacheFixture f;
    for (int i = 0; i < 3; ++i)
        f.cache->Update(-500);
    f.lists.clear();
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.lists, (std::vector<TNumbers>{{0, 1}, {1}, {1, 10}}));
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.Held(), (TNumbers{10, 11}));
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_FALSE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.Held(), (TNumbers{10, 11, 12}));
    // Back to the start: the new slides go before the one kept.
    f.cache->Update(0);
    EXPECT_EQ(f.Held(), (TNumbers{0, 12}));
    EXPECT_EQ(f.counts.Peak, 3);
}

TEST(SlideCache, ADroppedContainerLivesUntilTheListWithoutItHasBeenReported)
{
    // The receiver of the lists still holds the previous one while the
    // callback hands it the next: every container of it must still be there
    // (the sanitizers catch a read of a freed one).
    TCacheFixture f;
    std::vector<TDrawContainer*> held;
    std::vector<int32_t> liveAtReport;
    f.cache->OnCacheChanged = [&](TSlideCache*, TDrawContainer* const* list, int32_t count) {
        int32_t sum = 0;
        for (TDrawContainer* c : held)
            sum += c->SlideNumber;
        EXPECT_GE(sum, -1);
        liveAtReport.push_back(f.counts.Live);
        held.assign(list, list + count);
    };
    for (int i = 0; i < 3; ++i)
        f.cache->Update(0);
    liveAtReport.clear();
    f.cache->Update(5 * SlideLength);
    // Two drops, each reported with the dropped one still alive, then a build.
    EXPECT_EQ(liveAtReport, (std::vector<int32_t>{3, 2, 2}));
    EXPECT_EQ(f.counts.Live, 2);
}

TEST(SlideCache, CapacityIsClampedContainersAndTheOwnedProducerAreFreed)
{
    TCounts counts;
    {
        TOwned<TFakeProducer> producer = MakeOwned<TFakeProducer>(counts);
        EXPECT_THROW(TSlideCache(producer.get(), 5, false), std::exception);
    }
    TCacheFixture one(1);
    EXPECT_TRUE(one.cache->Update(2500));
    EXPECT_FALSE(one.cache->Update(2500));
    EXPECT_EQ(one.Held(), (TNumbers{2}));
    TCacheFixture f;
    f.cache->Update(0);
    f.cache->Update(0);
    EXPECT_EQ(f.counts.Live, 2);
    f.cache.reset();
    EXPECT_EQ(f.counts.Live, 0);
    EXPECT_TRUE(f.counts.ProducerFreed);
    EXPECT_THROW(TSlideCache(nullptr, 3, false), std::exception);
}

TEST(SlideCache, A200SlideShowAt60FramesASecondFindsEverySlideBuiltWithAtMostThreeHeld)
{
    // The loader steps every 10 ms, the engine draws every 1/60 s; the
    // loader has three steps before the show starts.
    TCacheFixture f;
    for (int i = 0; i < 3; ++i)
        f.cache->Update(0);
    const double showLength = 200 * SlideLength;
    const double frame = 1000.0 / 60;
    int32_t misses = 0;
    int32_t peakAtSlide10 = 0;
    double loaderClock = 0;
    for (double t = 0; t < showLength; t += frame) {
        for (; loaderClock <= t; loaderClock += 10)
            f.cache->Update(loaderClock);
        const int32_t wanted = int32_t(t / SlideLength);
        const TNumbers held = f.Held();
        if (std::find(held.begin(), held.end(), wanted) == held.end())
            ++misses;
        if (wanted == 10)
            peakAtSlide10 = f.counts.Peak;
    }
    EXPECT_EQ(misses, 0);
    EXPECT_LE(f.counts.Peak, 3);
    EXPECT_EQ(peakAtSlide10, f.counts.Peak);
    std::printf("200 slides at 60 fps: %d misses; peak containers %d at slide 10, %d at slide 200\n", misses,
                peakAtSlide10, f.counts.Peak);
}

}  // namespace
