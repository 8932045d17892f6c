#include "YalLib2/YalClasses/kivYalSlideUtils3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

TEST(Timing, AReaderOnAnotherThreadSeesOnlyWholeTimes)
{
    // Two times whose upper and lower 32 bits both differ: a torn read
    // would mix them into a third value.
    const double a = 1.0e15 + 0.5;
    const double b = -3.25e-7;
    TRefPtr<TTiming> timing = TRefPtr<TTiming>::Adopt(New<TTiming>());
    timing->SetTime(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            timing->SetTime(i % 2 ? a : b);
    });
    ITiming* reader = timing.Get();
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const double t = reader->GetTime();
        if (std::memcmp(&t, &a, sizeof t) != 0 && std::memcmp(&t, &b, sizeof t) != 0)
            ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    timing->SetTime(4250);
    EXPECT_EQ(reader->GetTime(), 4250);
}

}  // namespace
