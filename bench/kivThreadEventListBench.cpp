// The round trip of a Send to an idle worker (the worker sleeps on an event
// until a message arrives, handles it, and the sender wakes), against the
// same hand-off done with a bare std::mutex and std::condition_variable, in
// the same run, batches of the two alternating.
// Counters: ratio (Send time / hand-off time), us per round trip of each.
// Goal: within RoundTripGoal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "BenchGoal.h"
#include "KivLib/kivThreadEventList.h"
#include "KivLib/zuThreads2.h"
#include "KivLib/zuSystemGate.h"

namespace {

constexpr int RoundTripsPerBatch = 1000;
constexpr double RoundTripGoal = 2;
constexpr int32_t PingEvent = 1;

// A queue that wakes its worker whenever a message arrives.
class TWakingQueue : public TThreadEventList {
public:
    explicit TWakingQueue(TEvent* wake) : FWake(wake) {}
    void Notify(bool) override { FWake->SetEvent(); }

private:
    TEvent* FWake;
};

class TIdleWorker : public TThread {
public:
    TIdleWorker()
    {
        Wake = New<TEvent>();
        Queue = New<TWakingQueue>(Wake);
        Queue->Subscribe(PingEvent, EventHandlerOf<&TIdleWorker::OnPing>(this));
    }
    void Dispose() override
    {
        EndThread();
        FreeAndNil(Queue);
        FreeAndNil(Wake);
        TThread::Dispose();
    }
    void Terminate() override
    {
        TThread::Terminate();
        if (Wake)  // nil once Dispose freed it
            Wake->SetEvent();
    }
    void Execute() override
    {
        Queue->SetOwnerThread(SystemGate().CurrentThreadId());
        while (!Terminated()) {
            Wake->Wait();
            Wake->ResetEvent();
            Queue->DispatchPending();
        }
    }
    void OnPing(TCommonObject*, int32_t, TCommonObject*) { ++Pings; }

    TEvent* Wake = nullptr;
    TWakingQueue* Queue = nullptr;
    int64_t Pings = 0;
};

// The reference: one request flag and one done flag under a mutex.
class THandOff {
public:
    THandOff()
        : FWorker([this] {
              std::unique_lock<std::mutex> lock(FLock);
              for (;;) {
                  FRequestChanged.wait(lock, [this] { return FRequest || FStop; });
                  if (FStop)
                      return;
                  FRequest = false;
                  ++Pings;
                  FDone = true;
                  FDoneChanged.notify_one();
              }
          })
    {
    }
    ~THandOff()
    {
        {
            std::lock_guard<std::mutex> g(FLock);
            FStop = true;
        }
        FRequestChanged.notify_one();
        FWorker.join();
    }
    void RoundTrip()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FRequest = true;
        FDone = false;
        FRequestChanged.notify_one();
        FDoneChanged.wait(lock, [this] { return FDone; });
    }
    int64_t Pings = 0;

private:
    std::mutex FLock;
    std::condition_variable FRequestChanged;
    std::condition_variable FDoneChanged;
    bool FRequest = false;
    bool FDone = false;
    bool FStop = false;
    std::thread FWorker;
};

void SendRoundTrip(benchmark::State& state)
{
    auto* worker = New<TIdleWorker>();
    if (!worker->Start()) {
        state.SkipWithError("no worker thread");
        Free(worker);
        return;
    }
    THandOff handOff;
    using TClock = std::chrono::steady_clock;
    double ours = 0;
    double reference = 0;
    for (auto _ : state) {
        auto t0 = TClock::now();
        for (int i = 0; i < RoundTripsPerBatch; ++i)
            worker->Queue->Send(PingEvent, nullptr);
        auto t1 = TClock::now();
        for (int i = 0; i < RoundTripsPerBatch; ++i)
            handOff.RoundTrip();
        auto t2 = TClock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        reference += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    const double trips = static_cast<double>(state.iterations()) * RoundTripsPerBatch;
    SetRatio(state, ours / reference);
    SetGoal(state, RoundTripGoal);
    state.counters["send_us"] = ours * 1e6 / trips;
    state.counters["handoff_us"] = reference * 1e6 / trips;
    benchmark::DoNotOptimize(worker->Pings);
    benchmark::DoNotOptimize(handOff.Pings);
    Free(worker);
}

}  // namespace

BENCHMARK(SendRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
