// MPEG audio from outside, read through the extractor as an ".mp3" sound
// (ID3v2 tags, Xing and VBRI headers, a trailing tag, frames cut anywhere);
// a stream it accepts is decoded, sought to its middle and decoded again.
// What may come of damaged data: a refusal, or sound and then the end of
// the data. A hang, a converter that never ends, an output block that does
// not hold what was asked, and any sanitizer report are faults.
#include <cstdint>
#include <string>

#include "SoundFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSound(data, size, u".mp3");
    return 0;
}
