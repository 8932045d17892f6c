// The PCM resampler: changes rate, channel count and sample width in one
// pass per block, by quadratic interpolation through the last three source
// frames.
//
// Accepted: sources of 1 or 2 channels of 8 or 16 bits, or 6 channels of 16
// bits (left, centre, right, rear left, rear right, low frequency, summed
// into two without attenuation); targets of 1 or 2 channels of 8 or 16
// bits; any rates. 8-bit samples are unsigned with 128 as silence, 16-bit
// ones signed little-endian. Callers hand it nothing else (Accepts).
//
// The output lags the input by one source frame, and a new resampler starts
// from a zero history. The read position carries its fraction from block to
// block, and bytes of a frame that a block cuts are kept for the next one.
//
// One resampler serves one stream on one thread at a time. Raises nothing.
#pragma once

#include <cstdint>

#include "KivLib/Music/MusicTypes.h"

class TPcmResampler : public TCommonObject {
public:
    // Whether the pair of formats is one the resampler converts.
    static bool Accepts(const TWaveFormatEx& source, const TWaveFormatEx& target);

    // Takes the formats and the byte count of the next block and gives the
    // number of bytes Process writes for it. Changes neither the position
    // nor the history.
    uint32_t Prepare(const TWaveFormatEx& source, const TWaveFormatEx& target, uint32_t sourceBytes);
    // Converts the block prepared last; source holds its sourceBytes, target
    // takes what Prepare answered.
    void Process(const uint8_t* source, uint8_t* target);

private:
    template <int SrcChannels, int SrcBits, int DstChannels, int DstBits>
    uint8_t* Run(const uint8_t* source, uint32_t frames, uint8_t* target);
    uint8_t* RunFrames(const uint8_t* source, uint32_t frames, uint8_t* target);

    uint32_t FSourceRate = 0;
    uint16_t FSourceChannels = 0;
    uint16_t FSourceBits = 0;
    uint32_t FSourceBytes = 0;
    uint32_t FTargetRate = 0;
    uint16_t FTargetChannels = 0;
    uint16_t FTargetBits = 0;
    uint32_t FTargetBytes = 0;
    // In source frames, relative to the start of the next block.
    double FPosition = 0;
    // The position and the frame counter while Process walks one block.
    double FWalk = 0;
    uint32_t FFramesRead = 0;
    // The last two source values of each channel (x0 two frames back, x1
    // the previous), on the 16-bit scale.
    double FLeft0 = 0, FLeft1 = 0, FRight0 = 0, FRight1 = 0;
    // The start of a frame the last block cut.
    uint8_t FPending[12] = {};
    uint32_t FPendingBytes = 0;
};
