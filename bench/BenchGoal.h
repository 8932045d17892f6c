// How a benchmark states its result, which tools/bench.sh prints as one line
// per benchmark: its name, its ratio and its goal.
//
// Every benchmark sets the counter "ratio" (SetRatio): its own figure (a
// time, or a size) divided by the same figure of a reference measured in
// the same run. A benchmark with a goal also sets "goal" (SetGoal): the
// largest ratio that meets it; a goal of "at least as fast as the
// reference" is 1. Without "goal" the ratio is reported only. Any other
// counter may carry a goal of its own on the same terms, in a counter of its
// name followed by "_goal" (SetCounterGoal).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

constexpr const char* RatioCounter = "ratio";
constexpr const char* GoalCounter = "goal";
constexpr const char* CounterGoalSuffix = "_goal";

inline void SetRatio(benchmark::State& state, double ratio)
{
    state.counters[RatioCounter] = ratio;
}

inline void SetGoal(benchmark::State& state, double mostRatio)
{
    state.counters[GoalCounter] = mostRatio;
}

inline void SetCounterGoal(benchmark::State& state, const std::string& counter, double most)
{
    state.counters[counter + CounterGoalSuffix] = most;
}
