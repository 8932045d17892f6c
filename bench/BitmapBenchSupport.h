// The reference of the bitmap benchmarks: memcpy of as many bytes as the
// bitmap holds, timed in the same iterations as the operation measured.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "BenchGoal.h"

// Runs operation () and then a memcpy of bytes bytes in every iteration and
// sets the counters: ratio (operation time / memcpy time), rateName (the
// operation's megapixels per second for megapixels per run) and memcpy_MPps
// (the same for memcpy). The iteration time is the operation's.
template <class F>
void TimeAgainstMemcpy(benchmark::State& state, size_t bytes, double megapixels, const std::string& rateName,
                       F&& operation)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    using TClock = std::chrono::steady_clock;
    double measured = 0;
    double reference = 0;
    for (auto _ : state) {
        auto t0 = TClock::now();
        operation();
        auto t1 = TClock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to[bytes - 1]);
        auto t2 = TClock::now();
        const double m = std::chrono::duration<double>(t1 - t0).count();
        measured += m;
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(m);
    }
    const double total = double(state.iterations()) * megapixels;
    SetRatio(state, measured / reference);
    state.counters[rateName] = total / measured;
    state.counters["memcpy_MPps"] = total / reference;
}
