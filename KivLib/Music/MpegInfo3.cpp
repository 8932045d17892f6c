#include "KivLib/Music/MpegInfo3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Bit rates in kbit/s by bit-rate index, for MPEG-1 Layers I, II, III and
// for the lower sampling frequencies (MPEG-2 and 2.5) Layer I and Layers II/III.
constexpr int16_t BitratesV1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // Layer III
};
constexpr int16_t BitratesV2[2][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // Layers II and III
};
constexpr int32_t SampleRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

uint32_t BigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A window of the stream, read in blocks through the wrapper, for the
// byte-by-byte searches: each position costs a memory test, not a read.
class TByteWindow {
public:
    explicit TByteWindow(TStream& stream) : FStream(stream), FBuffer(BlockSize) {}

    // The bytes at pos, with how many of the n asked are there (fewer only
    // at the end of the stream).
    const uint8_t* At(int64_t pos, size_t n, size_t& have)
    {
        if (pos < FBase || pos + static_cast<int64_t>(n) > FBase + static_cast<int64_t>(FLength)) {
            if (!Fill(pos)) {
                have = 0;
                return nullptr;
            }
        }
        have = std::min<size_t>(n, static_cast<size_t>(FBase + static_cast<int64_t>(FLength) - pos));
        return FBuffer.data() + (pos - FBase);
    }

    // True when a whole valid header stands at pos.
    bool HeaderAt(int64_t pos, const uint8_t*& bytes)
    {
        size_t have;
        bytes = At(pos, 4, have);
        return have == 4 && IsMpegFrameHeader(bytes);
    }
    // True when four bytes can be had at pos.
    bool FourAt(int64_t pos)
    {
        size_t have;
        At(pos, 4, have);
        return have == 4;
    }

private:
    static constexpr size_t BlockSize = 65536;

    bool Fill(int64_t pos)
    {
        FBase = pos;
        FLength = 0;
        if (pos < 0 || StreamWrapper->Seek(FStream, static_cast<int32_t>(TStreamOrigin::Begin), pos) != pos)
            return false;
        int64_t n = StreamWrapper->Read(FStream, FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
        FLength = static_cast<size_t>(std::max<int64_t>(n, 0));
        return FLength > 0;
    }

    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    int64_t FBase = 0;
    size_t FLength = 0;
};

// Reads up to count bytes at pos into buffer, the rest zero; the count read.
int64_t ReadAt(TStream& stream, int64_t pos, uint8_t* buffer, int64_t count)
{
    std::memset(buffer, 0, static_cast<size_t>(count));
    if (StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), pos) != pos)
        return 0;
    return std::max<int64_t>(StreamWrapper->Read(stream, buffer, count), 0);
}

}  // namespace

bool IsMpegFrameHeader(const uint8_t* b)
{
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return false;
    TMpegFrameHeader h = DecodeMpegFrameHeader(b);
    return h.Version != 1 && h.Layer != 0 && h.BitrateIndex != 15 && h.BitrateIndex != 0 &&
           h.SampleRateIndex != 3 && h.Emphasis != 2;
}

TMpegFrameHeader DecodeMpegFrameHeader(const uint8_t* b)
{
    TMpegFrameHeader h;
    h.Version = (b[1] >> 3) & 3;
    h.Layer = (b[1] >> 1) & 3;
    h.BitrateIndex = (b[2] >> 4) & 15;
    h.SampleRateIndex = (b[2] >> 2) & 3;
    h.Pad = ((b[2] >> 1) & 1) != 0;
    h.ChannelMode = (b[3] >> 6) & 3;
    h.Emphasis = b[3] & 3;
    return h;
}

int32_t MpegBitrateKbps(const TMpegFrameHeader& h)
{
    if (h.Layer == 0 || h.Version == 1)
        return 0;
    if (h.Version == MpegVersion1)
        return BitratesV1[3 - h.Layer][h.BitrateIndex];
    return BitratesV2[h.Layer == MpegLayer1 ? 0 : 1][h.BitrateIndex];
}

int32_t MpegSampleRate(const TMpegFrameHeader& h)
{
    return h.SampleRateIndex < 3 ? SampleRates[h.Version][h.SampleRateIndex] : 0;
}

int32_t MpegCoefficient(const TMpegFrameHeader& h)
{
    if (h.Layer == MpegLayer1)
        return 48;
    if (h.Layer == MpegLayer2 || h.Version == MpegVersion1)
        return 144;
    return 72;
}

int32_t MpegFrameLength(const TMpegFrameHeader& h)
{
    int32_t rate = MpegSampleRate(h);
    if (rate == 0)
        return 0;
    int32_t length = static_cast<int32_t>(int64_t(MpegCoefficient(h)) * MpegBitrateKbps(h) * 1000 / rate);
    if (h.Pad)
        length += h.Layer == MpegLayer1 ? 4 : 1;
    return length;
}

int32_t MpegXingOffset(const TMpegFrameHeader& h)
{
    bool mono = h.ChannelMode == MpegSingleChannel;
    if (h.Version == MpegVersion1)
        return mono ? 21 : 36;
    return mono ? 13 : 21;
}

bool TMpegInfo::Read(TStream& stream, TMediaInfo& info, uint32_t bitrateHint)
{
    const int64_t size = StreamWrapper->GetSize(stream);
    if (size <= 0)
        return false;
    AudioBytes = size;
    StartOffset = 0;
    Vbr = {};

    // An ID3v2 tag in front: its 28-bit size, seven bits from each of four
    // bytes, skips it.
    uint8_t id3[10];
    if (ReadAt(stream, 0, id3, sizeof id3) == sizeof id3 && std::memcmp(id3, "ID3", 3) == 0 && id3[3] != 0xFF &&
        id3[4] != 0xFF && id3[6] < 0x80 && id3[7] < 0x80 && id3[8] < 0x80 && id3[9] < 0x80)
        StartOffset = 10 + ((int64_t(id3[6]) << 21) | (int64_t(id3[7]) << 14) | (int64_t(id3[8]) << 7) | id3[9]);

    TByteWindow window(stream);
    int64_t headerPos = StartOffset;
    const uint8_t* bytes = nullptr;
    for (;; ++headerPos) {
        if (window.HeaderAt(headerPos, bytes))
            break;
        if (!window.FourAt(headerPos))
            return false;
    }
    // The record keeps 32-bit offsets.
    if (headerPos > std::numeric_limits<uint32_t>::max())
        return false;
    Header = DecodeMpegFrameHeader(bytes);
    AudioBytes = size - headerPos;

    const int32_t sampleRate = MpegSampleRate(Header);
    const int32_t coefficient = MpegCoefficient(Header);
    std::vector<uint8_t> first(MpegFirstFrameReadSize);
    const int64_t got = ReadAt(stream, headerPos, first.data(), MpegFirstFrameReadSize);
    const int64_t xo = MpegXingOffset(Header);
    if (xo + 16 <= got && std::memcmp(first.data() + xo, "Xing", 4) == 0) {
        Vbr.Found = true;
        Vbr.Frames = BigEndian32(first.data() + xo + 8);
        Vbr.Bytes = BigEndian32(first.data() + xo + 12);
    } else if (xo + 18 <= got && std::memcmp(first.data() + xo, "VBRI", 4) == 0) {
        Vbr.Found = true;
        Vbr.Bytes = BigEndian32(first.data() + xo + 10);
        Vbr.Frames = BigEndian32(first.data() + xo + 14);
    }
    if (Vbr.Found)
        std::memcpy(Vbr.Tag, first.data() + xo, 4);

    // A trailing tag counts only where it lies wholly behind the first
    // header; the audio bytes never go below 0.
    if (size - MpegTagSize >= headerPos + 4) {
        uint8_t tag[4];
        if (ReadAt(stream, size - MpegTagSize, tag, 4) == 4 && std::memcmp(tag, "TAG", 3) == 0)
            AudioBytes -= MpegTagSize;
    }

    double duration;
    if (Vbr.Found && Vbr.Frames > 0)
        duration = std::nearbyint(double(coefficient) * Vbr.Frames * 8 / sampleRate * 1000);
    else if (bitrateHint > 0) {
        const uint32_t kbps = bitrateHint / 1000;
        if (kbps == 0)
            return false;
        duration = double(AudioBytes * 8 / kbps);
    } else
        duration = double(AudioBytes * 8 / MpegBitrateKbps(Header));
    Duration = ClampDuration(duration);

    uint32_t frameBytes = static_cast<uint32_t>(MpegFrameLength(Header));
    double msPerFrame = MpegDefaultMsPerFrame;
    if (Vbr.Found) {
        if (Vbr.Frames > 0)
            msPerFrame = duration / Vbr.Frames;
    } else if (AudioBytes > 0) {
        // The largest of the first three frames: a padded one may come second.
        int64_t pos = headerPos;
        for (int frames = 0; frames < 3;) {
            if (window.HeaderAt(pos, bytes)) {
                const int32_t length = MpegFrameLength(DecodeMpegFrameHeader(bytes));
                frameBytes = std::max(frameBytes, static_cast<uint32_t>(length));
                pos += length;
                ++frames;
            } else if (!window.FourAt(pos))
                break;
            else
                ++pos;
        }
        msPerFrame = duration / double(AudioBytes) * frameBytes;
    }

    info.FileType = TMusicFileType::mftMpeg;
    info.DataOffset = static_cast<uint32_t>(headerPos);
    info.DataSize = static_cast<uint32_t>(std::min<int64_t>(AudioBytes, std::numeric_limits<uint32_t>::max()));
    info.Duration = Duration;
    info.FrameBytes = frameBytes;
    info.MsPerFrame = msPerFrame;
    info.SetIsVbr(Vbr.Found ? -1 : 0);
    const uint16_t channels = Header.ChannelMode == MpegSingleChannel ? 1 : 2;
    info.Format = PcmFormat(channels, static_cast<uint32_t>(sampleRate), 16);
    return true;
}

int32_t TMpegInfo::FindPosition(TStream& stream, uint32_t ms, const TMediaInfo& info)
{
    TByteWindow window(stream);
    const uint8_t* bytes = nullptr;
    auto settle = [&](int64_t pos) { StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), pos); };

    if (info.IsVbr() != 0) {
        settle(info.DataOffset);
        // A frame time of 0 could never use up the time.
        if (ms < info.MsPerFrame || !(info.MsPerFrame > 0))
            return 0;
        double remaining = ms;
        int64_t pos = info.DataOffset;
        for (;;) {
            if (window.HeaderAt(pos, bytes)) {
                pos += MpegFrameLength(DecodeMpegFrameHeader(bytes));
                remaining -= info.MsPerFrame;
                if (remaining <= 0)
                    break;
            } else if (!window.FourAt(pos))
                break;
            else
                ++pos;
        }
        settle(pos);
        return static_cast<int32_t>(std::nearbyint(remaining));
    }

    // Proportional, then forward to a frame of the expected length that is
    // followed by another header. Without a duration the proportion is
    // unknown: the search starts at the data.
    int64_t start = info.DataOffset;
    if (info.Duration > 0)
        start += static_cast<int64_t>(std::nearbyint(double(info.DataSize) / info.Duration * ms));
    int64_t pos = start;
    for (;; ++pos) {
        if (window.HeaderAt(pos, bytes)) {
            const int32_t length = MpegFrameLength(DecodeMpegFrameHeader(bytes));
            const uint8_t* next;
            if ((length == int32_t(info.FrameBytes) || length == int32_t(info.FrameBytes) - 1) &&
                window.HeaderAt(pos + length, next))
                break;
        } else if (!window.FourAt(pos))
            break;
    }
    settle(pos);
    if (info.FrameBytes == 0)
        return 0;
    return -static_cast<int32_t>(
        std::min(std::nearbyint(double(pos - start) / info.FrameBytes * info.MsPerFrame), double(INT32_MAX)));
}

int32_t TMpegInfo::ScanFrames(TStream& stream, uint8_t* data, int32_t& offset, int32_t count)
{
    int32_t a = std::max(offset, 0);
    while (a < count - 4) {
        if (IsMpegFrameHeader(data + a)) {
            const int32_t length = MpegFrameLength(DecodeMpegFrameHeader(data + a));
            if (length >= 4 && length <= count) {
                a += length;
                continue;
            }
        }
        int32_t i = a + 1;
        while (i < count - 4 && !IsMpegFrameHeader(data + i))
            ++i;
        // Drop the bytes between a and i: the stream goes back to the byte
        // read into i and the block is filled up from a.
        StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Current), -int64_t(count - i));
        const int64_t n = std::max<int64_t>(StreamWrapper->Read(stream, data + a, count - a), 0);
        if (n < count - a) {
            // The stream ended while filling up: the block is that much
            // shorter, and nothing behind it is stale.
            std::memset(data + a + n, 0, static_cast<size_t>(count - a - n));
            count = a + static_cast<int32_t>(n);
        }
    }
    offset = a - count;
    if (offset >= -4 && offset <= -1) {
        // A header begins within the last four bytes: its length, from the
        // stream, decides where the next block's first header lies.
        const int64_t here = StreamWrapper->GetPosition(stream);
        uint8_t head[4] = {};
        StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Current), offset);
        const int64_t n = StreamWrapper->Read(stream, head, 4);
        StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), here);
        if (n == 4 && IsMpegFrameHeader(head))
            offset += MpegFrameLength(DecodeMpegFrameHeader(head));
    }
    if (offset < 0)
        offset = 0;
    return count;
}
