// The parameters of an animated picture: a grid of frames (columns x rows,
// read row by row, Count of them), the delay of each frame, the number of
// repetitions and the start offset; and the rectangle of one frame.
//
// Bounds: a grid side or a frame count below 1 counts as 1, and a count
// above MaxAnimationFrames as that many, wherever these functions read them
// (a show file may say anything), so Delays always has Count entries, at
// least one, and no frame rectangle divides by zero.
//
// Threads: plain records and pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "KivLib/zuTypes.h"

// The delay of a frame when the show gives none, in milliseconds.
constexpr int32_t DefaultFrameDelay = 100;
// The most frames one picture's grid is taken to hold.
constexpr int32_t MaxAnimationFrames = 65536;

struct TImageAnimationParams {
    int32_t Columns = 1;   // "AnimColumns"
    int32_t Rows = 1;      // "AnimRows"
    int32_t Count = 1;     // "AnimCount"
    TDynIntArray Delays = {DefaultFrameDelay};  // "AnimInterval", ms, Count entries
    int32_t RepCount = 0;  // "AnimRepCount"
    double Offset = 0;     // "AnimOffset"
};

// The record readers start from.
extern const TImageAnimationParams DefaultAnimationParams;

// Brings Columns, Rows and Count into 1 .. MaxAnimationFrames.
void NormalizeAnimationGrid(TImageAnimationParams& params);

// Fills Delays (Count entries, after NormalizeAnimationGrid) from a comma
// list: each item skips leading blanks and tabs and runs to the next comma;
// items beyond Count are not read. When every item read is an integer, the
// entries after the last item given repeat it; an empty text, or an item
// among the first Count that is not an integer, gives DefaultFrameDelay
// everywhere.
void ParseFrameDelays(std::u16string_view text, TImageAnimationParams& params);

// Equal Columns, Rows, Count, Offset and RepCount, and equal Delays.
bool SameAnimationParams(const TImageAnimationParams& a, const TImageAnimationParams& b);
// Same length and the same values.
bool SameIntArrays(const TDynIntArray& a, const TDynIntArray& b);

// Frame (column, row) of a width x height picture cut into columns x rows
// (each below 1 counts as 1): left = column x (width div columns), top = row
// x (height div rows), right and bottom one frame further.
TRect GetAnimationFrameRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column,
                            int32_t row);
