// The long-lived worker thread with its own message queue.
//
// Other threads post or send events into Queue(); the thread runs OnStart,
// then Step again and again until it is terminated, then OnStop. Every
// subclass's Step handles the queue with DispatchPending first and then does
// one turn of its work. HandleEvent sees every dispatched message first.
//
// Terminate closes the queue first (waking every sender), then sets the
// terminated flag. An exception that leaves OnStart or Step ends the thread
// as any thread exception does (TThread), after closing the queue, so that
// no later Send waits for a thread that is gone, and after writing a line
// through YalThreadErrorLog; OnStop is then not run.
//
// Threads: Start, Stop and Free belong to the owner's thread; Terminate and
// the queue may be used from any thread; HandleEvent, OnStart, Step and
// OnStop run on the worker thread.
#pragma once

#include <string>

#include "kivThreadEventList.h"
#include "zuThreads2.h"

// Writes the line that a worker's ending exception leaves, e.g.
// "Thread \"TYalEngine\" ended by exception EOSError: disk full". The log
// replaces it when it starts; until then the line goes to the debugger
// output (DebugOut).
using TYalThreadErrorLogProc = void (*)(const std::u16string& line);
extern TYalThreadErrorLogProc YalThreadErrorLog;

class TYalThread : public TThread {
public:
    // No system thread yet; a new open queue whose OnEvent is HandleEvent.
    TYalThread();
    // The thread's end as in TThread (terminate, which closes the queue; wait
    // up to ThreadDisposeWaitMs; kill), then the queue goes.
    void Dispose() override;
    void Execute() override;
    // Closes the queue, then sets the terminated flag.
    void Terminate() override;
    // Sees every message of the queue first; empty here.
    virtual void HandleEvent(TThreadEventList* sender, int32_t eventId, bool& handled, TCommonObject* data);
    virtual void OnStart();
    // Clears the started flag.
    virtual void OnStop();
    virtual void Step() = 0;
    // TThread::Start; its result is the started flag.
    virtual bool Start();
    // Terminate, then waits for the thread without a time limit.
    virtual void Stop();

    TThreadEventList* Queue() const { return FQueue; }
    bool Started() const { return FStarted.load(); }

private:
    TThreadEventList* FQueue = nullptr;
    std::atomic<bool> FStarted{false};
};
