// TFFMpegDll: the one shared, use-counted handle on the media library
// ("ffmpeg.dll"), and the logic the library leaves to its caller: the
// analysis of a newly opened file (container kind, frame rate, frame
// count), frame-exact positioning of the video stream, the audio seek
// method of each file and the detection of interlaced video.
//
// Loading: the library is found through FFMpegLibraryGate (the Windows
// build loads it from a path; host tests put a table of their own behind
// it) and all 24 entry points are bound by name. A missing library or entry
// point raises EFFMpegDllError without a text; a missing entry point is
// named in the log first.
//
// Ownership and life: AcquireFFMpegDll makes the one instance on first use
// and counts one user more; the unit keeps a reference of its own, so the
// library stays loaded until the program ends (EndFFMpegDllUse drops it).
// ReleaseFFMpegDll counts one less; the last one frees the instance and
// unloads the library. The instance holds a reference on StreamWrapper
// from its creation to its end, so the stream routines outlive it. Media
// records live from OpenMedia to CloseMedia; their TVideoDataEx and sample
// buffer go with them.
//
// Threads and locks: any thread may acquire and release (under the count
// lock). Opening and closing media records and audio streams is serialised
// by the media lock; decoding, seeking and converting take no lock, each
// media record being used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/Video/FFMpegRecords.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"

KIV_DECLARE_EXCEPTION(EFFMpegDllError, TCommonException);

// The library path the program starts with; its start-up may replace it.
constexpr const char16_t* FFmpegDefaultLibraryPath = u"..\\Common\\FFmpeg.dll";
extern std::u16string FFmpegLibraryPath;

// The log line of a missing entry point: this text + its name.
constexpr const char16_t* FFMpegMissingEntryText = u"!!! FFmpeg: the library has no entry point ";
// The log line of a library that does not load: this text + its path.
constexpr const char16_t* FFMpegNotLoadedText = u"!!! FFmpeg: cannot load ";

// How the library is reached. Load answers the module of the full path or
// nil; FindEntry the address of an exported name or nil; Unload frees the
// module. The Windows build installs LoadLibrary and GetProcAddress; the
// default answers nil (no library).
struct TFFMpegLibraryGate {
    void* (*Load)(const std::u16string& path);
    void* (*FindEntry)(void* module, const char* name);
    void (*Unload)(void* module);
};
const TFFMpegLibraryGate& FFMpegLibraryGate();
// Entries left nil keep the default.
void SetFFMpegLibraryGate(const TFFMpegLibraryGate& gate);

// The container kinds the logic tells apart, by the library's format name.
enum class TContainerKind : uint8_t {
    Other = 0,
    Avi = 1,       // "avi"
    Matroska = 2,  // "matroska"
    Mov = 3,       // "mov,mp4,m4a,3gp,3g2,mj2"
    Mpeg = 4,      // "mpeg", "mpegvideo"
    Flv = 5,       // "flv"
    MpegTs = 6,    // "mpegts"
    Asf = 7,       // "asf"
};
TContainerKind ContainerKindOf(const std::string& formatName);

enum class TAudioSeekMode : uint8_t { Unchosen = 0, ByTime = 1, Stepwise = 2, SeekAndStep = 3 };

// The wrapper's data of one media record (its WrapperData).
class TVideoDataEx : public TCommonObject {
public:
    TContainerKind ContainerKind = TContainerKind::Other;
    int64_t FirstFrame = 0;  // index reported for the first decoded frame
    TAudioSeekMode AudioSeekMode = TAudioSeekMode::Unchosen;
    bool ExactFrames = false;  // frames are addressed through index ranges
    int32_t RangeStart = 0;
    int32_t RangeEnd = 0;
};

// Results of GoToFrame besides a frame index.
constexpr int32_t FrameUnknown = -1;         // nothing usable is in the buffer
constexpr int32_t FrameAlreadyCurrent = -2;  // nothing decoded: the buffer already holds the frame

// Frame rates that the analysis keeps or snaps to.
constexpr double FilmRate = 24000.0 / 1001.0;
constexpr double NtscRate = 30000.0 / 1001.0;
// Two rates are the same when they differ by less than this.
constexpr double SameRateTolerance = 0.001;
bool SameFrameRate(double a, double b);

class TFFMpegDll : public TCommonObject {
public:
    // Loads the library at the path (empty: FFmpegLibraryPath), expanded
    // against the program's folder, and binds the entry points by name.
    explicit TFFMpegDll(const std::u16string& path);
    // Over a table the caller provides (tests); every entry must be set.
    explicit TFFMpegDll(const TFFMpegEntryPoints& entries);
    void Dispose() override;

    const TFFMpegEntryPoints& Entries() const { return FEntries; }

    // Opens and analyses a file read through the stream and the global
    // stream routines; the name is a hint of the file kind. Nil when it
    // cannot be opened or has neither video nor audio.
    TFFMpegMedia* OpenMedia(const std::string& name, TStream* stream);
    void CloseMedia(TFFMpegMedia* media);

    // Decodes frame f into the buffer: the index of the frame now in it,
    // FrameAlreadyCurrent when it already holds f, FrameUnknown when no frame
    // could be decoded. The flag is passed on by callers and not used.
    int32_t GoToFrame(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer, int32_t flag, bool force);
    // The frame index of the video stream's current position (0 for a frame
    // before the start); FrameUnknown when that is unknown.
    int32_t GetCurrentFrame(TFFMpegMedia* media);
    // "ConvertFrame" with the floating-point control of foreign code set for
    // the call and the caller's restored after it.
    int32_t ConvertFrameSafe(TFFMpegMedia* media, TFFMpegFrameBuffer* source, TFFMpegFrameBuffer* target,
                             int32_t sourceFormat, int32_t targetFormat);
    bool DetectInterlace(TFFMpegMedia* media, bool& topFieldFirst);

    // Opens the audio stream of that index (0 for the first) at the start
    // and makes the sample buffer; the entry point's result (above 0: open).
    int32_t OpenAudio(TFFMpegMedia* media, int32_t audioIndex);
    void SeekAudio(TFFMpegMedia* media, int64_t ms);
    // The byte count of the next decoded audio in the sample buffer; 0 or
    // less at the end.
    int32_t ReadAudioFrame(TFFMpegMedia* media);
    void CloseAudio(TFFMpegMedia* media);
    int32_t GetAudioInfo(TFFMpegMedia* media, int32_t audioIndex, TFFMpegAudioInfo& info);
    std::string ReadFormatName(TFFMpegMedia* media);

    // Buffers, for the frame sources.
    TFFMpegFrameBuffer* AllocBuffer(TFFMpegMedia* media, int32_t pixelFormat);
    TFFMpegFrameBuffer* AllocBufferWithData(TFFMpegMedia* media, int32_t pixelFormat);
    void FreeBuffer(TFFMpegFrameBuffer* buffer);

private:
    void Bind(void* module);
    void HoldStreamWrapper();
    TFFMpegMedia* AnalyseMedia(TFFMpegMedia* media);
    static void SnapFrameRate(TFFMpegMedia& media, TContainerKind kind);
    bool DecodeOne(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer);
    // Decodes up to count frames; how many were decoded.
    int32_t DecodeFrames(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer, int32_t count);
    void SeekVideo(TFFMpegMedia* media, int32_t f, bool backward);
    int32_t SeekAndSkip(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer);
    int32_t GoToFrameExact(TFFMpegMedia* media, int32_t f, TFFMpegFrameBuffer* buffer);
    int32_t SeekAudioStream(TFFMpegMedia* media, int64_t ms);
    int32_t SeekAudioByTime(TFFMpegMedia* media, int64_t target);
    int32_t SeekAudioStepwise(TFFMpegMedia* media, double aimMicroseconds, int64_t target);
    int32_t SeekAudioAndStep(TFFMpegMedia* media, int64_t target);
    int64_t AudioPosition(TFFMpegMedia* media);
    // "AfterAudioSeek"(step) while the audio position is before the target.
    void StepAudioTo(TFFMpegMedia* media, int64_t target, int32_t step);

    void* FModule = nullptr;
    TFFMpegEntryPoints FEntries{};
    bool FHoldsWrapper = false;
};

// The shared instance, counted one user more; made on first use with the
// path (empty: FFmpegLibraryPath). Raises what creation raises; nothing is
// kept then, and a later call tries again.
TFFMpegDll* AcquireFFMpegDll(const std::u16string& path = u"");
// One user less; the handle must be the shared instance and is cleared.
void ReleaseFFMpegDll(TFFMpegDll*& handle);
// Drops the unit's own reference (the end of the program; tests that load
// another library): the instance goes once no user is left.
void EndFFMpegDllUse();
// The shared instance and its count (the unit's own reference included);
// nil and 0 when none exists.
TFFMpegDll* SharedFFMpegDll();
int32_t FFMpegDllUseCount();
