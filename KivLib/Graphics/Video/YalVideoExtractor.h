// TYalVideoExtractor: decodes the frames of one playing clip ahead of need,
// on a job thread of its own, into a small pool of frames.
//
// The engine thread asks for the frame of a show time (RequestFrame), takes
// the nearest decoded frame out of the pool (TakeNearestFrame), draws it and
// puts it back (PutFrame); taking asks the job for the frame of the next
// display time, so decoding runs one frame ahead of drawing. The owner gives
// the pool its frames (ReturnFrame; two at the start), which the draw device
// makes.
//
// Ownership: the pool holds one reference on each of its frames; a frame
// taken out moves with its reference into the caller's entry and back with
// PutFrame. The extractor frees its source when it owns it. It is reference
// counted: the owner calls Clear, then drops its reference; the job thread
// holds one of its own while it runs.
//
// Threads and locks: the engine thread and the job thread meet here. The
// pool, the request and JobDone are touched only under the extractor's
// monitor; the decode runs outside it, on a frame that is out of the pool,
// so the engine never sees a frame being written. Source and Info belong to
// the job thread after creation (Info is read-only).
#pragma once

#include <cstdint>
#include <vector>

#include "KivLib/Graphics/Video/VideoSource.h"
#include "KivLib/kivMonitors.h"

// FrameIndex of a free frame, and of a frame whose content was lost (it
// matches no index and is refilled first).
constexpr int32_t FreeFrameIndex = -2;
constexpr int32_t LostFrameIndex = -2147483647;
// Requested while the job has nothing to do.
constexpr int32_t NoFrameRequested = -2;
// The pool's first capacity; it doubles when full.
constexpr size_t ExtractorPoolStart = 4;

struct TExtractorEntry {
    TYUVImage* Frame = nullptr;
    int32_t Tag = FreeFrameIndex;
    int32_t FrameIndex = FreeFrameIndex;
};

class TYalVideoExtractor : public TActiveMonitor {
public:
    // Asserts a source; copies its information.
    TYalVideoExtractor(TFrameSource* source, bool ownsSource);
    // Starts the job, one priority level below the creator's thread.
    void AfterConstruction() override;
    // Frees an owned source and the pool's frames (the job has ended).
    void Dispose() override;

    // A new or finished frame joins the pool as free.
    void ReturnFrame(TYUVImage* frame);
    // Appends the entry when it holds a frame, and clears the caller's entry.
    void PutFrame(TExtractorEntry& entry);
    // Asks for the frame of the time unless the pool holds it; with wait,
    // until the job has delivered it (or stops).
    void RequestFrame(bool wait, double ms);
    // Moves the pool's frame nearest to the time into the entry (nil when the
    // pool is empty) and asks for the frame of the next display time; true
    // when the frame is exactly the one of the time.
    bool TakeNearestFrame(TExtractorEntry& entry, double displayRate, double ms);
    void GetFrameTimes(int32_t index, double& start, double& end) const;
    // The frame of a time: 0 to FrameCount - 1.
    int32_t TimeToFrame(double ms) const;
    // Stops the job, releases the pool's frames and empties the pool.
    void Clear();

    const TFrameSourceInfo& Info() const { return FInfo; }
    bool JobDone();
    // The request and the pool, as seen under the monitor (for tests).
    int32_t Requested();
    std::vector<TExtractorEntry> PoolSnapshot();

private:
    void Job();
    // The pool entry of that index, or -1; under the monitor.
    int32_t Find(int32_t frameIndex) const;
    void ReleasePool();

    TFrameSource* FSource;
    bool FOwnsSource;
    TFrameSourceInfo FInfo;
    std::vector<TExtractorEntry> FPool;
    int32_t FRequested = NoFrameRequested;
    bool FJobDone = false;
};
