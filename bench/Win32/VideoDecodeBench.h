// Measurements of the media library through the frame source and the
// video extractor, under Wine: decode-ahead throughput, seek latency
// against decoding one group of pictures, and frame exactness over a sweep
// of seeks. The clips carry their frame numbers (tests/media/make-clips.sh).
#pragma once

#include <cstdint>
#include <string>

struct TDecodeThroughput {
    int32_t Frames = 0;
    double Seconds = 0;
};

struct TSeekLatency {
    int32_t Seeks = 0;
    double MedianMs = 0;
    double WorstMs = 0;
    double GopMs = 0;  // decoding one group of pictures from its key frame, the reference
    int32_t GopFrames = 0;
    int32_t WrongFrames = 0;
};

// Every frame of the clip in order through an extractor with three frames,
// asked for and taken as a player would, one at a time.
TDecodeThroughput MeasureDecodeAhead(const std::u16string& clip);
// Seeks to frames of a fixed random order through a frame source, each one
// timed and its burnt number checked; the reference decodes the first
// group of pictures of gopFrames frames.
TSeekLatency MeasureSeeks(const std::u16string& clip, int32_t seeks, int32_t gopFrames);
// Every frame straight from the library (no copy), or through the frame
// source into one frame (the copy, no extractor): where the time goes.
TDecodeThroughput MeasureLibraryDecode(const std::u16string& clip, bool copyFrames);
