// The one stream wrapper of the sound units and the table of plain routines
// through which libraries outside the system (decoder libraries, the media
// library) read sound streams.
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

#include <cstdint>
#include <string>

#include "KivLib/SysLock.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuTypes.h"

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
