// MPEG audio analysis: the frame-header test and tables, the media
// information of an MPEG stream (ID3v2 tag, Xing and VBRI headers, the
// trailing "TAG"), the frame-boundary search for a time, and the frame-aligned
// reading the MPEG decoder feeds on.
//
// A TMpegInfo is made for one analysis or one converter and used by one
// thread at a time; it keeps nothing between calls that a caller relies on.
// Every stream access goes through StreamWrapper, under its lock. Searches
// read the stream in blocks, so a stream without a single frame header is
// refused after one pass at memory speed.
//
// Raises: nothing for damaged or short data (the answer is false, or the
// stream ends the walk); what the stream itself raises passes on.
#pragma once

#include <cstdint>

#include "KivLib/Music/MusicTypes.h"
#include "KivLib/kivStream.h"

// The decoded four header bytes b0 b1 b2 b3 (bit 7 most significant).
struct TMpegFrameHeader {
    uint8_t Version = 0;          // b1 bits 4-3: 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    uint8_t Layer = 0;            // b1 bits 2-1: 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
    uint8_t BitrateIndex = 0;     // b2 bits 7-4
    uint8_t SampleRateIndex = 0;  // b2 bits 3-2
    bool Pad = false;             // b2 bit 1
    uint8_t ChannelMode = 0;      // b3 bits 7-6: 0 stereo, 1 joint, 2 dual, 3 single channel
    uint8_t Emphasis = 0;         // b3 bits 1-0
};

constexpr uint8_t MpegVersion25 = 0;
constexpr uint8_t MpegVersion2 = 2;
constexpr uint8_t MpegVersion1 = 3;
constexpr uint8_t MpegLayer3 = 1;
constexpr uint8_t MpegLayer2 = 2;
constexpr uint8_t MpegLayer1 = 3;
constexpr uint8_t MpegSingleChannel = 3;

// Milliseconds per frame where they cannot be computed.
constexpr double MpegDefaultMsPerFrame = 26.0;
// What the reader looks at behind the first frame header for a VBR header.
constexpr int32_t MpegFirstFrameReadSize = 1729;
// The size of a trailing "TAG" block.
constexpr int32_t MpegTagSize = 128;

// True when the four bytes are a frame header this system decodes: sync,
// a known version and layer, a bit rate that is neither free format nor
// invalid, a known sampling frequency and emphasis.
bool IsMpegFrameHeader(const uint8_t* bytes);
TMpegFrameHeader DecodeMpegFrameHeader(const uint8_t* bytes);

int32_t MpegBitrateKbps(const TMpegFrameHeader& h);
int32_t MpegSampleRate(const TMpegFrameHeader& h);
// Samples per frame / 8: 48 (Layer I), 144 (Layer II, Layer III of MPEG-1),
// 72 (Layer III of MPEG-2 and 2.5).
int32_t MpegCoefficient(const TMpegFrameHeader& h);
// The frame's length in bytes, pad included.
int32_t MpegFrameLength(const TMpegFrameHeader& h);
// Where a Xing or VBRI header lies from the frame's start.
int32_t MpegXingOffset(const TMpegFrameHeader& h);

struct TVbrHeader {
    bool Found = false;
    char Tag[4] = {};
    uint32_t Frames = 0;
    uint32_t Bytes = 0;
};

class TMpegInfo : public TCommonObject {
public:
    // Fills info for the MPEG stream; false when it holds no frame header.
    // bitrateHint is in bits per second (0 for none; an MPEG-in-WAVE file's
    // average bytes x 8); a hint below 1000 is refused.
    bool Read(TStream& stream, TMediaInfo& info, uint32_t bitrateHint);

    // Puts the stream on a frame boundary for the time and returns the time
    // asked minus the time of that boundary (0 or negative, in ms).
    int32_t FindPosition(TStream& stream, uint32_t ms, const TMediaInfo& info);

    // Makes a block of count bytes just read into data (the stream standing
    // right after them) hold whole frames: bytes between a bad frame and the
    // next header are dropped and the block is filled up again from the
    // stream. offset is where the next header is expected, carried from the
    // previous block. Returns the count of bytes the block now holds: fewer
    // than count only where the stream ended while filling up.
    int32_t ScanFrames(TStream& stream, uint8_t* data, int32_t& offset, int32_t count);

    // What the last Read found.
    int64_t AudioBytes = 0;
    int64_t StartOffset = 0;
    TMpegFrameHeader Header;
    TVbrHeader Vbr;
    uint32_t Duration = 0;
};
