/*
 * Builds the slides of a show for a given time and keeps a few of them ready. On each update the
 * cache asks the producer for the first slide number of the window, drops containers outside it
 * and has at most one missing container produced. The producer reads sections and times from its
 * source, sizes each slide from the screen state that SetScreen leaves behind, and wraps it with
 * its timing and loop offset. SetScreen and CurrentTiming therefore have to be set before
 * containers are made. Separate lookups at the end search nested object blocks for video clips.
 */
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "KivLib/kivIniUtils.h"
#include "KivLib/kivScreenGeometry.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuStringUtils.h"
#include "YalLib2/DrawController/kivDrawController2.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/YalProjection.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"

TDrawContainer::TDrawContainer(int32_t slideNumber, TTiming* timing, const TSlideTiming& slideTiming,
                               double loopOffset, TYalSlide* slide)
    : Timing(timing), SlideTiming(slideTiming), LoopOffset(loopOffset), Slide(slide),
      Filter(slide != nullptr ? slide->Filter : nullptr), SlideNumber(slideNumber)
{
}

void TDrawContainer::SetPlayTime(double time)
{
    // The slide runs on the time of its own round, the filter on the time since this slide began.
    // With a round starting at 20000 and SlideTiming.Start 24000, time 24500 gives the slide 4500
    // and the filter 500.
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
    // The filter belongs to the slide and goes with it, so it must not be freed here as well.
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
    // The containers go before the producer, because their slides were built on the host that the
    // producer frees.
    Clear();
    if (FOwnsProducer)
        FreeAndNil(FProducer);
    TCommonObject::Dispose();
}

void TSlideCache::Clear()
{
    while (FCount > 0) {
        // Taken out of the list before it is freed, so the array does not hold a freed pointer.
        // Going from the end means that nothing has to be shifted. OnCacheChanged is not called
        // from here.
        TDrawContainer* last = FContainers[size_t(FCount - 1)];
        Delete(FCount - 1);
        Free(last);
    }
}

void TSlideCache::Insert(int32_t index, TDrawContainer* container)
{
    KivAssert(FCount < MaxCachedSlides);
    KivAssert(index >= 0 && index <= FCount);
    // Copied from the back because the ranges overlap: with two held and index 0, slot 1 moves to
    // 2 before slot 0 moves to 1.
    std::copy_backward(FContainers.begin() + index, FContainers.begin() + FCount,
                       FContainers.begin() + FCount + 1);
    FContainers[size_t(index)] = container;
    ++FCount;
}

void TSlideCache::Delete(int32_t index)
{
    KivAssert(index >= 0 && index < FCount);
    // Closes the gap and clears the slot left over at the end. The pointer is only forgotten here,
    // so a caller must have kept it in order to free it.
    std::copy(FContainers.begin() + index + 1, FContainers.begin() + FCount, FContainers.begin() + index);
    --FCount;
    FContainers[size_t(FCount)] = nullptr;
}

void TSlideCache::Changed()
{
    // The callback gets the cache's own array, not a copy; its contents shift with the next Insert
    // or Delete.
    if (OnCacheChanged)
        OnCacheChanged(this, FContainers.data(), FCount);
}

bool TSlideCache::Update(double time)
{
    int32_t unused = 0;
    // The window's end as the producer sees it is not used; the capacity decides how far ahead
    // slides are built. With first 4 and capacity 3 the window is 4 to 6, so a cache holding 3, 4
    // and 5 drops 3 and builds 6.
    const int32_t first = FProducer->FindSlideWindow(time, unused);
    const int32_t last = first + FCapacity - 1;
    auto outside = [&](const TDrawContainer* c) { return c->SlideNumber < first || c->SlideNumber > last; };
    // One at a time, the last one held is kept to be shown until its
    // successor is ready.
    while (FCount > 1) {
        // Searched afresh in each pass, since Delete shifts the entries. After a jump from slides
        // 1 to 3 to slide 10, this drops 1 and 2 and keeps 3; once 10 has been built, the next
        // Update drops 3.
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
        // Held by a local owner until it is inserted, so that an exception from the callback frees
        // it. There is room for it: what is left is either a single container or lies wholly
        // inside a window that still lacks n.
        TOwned<TDrawContainer> made(FProducer->ProduceContainer(n));
        KivAssert(made != nullptr);
        if (OnContainerReady)
            OnContainerReady(this, made.get());
        // Before the first higher number, which keeps the list in slide order; a leftover from
        // after the window thus stays behind the new one.
        const auto place =
            std::find_if(FContainers.begin(), end, [n](const TDrawContainer* c) { return c->SlideNumber >= n; });
        Insert(int32_t(place - FContainers.begin()), made.release());
        Changed();
        return true;
    }
    // The whole window is built, so a caller can repeat Update for the same time until it gets
    // false.
    return false;
}


// ---- the slide producer -------------------------------------------------------------------

namespace {

// A pixel count from a computed value: to the nearest integer, halves to
// even, saturated (sizes come from show files and screens of any kind).
int32_t RoundPixels(double v)
{
    return ClampToInt32(std::nearbyint(v));
}

TFloatPoint AsFloatPoint(const TPoint& p)
{
    return {float(p.X), float(p.Y)};
}

// The design size shrunk to fit the screen, never enlarged, its aspect
// kept.
TPoint FitWithoutEnlarging(const TPoint& design, const TPoint& screen)
{
    // The side that limits is found by comparing the ratios. A 1600 by 1200 design on a 1920 by
    // 1080 screen is limited by height and becomes 1440 by 1080; on a 4000 by 3000 screen it keeps
    // its size. Both design sides must be positive, which the caller checks.
    if (double(screen.X) / screen.Y >= double(design.X) / design.Y) {
        const int32_t height = std::min(design.Y, screen.Y);
        return {RoundPixels(double(height) * design.X / design.Y), height};
    }
    const int32_t width = std::min(design.X, screen.X);
    return {width, RoundPixels(double(width) * design.Y / design.X)};
}

TPoint ScaledBy(const TPoint& size, double k)
{
    return {RoundPixels(size.X * k), RoundPixels(size.Y * k)};
}

std::u16string Numbered(const std::u16string& prefix, int64_t number)
{
    return prefix + Utf8ToWide(std::to_string(number));
}

}  // namespace

TSlideProducer::TSlideProducer(TYalSource* source, bool ownsSource) : FSource(source), FOwnsSource(ownsSource)
{
    KivAssert(source != nullptr);
    TIniSection* main = source->MainSectionOf();
    // The callbacks capture this producer, so the host must not outlive it. A local owner holds
    // the host until it is fully set up, so an exception on the way frees it.
    auto host = MakeOwned<TYalSlideHost>(
        nullptr, [this](const std::u16string& name) { return ResolveSection(name); },
        [this](TFloatVector3& camera) { GetCamera(camera); },
        [this](int32_t& width, int32_t& height) { GetSlideSize(width, height); },
        main->ReadString(PathToButtonsOption, u""));
    host->AttachAccessor(source->Accessor());
    FDesignSize = {IniReadInteger(main, ScreenWidthOption, 0), IniReadInteger(main, ScreenHeightOption, 0)};
    FFixedSize = IniReadInteger(main, FullFixedSizeOption, 0) != 0;
    host->SlideCount = source->SlideCount();
    host->ScreenWidth = FDesignSize.X;
    host->ScreenHeight = FDesignSize.Y;
    FHost = host.release();
}

void TSlideProducer::Dispose()
{
    CurrentTiming.Reset();
    // Before the source: the host works on the source's accessor, and its callbacks read the
    // source's sections.
    FreeAndNil(FHost);
    if (FOwnsSource)
        FreeAndNil(FSource);
    TCommonObject::Dispose();
}

TCommonIniSection* TSlideProducer::ResolveSection(const std::u16string& name)
{
    if (name == TracksObjectName)
        return FindVideoBossObject(FSource->MainSectionOf());
    return FSource->Description()->FindSection(name);
}

void TSlideProducer::GetCamera(TFloatVector3& camera) const
{
    // For a 1920 by 1080 screen this is (960, 540, -1080).
    camera = {float(FScreenSize.X) / 2, float(FScreenSize.Y) / 2, -float(FScreenSize.Y)};
}

void TSlideProducer::GetSlideSize(int32_t& width, int32_t& height) const
{
    // Measured on the clipped rectangle, so in fill mode the result can be smaller than
    // FSlideSize.
    TRect rect;
    GetSlideRect(rect);
    width = rect.Right - rect.Left;
    height = rect.Bottom - rect.Top;
}

bool TSlideProducer::HasDesignSize() const
{
    return FDesignSize.X > 0 && FDesignSize.Y > 0;
}

void TSlideProducer::SetScreen(const TPoint& screenSize, bool fill, float widthPercent, float heightPercent)
{
    // The share, the fit mode and the aspect ratio must all be stored before SetScreenSize at the
    // end, because the slide size is computed from them there.
    FWidthPercent = widthPercent;
    FHeightPercent = heightPercent;
    FFitMode = fill ? SlideFitFill : SlideFitInside;
    TIniSection* main = FSource->MainSectionOf();
    const double screenRatio = screenSize.Y > 0 ? double(screenSize.X) / screenSize.Y : FallbackAspectRatio;
    if (IniReadInteger(main, MinorVersionOption, DefaultMinorVersion) >= DesignAspectMinorVersion) {
        // A show without a design size has no ratio of its own: it takes
        // the screen's.
        FAspect = HasDesignSize() ? double(FDesignSize.X) / FDesignSize.Y : screenRatio;
    } else {
        // A stored ratio counts only when it is finite and positive; otherwise the screen's ratio
        // stands in, as it does when the option is absent.
        const double stored = IniReadFloat(main, ScreenRatioOption, screenRatio);
        FAspect = std::isfinite(stored) && stored > 0 ? stored : screenRatio;
    }
    SetScreenSize(screenSize);
}

void TSlideProducer::SetScreenSize(const TPoint& screenSize)
{
    // The aspect ratio stays as the last SetScreen left it, even where it was taken from an
    // earlier screen. A show without a fixed size needs that call first, since the ratio starts at
    // 0.
    FScreenSize = screenSize;
    FCentre = {float(screenSize.X) / 2, float(screenSize.Y) / 2};
    ComputeSlideSize();
}

void TSlideProducer::ComputeSlideSize()
{
    if (FFixedSize) {
        // Without a design size there is nothing to keep: the screen's.
        FSlideSize = HasDesignSize() ? FitWithoutEnlarging(FDesignSize, FScreenSize) : FScreenSize;
        return;
    }
    // The fit is worked out on a screen enlarged by the inverse of the share, and the percentages
    // are applied again afterwards. At 50 percent both ways, 1920 by 1080 becomes 3840 by 2160
    // here; a 16:9 slide fills that and ends at 1920 by 1080.
    const TPoint available{ClampToInt32(FScreenSize.X / double(FWidthPercent) * 100),
                           ClampToInt32(FScreenSize.Y / double(FHeightPercent) * 100)};
    TPoint size{RoundPixels(available.Y * FAspect), available.Y};
    // The scale in single precision, as the format computes it.
    float k = 1;
    // To fill, the arguments are swapped and the result inverted. A 4:3 slide on a 1920 by 1080
    // screen at full share starts as 1440 by 1080; inside it keeps that size, while filling scales
    // it by 4/3 to 1920 by 1440.
    if (FFitMode == SlideFitFill)
        k = 1 / float(FitScale(AsFloatPoint(size), AsFloatPoint(available)));
    else
        k = float(FitScale(AsFloatPoint(available), AsFloatPoint(size)));
    // A screen with an empty side gives no finite fill scale.
    if (k != 1 && std::isfinite(k))
        size = ScaledBy(size, k);
    size = {ClampToInt32(size.X * double(FWidthPercent) / 100), ClampToInt32(size.Y * double(FHeightPercent) / 100)};
    // An odd side is made even only where the screen has a pixel to spare: 1439 on a 1920 wide
    // screen becomes 1440, but a side of 1367 on a 1367 wide screen stays.
    if (size.X % 2 != 0 && size.X < FScreenSize.X)
        ++size.X;
    if (size.Y % 2 != 0 && size.Y < FScreenSize.Y)
        ++size.Y;
    FSlideSize = size;
}

void TSlideProducer::GetSlideRect(TRect& rect) const
{
    const int32_t left = RoundPixels(FCentre.X - FSlideSize.X / 2.0);
    const int32_t top = RoundPixels(FCentre.Y - FSlideSize.Y / 2.0);
    // The far edges are added in 64 bits and capped, since a saturated size plus an offset could
    // overflow. A 1920 by 1440 slide on a 1920 by 1080 screen runs from -180 to 1260 and is cut to
    // 0 to 1080.
    const TRect slide{left, top, int32_t(std::min<int64_t>(int64_t(left) + FSlideSize.X, INT32_MAX)),
                      int32_t(std::min<int64_t>(int64_t(top) + FSlideSize.Y, INT32_MAX))};
    IntersectRects(slide, TRect{0, 0, FScreenSize.X, FScreenSize.Y}, rect);
}

void TSlideProducer::PlaceSlide(TYalSlide* slide) const
{
    // The slide is laid out at the size the whole screen share would give
    // and scaled to the slide size.
    slide->Width = ClampToInt32(FSlideSize.X / double(FWidthPercent) * 100);
    slide->Height = ClampToInt32(FSlideSize.Y / double(FHeightPercent) * 100);
    // Derived from the whole-number width just stored rather than from the percentage, so that
    // width times scale gives back the slide size. A 960 wide slide at 50 percent gets width 1920
    // and scale 50. A zero side takes the full scale to avoid a division by zero.
    const float scaleX = slide->Width != 0 ? float(FSlideSize.X * 100.0 / slide->Width) : FullScale;
    const float scaleY = slide->Height != 0 ? float(FSlideSize.Y * 100.0 / slide->Height) : FullScale;
    slide->SetScale(scaleX, scaleY);
    slide->Offset = FCentre;
}

int32_t TSlideProducer::GetTiming(int32_t slideNumber, TSlideTiming& timing) const
{
    return FSource->GetSlideTiming(slideNumber, timing);
}

TYalSlide* TSlideProducer::CreateSlide(int32_t slideNumber, int32_t loopCount)
{
    const int32_t count = FSource->SlideCount();
    TIniSection* main = FSource->MainSectionOf();
    TIniStorage* description = FSource->Description();
    if (slideNumber < 0) {
        // The lead-in: the first slide's background until the first slide
        // has come in.
        TSlideTiming leadIn;
        // Only NextEffectTime is used from these times; the lead-in's start, end and effect time
        // are fixed below.
        FSource->GetSlideTiming(-1, leadIn);
        auto slide = MakeOwned<TYalSlide>(FHost, 0);
        PlaceSlide(slide.get());
        slide->Start = LeadInStart;
        slide->End = 0;
        slide->EffectTime = 0;
        slide->NextEffectTime = leadIn.NextEffectTime;
        if (count > 0)
            if (TIniSection* first = GetSlideSection(description, 0))
                slide->ReadBackground(main, first);
        return slide.release();
    }
    // A show without slides has nothing to build.
    if (count == 0)
        return nullptr;
    // Number 7 in a show of 5 slides is built from slide 2; the round it belongs to reaches the
    // slide only as loopCount.
    const int32_t n = slideNumber % count;
    TIniSection* section = GetSlideSection(description, n);
    if (!section)
        return nullptr;
    // A slide that fails to load must not stop the show: the exception ends here as a log line,
    // the half-built slide is freed by its owner, and the caller gets nil.
    try {
        auto slide = MakeOwned<TYalSlide>(FHost, loopCount);
        slide->SlideIndex = n;
        PlaceSlide(slide.get());
        TSlideTiming timing;
        // Asked for n, not slideNumber, so these are first-round times; the container's loop
        // offset accounts for later rounds.
        FSource->GetSlideTiming(n, timing);
        slide->LoadFromSection(main, section, timing.EffectTime, timing.NextEffectTime, n);
        const TSlideEffect effect = FSource->GetSlideEffect(n);
        slide->Filter = New<TYalFilter>();
        slide->Filter->EffectNumber = effect.Number;
        slide->Filter->Duration = effect.Time;
        slide->Filter->Params = effect.Params;
        slide->Filter->EffectKind = effect.Kind;
        return slide.release();
    } catch (const std::exception& e) {
        GetLog()->WriteLine(SlideNotBuiltText + section->GetName() + u": " + Utf8ToWide(e.what()));
    } catch (...) {
        GetLog()->WriteLine(SlideNotBuiltText + section->GetName());
    }
    return nullptr;
}

TYalDialog* TSlideProducer::CreateCustomDialog(const std::u16string& name)
{
    TIniSection* main = FSource->MainSectionOf();
    // Used when no listed dialog has the name. The first match in the list replaces it for good:
    // if "custom_dialog2" holds the name but section "dialog_2_" is missing, the result is nil,
    // without a second try at "dialog_<name>".
    std::u16string sectionName = DialogSectionPrefix + name;
    const int32_t listed = IniReadInteger(main, CustomDialogsCountOption, 0);
    for (int32_t k = 1; k <= listed; ++k)
        if (main->ReadString(Numbered(CustomDialogOptionPrefix, k), DefaultCustomDialogName) == name) {
            sectionName = Numbered(DialogSectionPrefix, k) + DialogSectionSuffix;
            break;
        }
    TIniSection* section = FSource->Description()->FindSection(sectionName);
    if (!section)
        return nullptr;
    // Unlike in CreateSlide, an exception while loading frees the dialog but passes on to the
    // caller.
    auto dialog = MakeOwned<TYalDialog>(FHost, 0);
    dialog->DialogPause = IniReadInteger(section, DialogPauseKey, 0) != 0;
    PlaceSlide(dialog.get());
    dialog->DialogOpacity = 0;
    dialog->LoadFromSection(main, section, 0, 0, -1);
    // Known by the name it was asked for, not by its section's.
    dialog->Name = name;
    dialog->SetTimeAndUpdate(true, 0);
    return dialog.release();
}

int32_t TSlideProducer::HighestWindowSlide() const
{
    // An empty show has the lead-in and the point 0 after it; otherwise the
    // numbers of a window after it stay in range.
    return FSource->SlideCount() > 0 ? INT32_MAX - MaxCachedSlides : 0;
}

int32_t TSlideProducer::FindSlideWindow(double time, int32_t& last)
{
    // Times are compared in whole milliseconds here and below, so fractions do not move the
    // window.
    const double t = std::nearbyint(time);
    // A slide stays on screen until the transition into its successor has ended, so this is later
    // than its own end.
    auto disappears = [this](int32_t n) {
        TSlideTiming timing;
        FSource->GetSlideTiming(n, timing);
        return std::nearbyint(timing.EndPlusNextEffect);
    };
    const int32_t highest = HighestWindowSlide();
    // The search starts where the last one ended, so during steady playback it takes few steps.
    int32_t cursor = std::clamp(FWindowCursor, -1, highest);
    // Whole rounds are jumped, all but one; the rest is stepped.
    const int32_t count = FSource->SlideCount();
    const double length = FSource->ShowLength();
    if (count > 0 && length > 0) {
        const int32_t from = std::max(cursor, 0);
        // With 5 slides, a show length of 10000 and slide 0 gone at 2000, time 35000 gives 3
        // rounds. Two are jumped, to slide 10, and the loops below step through the rest.
        const double rounds = std::floor((t - disappears(from)) / length);
        if (std::abs(rounds) > 1) {
            // Limited before the conversion to an integer, which would be undefined for a value
            // out of range. The product with count then fits into 64 bits, and the sum is clamped
            // to valid slide numbers.
            const double jump = std::clamp(rounds - std::copysign(1.0, rounds), -double(INT32_MAX), double(INT32_MAX));
            cursor = int32_t(std::clamp<int64_t>(from + int64_t(jump) * count, -1, highest));
        }
    }
    // Back while the slide before is still on screen after t, then forward past slides already
    // gone. A slide that disappears exactly at t is kept when moving forward but not returned to
    // when moving back.
    while (cursor > -1 && disappears(cursor - 1) > t)
        --cursor;
    while (cursor < highest && disappears(cursor) < t)
        ++cursor;
    FWindowCursor = cursor;
    last = cursor;
    TSlideTiming next;
    // The number after the cursor cannot overflow, because HighestWindowSlide leaves room for a
    // full window. The next slide counts into the window only during its overlap with this one.
    FSource->GetSlideTiming(cursor + 1, next);
    if (std::nearbyint(next.Start) <= t && std::nearbyint(next.EndPlusNextEffect) >= t)
        last = cursor + 1;
    return cursor;
}

TDrawContainer* TSlideProducer::ProduceContainer(int32_t slideNumber)
{
    KivAssert(CurrentTiming, CurrentTimingMissingText);
    TSlideTiming timing;
    const int32_t loop = GetTiming(slideNumber, timing);
    const int32_t count = FSource->SlideCount();
    // With 5 slides and a show length of 10000, number 12 in loop 2 gets offset 20000 and is built
    // from slide 2, while the container keeps the number 12. The lead-in and the first round get
    // offset 0.
    const double loopOffset = count > 0 && slideNumber >= count ? loop * FSource->ShowLength() : 0;
    const int32_t n = count > 0 && slideNumber >= 0 ? slideNumber % count : slideNumber;
    // A nil slide still gets a container, so the cache has an entry for the number and does not
    // try to build it on every update.
    TOwned<TYalSlide> slide(CreateSlide(n, loop));
    auto container = MakeOwned<TDrawContainer>(slideNumber, CurrentTiming.Get(), timing, loopOffset, slide.get());
    // Released only once the container exists and has taken the slide over; an exception before
    // that frees it here.
    slide.release();
    GetLog()->WriteLine(ContainerProducedText + Utf8ToWide(std::to_string(slideNumber)));
    return container.release();
}

// ---- the clip lookups -----------------------------------------------------------------------

namespace {

enum class TVisit { Found, Descend, Skip };

// The first object below the block, depth first, that the test finds; the
// test may also keep the search out of an object. A loop, not recursion: the
// nesting comes from the show file.
template <class TTest>
TCommonIniSection* FindNested(TCommonIniSection* block, TTest test)
{
    if (!block)
        return nullptr;
    // Each level: the collection and the child reached in it.
    std::vector<std::pair<TCommonIniSection*, TIniObject*>> path{{block, block->FirstObject()}};
    // An object is tested before the objects inside it, and those before its next sibling. The
    // starting block itself is not tested.
    while (!path.empty()) {
        auto& [owner, child] = path.back();
        if (!child) {
            path.pop_back();
            continue;
        }
        TIniObject* current = child;
        // Moved on to the sibling before the test and before emplace_back, which may reallocate
        // the path and leave the references owner and child dangling.
        child = owner->NextObject(current);
        switch (test(current)) {
        case TVisit::Found:
            return current;
        case TVisit::Descend:
            path.emplace_back(current, current->FirstObject());
            break;
        case TVisit::Skip:
            break;
        }
    }
    return nullptr;
}

std::u16string TypeOf(TIniObject* object)
{
    return object->GetValue();
}

}  // namespace

TCommonIniSection* FindVideoBossObject(TCommonIniSection* section)
{
    return FindNested(section, [](TIniObject* o) {
        return TypeOf(o) == VideoBossObjectType ? TVisit::Found : TVisit::Descend;
    });
}

TCommonIniSection* FindVideoClipObject(TCommonIniSection* object, const std::u16string& clipId)
{
    return FindNested(object, [&](TIniObject* o) {
        // FindIdent requires the key to be present, so that the default given to ReadString is not
        // taken for a clip's id.
        const bool found = LowerCase(TypeOf(o)) == VideoClipObjectType && o->ReadString(ClipGuidKey, u"") == clipId &&
                           o->FindIdent(ClipGuidKey) != nullptr;
        return found ? TVisit::Found : TVisit::Descend;
    });
}

bool SectionUsesClip(TCommonIniSection* sectionOrObject, const std::u16string& clipId)
{
    return FindNested(sectionOrObject, [&](TIniObject* o) {
               const std::u16string type = LowerCase(TypeOf(o));
               // Skipping leaves out everything nested in the key point too. A video object with
               // another clip, in contrast, is still searched further down.
               if (type == Utf8ToWide(KeyPointType))
                   return TVisit::Skip;
               if (type == VideoObjectType || type == MainVideoObjectType)
                   if (clipId.empty() || (o->FindIdent(ClipGuidKey) && o->ReadString(ClipGuidKey, u"") == clipId))
                       return TVisit::Found;
               return TVisit::Descend;
           }) != nullptr;
}

double GetClipStartTime(TIniStorage* description, const std::u16string& clipId)
{
    constexpr double NoStart = -1;
    TIniSection* main = description ? description->FindSection(MainSection) : nullptr;
    if (!main)
        return NoStart;
    // No playable show has more slides.
    const int32_t count = std::min(IniReadInteger(main, SlidesCountOption, DefaultSlidesCount), MaxShowSlides);
    // Sections count from 1 but start options from the second slide: k = 2 looks in slide section
    // 3 and reads "opt_synchpos2". A missing option gives 0, the same result as for the first
    // slide.
    for (int32_t k = 0; k < count; ++k) {
        TIniSection* slide = description->FindSection(Numbered(SlideSectionPrefix, k + 1));
        if (slide && SectionUsesClip(slide, clipId))
            return k == 0 ? 0 : IniReadFloat(main, Numbered(SynchPosOptionPrefix, k), 0);
    }
    return NoStart;
}

std::u16string MakeNumberedText(const std::u16string& text, int32_t number)
{
    // The number comes first and contains no colon, so TextAfterColon gets the whole text back
    // even if it has colons itself: "3:a:b" gives "a:b".
    return Utf8ToWide(std::to_string(number)) + NumberedTextSeparator + text;
}

std::u16string TextAfterColon(const std::u16string& text)
{
    const size_t colon = text.find(NumberedTextSeparator);
    return colon == std::u16string::npos ? std::u16string() : text.substr(colon + 1);
}
