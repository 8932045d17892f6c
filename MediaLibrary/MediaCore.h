// The media library's core: the 24 entry points of "ffmpeg.dll" over
// FFmpeg's demuxers, decoders, swscale and swresample.
//
// The same code is the Windows library (Win32/ffmpeg.def exports exactly
// these names, undecorated) and, on the host, a static library that the
// tests and the fuzz target call directly. Records and numbers:
// KivLib/Graphics/Video/FFMpegRecords.h.
//
// What callers rely on:
// - A file is read only through the stream routines handed to
//   "OpenMediaFile", never more than MediaReadLimit bytes at a time; the
//   library opens no file, URL or nested resource of its own.
// - The name is a hint of the file kind only; a "?n" suffix is ignored.
// - The start time is that of the first video frame when there is video
//   (so frame numbers count from it, for the audio beside it too), else the
//   container's.
// - A seek with FFMpegSeekAtOrBefore on the video stream lands on the last
//   key frame at or before the time, also in files without an index.
// - Packets of streams nobody reads are dropped; packets of the stream not
//   asked for just now are kept (up to a bound) for its reader.
// - "GetCurrentPts" answers where a seek landed before anything is decoded
//   (the next packet's time), then the time of the frame last decoded.
// - At the end of the file the decoders are drained; only then do the
//   decode calls answer FFMpegEnd.
// - Audio comes out as interleaved 16-bit PCM of 1, 2 or 6 channels at the
//   stream's own rate, as "GetAudioInfo" reports before the stream is
//   opened; no call delivers more than FFMpegSampleBufferBytes bytes.
// - No C++ exception leaves an entry point: failures answer nil or a
//   negative result.
//
// Threads: one thread at a time per media record; records share nothing.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/Video/FFMpegRecords.h"

// The largest read asked of the stream routines.
constexpr int64_t MediaReadLimit = 104857600;
// Videos of more pixels than this are declined (their video stream is not
// offered).
constexpr int64_t MediaMaxVideoPixels = 8192ll * 8192;
// Packets kept for the reader of the other stream, at most.
constexpr int32_t MediaMaxQueuedPackets = 4096;

extern "C" {
TFFMpegMedia* OpenMediaFile(const char* name, void* stream, const TStreamCallbacks* callbacks);
TFFMpegMedia* OpenMediaFile2(const char* name, void* stream, const TStreamCallbacks* callbacks);
void CloseMediaFile(TFFMpegMedia* media);
TFFMpegFrameBuffer* AllocBuffer(TFFMpegMedia* media, int32_t pixelFormat);
TFFMpegFrameBuffer* AllocBufferWithData(TFFMpegMedia* media, int32_t pixelFormat);
void FreeBuffer(TFFMpegFrameBuffer* buffer);
int32_t ConvertFrame(TFFMpegMedia* media, TFFMpegFrameBuffer* source, TFFMpegFrameBuffer* target,
                     int32_t sourceFormat, int32_t targetFormat);
int32_t GetNextVideoFrame(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer, int32_t reserved);
int32_t SeekFile(TFFMpegMedia* media, int32_t stream, int64_t timestamp, int32_t flags);
int32_t GetFormatName(TFFMpegMedia* media, char* buffer, int32_t length, int32_t reserved);
int32_t Flush(TFFMpegMedia* media);
int32_t FlushVideo(TFFMpegMedia* media);
int32_t GetFrameInfo(TFFMpegFrameBuffer* buffer);
int32_t GetDtsPts(TFFMpegMedia* media, int32_t stream, int64_t* dts, int64_t* pts);
int32_t GetDtsPts2(TFFMpegMedia* media, int32_t stream, int64_t* dts, int64_t* pts);
int32_t GetAudioInfo(TFFMpegMedia* media, int32_t audioIndex, TFFMpegAudioInfo* info);
int32_t OpenAudioStream(TFFMpegMedia* media, int32_t audioIndex);
int32_t CloseAudioStream(TFFMpegMedia* media);
int32_t GetNextAudioFrame(TFFMpegMedia* media, uint8_t* samples, int32_t* size);
int32_t AfterAudioSeek(TFFMpegMedia* media, int32_t step);
int64_t GetCurrentPts(TFFMpegMedia* media, int32_t stream);
void* CreateVideoFile(const char* name, const void* parameters);
void* CreateAudioFile(const char* name, const void* parameters);
void* CreateVideoAudioFile(const char* name, const void* parameters);
}

// The entry points as a table, for callers that link the core directly.
TFFMpegEntryPoints MediaCoreEntryPoints();
