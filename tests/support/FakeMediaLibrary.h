// A scripted stand-in for the media library: the 24 entry points over one
// clip the test describes (its record, frames with presentation times, key
// frames, where seeks land, its audio), counting every call.
//
// Frames carry their index in their pixels: Y at (x, y) is (frame + y) & 255,
// U is frame & 255, V is (frame >> 8) & 255; an RGB frame has red
// frame & 255, green y & 255, blue x & 255.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KivLib/Graphics/Video/FFMpegDll.h"

struct TFakeClip {
    // The record as the library fills it; OpenMediaFile copies it.
    TFFMpegMedia Record{};
    std::string FormatName = "avi";
    bool Opens = true;

    // Video: Frames frames, frame k at FirstPts + k x PtsStep in the video
    // time base; a key frame every KeyInterval frames.
    int32_t Frames = 100;
    int32_t KeyInterval = 12;
    int64_t FirstPts = 0;
    int64_t PtsStep = 1;
    bool PtsKnown = true;
    // Where a seek for frame `target` lands; by default the key frame at or
    // before it (flag 8), else the nearest key frame.
    std::function<int32_t(int32_t target, int32_t flags)> Land;
    // Frames that GetFrameInfo reports interlaced, and their field order.
    std::vector<int32_t> InterlacedFrames;
    bool TopFieldFirst = true;

    // Audio: packets of AudioStep ticks of the audio time base up to AudioEnd,
    // each decoded into AudioBytes bytes.
    bool AudioSeekFails = false;
    int64_t AudioStep = 1024;
    int64_t AudioEnd = 1024 * 1000;
    int32_t AudioBytes = 4096;
    // A seek on every stream (-1) lands this many microseconds late unless
    // the aim is at or below AudioLateBelow.
    int64_t AnyStreamLate = 0;
    int64_t AudioLateBelow = 0;

    // What happened.
    int32_t Opened = 0, Closed = 0, Decodes = 0, Seeks = 0, VideoFlushes = 0, Flushes = 0, Converts = 0;
    int32_t AudioSteps = 0, AudioReads = 0, AudioOpens = 0, AudioCloses = 0;
    std::vector<int64_t> SeekTimes;
    std::vector<int32_t> SeekFlags;
    std::vector<int32_t> SeekStreams;
    int32_t BuffersAlive = 0;

    // State.
    int32_t Next = 0;    // the frame the next decode gives
    int32_t Last = -1;   // the frame decoded last; -1 since a seek
    int64_t AudioPos = 0;

    int64_t PtsOf(int32_t frame) const { return FirstPts + frame * PtsStep; }
};

// The clip OpenMediaFile opens next (the stream argument is not read).
extern TFakeClip* FakeClipToOpen;

TFFMpegEntryPoints FakeMediaLibrary();
// A clip of 25 frames per second, time base 1/25, 100 frames, 64 x 48
// planar YUV, in an AVI; 4 s long.
TFakeClip PlainFakeClip();

// Puts the scripted library behind the library gate while it lives: every
// path loads it, minus the entry points named in Missing. The shared
// instance is let go before and after. Gates nest: the inner one serves
// while it lives.
class TFakeLibraryGate {
public:
    struct TState {
        std::set<std::string> Missing;
        int32_t Loads = 0, Unloads = 0;
        bool Loadable = true;
        std::u16string LastPath;
    };
    TFakeLibraryGate();
    ~TFakeLibraryGate();
    TFakeLibraryGate(const TFakeLibraryGate&) = delete;
    TFakeLibraryGate& operator=(const TFakeLibraryGate&) = delete;

    TState State;

private:
    TFakeLibraryGate* FPrevious;
    TFFMpegLibraryGate FSaved;
};
