// Speed-curve texts from show descriptions: reading never raises; what was
// read names only key indices the text has (0 <= from <= to < key count,
// from < to when there are several keys); the text written from it reads
// back to the same storage, so it writes the same text again; and adding and
// deleting key times afterwards keeps the storage usable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "YalLib2/SpeedStorage.h"

namespace {

void CheckIntervals(const TSpeedStorage& s)
{
    for (int32_t i = 0; i < s.GetIntervalCount(); ++i) {
        const TInterval& v = s.Interval(i);
        const bool inside = 0 <= v.From && v.From <= v.To && v.To < s.GetKeyCount();
        if (!inside || (v.From == v.To && s.GetKeyCount() > 1))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TSpeedStorage storage(0);
    storage.ReadFromText(text);
    CheckIntervals(storage);

    const std::string written = storage.WriteToText();
    TSpeedStorage again(0);
    again.ReadFromText(written);
    if (again.WriteToText() != written)
        std::abort();

    // Edits with times taken from the input: every key added is there to be
    // deleted, so the deletions never miss.
    for (size_t i = 0; i + 1 < size && i < 16; i += 2) {
        const int32_t time = int32_t(data[i]) * 100 - 5000;
        if (data[i + 1] & 1)
            storage.AddKeyPoint(time);
        else if (storage.GetKeyCount() > 0)
            storage.DeleteKeyPoint(storage.GetKeyTime(data[i + 1] % storage.GetKeyCount()));
    }
    return 0;
}
