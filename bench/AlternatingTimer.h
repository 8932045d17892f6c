// Times a measured job against its reference in the same run: both run once
// per benchmark iteration, the one that goes first alternating, so that
// neither always meets a warm or a cold cache. Each job returns the amount it
// handled; an amount other than the expected one skips the benchmark with
// the error text. The measured job's time is the iteration's manual time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

struct TAlternatingTimes {
    double Ours = 0;       // seconds of the measured job, all iterations
    double Reference = 0;  // seconds of the reference, all iterations
    double Ratio() const { return Ours / Reference; }
};

template <class FOurs, class FReference>
TAlternatingTimes TimeAlternating(benchmark::State& state, int64_t expected, const char* error, FOurs ours,
                                  FReference reference)
{
    using TClock = std::chrono::steady_clock;
    auto timed = [&](auto job, double& total) {
        const auto t0 = TClock::now();
        const int64_t n = job();
        const double seconds = std::chrono::duration<double>(TClock::now() - t0).count();
        if (n != expected)
            state.SkipWithError(error);
        total += seconds;
        return seconds;
    };
    TAlternatingTimes times;
    bool oursFirst = true;
    for (auto _ : state) {
        double seconds = 0;
        if (oursFirst) {
            seconds = timed(ours, times.Ours);
            timed(reference, times.Reference);
        } else {
            timed(reference, times.Reference);
            seconds = timed(ours, times.Ours);
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(seconds);
    }
    return times;
}
