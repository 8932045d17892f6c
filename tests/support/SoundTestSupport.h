// What the sound tests stand on: WAVE files built in memory (sweeps, clicks
// and silence runs), the compressed test sounds the build makes with lame
// and sox, and a converter drained to its end.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/Music/WavConverter.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuFileStream.h"
#include "support/StreamTestSupport.h"

inline std::string Le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}
inline std::string Le32s(uint32_t v)
{
    return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16));
}
inline std::string Chunk(const std::string& id, const std::string& data, bool pad = true)
{
    std::string c = id + Le32s(uint32_t(data.size())) + data;
    if (pad && data.size() % 2)
        c += '\0';
    return c;
}
inline std::string FormatBytes(const TWaveFormatEx& f)
{
    std::string s(sizeof f, '\0');
    std::memcpy(s.data(), &f, sizeof f);
    return s;
}
// "fmt " chunk data: the 16 PCM bytes, or the whole record with extra data.
inline std::string FormatChunkData(const TWaveFormatEx& f, const std::string& extra = {})
{
    std::string s = FormatBytes(f);
    if (f.wFormatTag == WaveFormatPcm && extra.empty())
        return s.substr(0, 16);
    s.replace(16, 2, Le16(uint16_t(extra.size())));
    return s + extra;
}
// A RIFF WAVE file: "fmt ", the chunks given, "data".
inline std::string WaveFile(const TWaveFormatEx& f, const std::string& data,
                            const std::vector<std::pair<std::string, std::string>>& between = {},
                            const std::string& extra = {})
{
    std::string body = "WAVE" + Chunk("fmt ", FormatChunkData(f, extra));
    for (const auto& [id, bytes] : between)
        body += Chunk(id, bytes);
    body += Chunk("data", data);
    return "RIFF" + Le32s(uint32_t(body.size())) + body;
}

// 16-bit samples of a sweep from 200 Hz up, each channel a little apart.
inline std::string Sweep16(uint32_t rate, int channels, uint32_t frames, double amplitude = 12000)
{
    std::string s;
    s.reserve(size_t(frames) * channels * 2);
    double phase[6] = {};
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double f = 200 + (c + 1) * 3000.0 * i / std::max<uint32_t>(frames, 1);
            phase[c] += 2 * std::numbers::pi * f / rate;
            s += Le16(uint16_t(int16_t(std::lrint(amplitude * std::sin(phase[c])))));
        }
    return s;
}
// 8-bit samples of the same kind.
inline std::string Sweep8(uint32_t rate, int channels, uint32_t frames)
{
    std::string s16 = Sweep16(rate, channels, frames, 100 * 256);
    std::string s(s16.size() / 2, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char(int16_t(uint8_t(s16[2 * i]) | (uint8_t(s16[2 * i + 1]) << 8)) / 256 + 128);
    return s;
}
// Clicks: single full-scale samples every period frames, zero between.
inline std::string Clicks16(int channels, uint32_t frames, uint32_t period)
{
    std::string s(size_t(frames) * channels * 2, '\0');
    for (uint32_t i = 0; i < frames; i += period)
        for (int c = 0; c < channels; ++c)
            s.replace((size_t(i) * channels + c) * 2, 2, Le16(uint16_t(c % 2 ? -30000 : 30000)));
    return s;
}

inline int16_t SampleAt(const std::string& pcm, size_t index)
{
    return int16_t(uint8_t(pcm[2 * index]) | (uint8_t(pcm[2 * index + 1]) << 8));
}

// Stereo 16-bit frames all of one level.
inline std::string Level16(uint32_t frames, int16_t level)
{
    std::string s(size_t(frames) * 4, '\0');
    for (uint32_t i = 0; i < frames * 2; ++i)
        std::memcpy(s.data() + 2 * i, &level, 2);
    return s;
}
// A sine tone of 16-bit frames, every channel the same, starting at 0.
inline std::string Tone16(uint32_t rate, int channels, uint32_t frames, double frequency, double amplitude)
{
    std::string s(size_t(frames) * channels * 2, '\0');
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t(std::lrint(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate)));
        for (int c = 0; c < channels; ++c)
            std::memcpy(s.data() + (size_t(i) * channels + c) * 2, &v, 2);
    }
    return s;
}
// The left sample of a stereo 16-bit frame.
inline int16_t LeftAt(const std::string& pcm, size_t frame)
{
    return SampleAt(pcm, frame * 2);
}

#ifdef YAL_TEST_SOUNDS
// A test sound the build made (tests/sounds/make-sounds.sh), by file name,
// as the file gate sees it on either platform ("Z:\" is the host's root).
inline std::u16string TestSoundPath(const std::string& name)
{
    std::string path = std::string("Z:") + YAL_TEST_SOUNDS + "/" + name;
    std::u16string w(path.begin(), path.end());
    for (char16_t& c : w)
        if (c == u'/')
            c = u'\\';
    return w;
}
inline std::string TestSoundBytes(const std::string& name)
{
    auto file = MakeOwned<TFileStream>(TestSoundPath(name), GENERIC_READ_ACCESS, FILE_SHARE_READ_MODE,
                                       OPEN_EXISTING_DISPOSITION);
    return ReadAll(*file);
}
#endif

// Everything the converter delivers in blocks of the given size, as a
// channel plays it: up to and with the first block that answers False.
inline std::string DrainConverter(TWavConverter& c, uint32_t block, size_t limit = 1u << 28)
{
    std::string out;
    bool more = true;
    while (more && out.size() < limit) {
        more = c.FillOutput(block);
        out.append(reinterpret_cast<const char*>(c.Output().GetData()), block);
        c.Output().Consume(block);
    }
    return out;
}
// The same with silence at the end cut off.
inline std::string TrimTrailingZeros(std::string s)
{
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// The signal-to-error ratio in dB of 16-bit PCM against a reference of the
// same length; a shifted or garbled decoding lies far below 20.
inline double SnrDb(const std::string& pcm, const std::string& reference)
{
    double signal = 0, error = 0;
    const size_t n = std::min(pcm.size(), reference.size()) / 2;
    for (size_t i = 0; i < n; ++i) {
        const double r = SampleAt(reference, i), d = SampleAt(pcm, i) - r;
        signal += r * r;
        error += d * d;
    }
    return error == 0 ? 999 : 10 * std::log10(signal / error);
}

// The bytes of a WAVE file's "data" chunk, whatever its format ("" when it
// has none).
inline std::string WaveDataOf(const std::string& file)
{
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = uint32_t(uint8_t(file[at + 4])) | uint32_t(uint8_t(file[at + 5])) << 8 |
                              uint32_t(uint8_t(file[at + 6])) << 16 | uint32_t(uint8_t(file[at + 7])) << 24;
        if (file.compare(at, 4, "data") == 0)
            return file.substr(at + 8, size);
        at += 8 + size + (size % 2);
    }
    return {};
}

// The power of one frequency in every step-th 16-bit sample from the first
// on (Goertzel), relative to the signal's power.
inline double TonePower(const std::string& pcm, size_t first, size_t step, double frequency, double rate)
{
    const double w = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0, energy = 0;
    size_t n = 0;
    for (size_t i = first; i < pcm.size() / 2; i += step, ++n) {
        const double x = SampleAt(pcm, i);
        const double s = x + w * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - w * s1 * s2;
    return energy > 0 ? power / (energy * double(n) / 2) : 0;
}
