// The records, numbers and entry points that the media library
// ("ffmpeg.dll", built from MediaLibrary/) and its wrapper (FFMpegDll.h)
// share. This header is the one place of their layout: the library is
// compiled against it, and so is the wrapper.
//
// Layout: the 32-bit (i686) build keeps the offsets that stored programs of
// the system rely on; the 64-bit builds (x86_64 Windows and the host) have
// a layout of their own, since pointers there are 8 bytes. Both are pinned
// below by compile-time checks, so a field moved by accident fails the
// build of the target it breaks, even where that target cannot run here.
//
// Ownership: the library allocates and frees media records and frame
// buffers. Inside a media record the wrapper owns two fields: the sample
// buffer (SampleBuffer) and its per-media data (WrapperData); the library
// never touches either. Everything else in a media record is the library's,
// except Current, the frame-rate pair, StartTime and FrameCount, which the
// wrapper may rewrite after the open.
//
// Threads: a media record and its buffers are used by one thread at a time;
// the library keeps no state shared between records.
//
// All entry points use the C calling convention.
#pragma once

#include <cstddef>
#include <cstdint>

struct TStreamCallbacks;  // KivLib/Music/MusicTypes.h: the eight stream routines

// "None" for a 64-bit time: the lowest 64-bit value.
constexpr int64_t FFMpegNoTime = INT64_MIN;
// The size of the sample buffer: no audio call delivers more bytes.
constexpr int32_t FFMpegSampleBufferBytes = 192000;
// Audio is delivered as interleaved 16-bit PCM in one of these channel counts.
constexpr int32_t FFMpegAudioBits = 16;
constexpr int32_t FFMpegMaxAudioChannels = 6;

// Pixel formats of frame buffers and of a media's native video format.
enum : int32_t {
    FFMpegPixelYUV420 = 0,  // planar YUV 4:2:0, limited range
    FFMpegPixelOther = 1,   // any other decoder format; converted with ConvertFrame
    FFMpegPixelRGB24 = 2,   // packed 24-bit, bytes red, green, blue
};

// Video codec numbers of a media record. 2 selects the MPEG handling of the
// wrapper; 16 would select addressing by index ranges and is given to no
// codec the library decodes (every one has usable frame times).
enum : int32_t {
    FFMpegCodecOther = 0,
    FFMpegCodecMpegVideo = 2,  // MPEG-1 and MPEG-2 video
    FFMpegCodecMpeg4 = 3,
    FFMpegCodecH264 = 4,
    FFMpegCodecHevc = 5,
    FFMpegCodecMjpeg = 6,
    FFMpegCodecWmv = 7,  // WMV 1 to 3, VC-1
    FFMpegCodecIndexRange = 16,
};

// Seek flags. With FFMpegSeekAtOrBefore the seek lands on the last key frame
// at or before the time; without it on the key frame nearest to it. The
// other bits are accepted and mean nothing more. The wrapper passes 9 and 4
// for video, 8 and 0 for audio.
enum : int32_t {
    FFMpegSeekAtOrBefore = 8,
    FFMpegSeekVideoBackward = 9,
    FFMpegSeekVideoForward = 4,
    FFMpegSeekAudioByTime = 8,
    FFMpegSeekAnyStream = 0,
};

// Results of the calls that answer an int32: 0 or more is success.
enum : int32_t {
    FFMpegOk = 0,
    FFMpegEnd = -1,    // the stream is at its end (decoders drained)
    FFMpegError = -2,  // bad arguments, a failed read or a broken stream
    FFMpegNotBuilt = -3,  // an entry point this library does not offer
};

// The wrapper's per-media data (FFMpegDll.h); opaque to the library.
class TVideoDataEx;

// The record "OpenMediaFile" returns. The library's private state follows
// it in the same allocation.
struct TFFMpegMedia {
    int32_t Current;            // index of the video frame last decoded (the wrapper's)
    int32_t RateNum;            // frame rate
    int32_t RateDen;
    int32_t Reserved12;
    int64_t StartTime;          // microseconds (the first video frame's, with video); FFMpegNoTime when unknown
    int32_t VideoStream;        // stream index, -1 without video
    int32_t AudioStream;        // stream index of the audio stream in use, -1 without audio
    int64_t Duration;           // microseconds; 0 or less when unknown
    int32_t Reserved40;
    int32_t CodecId;            // FFMpegCodec...
    int32_t Width;
    int32_t Height;
    int32_t Reserved56;
    int32_t SarNum;             // sample aspect ratio; 0:1 when unknown
    int32_t SarDen;
    int32_t Reserved68;
    int64_t FrameCount;         // written by the wrapper
    int32_t PixelFormat;        // the native format: FFMpegPixel...
    int32_t TicksPerFrame;      // average-rate ticks per frame; the average rate counts frames, so 1
    int32_t TimeBaseNum;        // time base of the video stream
    int32_t TimeBaseDen;
    int32_t Reserved96;
    int32_t Reserved100;
    int32_t AvgRateNum;         // average frame rate of the video stream
    int32_t AvgRateDen;
    int32_t AudioStreamCount;   // the number of audio streams; non-zero when the file has audio
#if UINTPTR_MAX != 0xFFFFFFFFu
    int32_t Reserved116;
#endif
    uint8_t* SampleBuffer;      // FFMpegSampleBufferBytes bytes, the wrapper's
    int32_t AudioTimeBaseNum;   // time base of the audio stream in use
    int32_t AudioTimeBaseDen;
    int32_t Reserved128[3];
#if UINTPTR_MAX != 0xFFFFFFFFu
    int32_t Reserved148;
#endif
    const char* CodecTag;       // zero-terminated, or nil
#if UINTPTR_MAX == 0xFFFFFFFFu
    int32_t Reserved144[4];
#else
    int32_t Reserved160[2];
#endif
    TVideoDataEx* WrapperData;  // the wrapper's
};

// The picture of a frame buffer: four plane pointers, then four line sizes
// (bytes from one row to the next). Planes[0] is nil while nothing was
// decoded into the buffer.
struct TFFMpegPicture {
    uint8_t* Planes[4];
    int32_t LineSizes[4];
};

// A frame buffer of "AllocBuffer" or "AllocBufferWithData". The library's
// private state follows it in the same allocation.
struct TFFMpegFrameBuffer {
    int32_t PixelFormat;    // FFMpegPixel...
    int32_t Width;          // of the frame in it; 0 while empty
    int32_t Height;
    int32_t OwnsData;       // non-zero for a buffer with picture memory of its own
    int64_t Pts;            // presentation time of the frame in it, FFMpegNoTime when none
    int32_t Interlaced;     // set by "GetFrameInfo"
    int32_t TopFieldFirst;  // set by "GetFrameInfo"
    int32_t Reserved32[2];
    TFFMpegPicture* Picture;
};

// What "GetAudioInfo" reports of an audio stream: the format the library
// delivers it in (interleaved 16-bit PCM of 1, 2 or 6 channels at the
// stream's own rate).
struct TFFMpegAudioInfo {
    int32_t CodecId;        // the library's own number of the codec, for logs
    int32_t SampleRate;
    int32_t Channels;
    int32_t BitRate;        // of the coded stream, 0 when unknown
    int32_t BlockAlign;     // Channels x 2
    int32_t BitsPerSample;  // 16; the wrapper sets 16 where it stays 0
    int64_t Duration;       // microseconds; 0 or less when unknown
};

// ---- layout checks ---------------------------------------------------------------

// The same offsets in both layouts, up to the first pointer.
static_assert(offsetof(TFFMpegMedia, RateNum) == 4 && offsetof(TFFMpegMedia, RateDen) == 8);
static_assert(offsetof(TFFMpegMedia, StartTime) == 16);
static_assert(offsetof(TFFMpegMedia, VideoStream) == 24 && offsetof(TFFMpegMedia, AudioStream) == 28);
static_assert(offsetof(TFFMpegMedia, Duration) == 32);
static_assert(offsetof(TFFMpegMedia, CodecId) == 44);
static_assert(offsetof(TFFMpegMedia, Width) == 48 && offsetof(TFFMpegMedia, Height) == 52);
static_assert(offsetof(TFFMpegMedia, SarNum) == 60 && offsetof(TFFMpegMedia, SarDen) == 64);
static_assert(offsetof(TFFMpegMedia, FrameCount) == 72);
static_assert(offsetof(TFFMpegMedia, PixelFormat) == 80 && offsetof(TFFMpegMedia, TicksPerFrame) == 84);
static_assert(offsetof(TFFMpegMedia, TimeBaseNum) == 88 && offsetof(TFFMpegMedia, TimeBaseDen) == 92);
static_assert(offsetof(TFFMpegMedia, AvgRateNum) == 104 && offsetof(TFFMpegMedia, AvgRateDen) == 108);
static_assert(offsetof(TFFMpegMedia, AudioStreamCount) == 112);
static_assert(offsetof(TFFMpegFrameBuffer, Picture) == 40 && sizeof(TFFMpegFrameBuffer) == 48);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(TFFMpegMedia, SampleBuffer) == 116);
static_assert(offsetof(TFFMpegMedia, AudioTimeBaseNum) == 120 && offsetof(TFFMpegMedia, AudioTimeBaseDen) == 124);
static_assert(offsetof(TFFMpegMedia, CodecTag) == 140);
static_assert(offsetof(TFFMpegMedia, WrapperData) == 160 && sizeof(TFFMpegMedia) == 168);
static_assert(sizeof(TFFMpegPicture) == 32);
#else
static_assert(offsetof(TFFMpegMedia, SampleBuffer) == 120);
static_assert(offsetof(TFFMpegMedia, AudioTimeBaseNum) == 128 && offsetof(TFFMpegMedia, AudioTimeBaseDen) == 132);
static_assert(offsetof(TFFMpegMedia, CodecTag) == 152);
static_assert(offsetof(TFFMpegMedia, WrapperData) == 168 && sizeof(TFFMpegMedia) == 176);
static_assert(sizeof(TFFMpegPicture) == 48);
#endif
static_assert(offsetof(TFFMpegFrameBuffer, Interlaced) == 24 && offsetof(TFFMpegFrameBuffer, TopFieldFirst) == 28);
static_assert(offsetof(TFFMpegAudioInfo, BitsPerSample) == 20 && sizeof(TFFMpegAudioInfo) == 32);

// ---- the entry points ------------------------------------------------------------

extern "C" {
using TOpenMediaFileProc = TFFMpegMedia* (*)(const char* name, void* stream, const TStreamCallbacks* callbacks);
using TCloseMediaFileProc = void (*)(TFFMpegMedia* media);
using TAllocBufferProc = TFFMpegFrameBuffer* (*)(TFFMpegMedia* media, int32_t pixelFormat);
using TFreeBufferProc = void (*)(TFFMpegFrameBuffer* buffer);
using TConvertFrameProc = int32_t (*)(TFFMpegMedia* media, TFFMpegFrameBuffer* source, TFFMpegFrameBuffer* target,
                                      int32_t sourceFormat, int32_t targetFormat);
using TGetNextVideoFrameProc = int32_t (*)(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer, int32_t reserved);
using TSeekFileProc = int32_t (*)(TFFMpegMedia* media, int32_t stream, int64_t timestamp, int32_t flags);
// The needed length (terminating zero included) when buffer is nil, else
// the length written.
using TGetFormatNameProc = int32_t (*)(TFFMpegMedia* media, char* buffer, int32_t length, int32_t reserved);
using TMediaProc = int32_t (*)(TFFMpegMedia* media);
using TGetFrameInfoProc = int32_t (*)(TFFMpegFrameBuffer* buffer);
using TGetDtsPtsProc = int32_t (*)(TFFMpegMedia* media, int32_t stream, int64_t* dts, int64_t* pts);
using TGetAudioInfoProc = int32_t (*)(TFFMpegMedia* media, int32_t audioIndex, TFFMpegAudioInfo* info);
using TOpenAudioStreamProc = int32_t (*)(TFFMpegMedia* media, int32_t audioIndex);
using TGetNextAudioFrameProc = int32_t (*)(TFFMpegMedia* media, uint8_t* samples, int32_t* size);
using TAfterAudioSeekProc = int32_t (*)(TFFMpegMedia* media, int32_t step);
using TGetCurrentPtsProc = int64_t (*)(TFFMpegMedia* media, int32_t stream);
using TCreateFileProc = void* (*)(const char* name, const void* parameters);
}

// The 24 entry points, in the order they are bound.
struct TFFMpegEntryPoints {
    TOpenMediaFileProc OpenMediaFile;
    TOpenMediaFileProc OpenMediaFile2;  // never called
    TCloseMediaFileProc CloseMediaFile;
    TAllocBufferProc AllocBuffer;
    TAllocBufferProc AllocBufferWithData;
    TFreeBufferProc FreeBuffer;
    TConvertFrameProc ConvertFrame;
    TGetNextVideoFrameProc GetNextVideoFrame;
    TSeekFileProc SeekFile;
    TGetFormatNameProc GetFormatName;
    TMediaProc Flush;
    TMediaProc FlushVideo;
    TGetFrameInfoProc GetFrameInfo;
    TGetDtsPtsProc GetDtsPts;   // never called
    TGetDtsPtsProc GetDtsPts2;  // never called
    TGetAudioInfoProc GetAudioInfo;
    TOpenAudioStreamProc OpenAudioStream;
    TMediaProc CloseAudioStream;
    TGetNextAudioFrameProc GetNextAudioFrame;
    TAfterAudioSeekProc AfterAudioSeek;
    TGetCurrentPtsProc GetCurrentPts;
    TCreateFileProc CreateVideoFile;       // never called
    TCreateFileProc CreateAudioFile;       // never called
    TCreateFileProc CreateVideoAudioFile;  // never called
};
constexpr int FFMpegEntryPointCount = 24;
static_assert(sizeof(TFFMpegEntryPoints) == FFMpegEntryPointCount * sizeof(void*));

// The exported names, in the order of TFFMpegEntryPoints.
constexpr const char* FFMpegEntryPointNames[FFMpegEntryPointCount] = {
    "OpenMediaFile", "OpenMediaFile2",   "CloseMediaFile",  "AllocBuffer",       "AllocBufferWithData",
    "FreeBuffer",    "ConvertFrame",     "GetNextVideoFrame", "SeekFile",        "GetFormatName",
    "Flush",         "FlushVideo",       "GetFrameInfo",    "GetDtsPts",         "GetDtsPts2",
    "GetAudioInfo",  "OpenAudioStream",  "CloseAudioStream", "GetNextAudioFrame", "AfterAudioSeek",
    "GetCurrentPts", "CreateVideoFile",  "CreateAudioFile", "CreateVideoAudioFile",
};
