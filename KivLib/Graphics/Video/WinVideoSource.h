// TWinVideoSource: the frame source over the media library (FFMpegDll.h).
//
// It owns three frame buffers of the library: DecodeBuffer (planar YUV, what
// GetFrame copies from), NativeBuffer (only when the file's native format is
// not planar YUV: frames are decoded into it and converted), and RgbBuffer
// (24-bit RGB, made on the first GetFrame24 unless the native format is RGB
// already). Each buffer knows the index of the frame it holds, so a frame is
// decoded once and converted only into the buffers that lack it.
//
// Ownership: the source holds one user reference on the shared library and
// its own media record; it frees its stream when it owns it.
//
// Threads: one thread at a time (the extractor's job thread).
//
// Raises: the constructor passes on what AcquireFFMpegDll raises (the
// library cannot be loaded). GetFrame and GetFrame24 raise nothing for a
// clip they cannot decode: they log and answer false.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/Graphics/Video/VideoSource.h"

// Log texts of the frame source.
constexpr const char16_t* GetFrameErrorText = u"GetFrame Error";
constexpr const char16_t* YuvDataNotFoundText = u"YUV data not found";
constexpr const char16_t* GetFrame24ErrorText = u"GetFrame24 Error";
constexpr const char16_t* RgbDataNotFoundText = u"RGB data not found";
// A clip the source declines: this text + the reason + ": " + its name.
constexpr const char16_t* VideoDeclinedText = u"!!! Video clip declined, ";

// The 5-6-5 grey of each luma level: level y maps to grey
// b = 16 + y x 219 div 255 (levels 16 to 235), the word (b div 8) shl 11 +
// (b div 4) shl 5 + (b div 8).
constexpr std::array<uint16_t, 256> MakeGreyTo565()
{
    std::array<uint16_t, 256> t{};
    for (int y = 0; y < 256; ++y) {
        const int b = 16 + y * 219 / 255;
        t[static_cast<size_t>(y)] = static_cast<uint16_t>(((b / 8) << 11) + ((b / 4) << 5) + (b / 8));
    }
    return t;
}
constexpr std::array<uint16_t, 256> GreyTo565 = MakeGreyTo565();

// The aspect class of a sample-aspect numerator.
uint8_t AspectClassOf(int32_t sarNumerator);

class TWinVideoSource : public TFrameSource {
public:
    // Asserts a stream. Without a usable video stream the source stays
    // empty (HasMedia false).
    TWinVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);
    void Dispose() override;

    bool GetFrame(int32_t index, TYUVImage* frame) override;
    bool GetFrame24(int32_t index, TSysBitmap* bitmap) override;

    bool HasMedia() const { return FMedia != nullptr; }
    TFFMpegMedia* Media() const { return FMedia; }
    // The index last decoded, -1 before the first.
    int32_t LastFrame() const { return FLastFrame; }

private:
    // The reason a clip cannot be shown, or nil.
    const char16_t* Unusable() const;
    // Decodes frame n into the buffer that holds `holds`; false when no
    // frame could be decoded.
    bool Decode(int32_t n, TFFMpegFrameBuffer* buffer, int32_t& holds);
    // Converts the source buffer into the target when the target does not
    // hold the source's frame yet.
    bool Convert(TFFMpegFrameBuffer* source, int32_t sourceHolds, int32_t sourceFormat, TFFMpegFrameBuffer* target,
                 int32_t& targetHolds, int32_t targetFormat);
    bool EnsureRgbBuffer();

    bool FOwnsStream;
    TStream* FStream;
    std::u16string FName;
    TFFMpegDll* FDll = nullptr;
    TFFMpegMedia* FMedia = nullptr;
    TFFMpegFrameBuffer* FDecodeBuffer = nullptr;
    TFFMpegFrameBuffer* FNativeBuffer = nullptr;
    TFFMpegFrameBuffer* FRgbBuffer = nullptr;
    // The index of the frame each buffer holds; NoFrameHeld for none.
    int32_t FDecodeHolds;
    int32_t FNativeHolds;
    int32_t FRgbHolds;
    int32_t FLastFrame = -1;
};

// Nil for a nil stream; nil (the source and an owned stream freed) when the
// file has no usable video.
TFrameSource* OpenWinVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);
