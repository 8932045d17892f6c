#include "YalLib2/YalClasses/kivYalSlideLoader2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KivLib/kivIniFile.h"
#include "KivLib/zuScreenGate.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/YalClasses/kivYalSource2.h"
#include "support/HeapCounter.h"
#include "support/ShowSourceTestSupport.h"
#include "support/ThreadTestSupport.h"

namespace {

using TNumbers = std::vector<int32_t>;
using TLines = std::vector<std::string>;

// Runs the call on a thread of its own. When it has not returned within the
// time the test fails and the test program ends at once: a hang fails the
// run instead of stalling it.
void WithinMs(int64_t ms, const char* what, const std::function<void()>& call)
{
    TOwned<TFunctionThread> runner = MakeOwned<TFunctionThread>([&](TFunctionThread&) {
        try {
            call();
        } catch (...) {
            ADD_FAILURE() << what << " raised";
        }
    });
    ASSERT_TRUE(runner->Start());
    if (!runner->WaitFor(uint32_t(ms))) {
        ADD_FAILURE() << what << " did not return within " << ms << " ms";
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }
}

// ---- shows --------------------------------------------------------------------------

// [Main] of a show of count slides of slideMs each, then the extra lines.
TLines ShowLines(int32_t count, int32_t slideMs, const TLines& extra = {})
{
    TLines lines{"[Main]", "opt_slidescount=" + std::to_string(count)};
    for (int32_t i = 1; i <= count; ++i)
        lines.push_back("opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * slideMs));
    lines.insert(lines.end(), extra.begin(), extra.end());
    for (int32_t i = 1; i <= count; ++i) {
        lines.push_back("[Slide" + std::to_string(i) + "]");
        lines.push_back("slideid=s" + std::to_string(i));
    }
    return lines;
}

struct TShow {
    TOwned<TFileAccessor> Accessor;
    TOwned<TYalSource> Source;
};

TShow Open(const TLines& lines)
{
    auto ini = IniFromLines(lines);
    TShow show{TOwned<TFileAccessor>(CreateDefaultFileAccessor()), {}};
    show.Source.reset(New<TYalSource>(show.Accessor.get(), true, ini.get()));
    ini.release();
    return show;
}

// ---- a producer over the show's timeline --------------------------------------------------

// What the producer made: every container alive and their peak, every
// number produced in order.
struct TCounts {
    std::atomic<int32_t> Live{0};
    std::atomic<int32_t> Peak{0};
    std::mutex Lock;
    TNumbers Produced;

    TNumbers ProducedSoFar()
    {
        const std::lock_guard<std::mutex> g(Lock);
        return Produced;
    }
};

// A container with a slide's worth of memory (a stand-in for its pictures)
// and no slide.
class TCountedContainer : public TDrawContainer {
public:
    TCountedContainer(TCounts& counts, int32_t number, TTiming* timing, const TSlideTiming& slideTiming,
                      size_t payloadBytes)
        : TDrawContainer(number, timing, slideTiming, 0, nullptr), FCounts(counts), FPayload(payloadBytes, 1)
    {
        const int32_t live = ++FCounts.Live;
        int32_t peak = FCounts.Peak.load();
        while (live > peak && !FCounts.Peak.compare_exchange_weak(peak, live)) {
        }
    }
    void Dispose() override
    {
        --FCounts.Live;
        TDrawContainer::Dispose();
    }

private:
    TCounts& FCounts;
    std::vector<uint8_t> FPayload;
};

// The window starts at the slide that holds the time; every slide fails to
// build (a container with no slide), as the producer answers for a slide it
// cannot make.
class TTimelineProducer : public TSlideProducer {
public:
    TTimelineProducer(TYalSource* source, TCounts& counts, size_t payloadBytes = 0)
        : FShow(source), FCounts(counts), FPayloadBytes(payloadBytes)
    {
    }
    int32_t FindSlideWindow(double time, int32_t& last) override
    {
        const int32_t first = FShow->SlideAtTime(time);
        last = first + 1;
        return first;
    }
    TDrawContainer* ProduceContainer(int32_t slideNumber) override
    {
        TSlideTiming timing;
        FShow->GetSlideTiming(slideNumber, timing);
        {
            const std::lock_guard<std::mutex> g(FCounts.Lock);
            FCounts.Produced.push_back(slideNumber);
        }
        return New<TCountedContainer>(FCounts, slideNumber, CurrentTiming.Get(), timing, FPayloadBytes);
    }

private:
    TYalSource* FShow;
    TCounts& FCounts;
    size_t FPayloadBytes;
};

// The loader on the show's own producer, or on the stand-in; counts its
// steps.
class TTestLoader : public TYalSlideLoader {
public:
    explicit TTestLoader(TYalSource* source) : TYalSlideLoader(source, MaxCachedSlides, false) {}
    TTestLoader(TYalSource* source, TCounts& counts, size_t payloadBytes = 0, int32_t capacity = MaxCachedSlides)
        : TYalSlideLoader(source, MakeOwned<TTimelineProducer>(source, counts, payloadBytes), capacity, false)
    {
    }
    void Step() override
    {
        TYalSlideLoader::Step();
        ++Steps;
    }
    std::atomic<int64_t> Steps{0};
};

// ---- the engine's side ------------------------------------------------------------------

// Takes every event_SlideList and keeps the slide numbers of the latest list
// (copied while the event is handled, as the engine does). A deaf engine
// never handles its queue.
class TFakeEngine : public TYalThread {
public:
    void HandleEvent(TThreadEventList*, int32_t eventId, bool& handled, TCommonObject* data) override
    {
        if (eventId != event_SlideList)
            return;
        handled = true;
        auto* list = dynamic_cast<TSlideData*>(data);
        TNumbers numbers;
        for (int32_t i = 0; list && i < list->Count; ++i)
            numbers.push_back(list->Containers[size_t(i)]->SlideNumber);
        const std::lock_guard<std::mutex> g(FLock);
        FLatest = numbers;
        if (KeepLists)
            FLists.push_back(numbers);
    }
    void Step() override
    {
        if (!Deaf)
            Queue()->DispatchPending();
        SleepMs(1);
    }
    TNumbers Latest()
    {
        const std::lock_guard<std::mutex> g(FLock);
        return FLatest;
    }
    std::vector<TNumbers> Lists()
    {
        const std::lock_guard<std::mutex> g(FLock);
        return FLists;
    }
    bool Holds(int32_t slideNumber)
    {
        const TNumbers latest = Latest();
        return std::find(latest.begin(), latest.end(), slideNumber) != latest.end();
    }

    std::atomic<bool> Deaf{false};
    // Whether every list is kept, or only the latest.
    std::atomic<bool> KeepLists{true};

private:
    std::mutex FLock;
    TNumbers FLatest;
    std::vector<TNumbers> FLists;
};

// Which producer a rig's loader has.
enum class TProducerKind { Show, StandIn };

// The output the rigs' loaders build their slides for.
constexpr TPoint RigOutput{800, 600};

// A loader and a fake engine joined as the engine joins them; both stopped
// (within a time limit) and freed at the end. The stand-in counts every
// container; the show's producer builds the slides of the description.
struct TRig {
    explicit TRig(const TLines& lines, TProducerKind kind = TProducerKind::Show, size_t payloadBytes = 0)
        : Show(Open(lines))
    {
        Engine = MakeOwned<TFakeEngine>();
        if (kind == TProducerKind::Show)
            Loader = MakeOwned<TTestLoader>(Show.Source.get());
        else
            Loader = MakeOwned<TTestLoader>(Show.Source.get(), Counts, payloadBytes);
        Loader->SetTarget(Engine->Queue(), event_SlideList);
        Loader->SetContainerReady([this](TSlideCache*, TDrawContainer* container) {
            const std::lock_guard<std::mutex> g(Counts.Lock);
            Ready.push_back(container->SlideNumber);
            if (container->Slide != nullptr)
                ++BuiltSlides;
        });
        if (kind == TProducerKind::Show) {
            Loader->OutputSize = RigOutput;
            Loader->SetFitMode(false);
        }
    }
    // The numbers of the containers made, in order (either producer).
    TNumbers ReadySoFar()
    {
        const std::lock_guard<std::mutex> g(Counts.Lock);
        return Ready;
    }
    int32_t BuiltSoFar()
    {
        const std::lock_guard<std::mutex> g(Counts.Lock);
        return BuiltSlides;
    }
    ~TRig()
    {
        WithinMs(5000, "stopping the loader", [&] { Loader->Stop(); });
        Engine->Stop();
    }
    void Start()
    {
        ASSERT_TRUE(Engine->Start());
        ASSERT_TRUE(Loader->Start());
    }
    // Waits (at most 5 s) until the loader has stepped n more times.
    bool Steps(int64_t n)
    {
        const int64_t until = Loader->Steps.load() + n;
        return WaitUntil([&] { return Loader->Steps.load() >= until; });
    }

    TShow Show;
    TCounts Counts;
    TNumbers Ready;
    int32_t BuiltSlides = 0;
    TOwned<TFakeEngine> Engine;
    TOwned<TTestLoader> Loader;
};

// ---- tests ---------------------------------------------------------------------------------

// Transitions of 2000 ms (one kind from the pool), so that the lead-in lasts
// until the first one has run.
const TLines LongFirstTransition{"opt_fx_enable=1", "opt_fx_time=2000", "opt_fx_eff3=1"};

// A screen of the test's size while it lives; then the gate as it was.
struct TScreenOverride {
    explicit TScreenOverride(void (*size)(int32_t&, int32_t&)) : Saved(ScreenGate())
    {
        SetScreenGate({.PrimaryScreenSize = size});
    }
    ~TScreenOverride() { SetScreenGate(Saved); }
    const TScreenGate Saved;
};

void FullHdScreen(int32_t& width, int32_t& height)
{
    width = 1920;
    height = 1080;
}

TEST(SlideLoader, TheWindowParametersComeFromMainWithTheirDefaults)
{
    const TScreenOverride screen(FullHdScreen);
    struct TCase {
        TLines Main;
        int32_t Mode;
        TPoint Size;
        bool Bordered;
        std::u16string Caption;
        bool Acceleration;
    };
    const TCase cases[] = {
        // Full screen (the default): the screen's size, the project's name.
        {{}, 1, {1920, 1080}, false, u"YalShow", true},
        {{"projectname=Holidays", "opt_scr_caption=Ignored", "opt_scr_width=800", "opt_scr_acceleration=0"},
         1, {1920, 1080}, false, u"Holidays", false},
        // A window: without a border unless told, 640 x 480 unless told.
        {{"opt_scr_full=0", "projectname=Holidays", "opt_scr_caption=Window"}, 0, {640, 480}, false, u"Holidays",
         true},
        {{"opt_scr_full=0", "opt_withoutborder=0", "projectname=Holidays", "opt_scr_caption=Window",
          "opt_scr_width=1024", "opt_scr_height=600"},
         0, {1024, 600}, true, u"Window", true},
        {{"opt_scr_full=0", "opt_withoutborder=0"}, 0, {640, 480}, true, u"YalShow", true},
        // Mode 3 takes the size but never a border.
        {{"opt_scr_full=3", "opt_withoutborder=0", "opt_scr_width=320", "opt_scr_height=200"},
         3, {320, 200}, false, u"YalShow", true},
        // Another mode of the viewer's keeps the screen.
        {{"opt_scr_full=2", "opt_scr_width=320"}, 2, {1920, 1080}, false, u"YalShow", true},
    };
    for (const TCase& c : cases) {
        TLines lines{"[Main]", "opt_slidescount=1", "opt_synchpos1=1000"};
        lines.insert(lines.end(), c.Main.begin(), c.Main.end());
        TShow show = Open(lines);
        TCounts counts;
        TOwned<TTestLoader> loader = MakeOwned<TTestLoader>(show.Source.get(), counts);
        const std::string label = c.Main.empty() ? "(defaults)" : c.Main[0];
        EXPECT_EQ(loader->ScreenMode(), c.Mode) << label;
        EXPECT_EQ(loader->OutputSize, c.Size) << label;
        EXPECT_EQ(loader->Bordered, c.Bordered) << label;
        EXPECT_EQ(loader->Caption, c.Caption) << label;
        EXPECT_EQ(loader->GetAcceleration(), c.Acceleration) << label;
        EXPECT_EQ(loader->Source(), show.Source.get());
        EXPECT_EQ(loader->Description(), show.Source->Description());
        EXPECT_EQ(loader->Cache()->Capacity(), MaxCachedSlides);
        EXPECT_EQ(loader->Cache()->Producer()->CurrentTiming.Get(), loader->Timing());
        EXPECT_EQ(loader->TargetQueue(), nullptr);
    }
}

TEST(SlideLoader, TheFitModeSizesTheShowsSlidesForTheOutput)
{
    const TScreenOverride screen(FullHdScreen);
    TShow show = Open({"[Main]", "opt_slidescount=1", "opt_synchpos1=1000", "opt_scr_width=1024",
                       "opt_scr_height=768"});
    TOwned<TYalSlideLoader> loader = MakeOwned<TYalSlideLoader>(show.Source.get(), MaxCachedSlides, false);
    TRect rect;
    loader->SetFitMode(false);
    loader->GetSlideRect(rect);
    EXPECT_EQ(rect, (TRect{240, 0, 1680, 1080}));
    loader->SetFitMode(true);
    loader->GetSlideRect(rect);
    EXPECT_EQ(rect, (TRect{0, 0, 1920, 1080}));
    EXPECT_EQ(loader->Cache()->Producer()->SlideSize(), (TPoint{1920, 1440}));
}

TEST(SlideLoader, ItNeedsASourceAndAtMostThreeContainersGoIntoAList)
{
    TCounts counts;
    EXPECT_THROW(TTestLoader(nullptr, counts), EAbort);
    EXPECT_THROW(TYalSlideLoader(nullptr, MaxCachedSlides, false), EAbort);
    TShow show = Open(ShowLines(2, 1000));
    EXPECT_THROW(TTestLoader(show.Source.get(), counts, 0, 4), EAbort);

    TDrawContainer* four[4] = {};
    EXPECT_THROW(TSlideData(four, 4), EAbort);
    EXPECT_THROW(TSlideData(four, -1), EAbort);
    const TSlideData none(four, 0);
    EXPECT_EQ(none.Count, 0);
}

TEST(SlideLoader, TwoSlidesAtTheStartWithALongFirstTransitionAreBuiltLeadInFirstOneAStep)
{
    TRig rig(ShowLines(2, 5000, LongFirstTransition));
    rig.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest().size() == 3; }));
    EXPECT_EQ(rig.ReadySoFar(), (TNumbers{-1, 0, 1}));
    // The lead-in and both slides are built.
    EXPECT_EQ(rig.BuiltSoFar(), 3);
    // One slide a step, each change reported in order.
    EXPECT_EQ(rig.Engine->Lists(), (std::vector<TNumbers>{{-1}, {-1, 0}, {-1, 0, 1}}));
    ASSERT_TRUE(rig.Steps(3));
    EXPECT_EQ(rig.Engine->Lists().size(), 3u);
}

TEST(SlideLoader, ASeekToSlideTenDropsTheOldSlidesAndBuildsTheNewOnesInOrder)
{
    TRig rig(ShowLines(20, 5000, LongFirstTransition));
    rig.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{-1, 0, 1}; }));
    const size_t before = rig.Engine->Lists().size();
    // Slide 10 alone on screen: its transition has run.
    rig.Loader->Timing()->SetTime(10 * 5000 + 2500);
    ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{10, 11, 12}; }));
    const std::vector<TNumbers> lists = rig.Engine->Lists();
    EXPECT_EQ(std::vector<TNumbers>(lists.begin() + ptrdiff_t(before), lists.end()),
              (std::vector<TNumbers>{{0, 1}, {1}, {1, 10}, {10}, {10, 11}, {10, 11, 12}}));
    EXPECT_EQ(rig.ReadySoFar(), (TNumbers{-1, 0, 1, 10, 11, 12}));
}

TEST(SlideLoader, ARepeatingShowOfThreeSlidesHoldsTheNextRoundAtTheEndOfTheLastSlide)
{
    TRig rig(ShowLines(3, 1000));
    rig.Loader->Timing()->SetTime(3000);
    rig.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest().size() == 3; }));
    EXPECT_EQ(rig.Engine->Latest(), (TNumbers{2, 3, 4}));
    // Slides 0 and 1 of the second round, one show length later.
    WithinMs(5000, "stopping the loader", [&] { rig.Loader->Stop(); });
    TSlideCache* cache = rig.Loader->Cache();
    ASSERT_EQ(cache->Count(), 3);
    EXPECT_EQ(cache->Container(1)->SlideTiming.Start, 3000);
    EXPECT_EQ(cache->Container(1)->LoopOffset, 3000);
    EXPECT_EQ(cache->Container(2)->SlideTiming.Start, 4000);
    for (int32_t i = 0; i < cache->Count(); ++i)
        EXPECT_NE(cache->Container(i)->Slide, nullptr) << i;
}

TEST(SlideLoader, WithoutATargetQueueNothingIsReportedAndTheCacheStillFills)
{
    TShow show = Open(ShowLines(5, 1000));
    TCounts counts;
    TOwned<TFakeEngine> engine = MakeOwned<TFakeEngine>();
    ASSERT_TRUE(engine->Start());
    TOwned<TTestLoader> loader = MakeOwned<TTestLoader>(show.Source.get(), counts);
    std::atomic<int32_t> ready{0};
    loader->SetContainerReady([&](TSlideCache*, TDrawContainer*) { ++ready; });
    ASSERT_TRUE(loader->Start());
    ASSERT_TRUE(WaitUntil([&] { return loader->Steps.load() >= 6; }));
    WithinMs(5000, "stopping the loader", [&] { loader->Stop(); });
    EXPECT_EQ(loader->Cache()->Count(), 3);
    EXPECT_EQ(ready.load(), 3);
    EXPECT_TRUE(engine->Lists().empty());
    // A target set later gets the next change.
    loader->SetTarget(engine->Queue(), event_SlideList);
    loader->Timing()->SetTime(2500);
    WithinMs(5000, "a step", [&] { loader->Step(); });
    EXPECT_EQ(engine->Lists(), (std::vector<TNumbers>{{0, 1}, {1}, {1, 2}}));
    engine->Stop();
}

TEST(SlideLoader, StopReturnsWhileTheEngineNeverHandlesAPendingList)
{
    TRig rig(ShowLines(5, 1000));
    rig.Engine->Deaf = true;
    rig.Start();
    // The first list waits in the engine's queue for good.
    ASSERT_TRUE(WaitUntil([&] { return rig.ReadySoFar().size() == 1; }));
    SleepMs(50);
    EXPECT_EQ(rig.Loader->Steps.load(), 0);
    TStopwatch watch;
    WithinMs(2000, "stopping the loader while its list is pending", [&] { rig.Loader->Stop(); });
    EXPECT_LT(watch.Ms(), 1000);
    EXPECT_FALSE(rig.Loader->IsRunning());
    // The list was taken back: the engine never sees it, not even later.
    rig.Engine->Deaf = false;
    SleepMs(20);
    EXPECT_TRUE(rig.Engine->Lists().empty());
}

TEST(SlideLoader, StopReturnsWhenTheEngineHasEndedWithAListPending)
{
    TRig rig(ShowLines(5, 1000));
    rig.Engine->Deaf = true;
    rig.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.ReadySoFar().size() == 1; }));
    // The engine ends first (its queue closes), as the engine's own stop
    // does before it stops the loader.
    rig.Engine->Stop();
    ASSERT_TRUE(rig.Steps(1));
    TStopwatch watch;
    WithinMs(2000, "stopping the loader", [&] { rig.Loader->Stop(); });
    EXPECT_LT(watch.Ms(), 1000);
}

TEST(SlideLoader, FreeingARunningLoaderEndsItsThreadBeforeItsSlidesGo)
{
    // Several rounds: the loader is caught at different points of its step.
    for (const bool deaf : {false, false, false, false, false, true, true}) {
        TShow show = Open(ShowLines(50, 100));
        TCounts counts;
        TOwned<TFakeEngine> engine = MakeOwned<TFakeEngine>();
        engine->Deaf = deaf;
        ASSERT_TRUE(engine->Start());
        TOwned<TTestLoader> loader = MakeOwned<TTestLoader>(show.Source.get(), counts);
        loader->SetTarget(engine->Queue(), event_SlideList);
        ASSERT_TRUE(loader->Start());
        // The show runs through its slides while the loader goes (the
        // sanitizers catch a step on a freed cache).
        std::atomic<bool> playing{true};
        TOwned<TFunctionThread> clock = MakeOwned<TFunctionThread>([&](TFunctionThread&) {
            for (double t = 0; playing; t += 7) {
                loader->Timing()->SetTime(t);
                SleepMs(1);
            }
        });
        ASSERT_TRUE(clock->Start());
        // A deaf engine holds the loader in its first send.
        const size_t built = deaf ? 1 : 3;
        ASSERT_TRUE(WaitUntil([&] { return counts.ProducedSoFar().size() >= built; }));
        TTiming* timing = loader->Timing();
        timing->_AddRef();
        playing = false;
        clock->Wait();
        WithinMs(2000, deaf ? "freeing the loader with a list pending" : "freeing the loader",
                 [&] { loader.reset(); });
        EXPECT_EQ(counts.Live.load(), 0);
        // Only the engine's reference is left.
        EXPECT_EQ(timing->_Release(), 0);
        engine->Stop();
    }
}

TEST(SlideLoader, ShowsOfOneSlideAndSeeksBeforeTheStartAndPastTheEndStayDefined)
{
    {
        // One slide: the lead-in, the slide and the same slide of the next
        // round; far past the end, later rounds of it.
        TRig rig(ShowLines(1, 1000));
        rig.Start();
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{0, 1, 2}; }));
        rig.Loader->Timing()->SetTime(1.0e7 + 500);
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{10000, 10001, 10002}; }));
        rig.Loader->Timing()->SetTime(-1);
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{-1, 0, 1}; }));
    }
    {
        // A show that stops at its end: the end and far beyond keep the
        // last slide; then back to the start.
        TRig rig(ShowLines(4, 1000, {"opt_repeat=stop"}));
        rig.Loader->Timing()->SetTime(4000);
        rig.Start();
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest().size() == 3; }));
        EXPECT_EQ(rig.Engine->Latest().front(), 3);
        // Far beyond, and as far as a show time goes.
        for (const double far : {1.0e12, 1.0e300}) {
            rig.Loader->Timing()->SetTime(far);
            ASSERT_TRUE(rig.Steps(5));
            EXPECT_EQ(rig.Engine->Latest().size(), 3u) << far;
        }
        rig.Loader->Timing()->SetTime(-1);
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{-1, 0, 1}; }));
    }
}

TEST(SlideLoader, ShowsWhoseSlidesAllFailToBuildStillMoveOn)
{
    // No slide has a section: every container comes without a slide, and
    // the loader goes on through the show.
    TLines lines = ShowLines(6, 1000);
    lines.erase(std::find(lines.begin(), lines.end(), "[Slide1]"), lines.end());
    TRig rig(lines);
    rig.Start();
    for (int32_t slide = 0; slide < 6; ++slide) {
        rig.Loader->Timing()->SetTime(slide * 1000 + 500);
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest() == TNumbers{slide, slide + 1, slide + 2}; }))
            << "slide " << slide;
    }
    EXPECT_EQ(rig.BuiltSoFar(), 0);
    EXPECT_EQ(rig.ReadySoFar(), (TNumbers{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The show time runs ShowTimePerStep ms for every step of the loader (a step
// is at least LoaderStepSleepMs of real time), frames of 1/60 s; a slide is
// SlideMs long, so the loader has SlideMs / ShowTimePerStep steps for each
// slide. Every container of the stand-in carries SlidePayloadBytes, about
// what one slide's pictures take; the show's slides hold a box and a text
// each.
constexpr int32_t LongShowSlides = 200;
constexpr int32_t SlideMs = 1000;
constexpr double ShowTimePerStep = 500;
constexpr double FrameMs = 1000.0 / 60;
constexpr size_t SlidePayloadBytes = 1 << 20;

TLines LongShow()
{
    TLines lines = ShowLines(LongShowSlides, SlideMs);
    TLines withObjects;
    for (const std::string& line : lines) {
        withObjects.push_back(line);
        if (line.rfind("slideid=", 0) == 0)
            withObjects.insert(withObjects.end(), {"object Frame: box", "end", "object Caption: text",
                                                   "  text=" + line.substr(8), "end"});
    }
    return withObjects;
}

struct TLongShowRun {
    int32_t Frames = 0;
    int32_t Misses = 0;
    // The most bytes in use (all threads) from the first list on, by the
    // time slide 10 is on screen and by the end of slide 200; in use before
    // the loader was made.
    int64_t PeakAtSlide10 = 0;
    int64_t PeakAtSlide200 = 0;
    int64_t Before = 0;
    TNumbers Ready;
    int32_t Built = 0;
    int32_t PeakContainers = 0;
    int64_t RealMs = 0;
};

// The engine's frames through the whole show: each frame writes the show
// time and looks for its slide in the latest list.
void RunLongShow(TProducerKind kind, TLongShowRun& run)
{
    TCountProcessHeap heap;
    TStopwatch watch;
    {
        const TLines lines = LongShow();
        run.Before = heap.InUse();
        TRig rig(lines, kind, SlidePayloadBytes);
        TTiming* timing = rig.Loader->Timing();
        // The test's own records take no memory while the show plays.
        rig.Engine->KeepLists = false;
        rig.Ready.reserve(size_t(LongShowSlides) + 2 * MaxCachedSlides);
        rig.Counts.Produced.reserve(rig.Ready.capacity());
        rig.Start();
        // The engine waits for its first list before it plays.
        ASSERT_TRUE(WaitUntil([&] { return rig.Engine->Latest().size() == 3; }));
        const int64_t firstStep = rig.Loader->Steps.load();
        // What reading the description took is not the playing's.
        heap.ResetPeak();
        const double showLength = double(LongShowSlides) * SlideMs;
        for (double t = 0; t < showLength; t += FrameMs, ++run.Frames) {
            const int64_t due = firstStep + int64_t(t / ShowTimePerStep);
            ASSERT_TRUE(WaitUntil([&] { return rig.Loader->Steps.load() >= due; })) << "at " << t << " ms";
            timing->SetTime(t);
            const int32_t wanted = int32_t(t / SlideMs);
            if (!rig.Engine->Holds(wanted))
                ++run.Misses;
            if (wanted == 10 && run.PeakAtSlide10 == 0)
                run.PeakAtSlide10 = heap.Peak();
        }
        run.PeakAtSlide200 = heap.Peak();
        run.Ready = rig.ReadySoFar();
        run.Built = rig.BuiltSoFar();
        run.PeakContainers = rig.Counts.Peak.load();
    }
    run.RealMs = watch.Ms();
}

void PrintLongShow(const char* what, const TLongShowRun& run)
{
    std::printf("%s: %d slides, %d frames at 60 fps of show time (%.0f ms of show time a loader step, %lld ms "
                "real): %d misses; peak memory %lld bytes at slide 10, %lld at slide 200 (ratio %.4f)\n",
                what, LongShowSlides, run.Frames, ShowTimePerStep, static_cast<long long>(run.RealMs), run.Misses,
                static_cast<long long>(run.PeakAtSlide10), static_cast<long long>(run.PeakAtSlide200),
                double(run.PeakAtSlide200) / double(run.PeakAtSlide10));
}

// Every slide built once, in order, from the first (the lead-in, or slide 0
// when the lead-in has ended at 0) to the next round's first slides.
void ExpectEverySlideOnceInOrder(const TNumbers& ready, int32_t first)
{
    ASSERT_FALSE(ready.empty());
    EXPECT_EQ(ready.front(), first);
    EXPECT_GE(ready.back(), LongShowSlides - 1);
    EXPECT_TRUE(std::adjacent_find(ready.begin(), ready.end(), [](int32_t a, int32_t b) { return b != a + 1; }) ==
                ready.end());
}

TEST(SlideLoader, A200SlideShowAt60FramesASecondFindsEverySlideBuiltWithAtMostThreeInFlatMemory)
{
    // The stand-in: every container counted, each as heavy as a slide with
    // its pictures, so one more held would show at once.
    TLongShowRun run;
    RunLongShow(TProducerKind::StandIn, run);
    EXPECT_EQ(run.Misses, 0);
    EXPECT_LE(run.PeakContainers, MaxCachedSlides);
    ExpectEverySlideOnceInOrder(run.Ready, -1);
    EXPECT_GT(run.PeakAtSlide10 - run.Before, int64_t(MaxCachedSlides) * int64_t(SlidePayloadBytes));
    EXPECT_LT(run.PeakAtSlide200 - run.PeakAtSlide10, int64_t(SlidePayloadBytes) / 4);
    PrintLongShow("stand-in producer", run);
}

TEST(SlideLoader, A200SlideShowOfRealSlidesAt60FramesASecondFindsEverySlideBuiltInFlatMemory)
{
    TLongShowRun run;
    RunLongShow(TProducerKind::Show, run);
    EXPECT_EQ(run.Misses, 0);
    ExpectEverySlideOnceInOrder(run.Ready, 0);
    EXPECT_EQ(run.Built, int32_t(run.Ready.size()));
    // What three slides with the loader and the engine take, at most a
    // third more by the end: less than one more slide.
    const int64_t atSlide10 = run.PeakAtSlide10 - run.Before;
    EXPECT_GT(atSlide10, 0);
    EXPECT_LT(run.PeakAtSlide200 - run.PeakAtSlide10, atSlide10 / 3);
    PrintLongShow("the show's producer", run);
}

}  // namespace
