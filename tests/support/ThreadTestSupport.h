// Helpers of the tests of threads, locks and queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KivLib/zuThreads2.h"
#include "KivLib/zuTimeUtils.h"
#include "TestSupport.h"

// A thread that runs a function; Runs counts the runs of Execute.
class TFunctionThread : public TThread {
public:
    using TBody = std::function<void(TFunctionThread&)>;
    explicit TFunctionThread(TBody body) : FBody(std::move(body)) {}
    void Execute() override
    {
        ++Runs;
        if (FBody)
            FBody(*this);
    }
    std::atomic<int> Runs{0};

private:
    TBody FBody;
};

// The exit code of the thread's last run (ThreadStillActive while it runs).
uint32_t ExitCodeOf(const TThread& thread);

// Milliseconds on a steady clock, for measuring waits.
class TStopwatch {
public:
    TStopwatch() : FStart(std::chrono::steady_clock::now()) {}
    int64_t Ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart)
            .count();
    }

private:
    std::chrono::steady_clock::time_point FStart;
};

// Polls the condition every millisecond; false when it did not hold within
// the time.
bool WaitUntil(const std::function<bool()>& condition, int64_t ms = 5000);

// Collects what threads report while it lives: beeps, wide debugger lines
// and error boxes (caption "|" text).
class TThreadReportCapture {
public:
    TThreadReportCapture();
    ~TThreadReportCapture();
    int Beeps() const;
    std::vector<std::u16string> DebugLines() const;
    std::vector<std::string> Boxes() const;

private:
    TGateOverride FOverride;
};

std::string Narrow(const std::u16string& text);
