// The media-information record of one sound, the PCM format record, the
// stream suffix of sound names, the one stream wrapper of the sound units
// and the table of plain routines through which libraries outside the
// system (decoder libraries, the media library) read sound streams.
//
// The records and the suffix functions are plain values, free of threads.
//
// Every sound stream is read through StreamWrapper, which holds one lock
// (a TSafeCriticalSection) for the whole of each operation, the open and
// close handlers included: the refill threads of all channels, the music
// loader and player threads and the threads inside the libraries all take
// turns on it. A handler therefore must not wait for a thread that itself
// reads a sound stream.
//
// StreamCallbacks hands a library eight C routines whose first argument is
// the TStream itself, opaque to the library. They never let a C++ exception
// into the library's C frames: a failure inside (a stream error, a broken
// contract such as an unknown seek origin or an oversized read) is written
// to the log and answered with -1.
//
// Lifetime: the unit's start-up fills StreamCallbacks and creates
// StreamWrapper; its end drops the unit's reference. Holders such as the
// media library wrapper keep references of their own, so the routines
// outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KivLib/SysLock.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuTypes.h"

// ---- formats and media information ---------------------------------------------

// The Windows WAVEFORMATEX record, byte for byte (18 bytes, no padding), so
// that the portable units can hand it to the system's sound interfaces.
#pragma pack(push, 1)
struct TWaveFormatEx {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    friend bool operator==(const TWaveFormatEx&, const TWaveFormatEx&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == 18, "the WAVEFORMATEX layout");

constexpr uint16_t WaveFormatPcm = 1;
constexpr uint16_t WaveFormatAdpcm = 2;
constexpr uint16_t WaveFormatMpegLayer3 = 0x55;

// PCM with the given channels, rate and bits, block align and average bytes
// derived, no extra data.
TWaveFormatEx PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits);

// 44100 Hz 16-bit stereo PCM: the format of composite soundtracks, of sounds
// decoded by the media library and of the playback clock's buffer.
extern const TWaveFormatEx DefaultSoundFormat;

// The media kind of a sound; it selects the converter.
enum class TMusicFileType : uint8_t {
    mftNone = 0,  // no media information found
    mftWav = 1,
    mftAdpcm = 2,
    mftMpeg = 3,
    mftWma = 4,
    mftOgg = 5,
    mftApe = 6,
    mftAac = 7,
    mftComposite = 8,
    mftFFMpeg = 9,
};

// The size of the extra data behind Format.
constexpr size_t MediaInfoExtraSize = 32;

// The media information of one sound: a plain record copied by value into
// the channel and the converter. Packed, so that Format and Extra form one
// WAVEFORMATEX with 32 bytes of extra data, as the Audio Compression Manager
// reads it. The record itself starts 8-aligned, so that its leading fields
// are aligned; Format's fields are not (read them by value).
#pragma pack(push, 1)
struct alignas(8) TMediaInfo {
    uint32_t DataOffset = 0;  // stream position of the first byte of sound data
    uint32_t DataSize = 0;    // bytes of sound data from DataOffset on
    uint32_t Duration = 0;    // ms
    uint32_t FrameBytes = 0;  // MPEG: the frame length that seeking works with
    double MsPerFrame = 0;    // MPEG: ms of sound per frame
    TMusicFileType FileType = TMusicFileType::mftNone;
    // The PCM format the converter delivers; for ADPCM the file's format.
    TWaveFormatEx Format;
    // ADPCM: the extra data of the file's format. MPEG: IsVbr at its start.
    uint8_t Extra[MediaInfoExtraSize] = {};

    // MPEG: -1 when a Xing or VBRI header was found, else 0.
    int32_t IsVbr() const;
    void SetIsVbr(int32_t value);
};
#pragma pack(pop)
static_assert(offsetof(TMediaInfo, Extra) == offsetof(TMediaInfo, Format) + sizeof(TWaveFormatEx),
              "Extra follows Format directly");

// Durations are computed in 64 bits and stored clamped to the record's 32.
uint32_t ClampDuration(double ms);

// ---- the stream suffix of sound names --------------------------------------------

// A sound name may end in "?" and the decimal index of the audio stream the
// media library plays. The text before the last "?"; the whole name without
// one.
std::u16string CutStreamSuffix(const std::u16string& name);
// The integer after the last "?" that is not the name's last character:
// leading blanks and a sign are taken, "$" or "0x" choose hexadecimal, the
// reading stops at the first other character and what was read counts. 0
// without such a "?" or without a digit.
int32_t GetStreamSuffix(const std::u16string& name);

// A 64-bit read through the callbacks refuses more than this many bytes.
constexpr int64_t StreamCallbackReadLimit = 104857600;
constexpr const char* StreamCallbackTooManyText = "Too many";

// Seek origins of the wrapper and the callbacks. From the end, the offset
// counts back as a positive number: the new position is size - offset.
enum class TStreamOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

// The open handler: a method (code and data) giving a stream for a name, or
// nil. Not set while Code is nil.
struct TStreamOpenHandler {
    TStream* (*Code)(void* data, TCommonObject* owner, const std::u16string& name) = nullptr;
    void* Data = nullptr;
};
// The close handler: takes the stream back. Not set while Code is nil.
struct TStreamCloseHandler {
    void (*Code)(void* data, TCommonObject* owner, TStream* stream) = nullptr;
    void* Data = nullptr;
};

// Set by the composite soundtrack unit: true for a name that describes a
// composite soundtrack rather than a file. Nil until then.
using TIsCompositeNameProc = bool (*)(const std::u16string& name);
extern TIsCompositeNameProc IsCompositeNameProc;

class TStreamWrapperClass : public TCommonRefObject {
public:
    TStreamWrapperClass();
    void Dispose() override;

    // The handler's stream when a handler is set; else nil for a composite
    // name; else a file stream opened for reading with read sharing on an
    // existing file (raises EFileOpenError when it cannot be opened).
    TStream* OpenStream(TCommonObject* owner, const std::u16string& name, const TStreamOpenHandler& handler);
    // The handler when set, else the stream is freed.
    void CloseStream(TCommonObject* owner, TStream* stream, const TStreamCloseHandler& handler);

    int64_t GetPosition(TStream& stream);
    int64_t GetSize(TStream& stream);
    // The new position. Any origin but the three fails the check "Assertion
    // failure".
    int64_t Seek(TStream& stream, int32_t origin, int64_t offset);
    // ReadBuf with the low 32 bits of count; a short read is no error.
    int64_t Read(TStream& stream, void* buffer, int64_t count);
    // Reads at most count bytes, and never past the end position, in one
    // hold of the lock (a system mutex: each hold is a kernel call); 0 when
    // the stream stands at or beyond the end position.
    int64_t ReadUpTo(TStream& stream, void* buffer, int64_t count, int64_t endPosition);

    // The lock every operation holds, for callers that must keep a run of
    // operations together.
    TSafeCriticalSection& Lock() { return *FLock; }

private:
    TSafeCriticalSection* FLock = nullptr;
};

// The global wrapper: set between the unit's start-up and end.
extern TStreamWrapperClass* StreamWrapper;

// The eight routines, in this order, all with the C calling convention and a
// signed 64-bit result. The first four are the 32-bit forms (a library that
// declares them with 32-bit results receives the low half).
extern "C" {
using TStreamReadProc = int64_t (*)(void* stream, void* buffer, int32_t count);
using TStreamTellProc = int64_t (*)(void* stream);
using TStreamSeekProc = int64_t (*)(void* stream, int32_t offset, int32_t origin);
using TStreamSizeProc = int64_t (*)(void* stream);
using TStreamRead64Proc = int64_t (*)(void* stream, void* buffer, int64_t count);
using TStreamTell64Proc = int64_t (*)(void* stream);
using TStreamSeek64Proc = int64_t (*)(void* stream, int64_t offset, int32_t origin);
using TStreamSize64Proc = int64_t (*)(void* stream);
}

struct TStreamCallbacks {
    TStreamReadProc Read;
    TStreamTellProc Tell;
    TStreamSeekProc Seek;
    TStreamSizeProc Size;
    TStreamRead64Proc Read64;
    TStreamTell64Proc Tell64;
    TStreamSeek64Proc Seek64;
    TStreamSize64Proc Size64;
};
static_assert(sizeof(TStreamCallbacks) == 8 * sizeof(void*), "eight routine addresses, nothing between");

// The one table, filled at the unit's start-up.
extern TStreamCallbacks StreamCallbacks;
