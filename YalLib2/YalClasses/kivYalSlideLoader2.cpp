/*
 * Keeps a window of built slides in step with the show time and hands each changed list to another
 * thread. The constructors make the timing, the producer and the cache in that order, then read
 * the window parameters from [Main]. Step feeds the shared time to the cache; a changed list comes
 * back through the cache's callback to PostSlides, which sends it to the target queue. Dispose
 * ends the thread before it frees what Step uses.
 */
#include "YalLib2/YalClasses/kivYalSlideLoader2.h"

#include <algorithm>

#include "KivLib/kivIniUtils.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuScreenGate.h"
#include "KivLib/zuTimeUtils.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"
#include "YalLib2/YalClasses/kivYalSource2.h"

namespace {

// The source is checked here because the public constructor calls this while building its
// arguments, before the other constructor's own check can run.
TOwned<TSlideProducer> ProducerOf(TYalSource* source)
{
    KivAssert(source != nullptr);
    return MakeOwned<TSlideProducer>(source, false);
}

}  // namespace

// ---- TSlideData -----------------------------------------------------------------------

TSlideData::TSlideData(TDrawContainer* const* containers, int32_t count)
{
    // Must come before the copy: Containers holds MaxCachedSlides entries and a larger count would
    // write past its end. Entries from count on stay null.
    KivAssert(count >= 0 && count <= MaxCachedSlides);
    std::copy(containers, containers + count, Containers.begin());
    Count = count;
}

// ---- TYalSlideLoader ------------------------------------------------------------------

TYalSlideLoader::TYalSlideLoader(TYalSource* source, int32_t capacity, bool ownsSource)
    : TYalSlideLoader(source, ProducerOf(source), capacity, ownsSource)
{
}

TYalSlideLoader::TYalSlideLoader(TYalSource* source, TOwned<TSlideProducer> producer, int32_t capacity,
                                 bool ownsSource)
{
    Caption = DefaultShowCaption;
    Bordered = false;
    ScreenGate().PrimaryScreenSize(OutputSize.X, OutputSize.Y);
    try {
        KivAssert(source != nullptr);
        KivAssert(producer != nullptr);
        FSource = source;
        FDescription = source->Description();
        FTiming = TRefPtr<TTiming>::Adopt(New<TTiming>());
        producer->CurrentTiming = FTiming;
        FCache = New<TSlideCache>(producer.get(), capacity, true);
        // Let go only once the cache exists and owns the producer; if New throws, the local owner
        // still frees it.
        producer.release();
        FCache->OnCacheChanged = [this](TSlideCache* cache, TDrawContainer* const* containers, int32_t count) {
            PostSlides(cache, containers, count);
        };
        ReadWindowParams();
    } catch (...) {
        // Not made: what it made goes; the source stays the caller's.
        Dispose();
        throw;
    }
    // Set last, so that Dispose in the handler above finds it false and leaves the source alone.
    FOwnsSource = ownsSource;
}

void TYalSlideLoader::ReadWindowParams()
{
    TIniSection* main = FSource->MainSectionOf();
    Caption = main ? main->ReadString(ProjectNameOption, DefaultProjectName) : std::u16string(DefaultProjectName);
    FScreenMode = IniReadInteger(main, FullScreenOption, DefaultFullScreen);
    if (FScreenMode == ScreenModeWindow) {
        Bordered = IniReadInteger(main, WithoutBorderOption, DefaultWithoutBorder) == 0;
        // The project name already in Caption is the fallback. With "opt_scr_full" 0 and
        // "opt_withoutborder" 0 the window is bordered and takes "opt_scr_caption".
        if (Bordered && main)
            Caption = main->ReadString(ScreenCaptionOption, Caption);
    }
    if (FScreenMode == ScreenModeWindow || FScreenMode == ScreenModeWindowSized) {
        OutputSize.X = IniReadInteger(main, ScreenWidthOption, DefaultWindowWidth);
        OutputSize.Y = IniReadInteger(main, ScreenHeightOption, DefaultWindowHeight);
    }
    // Read here, while no other thread reads the description.
    FAcceleration = IniReadInteger(main, AccelerationOption, DefaultAcceleration) != 0;
}

void TYalSlideLoader::Dispose()
{
    // The thread uses the cache until it has ended.
    EndThread();
    // Goes before the source, because the cache's producer was built on that source.
    FreeAndNil(FCache);
    if (FOwnsSource)
        FreeAndNil(FSource);
    FTiming.Reset();
    TSlideShowParams::Dispose();
}

void TYalSlideLoader::Step()
{
    Queue()->DispatchPending();
    FCache->Update(FTiming->GetTime());
    SleepMs(LoaderStepSleepMs);
}

void TYalSlideLoader::SetTarget(TThreadEventList* queue, int32_t eventCode)
{
    // The code is stored before the queue and PostSlides loads the queue first, so a thread that
    // sees a newly set queue also sees its code.
    FEventCode = eventCode;
    FTargetQueue = queue;
}

void TYalSlideLoader::SetContainerReady(TSlideCache::TContainerReady callback)
{
    FCache->OnContainerReady = std::move(callback);
}

void TYalSlideLoader::SetFitMode(bool fill)
{
    FCache->Producer()->SetScreen(OutputSize, fill, 100, 100);
}

void TYalSlideLoader::GetSlideRect(TRect& rect) const
{
    FCache->Producer()->GetSlideRect(rect);
}

void TYalSlideLoader::PostSlides(TSlideCache*, TDrawContainer* const* containers, int32_t count)
{
    // Loaded once, so that the null test and the send use the same queue.
    TThreadEventList* target = FTargetQueue.load();
    if (target == nullptr)
        return;
    auto data = MakeOwned<TSlideData>(containers, count);
    // Waits until the engine has handled it, or until this thread is told
    // to end (the message is then taken back unless a handler already runs).
    target->Send(FEventCode.load(), data.get());
}
