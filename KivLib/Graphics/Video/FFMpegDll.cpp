/*
 * Binds a dynamically loaded decoding library and offers it to the program as one shared, counted
 * instance. A user acquires the instance, opens a record, which is analysed for container kind,
 * frame rate and frame count before it is handed over, then positions and decodes, closes the
 * record and releases the instance. What a clip remembers between calls lies in the record's
 * Current and in its WrapperData, so the result of a positioning call depends on the calls before
 * it. CountLock guards the shared instance and MediaLock surrounds opening and closing; seeking
 * and decoding take no lock here.
 */
#include "KivLib/Graphics/Video/FFMpegDll.h"

#include "KivLib/Graphics/Video/VideoSource.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/SysLock.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuFPUControl.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuLog.h"
#include "KivLib/zuUnits.h"

// Read when an instance is constructed with an empty path, so a change has no effect on a shared
// instance that already exists.
std::u16string FFmpegLibraryPath = FFmpegDefaultLibraryPath;

namespace {

// ---- the gate -------------------------------------------------------------------------

void* NoLibrary(const std::u16string&) { return nullptr; }
void* NoEntry(void*, const char*) { return nullptr; }
void NoUnload(void*) {}

// No member is ever null, because SetFFMpegLibraryGate puts a stub in place of a missing function;
// callers need no test. With NoLibrary in place the constructor finds no module and throws
// EFFMpegDllError.
TFFMpegLibraryGate Gate{.Load = NoLibrary, .FindEntry = NoEntry, .Unload = NoUnload};

// ---- the shared instance ------------------------------------------------------------

// Guards Shared and UseCount.
TSafeCriticalSection* CountLock = nullptr;
// Held around opening and closing media records and audio streams.
TSafeCriticalSection* MediaLock = nullptr;
TFFMpegDll* Shared = nullptr;
// The first acquire leaves 2 here and the matching release leaves 1, so the library stays loaded
// between users. It reaches 0 only after EndFFMpegDllUse has given up the unit's share.
int32_t UseCount = 0;
// The unit's own reference is counted in UseCount.
bool UnitReference = false;

constexpr double Microseconds = 1000000.0;
// Positioning: frames decoded forward instead of seeking, at most.
constexpr int32_t ForwardDecodeLimit = 30;
// The seek-back loop: each try aims this many frames earlier, at most this
// many tries after the first.
constexpr int32_t SeekBackStep = 20;
// With steps of 20 the last of these tries aims 400 frames before the target.
constexpr int32_t SeekBackTries = 20;
// A landing further than this from the target gives up on seeking back.
constexpr int32_t SeekAndSkipDistance = 400;
// Frame rates above this are frame-time rates: frames are addressed by ranges.
constexpr double ExactFramesRate = 100.0;
// MPEG, FLV and TS files take the average rate unless it is above this.
constexpr double AverageRateLimit = 130.0;
// Interlace detection looks at this many frames.
constexpr int32_t InterlaceProbeFrames = 3;
// The stepwise audio seek: tries, and how much earlier each one aims.
constexpr int32_t StepwiseSeekTries = 101;
// The step shrinks with the aim: from 10 s the tries go to 9.9 s, then 9.801 s. After the 100
// reductions the aim is still about 37 percent of the first.
constexpr double StepwiseSeekFactor = 0.99;
// Sample aspect of 1440 x 1080 video that gives none.
constexpr int32_t HdvWidth = 1440;
constexpr int32_t HdvHeight = 1080;
constexpr int32_t HdvSarNum = 64;
constexpr int32_t HdvSarDen = 36;
// Field-order marks of a clip's codec tag.
constexpr const char* TopFieldFirstTag = "Tarvel_ITFA";
constexpr const char* BottomFieldFirstTag = "Tarvel_ITFB";

// Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int64_t RoundEven(double v) { return RoundHalfEven(v); }

// Valid from AnalyseMedia, which creates the data, until CloseMedia frees it.
TVideoDataEx& Data(TFFMpegMedia* media) { return *media->WrapperData; }

bool HasRate(const TFFMpegMedia& m) { return m.RateNum > 0 && m.RateDen > 0; }

}  // namespace

const TFFMpegLibraryGate& FFMpegLibraryGate() { return Gate; }

// Each missing function is replaced on its own. A module is unloaded through the gate in force at
// that moment, not the one that loaded it, so the gate has to be set before the first acquire and
// left alone while a module is loaded.
void SetFFMpegLibraryGate(const TFFMpegLibraryGate& gate)
{
    Gate.Load = gate.Load ? gate.Load : NoLibrary;
    Gate.FindEntry = gate.FindEntry ? gate.FindEntry : NoEntry;
    Gate.Unload = gate.Unload ? gate.Unload : NoUnload;
}

// Compares the whole name, so "mov" alone is Other; the Mov entry matches just the full
// comma-separated list.
TContainerKind ContainerKindOf(const std::string& name)
{
    static const struct {
        const char* Name;
        TContainerKind Kind;
    } kinds[] = {
        {"avi", TContainerKind::Avi},       {"matroska", TContainerKind::Matroska},
        {"mov,mp4,m4a,3gp,3g2,mj2", TContainerKind::Mov},
        {"mpeg", TContainerKind::Mpeg},     {"mpegvideo", TContainerKind::Mpeg},
        {"flv", TContainerKind::Flv},       {"mpegts", TContainerKind::MpegTs},
        {"asf", TContainerKind::Asf},
    };
    for (const auto& k : kinds)
        if (name == k.Name)
            return k.Kind;
    return TContainerKind::Other;
}

bool SameFrameRate(double a, double b) { return std::fabs(a - b) < SameRateTolerance; }

// ---- creation -----------------------------------------------------------------------

TFFMpegDll::TFFMpegDll(const std::u16string& path)
{
    const std::u16string full = ExpandFromProgramDir(path.empty() ? FFmpegLibraryPath : path);
    void* module = Gate.Load(full);
    if (!module) {
        GetLog()->WriteLine(FFMpegNotLoadedText + full);
        throw EFFMpegDllError();
    }
    // An object whose constructor throws gets no Dispose through its owner, so the module has to
    // be given back here. FModule is set only once every entry point is bound.
    try {
        Bind(module);
    } catch (...) {
        Gate.Unload(module);
        throw;
    }
    FModule = module;
    HoldStreamWrapper();
}

// Takes a ready table instead of a module. The table is checked as an array of
// FFMpegEntryPointCount pointers, so the struct may hold nothing but that many function pointers;
// one null entry fails the check.
TFFMpegDll::TFFMpegDll(const TFFMpegEntryPoints& entries) : FEntries(entries)
{
    const auto* slots = reinterpret_cast<void* const*>(&FEntries);
    for (int i = 0; i < FFMpegEntryPointCount; ++i)
        KivAssert(slots[i] != nullptr);
    HoldStreamWrapper();
}

// Whether a reference was taken is remembered, because StreamWrapper can appear or vanish during
// the instance's life and Dispose must release only what was counted here.
void TFFMpegDll::HoldStreamWrapper()
{
    if (StreamWrapper) {
        StreamWrapper->_AddRef();
        FHoldsWrapper = true;
    }
}

// Fills the struct slot by slot, so FFMpegEntryPointNames must keep the order of the struct's
// members: a swapped name would bind the wrong function without any error. The first missing name
// is logged and ends the binding; the constructor then unloads the module.
void TFFMpegDll::Bind(void* module)
{
    auto* slots = reinterpret_cast<void**>(&FEntries);
    for (int i = 0; i < FFMpegEntryPointCount; ++i) {
        slots[i] = Gate.FindEntry(module, FFMpegEntryPointNames[i]);
        if (!slots[i]) {
            GetLog()->WriteLine(FFMpegMissingEntryText + Utf8ToWide(FFMpegEntryPointNames[i]));
            throw EFFMpegDllError();
        }
    }
}

void TFFMpegDll::Dispose()
{
    if (FModule)
        Gate.Unload(std::exchange(FModule, nullptr));
    if (FHoldsWrapper) {
        FHoldsWrapper = false;
        // The wrapper may have gone first at the very end of the program.
        if (StreamWrapper)
            StreamWrapper->_Release();
    }
    TCommonObject::Dispose();
}

// ---- opening and analysis ---------------------------------------------------------------

TFFMpegMedia* TFFMpegDll::OpenMedia(const std::string& name, TStream* stream)
{
    // The lock is given back before the analysis, which may take it again through CloseMedia. Null
    // means that the library could not open the clip or that the clip has neither video nor audio.
    TFFMpegMedia* media = nullptr;
    {
        TScopedLock hold(MediaLock);
        media = FEntries.OpenMediaFile(name.c_str(), stream, &StreamCallbacks);
    }
    return media ? AnalyseMedia(media) : nullptr;
}

// Nil is accepted. The wrapper's own data and the sample buffer hang on the record, so they are
// freed before the library closes it; afterwards the pointer must not be used.
void TFFMpegDll::CloseMedia(TFFMpegMedia* media)
{
    if (!media)
        return;
    TScopedLock hold(MediaLock);
    FreeAndNil(media->WrapperData);
    if (media->SampleBuffer) {
        std::free(media->SampleBuffer);
        media->SampleBuffer = nullptr;
    }
    FEntries.CloseMediaFile(media);
}

// Replaces a rate close to the film or NTSC rate by the exact fraction, judged by the average rate
// per frame. An average of 60000/1001 with 2 ticks per frame gives 29.97, and the rate becomes
// 30000/1001. A rate that already matches one of the two is left as it is.
void TFFMpegDll::SnapFrameRate(TFFMpegMedia& m, TContainerKind kind)
{
    const double rate = m.RateDen > 0 ? double(m.RateNum) / m.RateDen : 0.0;
    if (SameFrameRate(rate, FilmRate) || SameFrameRate(rate, NtscRate))
        return;
    if (m.AvgRateDen > 0) {
        double r = double(m.AvgRateNum) / m.AvgRateDen;
        if (m.TicksPerFrame > 0)
            r /= m.TicksPerFrame;
        if (SameFrameRate(r, FilmRate)) {
            m.RateNum = 24000;
            m.RateDen = 1001;
            return;
        }
        if (SameFrameRate(r, NtscRate)) {
            m.RateNum = 30000;
            m.RateDen = 1001;
            return;
        }
    }
    // From here on only these three container kinds take over the average; all others keep the
    // stream's own rate.
    if (kind != TContainerKind::Mpeg && kind != TContainerKind::Flv && kind != TContainerKind::MpegTs)
        return;
    if (m.AvgRateDen <= 0 || double(m.AvgRateNum) / m.AvgRateDen > AverageRateLimit)
        return;
    // The product is formed in 64 bits, and a denominator that does not fit the 32-bit field
    // leaves the old rate in place.
    const int64_t den = int64_t(m.AvgRateDen) * (m.TicksPerFrame > 0 ? m.TicksPerFrame : 1);
    if (den > INT32_MAX)
        return;
    m.RateNum = m.AvgRateNum;
    m.RateDen = static_cast<int32_t>(den);
}

// Takes the record over: it is either returned prepared or closed, with null as the answer. The
// order matters: the wrapper data must exist before the container kind is stored, ExactFrames is
// judged by the unsnapped rate, and the frame count needs the final rate.
TFFMpegMedia* TFFMpegDll::AnalyseMedia(TFFMpegMedia* media)
{
    if (media->VideoStream == -1 && media->AudioStreamCount == 0) {
        CloseMedia(media);
        return nullptr;
    }
    media->SampleBuffer = nullptr;
    media->WrapperData = New<TVideoDataEx>();
    TVideoDataEx& data = Data(media);
    data.ContainerKind = ContainerKindOf(ReadFormatName(media));
    // A rate of 1000/1 is above the limit and sets ExactFrames, while 60/1 does so only with the
    // codec FFMpegCodecIndexRange. The codec FFMpegCodecMpegVideo is left out whatever its rate.
    if (media->CodecId != FFMpegCodecMpegVideo)
        data.ExactFrames = (media->RateDen > 0 && double(media->RateNum) / media->RateDen > ExactFramesRate) ||
                           media->CodecId == FFMpegCodecIndexRange;
    if (!data.ExactFrames)
        SnapFrameRate(*media, data.ContainerKind);
    // A rate the file does not give is taken from the stream's average;
    // without either the frame count stays 0 and frame sources decline the
    // clip, instead of dividing by zero.
    if (!HasRate(*media) && media->AvgRateNum > 0 && media->AvgRateDen > 0) {
        media->RateNum = media->AvgRateNum;
        media->RateDen = media->AvgRateDen;
    }
    media->FrameCount = 0;
    // Duration is in microseconds: 10000000 at 30000/1001 gives 299.7, rounded to 300. The count
    // can therefore be one more than the frames that can be decoded, which GoToFrame allows for.
    if (HasRate(*media) && media->Duration > 0)
        media->FrameCount = RoundEven(double(media->Duration) / media->RateDen * media->RateNum / Microseconds);
    // The start time is added to each seek target and taken off each position, so a negative one
    // would shift both.
    if (media->StartTime < 0)
        media->StartTime = 0;
    if (media->Width == HdvWidth && media->Height == HdvHeight && media->SarNum == 0) {
        media->SarNum = HdvSarNum;
        media->SarDen = HdvSarDen;
    }
    return media;
}

// The first call, without a buffer, asks for the length and the second fills the text. The extra
// zero byte ends the string even if all n characters are written. An empty name makes the
// container Other.
std::string TFFMpegDll::ReadFormatName(TFFMpegMedia* media)
{
    const int32_t n = FEntries.GetFormatName(media, nullptr, 0, 0);
    if (n < 1)
        return {};
    std::vector<char> text(static_cast<size_t>(n) + 1, 0);
    FEntries.GetFormatName(media, text.data(), n, 0);
    return std::string(text.data());
}

// ---- video positioning ------------------------------------------------------------------

bool TFFMpegDll::DecodeOne(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer)
{
    // A negative answer stands for the stream's end and for a failure alike; callers cannot tell
    // them apart.
    return FEntries.GetNextVideoFrame(media, buffer, 0) >= 0;
}

// Each frame goes into the same buffer, so it ends up with the last one decoded. The result is
// below count when the stream ends early, and 0 for a count of 0 or less.
int32_t TFFMpegDll::DecodeFrames(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer, int32_t count)
{
    int32_t done = 0;
    while (done < count && DecodeOne(media, buffer))
        ++done;
    return done;
}

// Turns a frame number into microseconds and then into time base units. Frame 300 at 30/1 with a
// start time of 500000 is 10500000 microseconds, which is 945000 in a time base of 1/90000.
// Without a rate or time base the position stays unchanged and nothing is reported. Current is not
// touched; that is the caller's task.
void TFFMpegDll::SeekVideo(TFFMpegMedia* media, int32_t f, bool backward)
{
    if (media->RateNum <= 0 || media->TimeBaseNum <= 0)
        return;
    // The start time counts for every container, so that the target and
    // GetCurrentFrame measure from the same origin.
    const double t =
        double(int64_t(f) * media->RateDen) / media->RateNum * Microseconds + double(media->StartTime);
    const int64_t timestamp = RoundEven(t / Microseconds / media->TimeBaseNum * media->TimeBaseDen);
    FEntries.SeekFile(media, media->VideoStream, timestamp,
                      backward ? FFMpegSeekVideoBackward : FFMpegSeekVideoForward);
}

// The inverse of SeekVideo: 945000 in a time base of 1/90000, less a start time of 500000
// microseconds, is 10 s or frame 300 at 30/1. It measures the stream's position and does not read
// Current.
int32_t TFFMpegDll::GetCurrentFrame(TFFMpegMedia* media)
{
    const int64_t pts = FEntries.GetCurrentPts(media, media->VideoStream);
    if (pts == FFMpegNoTime || media->TimeBaseDen <= 0 || media->RateDen <= 0)
        return FrameUnknown;
    double t = double(pts) / media->TimeBaseDen * media->TimeBaseNum * Microseconds;
    if (media->StartTime != FFMpegNoTime)
        t -= double(media->StartTime);
    // A frame shown before the start counts as frame 0: a negative index
    // would read as one of GoToFrame's answers.
    return std::max(ClampFrameIndex(RoundEven(t / Microseconds * media->RateNum / media->RateDen)), 0);
}

// Used when seeking back landed too far from the target. It seeks forward, decodes at most 30
// frames and then reports f itself, not a measured position; only a target above 0 with nothing
// decoded fails.
int32_t TFFMpegDll::SeekAndSkip(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer)
{
    if (media->RateNum > 0)
        SeekVideo(media, f, false);
    if (DecodeFrames(media, buffer, std::min(f, ForwardDecodeLimit)) == 0 && f > 0)
        return FrameUnknown;
    media->Current = f;
    return f;
}

// The buffer's picture stands for all numbers from RangeStart up to, but not including, RangeEnd.
// With a range of 40 to 80, frame 50 returns 80 without decoding, frame 80 decodes the next
// picture, and anything else seeks. The caller must pass the same buffer each time, since a hit
// leaves it untouched. Current is neither read nor set here.
int32_t TFFMpegDll::GoToFrameExact(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer)
{
    TVideoDataEx& data = Data(media);
    if (data.RangeStart <= f && f < data.RangeEnd)
        return data.RangeEnd;
    if (f == data.RangeEnd) {
        if (!DecodeOne(media, buffer))
            return FrameUnknown;
        data.RangeStart = f;
        data.RangeEnd = GetCurrentFrame(media);
        return data.RangeEnd;
    }
    // The seek may land well before f, so pictures are decoded until one ends after it. RangeStart
    // becomes f, not the picture's real start, so a slightly smaller number seeks again.
    SeekVideo(media, f, true);
    data.RangeStart = f;
    data.RangeEnd = f;
    // Until a frame ends after the start; the stream's end stops it.
    do {
        if (!DecodeOne(media, buffer)) {
            // An empty range keeps a later call from taking the failed frame for one already in
            // the buffer.
            data.RangeEnd = data.RangeStart;
            return FrameUnknown;
        }
        data.RangeEnd = GetCurrentFrame(media);
    } while (data.RangeEnd <= data.RangeStart);
    return data.RangeEnd;
}

// Tries the cheapest way first: nothing for the current frame, one decode for the next, a short
// run forward, and only then a seek. The result is the position reached, or FrameUnknown or
// FrameAlreadyCurrent. Current is the number the choice rests on, so code that moves the stream by
// other means must set it to match.
int32_t TFFMpegDll::GoToFrame(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer, int32_t flag, bool force)
{
    TVideoDataEx& data = Data(media);
    if (f < 0)
        return FrameUnknown;  // no such frame
    // One seek and one decode, wherever that lands: Current takes the number asked for, while the
    // result is the measured position.
    if (force) {
        SeekVideo(media, f, true);
        if (!DecodeOne(media, buffer))
            return FrameUnknown;
        media->Current = f;
        return GetCurrentFrame(media);
    }
    const int64_t current = media->Current;
    // Frame 0 is left out, so asking for it again rewinds the stream and decodes it anew.
    if (f == current && f > 0)
        return FrameAlreadyCurrent;
    if (data.ExactFrames)
        return GoToFrameExact(media, f, buffer);
    if (f == 0) {
        FEntries.FlushVideo(media);
        SeekVideo(media, 0, true);
    }
    if (data.ContainerKind == TContainerKind::Mpeg && f > 0 && data.FirstFrame > f) {
        SeekVideo(media, 0, true);
        FEntries.FlushVideo(media);
        media->Current = 0;
        const auto want = static_cast<int32_t>(std::min<int64_t>(data.FirstFrame - f, ForwardDecodeLimit));
        if (DecodeFrames(media, buffer, want) < want)
            return FrameUnknown;
        return f;
    }
    if (f == current + 1) {
        // Past the stream's end (a frame count from the duration can be one
        // too many) the buffer keeps the last frame.
        if (!DecodeOne(media, buffer))
            return media->Current >= 0 ? media->Current : FrameUnknown;
        // Current follows the caller's count while the result is measured, and the two may differ.
        // Keeping the count is what lets the next call with f + 1 take this path again.
        media->Current = f;
        const int32_t r = GetCurrentFrame(media);
        if (f == 0)
            data.FirstFrame = r;
        return r;
    }
    // From frame 100, frame 129 is reached by decoding 29 frames; frame 130 is already far enough
    // to seek.
    if (current < f && f - current < ForwardDecodeLimit) {
        // At the stream's end the last frame decoded is what the buffer holds.
        const int32_t done = DecodeFrames(media, buffer, static_cast<int32_t>(f - current));
        if (done == 0)
            return media->Current >= 0 ? media->Current : FrameUnknown;
        media->Current += done;
        return media->Current;
    }
    // Each try aims 20 frames earlier; the last one aims at frame 0, so that
    // a target near the start is not left with a landing after it.
    int32_t aim = f;
    // For f = 50 the aims are 50, 30, 10 and 0. If the try at 50 lands on 62 and the one at 30
    // lands on 24, the loop ends there and the 26 frames left are decoded below.
    int32_t tries = 0;
    int32_t r = FrameUnknown;
    bool triedStart = false;
    do {
        SeekVideo(media, aim, true);
        FEntries.FlushVideo(media);
        r = DecodeOne(media, buffer) ? GetCurrentFrame(media) : FrameUnknown;
        // Taken before the aim is lowered, so the loop ends only after a try at frame 0 has really
        // run.
        triedStart = aim == 0;
        aim = std::max(aim - SeekBackStep, 0);
        ++tries;
    } while (r > f && !triedStart && tries <= SeekBackTries);
    if (std::abs(int64_t(r) - f) > SeekAndSkipDistance)
        return SeekAndSkip(media, f, buffer);
    bool decoded = r != FrameUnknown;
    // From the measured landing on, frames are counted, not measured. If the stream ends first, r
    // stays below f and is returned as it is, so the caller can see which frame the buffer holds.
    while (r < f) {
        if (!DecodeOne(media, buffer))
            break;
        decoded = true;
        ++r;
    }
    if (!decoded)
        return FrameUnknown;
    media->Current = r;
    (void)flag;
    return r;
}

// The library call runs under the floating-point state set by SetForeignFPU, and the caller's
// state is put back before returning, so the program's own arithmetic is not affected.
int32_t TFFMpegDll::ConvertFrameSafe(TFFMpegMedia* media, TFFMpegFrameBuffer* source, TFFMpegFrameBuffer* target,
                                     int32_t sourceFormat, int32_t targetFormat)
{
    const TFPUState saved = SaveFPU();
    SetForeignFPU();
    const int32_t r = FEntries.ConvertFrame(media, source, target, sourceFormat, targetFormat);
    RestoreFPU(saved);
    return r;
}

// The codec tag decides first; then AVI, Matroska and clips without video answer false with
// nothing decoded. Otherwise up to three frames are decoded into a temporary buffer, which moves
// the stream, sets Current to -1 and may set FirstFrame, so call it before positioning begins. The
// field order counts only when the result is true.
bool TFFMpegDll::DetectInterlace(TFFMpegMedia* media, bool& topFieldFirst)
{
    topFieldFirst = false;
    if (media->CodecTag) {
        if (std::strcmp(media->CodecTag, TopFieldFirstTag) == 0) {
            topFieldFirst = true;
            return true;
        }
        if (std::strcmp(media->CodecTag, BottomFieldFirstTag) == 0)
            return true;
    }
    TVideoDataEx& data = Data(media);
    if (data.ContainerKind == TContainerKind::Avi || data.ContainerKind == TContainerKind::Matroska ||
        media->VideoStream < 0)
        return false;
    TFFMpegFrameBuffer* buffer = FEntries.AllocBuffer(media, media->PixelFormat);
    if (!buffer)
        return false;
    // One before frame 0, so that a following GoToFrame for frame 0 takes the next-frame path and
    // records FirstFrame.
    media->Current = -1;
    SeekVideo(media, 0, true);
    bool interlaced = false;
    for (int32_t i = 0; i < InterlaceProbeFrames && !interlaced; ++i) {
        if (!DecodeOne(media, buffer))
            break;
        FEntries.GetFrameInfo(buffer);
        if (i == 0)
            data.FirstFrame = GetCurrentFrame(media);
        // The loop stops at the first interlaced frame, so the order kept is that frame's; an
        // order read from frames that are not interlaced is cleared below.
        topFieldFirst = buffer->TopFieldFirst != 0;
        interlaced = buffer->Interlaced != 0;
    }
    if (!interlaced)
        topFieldFirst = false;
    FEntries.FreeBuffer(buffer);
    // Back to the start, where Current -1 says the stream is.
    SeekVideo(media, 0, true);
    return interlaced;
}

TFFMpegFrameBuffer* TFFMpegDll::AllocBuffer(TFFMpegMedia* media, int32_t pixelFormat)
{
    return FEntries.AllocBuffer(media, pixelFormat);
}

TFFMpegFrameBuffer* TFFMpegDll::AllocBufferWithData(TFFMpegMedia* media, int32_t pixelFormat)
{
    return FEntries.AllocBufferWithData(media, pixelFormat);
}

void TFFMpegDll::FreeBuffer(TFFMpegFrameBuffer* buffer)
{
    if (buffer)
        FEntries.FreeBuffer(buffer);
}

// ---- audio ------------------------------------------------------------------------------

int32_t TFFMpegDll::GetAudioInfo(TFFMpegMedia* media, int32_t audioIndex, TFFMpegAudioInfo& info)
{
    const int32_t r = FEntries.GetAudioInfo(media, audioIndex, &info);
    // A stream that names no sample size gets the default, whatever the call's result, which is
    // handed on unchanged.
    if (info.BitsPerSample == 0)
        info.BitsPerSample = FFMpegAudioBits;
    return r;
}

// Only a positive answer counts as opened; 0 or less is returned at once, with no seek and no
// buffer. The seek to the start also makes SeekAudioStream choose this clip's seek mode.
int32_t TFFMpegDll::OpenAudio(TFFMpegMedia* media, int32_t audioIndex)
{
    int32_t r = 0;
    {
        TScopedLock hold(MediaLock);
        r = FEntries.OpenAudioStream(media, audioIndex);
    }
    if (r <= 0)
        return r;
    // The opening seek goes to the start: time 0 counts from the start time.
    SeekAudio(media, 0);
    // A buffer left from an earlier opening is used again. It comes from calloc because CloseAudio
    // and CloseMedia release it with std::free.
    if (!media->SampleBuffer) {
        media->SampleBuffer = static_cast<uint8_t*>(std::calloc(FFMpegSampleBufferBytes, 1));
        if (!media->SampleBuffer)
            throw EOutOfMemory("Out of memory");
    }
    return r;
}

// The flush comes before the seek, and the seek's result is dropped, so a failure is not visible
// to the caller.
void TFFMpegDll::SeekAudio(TFFMpegMedia* media, int64_t ms)
{
    FEntries.Flush(media);
    SeekAudioStream(media, ms);
}

// Needs OpenAudio first, which provides the buffer. The result is the number of bytes in
// SampleBuffer, cut to its size so that a caller never reads past its end, or a negative error.
int32_t TFFMpegDll::ReadAudioFrame(TFFMpegMedia* media)
{
    if (!media->SampleBuffer)
        return FFMpegError;
    int32_t size = 0;
    const int32_t r = FEntries.GetNextAudioFrame(media, media->SampleBuffer, &size);
    if (r < 0)
        return r;
    return std::min(size, FFMpegSampleBufferBytes);
}

void TFFMpegDll::CloseAudio(TFFMpegMedia* media)
{
    {
        TScopedLock hold(MediaLock);
        FEntries.CloseAudioStream(media);
    }
    std::free(media->SampleBuffer);
    // Once this is null ReadAudioFrame answers FFMpegError, and CloseMedia does not free the
    // buffer a second time.
    media->SampleBuffer = nullptr;
}

int64_t TFFMpegDll::AudioPosition(TFFMpegMedia* media)
{
    return FEntries.GetCurrentPts(media, media->AudioStream);
}

// Target is in the audio time base. The -1 for a missing time base counts as a failed seek, which
// makes SeekAudioStream settle on Stepwise.
int32_t TFFMpegDll::SeekAudioByTime(TFFMpegMedia* media, int64_t target)
{
    if (media->AudioTimeBaseNum == 0)
        return -1;
    return FEntries.SeekFile(media, media->AudioStream, target, FFMpegSeekAudioByTime);
}

// Aim and target are the same moment, aim in microseconds and target in the audio time base. Each
// seek that lands after the target is repeated from an earlier aim, and the rest of the way is
// then stepped forward. An unknown landing ends the tries.
int32_t TFFMpegDll::SeekAudioStepwise(TFFMpegMedia* media, double aim, int64_t target)
{
    if (media->AudioTimeBaseNum == 0)
        return -1;
    // Where the seek landed: the video position when there is video, else
    // the audio position, compared in the audio time base.
    const bool byVideo = media->VideoStream >= 0 && media->TimeBaseDen > 0;
    auto landing = [&]() -> int64_t {
        if (!byVideo)
            return AudioPosition(media);
        const int64_t pts = FEntries.GetCurrentPts(media, media->VideoStream);
        if (pts == FFMpegNoTime)
            return FFMpegNoTime;
        // Through microseconds into audio units, to be comparable with target: 180000 at 1/90000
        // is 2 s, which is 96000 at 1/48000.
        const double us = double(pts) / media->TimeBaseDen * media->TimeBaseNum * Microseconds;
        return RoundEven(us / Microseconds / media->AudioTimeBaseNum * media->AudioTimeBaseDen);
    };
    for (int32_t i = 0; i < StepwiseSeekTries; ++i) {
        FEntries.SeekFile(media, -1, RoundEven(aim), FFMpegSeekAnyStream);
        const int64_t at = landing();
        if (at == FFMpegNoTime || at <= target)
            break;
        aim *= StepwiseSeekFactor;
    }
    if (target != FFMpegNoTime)
        StepAudioTo(media, target - 1, 0);
    return 0;
}

// Ends at the first position at or past target, so it can overshoot by part of a step. An unknown
// position at the start means no step at all.
void TFFMpegDll::StepAudioTo(TFFMpegMedia* media, int64_t target, int32_t step)
{
    // The stream's end, or a step that does not move, stops it.
    int64_t at = AudioPosition(media);
    while (at != FFMpegNoTime && at < target) {
        if (FEntries.AfterAudioSeek(media, step) < 0)
            break;
        const int64_t next = AudioPosition(media);
        if (next == at)
            break;
        at = next;
    }
}

// The result is that of the seek alone; stepping is attempted even when the seek failed, and its
// outcome is not reported.
int32_t TFFMpegDll::SeekAudioAndStep(TFFMpegMedia* media, int64_t target)
{
    const int32_t r = FEntries.SeekFile(media, media->AudioStream, target, FFMpegSeekAudioByTime);
    if (FEntries.AfterAudioSeek(media, 0) >= 0)
        StepAudioTo(media, target, 1);
    return r;
}

// The way of seeking is chosen on a record's first audio seek and kept in its wrapper data.
// Matroska and ASF have fixed choices; for the others a trial seek to time 0 decides. The trial
// moves the stream, which does no harm because the real seek follows.
int32_t TFFMpegDll::SeekAudioStream(TFFMpegMedia* media, int64_t ms)
{
    TVideoDataEx& data = Data(media);
    // For 2000 ms and a start time of 500000, us is 2500000, and the target in a time base of
    // 1/48000 is 120000. Without a time base the target is 0 instead of a division by zero.
    auto targetOf = [&](int64_t m, double& us) -> int64_t {
        us = double(m) * 1000.0 + double(media->StartTime);
        if (media->AudioTimeBaseNum == 0)
            return 0;
        return RoundEven(us / Microseconds / media->AudioTimeBaseNum * media->AudioTimeBaseDen);
    };
    if (data.AudioSeekMode == TAudioSeekMode::Unchosen) {
        if (data.ContainerKind == TContainerKind::Matroska)
            data.AudioSeekMode = TAudioSeekMode::Stepwise;
        else if (data.ContainerKind == TContainerKind::Asf)
            data.AudioSeekMode = TAudioSeekMode::SeekAndStep;
        else {
            double us0 = 0;
            data.AudioSeekMode = SeekAudioByTime(media, targetOf(0, us0)) < 0 ? TAudioSeekMode::Stepwise
                                                                              : TAudioSeekMode::ByTime;
        }
    }
    double us = 0;
    const int64_t target = targetOf(ms, us);
    switch (data.AudioSeekMode) {
    case TAudioSeekMode::Stepwise:
        return SeekAudioStepwise(media, us, target);
    case TAudioSeekMode::SeekAndStep:
        return SeekAudioAndStep(media, target);
    // ByTime; Unchosen cannot arrive here, since the block above has replaced it.
    default:
        return SeekAudioByTime(media, target);
    }
}

// ---- the shared instance --------------------------------------------------------------

TFFMpegDll* AcquireFFMpegDll(const std::u16string& path)
{
    // The lock covers the creation too, so two threads asking at once get the same instance. The
    // path matters only to the call that creates it. If construction throws, Shared stays nil and
    // the count 0, and a later call tries again.
    TScopedLock hold(CountLock);
    if (!Shared) {
        Shared = New<TFFMpegDll>(path);
        UseCount = 1;  // the unit's own reference
        UnitReference = true;
    }
    ++UseCount;
    return Shared;
}

// Accepts only a handle to the shared instance and clears it, so releasing the same variable twice
// fails the check instead of lowering the count twice.
void ReleaseFFMpegDll(TFFMpegDll*& handle)
{
    TScopedLock hold(CountLock);
    KivAssert(handle != nullptr && handle == Shared);
    if (--UseCount == 0)
        FreeAndNil(Shared);
    handle = nullptr;
}

// The flag makes a second call do nothing. If users remain, the last ReleaseFFMpegDll frees the
// instance.
void EndFFMpegDllUse()
{
    TScopedLock hold(CountLock);
    if (!Shared || !UnitReference)
        return;
    UnitReference = false;
    if (--UseCount == 0)
        FreeAndNil(Shared);
}

// Adds no reference, so the pointer is good only while somebody else's reference holds the
// instance.
TFFMpegDll* SharedFFMpegDll()
{
    TScopedLock hold(CountLock);
    return Shared;
}

// Includes the unit's own reference: with one user it is 2, and after that user's release 1.
int32_t FFMpegDllUseCount()
{
    TScopedLock hold(CountLock);
    return UseCount;
}

namespace {

// Makes only the locks, which every acquire and every opening needs; the library itself is loaded
// by the first acquire.
void StartFFMpegDll()
{
    CountLock = New<TSafeCriticalSection>();
    MediaLock = New<TSafeCriticalSection>();
}

// The unit's reference goes; users still holding the instance keep it (and
// the locks) alive until the process ends.
void EndFFMpegDll()
{
    EndFFMpegDllUse();
    // The question itself takes CountLock, so it has to come before the locks are freed.
    if (!SharedFFMpegDll()) {
        FreeAndNil(MediaLock);
        FreeAndNil(CountLock);
    }
}

TUnitRegistration Unit(TUnitOrder::FFMpegDll, "FFMpegDll", StartFFMpegDll, EndFFMpegDll);

}  // namespace
