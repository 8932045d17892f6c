// The decoder of sounds the FFmpeg media library serves: any file that is
// neither WAVE nor MPEG and that no decoder library takes. The library reads
// the stream itself through StreamCallbacks; its decoded audio (16-bit PCM
// of 1, 2 or 6 channels at the stream's own rate) is delivered in
// DefaultSoundFormat, through an own TPcmResampler where the stream's
// format differs. The sound name's "?n" suffix picks the audio stream.
//
// Six channels come from the library in its order (front left, front
// right, centre, low frequency, surround left, surround right) and are put
// into the resampler's (left, centre, right, rear left, rear right, low
// frequency) on the way.
//
// Ownership: the converter holds one user reference on the media library
// from Open to its end, and its media record. One thread at a time (see
// TWavConverter). Raises: EOutOfMemory when a buffer cannot grow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Graphics/Video/FFMpegDll.h"
#include "KivLib/Music/WavConverter.h"

class TFFMpegConverter : public TWavConverter {
public:
    explicit TFFMpegConverter(const std::u16string& name);
    void Dispose() override;

    void Seek(uint32_t ms) override;
    bool Decode(TLocalBuffer& buffer) override;
    // The library reads by itself: there is always input.
    bool ReadInput() override { return true; }
    // Opens the media and its audio stream; False when the library is
    // missing, the file has no such audio stream, or its format is one the
    // resampler does not take.
    bool Open(const TMediaInfo& info) override;

    int32_t StreamIndex() const { return FStreamIndex; }
    TLocalBuffer& Decoded() { return *FDecoded; }

private:
    void CloseMedia();

    std::u16string FName;
    TFFMpegDll* FLibrary = nullptr;
    int32_t FStreamIndex = 0;
    TFFMpegMedia* FMedia = nullptr;
    TPcmResampler* FSourceResampler = nullptr;
    TLocalBuffer* FDecoded = nullptr;
    TWaveFormatEx FSourceFormat;
    // Six channels reordered for the resampler, and the start of a frame
    // the library's last piece cut.
    std::vector<uint8_t> FReordered;
    std::vector<uint8_t> FCarry;
};
