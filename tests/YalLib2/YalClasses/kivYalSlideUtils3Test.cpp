/*
 * Checks the slide cache, the slide producer, the clip lookups and the shared play time, from
 * short show descriptions held in the code. The cache tests run on a fake producer with slides of
 * equal length, and its containers count themselves, so both the lists reported and the objects
 * alive can be compared. The producer tests turn lists of ini lines into a real show, then ask for
 * windows, slides, containers and dialogs. Containers need CurrentTiming set on the producer
 * first; windows and single slides do not. Times are in milliseconds, slide numbers run on through
 * later rounds, and -1 is the lead-in before slide 0.
 */
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KivLib/kivIniFile.h"
#include "YalLib2/DrawController/kivDrawController2.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"
#include "support/LogTestSupport.h"
#include "support/ShowSourceTestSupport.h"
#include "support/StreamTestSupport.h"

namespace {

// One thread alternates between two values while this one reads through the ITiming interface. The
// time is set to a before the writer starts, so even the first read has to give a or b.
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
        // The writer starts with b, since 0 % 2 picks the second value, and runs until the reader
        // has finished its fixed number of reads, so the two overlap for as long as the reads
        // last.
        for (int i = 0; !stop.load(); ++i)
            timing->SetTime(i % 2 ? a : b);
    });
    ITiming* reader = timing.Get();
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const double t = reader->GetTime();
        // The bytes are compared instead of the values, so one wrong bit counts as a tear,
        // whatever number the mixed halves would form.
        if (std::memcmp(&t, &a, sizeof t) != 0 && std::memcmp(&t, &b, sizeof t) != 0)
            ++torn;
    }
    // The writer loops until it sees this flag, so the flag has to be set before the join, or the
    // join would wait for ever. After the join only this thread writes, which makes the exact
    // check of 4250 below valid.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    timing->SetTime(4250);
    EXPECT_EQ(reader->GetTime(), 4250);
}

// Slides of SlideLength ms from time 0, with a lead-in (-1) before the
// first; every container made and freed is counted.
constexpr double SlideLength = 1000;

// Shared by reference between a test, its fake producer and the containers, so it has to outlive
// them all. Live goes up and down, while Peak keeps the highest value Live has reached.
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
        // Live is raised before the comparison, so Peak includes the container being made: with
        // Live 2 and Peak 2, this gives 3 and 3.
        FCounts.Peak = std::max(FCounts.Peak, ++FCounts.Live);
    }
    void Dispose() override
    {
        // Counted before the base call, so that no member is used once the base has disposed of
        // the object.
        --FCounts.Live;
        TDrawContainer::Dispose();
    }

private:
    TCounts& FCounts;
};

// Stands in for a real show without any ini data. It records the order in which containers are
// asked for, and notes its own end in the counters because the object itself can no longer be
// asked by then.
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
        // The window is three slides wide: 2500 gives 2 to 4, and -500 gives -1 to 1. Negative
        // times need their own case because the cast cuts toward zero and would turn -0.5 into
        // slide 0. There is no upper end, so a show of any length can be played.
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

// Joins a cache to a fake producer and writes down each list the cache reports. The callback
// captures this, so a fixture has to stay where it was built and must not be copied. The counters
// are declared before the cache and are therefore destroyed after it, when its containers have
// done their counting.
struct TCacheFixture {
    explicit TCacheFixture(int32_t capacity = 3)
    {
        producer = New<TFakeProducer>(counts);
        // The last argument hands the producer to the cache, which frees it with itself. The raw
        // pointer kept here is only for looking at it while the cache exists.
        cache = MakeOwned<TSlideCache>(producer, capacity, true);
        cache->OnCacheChanged = [this](TSlideCache*, TDrawContainer* const* list, int32_t count) {
            std::vector<int32_t> numbers;
            for (int32_t i = 0; i < count; ++i)
                numbers.push_back(list[i]->SlideNumber);
            lists.push_back(numbers);
        };
    }
    // Reads the cache directly, in its own order, whereas lists holds what the callback was told
    // at each step.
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
    // The window at -500 is -1 to 1 and three updates have filled it. False means that this call
    // had nothing left to build.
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
    // The window jumps from -1..1 to 10..12. This one call drops -1, reports {0, 1}, drops 0,
    // reports {1}, then builds 10 and reports {1, 10}. Slide 1 is outside the window too, but goes
    // only in the next update, so the cache does not run empty.
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.lists, (std::vector<TNumbers>{{0, 1}, {1}, {1, 10}}));
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.Held(), (TNumbers{10, 11}));
    EXPECT_TRUE(f.cache->Update(10 * SlideLength));
    EXPECT_FALSE(f.cache->Update(10 * SlideLength));
    EXPECT_EQ(f.Held(), (TNumbers{10, 11, 12}));
    // Back to the start: the new slides go before the one kept.
    f.cache->Update(0);
    // Slides 10 and 11 are dropped and 12 stays as the last one left. Slide 0 is put before it
    // because the list is kept in number order, not in the order of building.
    EXPECT_EQ(f.Held(), (TNumbers{0, 12}));
    // Drops come before the build within an update, so even the two long seeks stay within the
    // capacity of three.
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
    // Replaces the callback of the fixture, so its lists stay empty here. The sum exists to make
    // the code read each container of the previous list; -1 is the lowest it can reach, with the
    // lead-in alone.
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
        // A capacity of 5 raises in the constructor. The producer is passed as not owned, so the
        // TOwned in this scope is the one that frees it.
        EXPECT_THROW(TSlideCache(producer.get(), 5, false), std::exception);
    }
    TCacheFixture one(1);
    EXPECT_TRUE(one.cache->Update(2500));
    // The window at 2500 is 2 to 4, but with room for one the cache is satisfied with slide 2 and
    // does not go on replacing it by 3 or 4.
    EXPECT_FALSE(one.cache->Update(2500));
    EXPECT_EQ(one.Held(), (TNumbers{2}));
    TCacheFixture f;
    f.cache->Update(0);
    f.cache->Update(0);
    EXPECT_EQ(f.counts.Live, 2);
    // Frees the two containers and, because the fixture gave it away, the producer as well. From
    // here on f.producer points at nothing usable; only the counters may be read.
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
        // Lets the loader catch up to the time of this frame before the frame looks for its slide.
        // At 16.7 ms a frame and 10 ms a step, that is one or two updates for each frame.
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
    // The peak reached by slide 10 is still the peak at the end, so the number of containers does
    // not grow with the length of the show.
    EXPECT_EQ(peakAtSlide10, f.counts.Peak);
    std::printf("200 slides at 60 fps: %d misses; peak containers %d at slide 10, %d at slide 200\n", misses,
                peakAtSlide10, f.counts.Peak);
}

// ---- the slide producer over descriptions written here ----

std::vector<std::string> WithMain(std::vector<std::string> mainKeys, const std::vector<std::string>& more = {})
{
    mainKeys.insert(mainKeys.begin(), "[Main]");
    mainKeys.insert(mainKeys.end(), more.begin(), more.end());
    return mainKeys;
}

TEST(SlideProducer, TheSlideFitsInsideOrFillsTheScreenOrKeepsItsFixedDesignSize)
{
    // Size is the whole slide and Rect the part of it on the screen. They differ when the slide
    // fills: 1024 by 768 over 1920 by 1080 is scaled to 1920 by 1440, and the rectangle stops at
    // 1080.
    struct TCase {
        std::vector<std::string> Keys;
        TPoint Screen;
        bool Fill;
        float Percent;
        TPoint Size;
        TRect Rect;
    } cases[] = {
        // The design's 4:3 inside and over a 16:9 screen.
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {1920, 1080}, false, 100, {1440, 1080}, {240, 0, 1680, 1080}},
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {1920, 1080}, true, 100, {1920, 1440}, {0, 0, 1920, 1080}},
        // Half the screen each way: the slide is half of what the doubled
        // screen would give.
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {1920, 1080}, false, 50, {1440, 1080}, {240, 0, 1680, 1080}},
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {1000, 1000}, false, 50, {1000, 750}, {0, 125, 1000, 875}},
        // Fixed size: kept, or shrunk to the screen, never enlarged.
        {{"opt_scr_width=1024", "opt_scr_height=768", "opt_scr_fullfixedsize=1"},
         {1920, 1080}, false, 100, {1024, 768}, {448, 156, 1472, 924}},
        {{"opt_scr_width=1024", "opt_scr_height=768", "opt_scr_fullfixedsize=1"},
         {800, 600}, true, 100, {800, 600}, {0, 0, 800, 600}},
        {{"opt_scr_width=1024", "opt_scr_height=768", "opt_scr_fullfixedsize=1"},
         {1920, 600}, false, 100, {800, 600}, {560, 0, 1360, 600}},
        // An odd width below the screen's grows by one pixel; one as wide
        // as the screen stays.
        {{"opt_scr_width=1023", "opt_scr_height=1080"}, {1920, 1080}, false, 100, {1024, 1080}, {448, 0, 1472, 1080}},
        {{"opt_scr_width=1023", "opt_scr_height=1080"}, {1023, 1080}, false, 100, {1023, 1080}, {0, 0, 1023, 1080}},
        // Scaled to fit, 999 high: an odd height grows the same way.
        {{"opt_scr_width=1000", "opt_scr_height=999"}, {1000, 1000}, false, 100, {1000, 1000}, {0, 0, 1000, 1000}},
        // Older shows: the screen's ratio, or the one they store.
        {{"MinorVersion=12"}, {1920, 1080}, false, 100, {1920, 1080}, {0, 0, 1920, 1080}},
        {{"MinorVersion=12", "opt_scr_ratio=1.25"}, {1920, 1080}, false, 100, {1350, 1080}, {285, 0, 1635, 1080}},
        {{"MinorVersion=12", "opt_scr_ratio=-2"}, {1920, 1080}, false, 100, {1920, 1080}, {0, 0, 1920, 1080}},
        // A new show without a design height takes the screen's ratio.
        {{"opt_scr_width=1024", "opt_scr_height=0"}, {1920, 1080}, false, 100, {1920, 1080}, {0, 0, 1920, 1080}},
        {{}, {1280, 1024}, true, 100, {1280, 1024}, {0, 0, 1280, 1024}},
        // A fixed-size show without a design size: the screen's size.
        {{"opt_scr_fullfixedsize=1"}, {1920, 1080}, false, 100, {1920, 1080}, {0, 0, 1920, 1080}},
        {{"opt_scr_width=1024", "opt_scr_fullfixedsize=1"}, {800, 600}, false, 100, {800, 600}, {0, 0, 800, 600}},
        // No screen yet: nothing to show, nothing undefined.
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {0, 0}, true, 100, {0, 0}, {0, 0, 0, 0}},
        {{"opt_scr_width=1024", "opt_scr_height=768"}, {0, 0}, false, 100, {0, 0}, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        std::string keys;
        for (const std::string& k : c.Keys)
            keys += k + " ";
        // Names the show keys and the screen in each failure message, since all the cases share
        // the same checks.
        SCOPED_TRACE(keys + "on " + std::to_string(c.Screen.X) + "x" + std::to_string(c.Screen.Y) +
                     (c.Fill ? " fill " : " fit ") + std::to_string(c.Percent) + "%");
        TTestProducer show(WithMain(c.Keys));
        TSlideProducer& p = *show.Producer;
        p.SetScreen(c.Screen, c.Fill, c.Percent, c.Percent);
        EXPECT_EQ(p.SlideSize(), c.Size);
        TRect rect;
        p.GetSlideRect(rect);
        EXPECT_EQ(rect, c.Rect);
        // The host sees the same through its callbacks.
        int32_t w = -1, h = -1;
        // The host is given the size of the visible rectangle, not SlideSize: in the first fill
        // case 1920 by 1080, though the slide is 1440 high. Both values start at -1, so a zero
        // from the case without a screen must really have been written.
        p.Host()->GetSlideSize(w, h);
        EXPECT_EQ(w, c.Rect.Right - c.Rect.Left);
        EXPECT_EQ(h, c.Rect.Bottom - c.Rect.Top);
        // The camera stands over the middle of the screen, one screen height in front of it: 1920
        // by 1080 gives (960, 540, -1080). It follows the screen alone, whatever the size of the
        // slide.
        const TFloatVector3 camera = p.Host()->Camera();
        EXPECT_EQ(camera.X, float(c.Screen.X) / 2);
        EXPECT_EQ(camera.Y, float(c.Screen.Y) / 2);
        EXPECT_EQ(camera.Z, -float(c.Screen.Y));
    }
}

TEST(SlideProducer, TheHostGetsTheShowsSlideCountDesignSizeButtonsPathAndSections)
{
    TTestProducer show(WithMain({"opt_slidescount=2", "opt_synchpos1=1000", "opt_synchpos2=2000", "opt_scr_width=1024",
                                 "opt_scr_height=768", "PathToButtons=Buttons\\", "object Tracks: Music",
                                 "  object Boss: VideoBoss", "  end", "end"},
                                {"[Slide1]", "[Slide2]", "picture=b.jpg"}));
    TYalSlideHost* host = show.Producer->Host();
    EXPECT_EQ(host->SlideCount, 2);
    EXPECT_EQ(host->ScreenWidth, 1024);
    EXPECT_EQ(host->ScreenHeight, 768);
    EXPECT_EQ(host->ButtonsPath, u"Buttons\\");
    EXPECT_EQ(host->Accessor, show.Accessor.get());
    // This name is answered with the VideoBoss block nested inside the Tracks object, not with a
    // section of that name. The names after it are looked up as sections without regard to case,
    // and one that does not exist gives null.
    TCommonIniSection* boss = host->GetIniObject(u"tracks");
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(boss->GetName(), u"Boss");
    TCommonIniSection* slide = host->GetIniObject(u"slide2");
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->ReadString(u"picture", u""), u"b.jpg");
    EXPECT_EQ(host->GetIniObject(u"Slide3"), nullptr);
    EXPECT_THROW(TSlideProducer(nullptr, false), std::exception);
}

// Three slides of 5 s with transitions of 2 s from the pool (effect 2 only),
// repeating.
std::vector<std::string> ThreeSlides(const std::vector<std::string>& more = {})
{
    return WithMain({"opt_slidescount=3", "opt_synchpos1=5000", "opt_synchpos2=10000", "opt_synchpos3=15000",
                     "opt_fx_enable=1", "opt_fx_time=2000", "opt_fx_eff3=1", "opt_scr_width=800",
                     "opt_scr_height=600"},
                    more);
}

TEST(SlideProducer, TheWindowHoldsTheSlideOnScreenAndTheOneComingInAlsoInLaterRounds)
{
    TTestProducer show(ThreeSlides({"[Slide1]", "[Slide2]", "[Slide3]"}));
    TSlideProducer& p = *show.Producer;
    // A slide stays in the window until its end plus the transition of the next one: slide 0 until
    // 5000 + 2000 = 7000. The next joins at its start, so 6000 gives 0 to 1. Times are rounded
    // first: 2000.4 counts as 2000 and is still the lead-in, 2000.6 counts as 2001 and is slide 0.
    // The cases share one producer, so their order also tests seeking backward.
    struct TCase {
        double Time;
        int32_t First;
        int32_t Last;
    } cases[] = {
        // The lead-in until the first transition has run.
        {-5000, -1, -1}, {0, -1, 0}, {2000.4, -1, 0}, {2000.6, 0, 0},
        {3000, 0, 0}, {6000, 0, 1}, {7000, 0, 1}, {7000.6, 1, 1}, {8000, 1, 1},
        {16000, 2, 3}, {158000, 31, 31}, {156000, 30, 31},
        // Back to the start from a later round.
        {0, -1, 0}, {-1e12, -1, -1}, {4000, 0, 0},
    };
    for (const TCase& c : cases) {
        int32_t last = -99;
        EXPECT_EQ(p.FindSlideWindow(c.Time, last), c.First) << c.Time;
        EXPECT_EQ(last, c.Last) << c.Time;
    }
    // Far beyond: whole rounds are jumped, the window holds the time.
    for (double far : {1e9, 4.5e12, 1e300, std::numeric_limits<double>::infinity()}) {
        int32_t last = 0;
        const int32_t first = p.FindSlideWindow(far, last);
        TSlideTiming timing;
        p.GetTiming(first, timing);
        EXPECT_TRUE(timing.EndPlusNextEffect >= std::nearbyint(far) || first == INT32_MAX - MaxCachedSlides) << far;
        EXPECT_GE(last, first);
        EXPECT_LE(last, first + 1);
    }
    int32_t last = 0;
    // A time that is not a number has no right slide; what is asked is that the search ends and
    // gives the same answer twice.
    EXPECT_EQ(p.FindSlideWindow(std::nan(""), last), p.FindSlideWindow(std::nan(""), last));
}

TEST(SlideProducer, TheWindowAgreesWithASearchFromTheLeadInForSeeksInAnyOrder)
{
    // The second slide has a transition of 700 ms of its own, so slide 0 leaves at 5700 while the
    // others overlap for 2000. A search that took one length for all would be found out here.
    TTestProducer show(ThreeSlides({"[Slide1]", "[Slide2]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=4",
                                    "EffectTime=700", "[Slide3]"}));
    TSlideProducer& p = *show.Producer;
    auto disappears = [&](int32_t n) {
        TSlideTiming t;
        p.GetTiming(n, t);
        return std::nearbyint(t.EndPlusNextEffect);
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> times(-3000, 100000);
    for (int i = 0; i < 2000; ++i) {
        // Every fiftieth time is 0, which forces a long jump back from wherever the last random
        // time had led. The fixed seed above makes a failure repeatable.
        const double t = i % 50 == 0 ? 0 : times(random);
        int32_t expected = -1;
        // The plain search to compare with: it starts at the lead-in each time and keeps nothing
        // between calls, so its answer cannot depend on earlier seeks. Both sides are rounded, as
        // the window rounds them.
        while (disappears(expected) < std::nearbyint(t))
            ++expected;
        int32_t last = 0;
        ASSERT_EQ(p.FindSlideWindow(t, last), expected) << t;
        TSlideTiming next;
        p.GetTiming(expected + 1, next);
        const bool both = std::nearbyint(next.Start) <= std::nearbyint(t);
        ASSERT_EQ(last, both ? expected + 1 : expected) << t;
    }
}

TEST(SlideProducer, AnEmptyShowHasTheLeadInAndThePointAfterIt)
{
    TTestProducer show(WithMain({"opt_slidescount=0"}));
    TSlideProducer& p = *show.Producer;
    // Needed for ProduceContainer below, which raises without it.
    p.CurrentTiming = TRefPtr<TTiming>::Adopt(New<TTiming>());
    int32_t last = -5;
    EXPECT_EQ(p.FindSlideWindow(-10, last), -1);
    // With no slides there is no transition to wait for, so the lead-in ends at 0. That moment
    // still belongs to it, while number 0, the point after it, has already started; hence the
    // window -1 to 0.
    EXPECT_EQ(p.FindSlideWindow(0, last), -1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(p.FindSlideWindow(1e15, last), 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(p.CreateSlide(0, 0), nullptr);
    EXPECT_EQ(p.CreateSlide(7, 2), nullptr);
    // A number without a slide still gets a container, so the cache can hold it like any other;
    // only its Slide is null.
    TOwned<TDrawContainer> point(p.ProduceContainer(0));
    EXPECT_EQ(point->Slide, nullptr);
    EXPECT_EQ(point->LoopOffset, 0);
    TOwned<TYalSlide> leadIn(p.CreateSlide(-1, 0));
    ASSERT_NE(leadIn, nullptr);
    EXPECT_EQ(leadIn->NextEffectTime, 0);
}

// The first two keys are still in [Main] and set the background for the whole show, which Slide1
// replaces with its own. Slide2 brings its own transition, class 5, type 3 and 1500 ms, where the
// rest use the pool.
std::vector<std::string> BuiltShow()
{
    return ThreeSlides({"opt_bstyle=1", "opt_bname=65280", "[Slide1]", "UsePersonal=1", "Pers_Fon=1", "bstyle=1",
                        "bname=255", "object Photo: image", "  ImageName=a.jpg", "end", "object Frame: box", "end",
                        "[Slide2]", "UsePersonal=1", "Pers_Effect=1", "Effect_Class=5", "Effect_Type=3",
                        "EffectTime=1500", "object Caption: box", "end"});
}

TEST(SlideProducer, ASlideIsBuiltFromItsSectionWithItsTimesTransitionAndPlace)
{
    TTestProducer show(BuiltShow());
    TSlideProducer& p = *show.Producer;
    p.SetScreen({1920, 1080}, false, 50, 50);
    ASSERT_EQ(p.SlideSize(), (TPoint{1440, 1080}));

    TOwned<TYalSlide> first(p.CreateSlide(0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name, u"Slide1");
    ASSERT_EQ(first->GetChildCount(), 2);
    EXPECT_EQ(first->GetChild(0)->Name, u"Photo");
    EXPECT_EQ(first->GetChild(1)->Name, u"Frame");
    EXPECT_EQ(first->Start, 0);
    EXPECT_EQ(first->End, 5000);
    EXPECT_EQ(first->EffectTime, 2000);
    // Taken from Slide2, whose own transition replaces the 2000 of the show: a slide has to stay
    // visible until the one after it has fully come in.
    EXPECT_EQ(first->NextEffectTime, 1500);
    EXPECT_EQ(first->BackgroundColor1.R, 255);
    // Laid out at the whole screen share, scaled to the slide, on the
    // screen's centre.
    EXPECT_EQ(first->Width, 2880);
    EXPECT_EQ(first->Height, 2160);
    EXPECT_EQ(first->KeyPoints->Current().ScaleX, 50);
    EXPECT_EQ(first->KeyPoints->Current().ScaleY, 50);
    EXPECT_EQ(first->Offset.X, 960);
    EXPECT_EQ(first->Offset.Y, 540);
    ASSERT_NE(first->Filter, nullptr);
    EXPECT_EQ(first->Filter->EffectNumber, 2) << "the pool's only group";
    EXPECT_EQ(first->Filter->Duration, 2000);

    // A later round's number is the slide of its place, with its loop.
    TOwned<TYalSlide> second(p.CreateSlide(4, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->SlideIndex, 1);
    EXPECT_EQ(second->LoopNumber, 1);
    // The times stay those of the first round although the loop number is 1. Moving them to the
    // later round is left to the container.
    EXPECT_EQ(second->Start, 5000);
    EXPECT_EQ(second->End, 10000);
    EXPECT_EQ(second->EffectTime, 1500);
    EXPECT_EQ(second->GetChild(0)->Name, u"Caption");
    ASSERT_NE(second->Filter, nullptr);
    EXPECT_EQ(second->Filter->EffectNumber, 5);
    EXPECT_EQ(second->Filter->EffectKind, 3);
    EXPECT_EQ(second->Filter->Duration, 1500);

    // The lead-in: before everything, the first slide's background, no
    // transition of its own.
    TOwned<TYalSlide> leadIn(p.CreateSlide(-1, 3));
    ASSERT_NE(leadIn, nullptr);
    EXPECT_EQ(leadIn->Start, LeadInStart);
    EXPECT_EQ(leadIn->End, 0);
    EXPECT_EQ(leadIn->EffectTime, 0);
    // The transition of slide 0, during which the lead-in is still on screen. The loop number 3
    // passed in is dropped, as the lead-in comes once, before the first round.
    EXPECT_EQ(leadIn->NextEffectTime, 2000);
    EXPECT_EQ(leadIn->LoopNumber, 0);
    EXPECT_EQ(leadIn->BackgroundColor1.R, 255);
    EXPECT_EQ(leadIn->GetChildCount(), 0);
    EXPECT_EQ(leadIn->Filter, nullptr);
    EXPECT_EQ(leadIn->Width, 2880);

    // A slide without its section.
    TTestProducer missing(ThreeSlides({"[Slide1]", "[Slide3]"}));
    // A missing section costs only its own slide: the third is still built, under its own number.
    EXPECT_EQ(missing.Producer->CreateSlide(1, 0), nullptr);
    TOwned<TYalSlide> third(missing.Producer->CreateSlide(2, 0));
    EXPECT_NE(third, nullptr);
}

// Blocks of the type "explode" raise while they are read.
TYalObject* ExplodingFactory(const std::string& type, TYalObject* parent, const std::u16string& guid);
// A factory is called with no argument for extra state, so the one to pass ordinary blocks on to
// is kept here. TExplodingBlocks has to set it before the first block is read.
TSlideObjectFactory StandardFactory = nullptr;

TYalObject* ExplodingFactory(const std::string& type, TYalObject* parent, const std::u16string& guid)
{
    if (type == "explode")
        throw EShowDescriptionError("the block explodes");
    return StandardFactory(type, parent, guid);
}

// Puts the exploding factory in place for the life of the object and restores the earlier one at
// the end, also when a test leaves early. Only one may exist at a time: a second would save
// ExplodingFactory as the standard one, which would then call itself without end.
struct TExplodingBlocks {
    TExplodingBlocks() : Previous(SlideObjectFactory)
    {
        StandardFactory = SlideObjectFactory;
        SlideObjectFactory = ExplodingFactory;
    }
    ~TExplodingBlocks() { SlideObjectFactory = Previous; }
    TSlideObjectFactory Previous;
};

TEST(SlideProducer, ASlideThatRaisesWhileItIsBuiltGivesNilAndAContainerWithoutSlide)
{
    TExplodingBlocks explode;
    TLogCapture log;
    // Box A comes before the block that raises, so the slide is already partly built when the
    // error occurs.
    TTestProducer show(ThreeSlides({"[Slide1]", "[Slide2]", "object A: box", "end", "object B: explode", "end",
                                    "[Slide3]"}));
    TSlideProducer& p = *show.Producer;
    p.SetScreen({800, 600}, false, 100, 100);
    EXPECT_EQ(p.CreateSlide(1, 0), nullptr);
    // The error does not reach the caller. It is logged with the name of the slide and the text of
    // the exception, and the result is null.
    EXPECT_TRUE(log.Contains(std::u16string(SlideNotBuiltText) + u"Slide2: the block explodes"));
    p.CurrentTiming = TRefPtr<TTiming>::Adopt(New<TTiming>());
    // Number 4 is the second slide in the second round, 1 * 3 + 1, so it meets the same failure.
    // The container still has its number and its start, 5000 + 15000 = 20000, and must accept a
    // play time without a slide to pass it to.
    TOwned<TDrawContainer> container(p.ProduceContainer(4));
    EXPECT_EQ(container->Slide, nullptr);
    EXPECT_EQ(container->Filter, nullptr);
    EXPECT_EQ(container->EffectNumber(), 0);
    EXPECT_EQ(container->SlideNumber, 4);
    EXPECT_EQ(container->SlideTiming.Start, 20000);
    container->SetPlayTime(21000);
    TOwned<TYalSlide> fine(p.CreateSlide(2, 0));
    EXPECT_NE(fine, nullptr);
}

TEST(SlideProducer, AContainerOfALaterRoundMovesTheTimesAndPlaysTheSlideAtItsFirstRoundTime)
{
    TLogCapture log;
    TTestProducer show(BuiltShow());
    TSlideProducer& p = *show.Producer;
    p.SetScreen({800, 600}, false, 100, 100);
    // The inner handler looks at the message and throws again, because EXPECT_THROW by itself
    // checks only the type. The text is searched for, not compared whole, so other words may
    // surround it.
    EXPECT_THROW(
        {
            try {
                p.ProduceContainer(0);
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(CurrentTimingMissingText), std::string::npos) << e.what();
                throw;
            }
        },
        std::exception);

    TRefPtr<TTiming> timing = TRefPtr<TTiming>::Adopt(New<TTiming>());
    p.CurrentTiming = timing;
    // 7 = 2 * 3 + 1, so this is the second slide in loop 2. Its offset is 2 * 15000 = 30000, and
    // the container runs from 35000 to 40000 while its slide keeps 5000.
    TOwned<TDrawContainer> c(p.ProduceContainer(7));
    EXPECT_TRUE(log.Contains(std::u16string(ContainerProducedText) + u"7"));
    EXPECT_EQ(c->SlideNumber, 7);
    EXPECT_EQ(c->Timing.Get(), timing.Get());
    EXPECT_EQ(c->LoopOffset, 30000);
    EXPECT_EQ(c->SlideTiming.Start, 35000);
    EXPECT_EQ(c->SlideTiming.End, 40000);
    ASSERT_NE(c->Slide, nullptr);
    EXPECT_EQ(c->Slide->SlideIndex, 1);
    EXPECT_EQ(c->Slide->LoopNumber, 2);
    EXPECT_EQ(c->Slide->Start, 5000);
    ASSERT_EQ(c->Filter, c->Slide->Filter);
    EXPECT_EQ(c->EffectNumber(), 5);
    // The container takes off its offset before it plays the slide: 36000 - 30000 = 6000. The
    // transition counts from the start of the slide, 6000 - 5000 = 1000.
    c->SetPlayTime(36000);
    EXPECT_EQ(c->Slide->LastTime, 6000);
    EXPECT_EQ(c->Filter->Time, 1000);

    // The first round has no offset; the lead-in no transition.
    TOwned<TDrawContainer> firstRound(p.ProduceContainer(1));
    ASSERT_NE(firstRound->Slide, nullptr);
    EXPECT_EQ(firstRound->LoopOffset, 0);
    EXPECT_EQ(firstRound->Slide->LoopNumber, 0);
    TOwned<TDrawContainer> leadIn(p.ProduceContainer(-1));
    ASSERT_NE(leadIn->Slide, nullptr);
    EXPECT_EQ(leadIn->Filter, nullptr);
    EXPECT_EQ(leadIn->SlideTiming.Start, LeadInStart);
    EXPECT_EQ(leadIn->LoopOffset, 0);
}

TEST(SlideProducer, ACustomDialogComesFromItsListedSectionOrFromItsNamedOne)
{
    // The names are listed by number: help is the third, so its section is dialog_3_, and
    // dialog_help is there to show that it is not used. Number 2 is left out, and the search has
    // to pass over the gap.
    TTestProducer show(WithMain({"opt_slidescount=1", "opt_synchpos1=1000", "opt_customdialogscount=3",
                                 "custom_dialog1=intro", "custom_dialog3=help"},
                                {"[Slide1]", "[dialog_3_]", "DialogPause=1", "object Ok: box", "end",
                                 "[dialog_help]", "object Wrong: box", "end", "[dialog_about]", "object A: box", "end",
                                 "object B: box", "end", "[dialog_intro]"}));
    TSlideProducer& p = *show.Producer;
    p.SetScreen({1920, 1080}, false, 100, 100);
    TOwned<TYalDialog> help(p.CreateCustomDialog(u"help"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Name, u"help");
    EXPECT_TRUE(help->DialogPause);
    EXPECT_EQ(help->GetSlideOpacity(), 0);
    ASSERT_EQ(help->GetChildCount(), 1);
    EXPECT_EQ(help->GetChild(0)->Name, u"Ok");
    EXPECT_EQ(help->Start, 0);
    EXPECT_EQ(help->End, 0);
    EXPECT_EQ(help->LastTime, 0);
    EXPECT_EQ(help->Width, 1920);
    EXPECT_EQ(help->Offset.X, 960);
    EXPECT_EQ(help->Filter, nullptr);

    // Not in the list, so the name itself leads to the section dialog_about.
    TOwned<TYalDialog> about(p.CreateCustomDialog(u"about"));
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(about->DialogPause);
    EXPECT_EQ(about->GetChildCount(), 2);
    // Listed, but its section dialog_1_ is missing: none.
    EXPECT_EQ(p.CreateCustomDialog(u"intro"), nullptr);
    // The listed names are compared exactly; section names are not.
    TOwned<TYalDialog> named(p.CreateCustomDialog(u"HELP"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetChild(0)->Name, u"Wrong");
    EXPECT_FALSE(named->DialogPause);
    EXPECT_EQ(p.CreateCustomDialog(u"none"), nullptr);
}

// ---- the clip lookups ----

TEST(ClipLookups, TheVideoBossAndClipsAreFoundDepthFirstByTypeAndExactId)
{
    // Boss lies three levels down while Later stands at the top level after it. Finding Boss shows
    // that each block is searched to its depth before the next one at its level.
    auto ini = IniFromLines({"[Main]", "object Music: Music", "  object Deep: Group", "    object Boss: VideoBoss",
                            "      object Clip1: VideoClip", "        ClipGUID={A}", "      end",
                            "      object Clip2: videoclip", "        ClipGUID={B}", "      end", "    end", "  end",
                            "end", "object Later: VideoBoss", "end", "[Other]", "object Small: videoboss", "end"});
    TCommonIniSection* boss = FindVideoBossObject(ini->FindSection(u"Main"));
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(boss->GetName(), u"Boss");
    EXPECT_EQ(FindVideoBossObject(ini->FindSection(u"Other")), nullptr) << "the type is compared exactly";
    EXPECT_EQ(FindVideoBossObject(nullptr), nullptr);
    TCommonIniSection* clip = FindVideoClipObject(boss, u"{B}");
    // Clip2 has its type in lower case and is found all the same, unlike the boss, whose type must
    // match exactly. The id is compared with case, so {a} finds nothing.
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetName(), u"Clip2");
    EXPECT_EQ(FindVideoClipObject(boss, u"{A}")->GetName(), u"Clip1");
    EXPECT_EQ(FindVideoClipObject(boss, u"{a}"), nullptr);
    // An empty id matches no clip here, whereas GetClipStartTime and SectionUsesClip take it as
    // any clip.
    EXPECT_EQ(FindVideoClipObject(boss, u""), nullptr);
    EXPECT_EQ(FindVideoClipObject(ini->FindSection(u"Main"), u"{B}"), clip);
}

TEST(ClipLookups, AClipStartsWithTheFirstSlideSectionThatPlaysItOutsideKeyPoints)
{
    auto ini = IniFromLines({"[Main]", "opt_slidescount=4", "opt_synchpos1=4000", "opt_synchpos2=9500",
                            "opt_synchpos3=12000", "opt_synchpos4=20000", "[Slide1]", "object K: keypoint",
                            "  object V: video", "    ClipGUID={K}", "  end", "end", "[Slide2]", "object G: box",
                            "end", "[Slide3]", "object G: box", "  object V: Video", "    ClipGUID={C}", "  end", "end",
                            "[Slide4]", "object M: MainVideo", "  ClipGUID={K}", "end", "object M2: mainvideo",
                            "  ClipGUID={C}", "end"});
    // Both the third and the fourth slide play {C}, and the earlier one counts. Its start is
    // opt_synchpos2, the end of the slide before it.
    EXPECT_EQ(GetClipStartTime(ini.get(), u"{C}"), 9500) << "the third slide starts where the second ends";
    EXPECT_EQ(GetClipStartTime(ini.get(), u"{K}"), 12000) << "inside a key point block it does not count";
    // Slide1 has a video only inside its key point block and Slide2 has none, so the third slide
    // is the first that counts.
    EXPECT_EQ(GetClipStartTime(ini.get(), u""), 9500) << "any clip";
    EXPECT_EQ(GetClipStartTime(ini.get(), u"{c}"), -1);
    EXPECT_EQ(GetClipStartTime(nullptr, u"{C}"), -1);
    auto noMain = IniFromLines({"[Slide1]", "object V: video", "  ClipGUID={C}", "end"});
    // Without [Main] there is no slide count and there are no times, so the result is -1 even
    // though a slide section plays the clip.
    EXPECT_EQ(GetClipStartTime(noMain.get(), u"{C}"), -1);
    auto first = IniFromLines({"[Main]", "opt_slidescount=1", "[Slide1]", "object V: video", "  ClipGUID={C}", "end"});
    // The first slide starts at 0 by definition, so no opt_synchpos key is needed.
    EXPECT_EQ(GetClipStartTime(first.get(), u"{C}"), 0);
    EXPECT_FALSE(SectionUsesClip(ini->FindSection(u"Slide2"), u""));
    EXPECT_TRUE(SectionUsesClip(ini->FindSection(u"Slide3"), u"{C}"));
    EXPECT_FALSE(SectionUsesClip(nullptr, u""));
    // A count far beyond any show's is not walked to its end.
    auto huge = IniFromLines({"[Main]", "opt_slidescount=2000000000"});
    EXPECT_EQ(GetClipStartTime(huge.get(), u"{C}"), -1);
}

TEST(ClipLookups, NumberedTexts)
{
    // The number goes before the text with a colon between them, also when the text is empty or
    // the number negative.
    EXPECT_EQ(MakeNumberedText(u"clip.avi", 3), u"3:clip.avi");
    EXPECT_EQ(MakeNumberedText(u"", -2), u"-2:");
    struct {
        const char16_t* Text;
        const char16_t* After;
    } cases[] = {{u"3:clip.avi", u"clip.avi"}, {u"12:C:\\v.avi", u"C:\\v.avi"}, {u"none", u""}, {u":", u""}, {u"", u""}};
    for (const auto& c : cases)
        EXPECT_EQ(TextAfterColon(c.Text), c.After);
}

}  // namespace
