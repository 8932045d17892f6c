// An MS ADPCM encoder of the tests, for block sizes the usual tools never
// write (odd block aligns): mono, every block with the first predictor pair
// (256, 0) and its samples in the standard layout (predictor index, delta,
// second sample, first sample, then nibbles high one first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "KivLib/Music/MusicTypes.h"
#include "support/SoundTestSupport.h"

// The seven standard coefficient pairs, as the format's extra data holds them.
inline std::string MsAdpcmExtra(uint16_t samplesPerBlock)
{
    const int16_t pairs[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    std::string s = Le16(samplesPerBlock) + Le16(7);
    for (int16_t v : pairs)
        s += Le16(uint16_t(v));
    return s;
}

// A WAVE file of the 16-bit mono samples as MS ADPCM in blocks of the given
// number of samples (even, so that a block holds whole bytes). decoded
// receives what a decoder makes of it: the samples as the encoder
// reconstructed them.
inline std::string MsAdpcmWave(const std::string& pcm, uint32_t rate, uint16_t samplesPerBlock, std::string& decoded)
{
    decoded.clear();
    static const int Adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                       768, 614, 512, 409, 307, 230, 230, 230};
    const uint16_t blockAlign = uint16_t(7 + (samplesPerBlock - 2) / 2);
    const size_t samples = pcm.size() / 2;
    std::string data;
    for (size_t at = 0; at + samplesPerBlock <= samples; at += samplesPerBlock) {
        int s1 = SampleAt(pcm, at + 1), s2 = SampleAt(pcm, at);
        int delta = 16;
        std::string block = std::string(1, '\0') + Le16(uint16_t(delta)) + Le16(uint16_t(int16_t(s1))) +
                            Le16(uint16_t(int16_t(s2)));
        decoded += Le16(uint16_t(int16_t(s2))) + Le16(uint16_t(int16_t(s1)));
        uint8_t pending = 0;
        for (uint32_t i = 2; i < samplesPerBlock; ++i) {
            const int predicted = (s1 * 256) >> 8;
            int nibble = std::clamp((SampleAt(pcm, at + i) - predicted) / delta, -8, 7);
            const int value = std::clamp(predicted + nibble * delta, -32768, 32767);
            delta = std::max(16, (Adaptation[nibble & 15] * delta) >> 8);
            s2 = s1;
            s1 = value;
            decoded += Le16(uint16_t(int16_t(value)));
            if (i % 2 == 0)
                pending = uint8_t((nibble & 15) << 4);
            else
                block += char(pending | (nibble & 15));
        }
        data += block;
    }
    TWaveFormatEx f;
    f.wFormatTag = WaveFormatAdpcm;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = blockAlign;
    f.nAvgBytesPerSec = uint32_t(uint64_t(rate) * blockAlign / samplesPerBlock);
    f.wBitsPerSample = 4;
    return WaveFile(f, data, {{"fact", Le32s(uint32_t(data.size() / blockAlign * samplesPerBlock))}},
                    MsAdpcmExtra(samplesPerBlock));
}
