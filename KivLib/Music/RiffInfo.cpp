#include "KivLib/Music/RiffInfo.h"

#include <cstring>
#include <limits>

#include "KivLib/Music/MpegInfo3.h"

namespace {

constexpr int64_t ChunkHeaderSize = 8;
constexpr uint32_t MinimumFormatSize = 16;
// The ADPCM format's own fields in front of its extra data.
constexpr uint32_t AdpcmFormatFields = 18;
// An MS ADPCM block starts with a 7-byte header per channel.
constexpr uint16_t AdpcmBlockHeaderPerChannel = 7;
// The lowest bit rate a duration can be computed from (1 kbit/s).
constexpr uint32_t MinimumMpegBitrate = 1000;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads exactly count bytes at pos; false for fewer.
bool ReadExact(TStream& stream, int64_t pos, void* buffer, int64_t count)
{
    if (StreamWrapper->Seek(stream, static_cast<int32_t>(TStreamOrigin::Begin), pos) != pos)
        return false;
    return StreamWrapper->Read(stream, buffer, count) == count;
}

// Four printable ASCII characters, as every chunk id is.
bool IsChunkId(const uint8_t* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E)
            return false;
    return true;
}

// The header of the chunk that follows one whose data of the given size
// starts at dataStart. RIFF pads an odd chunk to an even length; writers
// that forget the pad are met too: the unpadded place is taken only when it
// alone holds a chunk id.
bool NextChunkHeader(TStream& stream, int64_t dataStart, uint32_t size, uint8_t header[8], int64_t& headerPos)
{
    headerPos = dataStart + size;
    if (size % 2 == 0)
        return ReadExact(stream, headerPos, header, ChunkHeaderSize);
    uint8_t unpadded[ChunkHeaderSize];
    const bool haveUnpadded = ReadExact(stream, headerPos, unpadded, ChunkHeaderSize);
    if (ReadExact(stream, headerPos + 1, header, ChunkHeaderSize) && (IsChunkId(header) || !haveUnpadded || !IsChunkId(unpadded))) {
        headerPos += 1;
        return true;
    }
    if (!haveUnpadded)
        return false;
    std::memcpy(header, unpadded, ChunkHeaderSize);
    return true;
}

bool PlayablePcm(const TWaveFormatEx& f)
{
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    if (f.nChannels != 1 && f.nChannels != 2 && !(f.nChannels == 6 && f.wBitsPerSample == 16))
        return false;
    return f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

}  // namespace

bool TRiffInfo::Read(TStream& stream, TMediaInfo& info)
{
    uint8_t head[RiffHeaderReadSize];
    if (!ReadExact(stream, RiffHeaderOffset, head, sizeof head))
        return false;
    if (std::memcmp(head, "WAVE", 4) != 0 || std::memcmp(head + 4, "fmt ", 4) != 0)
        return false;
    const uint32_t formatSize = Le32(head + 8);
    if (formatSize < MinimumFormatSize)
        return false;
    TWaveFormatEx format;
    std::memcpy(reinterpret_cast<uint8_t*>(&format), head + 12, MinimumFormatSize);
    format.cbSize = 0;
    if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nAvgBytesPerSec == 0)
        return false;

    switch (format.wFormatTag) {
    case WaveFormatPcm:
        if (!PlayablePcm(format))
            return false;
        info.FileType = TMusicFileType::mftWav;
        info.Format = format;
        break;
    case WaveFormatAdpcm: {
        if (format.nBlockAlign < AdpcmBlockHeaderPerChannel * format.nChannels)
            return false;
        info.FileType = TMusicFileType::mftAdpcm;
        format.cbSize = MediaInfoExtraSize;
        info.Format = format;
        std::memset(info.Extra, 0, sizeof info.Extra);
        // Only what belongs to the format chunk: the bytes behind it are
        // another chunk's.
        const uint32_t extra = formatSize > AdpcmFormatFields ? formatSize - AdpcmFormatFields : 0;
        const uint32_t take = std::min<uint32_t>(extra, MediaInfoExtraSize);
        if (take > 0 && !ReadExact(stream, RiffAdpcmExtraOffset, info.Extra, take))
            return false;
        break;
    }
    case WaveFormatMpegLayer3: {
        const uint64_t hint = uint64_t(format.nAvgBytesPerSec) * 8;
        if (hint < MinimumMpegBitrate || hint > std::numeric_limits<uint32_t>::max())
            return false;
        TMpegInfo mpeg;
        return mpeg.Read(stream, info, static_cast<uint32_t>(hint));
    }
    default:
        return false;
    }

    // The chunk walk, from behind the format chunk to the data chunk.
    uint8_t header[ChunkHeaderSize];
    int64_t headerPos;
    if (!NextChunkHeader(stream, RiffHeaderOffset + 4 + ChunkHeaderSize, formatSize, header, headerPos))
        return false;
    while (std::memcmp(header, "data", 4) != 0) {
        if (!NextChunkHeader(stream, headerPos + ChunkHeaderSize, Le32(header + 4), header, headerPos))
            return false;
    }
    const int64_t dataOffset = headerPos + ChunkHeaderSize;
    if (dataOffset > std::numeric_limits<uint32_t>::max())
        return false;
    info.DataOffset = static_cast<uint32_t>(dataOffset);
    info.DataSize = Le32(header + 4);
    info.Duration = ClampDuration(double(info.DataSize) / info.Format.nAvgBytesPerSec * 1000);
    return true;
}
