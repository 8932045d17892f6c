/*
 * Converts blocks of PCM sound to another rate, channel count and sample size by drawing a
 * quadratic through three neighbouring frames. For each block Prepare comes first: it stores the
 * formats and size and returns the bytes the target must hold; Process then writes them. Process
 * picks a Run instance through RunFrames, which walks a fractional position over the source
 * frames. The position, the last two frames and the bytes of a cut frame stay in the object, so
 * consecutive blocks join without a seam and one object serves one stream.
 */
#include "KivLib/Music/PcmResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint32_t FrameBytes(uint16_t channels, uint16_t bits)
{
    return uint32_t(channels) * (bits / 8);
}

template <int Bits>
inline int32_t SampleAt(const uint8_t* p)
{
    // 8-bit samples are unsigned around 128 and are scaled to the 16-bit range: 0 gives -32768,
    // 128 gives 0, 255 gives 32512.
    if constexpr (Bits == 8)
        return (int32_t(p[0]) - 128) * 256;
    else
        return int16_t(uint16_t(p[0]) | (uint16_t(p[1]) << 8));
}

// Half the value of the quadratic, rounded to the nearest (ties to even)
// and cut toward zero, held at the 16-bit range.
inline int32_t Interpolate(double x0, double x1, double x2, double c0, double c1, double c2)
{
    const double a = x0 * c0 + x1 * c1 + x2 * c2;
    // The weights passed in add up to 2, hence the halving. The curve can overshoot its samples:
    // -32768, 32767, 32767 halfway between the last two gives 40959, which the clamp holds at
    // 32767.
    const int32_t s = static_cast<int32_t>(std::lrint(a)) / 2;
    return std::clamp(s, -32768, 32767);
}

}  // namespace

bool TPcmResampler::Accepts(const TWaveFormatEx& s, const TWaveFormatEx& t)
{
    // RunFrames treats any source that is neither mono nor stereo as six channels of 16 bits, so a
    // layout let through here needs a branch there.
    const bool source = ((s.nChannels == 1 || s.nChannels == 2) && (s.wBitsPerSample == 8 || s.wBitsPerSample == 16)) ||
                        (s.nChannels == 6 && s.wBitsPerSample == 16);
    const bool target = (t.nChannels == 1 || t.nChannels == 2) && (t.wBitsPerSample == 8 || t.wBitsPerSample == 16);
    return source && target && s.nSamplesPerSec > 0 && t.nSamplesPerSec > 0;
}

uint32_t TPcmResampler::Prepare(const TWaveFormatEx& source, const TWaveFormatEx& target, uint32_t sourceBytes)
{
    FSourceRate = source.nSamplesPerSec;
    FSourceChannels = source.nChannels;
    FSourceBits = source.wBitsPerSample;
    FSourceBytes = sourceBytes;
    FTargetRate = target.nSamplesPerSec;
    FTargetChannels = target.nChannels;
    FTargetBits = target.wBitsPerSample;
    const uint32_t frameBytes = FrameBytes(FSourceChannels, FSourceBits);
    if (frameBytes == 0 || FTargetRate == 0 || FSourceRate == 0) {
        FTargetBytes = 0;
        return 0;
    }
    // Bytes kept from the last block count too: 3 kept and 4097 new bytes make 1025 frames of 4
    // bytes.
    const uint32_t frames = uint32_t((uint64_t(FPendingBytes) + sourceBytes) / frameBytes);
    // The same walk of the position as Process, without the samples, so that
    // both agree to the frame.
    const double step = double(FSourceRate) / FTargetRate;
    // A copy, as only Process may move the stored position. Repeating the additions matters: a
    // division could round to one frame fewer than Process writes, past the end of the target.
    // From 0 with step 0.5, each source frame gives two output frames.
    double position = FPosition;
    uint64_t out = 0;
    for (uint32_t k = 1; k <= frames; ++k)
        while (k > position) {
            ++out;
            position += step;
        }
    FTargetBytes = uint32_t(out * FrameBytes(FTargetChannels, FTargetBits));
    return FTargetBytes;
}

template <int SrcChannels, int SrcBits, int DstChannels, int DstBits>
uint8_t* TPcmResampler::Run(const uint8_t* source, uint32_t frames, uint8_t* target)
{
    constexpr int SrcFrame = SrcChannels * (SrcBits / 8);
    const double step = double(FSourceRate) / FTargetRate;
    double position = FWalk;
    double l0 = FLeft0, l1 = FLeft1, r0 = FRight0, r1 = FRight1;
    const uint32_t last = FFramesRead + frames;
    // k numbers the frames through the whole block, starting after those an earlier Run in the
    // same block has read.
    for (uint32_t k = FFramesRead + 1; k <= last; ++k, source += SrcFrame) {
        double l2, r2;
        if constexpr (SrcChannels == 1) {
            l2 = r2 = SampleAt<SrcBits>(source);
        } else if constexpr (SrcChannels == 2) {
            l2 = SampleAt<SrcBits>(source);
            r2 = SampleAt<SrcBits>(source + SrcBits / 8);
        } else {
            const int32_t left = SampleAt<16>(source), centre = SampleAt<16>(source + 2),
                          right = SampleAt<16>(source + 4), rearLeft = SampleAt<16>(source + 6),
                          rearRight = SampleAt<16>(source + 8), low = SampleAt<16>(source + 10);
            // The centre and low channels go to both sides, unscaled. The sum may leave the 16-bit
            // range (20000 + 20000 = 40000) and is cut only in Interpolate.
            l2 = left + centre + rearLeft + low;
            r2 = centre + right + rearRight + low;
        }
        // Gives several output frames per source frame when the rate rises, and none for some when
        // it falls: with step 2 from 0, frames 1 and 3 give one each and frame 2 none.
        while (k > position) {
            // The three frames stand at u = 0, 1 and 2. The position is normally between k - 1 and
            // k, so u runs from 1 up to 2, between the middle and the newest frame. At u = 1 the
            // weights are 0, 2, 0 and the middle sample comes out unchanged; at 1.5 they are
            // -0.25, 1.5, 0.75.
            const double u = position + 2 - k;
            const double c0 = (u - 1) * (u - 2), c1 = 2 * u * (2 - u), c2 = u * (u - 1);
            const int32_t left = Interpolate(l0, l1, l2, c0, c1, c2);
            const int32_t right = SrcChannels == 1 ? left : Interpolate(r0, r1, r2, c0, c1, c2);
            auto put = [&](int32_t s) {
                if constexpr (DstBits == 8)
                    *target++ = uint8_t(s / 256 + 128);
                else {
                    *target++ = uint8_t(s);
                    *target++ = uint8_t(uint32_t(s) >> 8);
                }
            };
            if constexpr (DstChannels == 1)
                put((left + right) / 2);
            else {
                put(left);
                put(right);
            }
            position += step;
        }
        // Shifted for every source frame, even one that gave no output, or the next curve would
        // run through the wrong neighbours.
        l0 = l1;
        l1 = l2;
        r0 = r1;
        r1 = r2;
    }
    // Written back so that the next Run, in this block or a later one, goes on from the same
    // point.
    FWalk = position;
    FFramesRead = last;
    FLeft0 = l0;
    FLeft1 = l1;
    FRight0 = r0;
    FRight1 = r1;
    return target;
}

uint8_t* TPcmResampler::RunFrames(const uint8_t* source, uint32_t frames, uint8_t* target)
{
#define YAL_RESAMPLE_TARGETS(SC, SB)                                    \
    if (FTargetChannels == 1 && FTargetBits == 8)                       \
        return Run<SC, SB, 1, 8>(source, frames, target);               \
    if (FTargetChannels == 1)                                           \
        return Run<SC, SB, 1, 16>(source, frames, target);              \
    if (FTargetBits == 8)                                               \
        return Run<SC, SB, 2, 8>(source, frames, target);               \
    return Run<SC, SB, 2, 16>(source, frames, target);
    // The formats are chosen once per call and compiled into Run, leaving no format tests in the
    // sample loop. Every macro use returns, so no branch falls into the next.
    if (FSourceChannels == 1 && FSourceBits == 8) {
        YAL_RESAMPLE_TARGETS(1, 8)
    }
    if (FSourceChannels == 1) {
        YAL_RESAMPLE_TARGETS(1, 16)
    }
    if (FSourceChannels == 2 && FSourceBits == 8) {
        YAL_RESAMPLE_TARGETS(2, 8)
    }
    if (FSourceChannels == 2) {
        YAL_RESAMPLE_TARGETS(2, 16)
    }
    YAL_RESAMPLE_TARGETS(6, 16)
#undef YAL_RESAMPLE_TARGETS
}

void TPcmResampler::Process(const uint8_t* source, uint8_t* target)
{
    const uint32_t frameBytes = FrameBytes(FSourceChannels, FSourceBits);
    if (frameBytes == 0 || FTargetRate == 0 || FSourceRate == 0 || frameBytes > sizeof FPending)
        return;
    uint32_t left = FSourceBytes;
    // The position walks and the frames count through the whole block as in
    // Prepare, even where a cut frame splits the work in two.
    FWalk = FPosition;
    FFramesRead = 0;
    // A frame the last block cut: completed from the front of this one.
    if (FPendingBytes > 0) {
        // A very short block may not complete the frame; then its bytes are only added to the kept
        // ones.
        const uint32_t take = std::min(frameBytes - FPendingBytes, left);
        std::memcpy(FPending + FPendingBytes, source, take);
        FPendingBytes += take;
        source += take;
        left -= take;
        // No frame was read, so FPosition stays as it was; Prepare counted 0 frames for this block
        // as well.
        if (FPendingBytes < frameBytes)
            return;
        // The returned pointer stands behind what this frame gave, where the rest of the block
        // goes on.
        target = RunFrames(FPending, 1, target);
        FPendingBytes = 0;
    }
    const uint32_t frames = left / frameBytes;
    RunFrames(source, frames, target);
    // Made relative to the next block's start. With step 1.5 from 0, four frames give three
    // outputs and move the walk to 4.5, so the next block starts at 0.5.
    FPosition = FWalk - FFramesRead;
    const uint32_t rest = left - frames * frameBytes;
    // Fewer bytes than one frame remain, so they fit FPending, whose size was checked at the top.
    std::memcpy(FPending, source + size_t(frames) * frameBytes, rest);
    FPendingBytes = rest;
}
