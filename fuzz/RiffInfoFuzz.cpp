// WAVE files from outside, read through the extractor as a ".wav" sound; a
// file it accepts is converted, sought to its middle and converted again.
// What may come of damaged data: a refusal, or sound and then the end of
// the data. A hang, a converter that never ends, an output block that does
// not hold what was asked, and any sanitizer report are faults.
#include <cstdint>
#include <string>

#include "SoundFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSound(data, size, u".wav");
    return 0;
}
