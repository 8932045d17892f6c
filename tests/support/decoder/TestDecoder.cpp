// A decoder library of the tests: the five entry points of the decoder
// interface over a format of its own, read only through the host's stream
// callbacks (the 32-bit routines for the media information, the 64-bit ones
// for decoding).
//
// The format: "YTDC", the rate (32-bit), the channel count (16-bit), 2 bytes
// reserved, the frame count (32-bit), then 16-bit samples each XORed with
// 0x5AA5. Seeking goes to whole blocks of 1024 frames, and the position
// reached is written back.
//
// Variants, by definition at build time: YAL_TD_NO_SET_POSITION lacks the
// entry point "SetPosition"; YAL_TD_ZERO_HANDLE gives handle 0 from
// "CreateDecoder"; YAL_TD_REFUSE_INFO refuses every "GetMediaInfo".
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KivLib/Music/MusicTypes.h"

#define EXPORT extern "C" __declspec(dllexport)

namespace {

constexpr uint32_t HeaderSize = 16;
constexpr uint32_t BlockFrames = 1024;
constexpr uint16_t Scramble = 0x5AA5;

using TWrite = void (*)(void* context, const void* data, uint32_t count);

struct THeader {
    uint32_t Rate = 0;
    uint16_t Channels = 0;
    uint32_t Frames = 0;
};

struct TDecoder {
    bool Used = false;
    void* Stream = nullptr;
    const TStreamCallbacks* Callbacks = nullptr;
    void* Context = nullptr;
    TWrite Write = nullptr;
    THeader Header;
    uint32_t Frame = 0;
};
TDecoder Decoders[64];

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool ParseHeader(const uint8_t* b, THeader& h)
{
    if (std::memcmp(b, "YTDC", 4) != 0)
        return false;
    h.Rate = Le32(b + 4);
    h.Channels = uint16_t(b[8] | (b[9] << 8));
    h.Frames = Le32(b + 12);
    return h.Rate > 0 && (h.Channels == 1 || h.Channels == 2);
}

TDecoder* Find(uint32_t handle)
{
    if (handle == 0 || handle > 64 || !Decoders[handle - 1].Used)
        return nullptr;
    return &Decoders[handle - 1];
}

}  // namespace

EXPORT uint8_t GetMediaInfo(void* stream, const TStreamCallbacks* cb, uint32_t* duration, uint32_t* value,
                            TWaveFormatEx* format)
{
#ifdef YAL_TD_REFUSE_INFO
    return 0;
#endif
    uint8_t b[HeaderSize];
    if (int32_t(cb->Size(stream)) < int32_t(HeaderSize) || cb->Seek(stream, 0, 0) != 0 ||
        int32_t(cb->Read(stream, b, HeaderSize)) != int32_t(HeaderSize))
        return 0;
    THeader h;
    if (!ParseHeader(b, h))
        return 0;
    *duration = uint32_t(uint64_t(h.Frames) * 1000 / h.Rate);
    *value = HeaderSize;
    TWaveFormatEx f;
    f.wFormatTag = 1;
    f.nChannels = h.Channels;
    f.nSamplesPerSec = h.Rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = uint16_t(2 * h.Channels);
    f.nAvgBytesPerSec = h.Rate * f.nBlockAlign;
    *format = f;
    return 1;
}

EXPORT uint32_t CreateDecoder(void* stream, const TStreamCallbacks* cb, int32_t, void* context, TWrite write)
{
#ifdef YAL_TD_ZERO_HANDLE
    return 0;
#endif
    uint8_t b[HeaderSize];
    if (cb->Seek64(stream, 0, 0) != 0 || cb->Read64(stream, b, HeaderSize) != HeaderSize)
        return 0;
    THeader h;
    if (!ParseHeader(b, h))
        return 0;
    for (uint32_t i = 0; i < 64; ++i)
        if (!Decoders[i].Used) {
            Decoders[i] = TDecoder{true, stream, cb, context, write, h, 0};
            return i + 1;
        }
    return 0;
}

EXPORT void DestroyDecoder(uint32_t handle)
{
    if (TDecoder* d = Find(handle))
        d->Used = false;
}

// One block of frames per call, handed over in two pieces.
EXPORT int32_t Decode(uint32_t handle)
{
    TDecoder* d = Find(handle);
    if (!d || d->Frame >= d->Header.Frames)
        return 0;
    const uint32_t frameBytes = 2u * d->Header.Channels;
    const uint32_t frames = std::min(BlockFrames, d->Header.Frames - d->Frame);
    std::vector<uint16_t> samples(size_t(frames) * d->Header.Channels);
    const int64_t at = int64_t(HeaderSize) + int64_t(d->Frame) * frameBytes;
    if (d->Callbacks->Seek64(d->Stream, at, 0) != at)
        return 0;
    const int64_t got = d->Callbacks->Read64(d->Stream, samples.data(), int64_t(frames) * frameBytes);
    if (got <= 0)
        return 0;
    const uint32_t whole = uint32_t(got) / frameBytes;
    for (uint32_t i = 0; i < whole * d->Header.Channels; ++i)
        samples[i] ^= Scramble;
    const uint32_t bytes = whole * frameBytes;
    const uint32_t first = (whole / 2) * frameBytes;
    d->Write(d->Context, samples.data(), first);
    d->Write(d->Context, reinterpret_cast<uint8_t*>(samples.data()) + first, bytes - first);
    d->Frame += whole;
    return int32_t(whole);
}

#ifndef YAL_TD_NO_SET_POSITION
EXPORT int32_t SetPosition(uint32_t handle, uint32_t* ms)
{
    TDecoder* d = Find(handle);
    if (!d)
        return 0;
    uint32_t frame = uint32_t(uint64_t(*ms) * d->Header.Rate / 1000) / BlockFrames * BlockFrames;
    d->Frame = std::min(frame, d->Header.Frames);
    *ms = uint32_t(uint64_t(d->Frame) * 1000 / d->Header.Rate);
    return 1;
}
#endif
