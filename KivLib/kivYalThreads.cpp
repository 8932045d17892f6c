/*
 * Runs a worker loop around a message queue that lives as long as the thread object. Execute binds
 * the queue to the worker's thread id before OnStart and unbinds it on both ways out. A failure in
 * OnStart or Step also closes the queue, logs one line and is thrown on.
 */
#include "kivYalThreads.h"

#include <exception>

#include "kivUTF8.h"
#include "winDebug.h"
#include "zuSystemGate.h"

namespace {

void DebugOutLine(const std::u16string& line)
{
    DebugOut(line);
}

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// "Thread \"<class>\" ended by exception <class>: <message>".
std::u16string EndingLine(const TThread& thread, std::exception_ptr exc)
{
    std::u16string what;
    try {
        std::rethrow_exception(exc);
    } catch (const Exception& e) {
        std::u16string message;
        try {
            message = Utf8ToWide(e.Message());
        } catch (...) {
            // The message may not be valid UTF-8; its bytes are then widened one by one, so the
            // line is still written.
            message = Ascii(e.Message());
        }
        what = Ascii(e.ClassName()) + u": " + message;
    } catch (const std::exception& e) {
        what = Ascii(ClassNameOfType(typeid(e))) + u": " + Ascii(e.what());
    } catch (...) {
        what = u"(unknown)";
    }
    return u"Thread \"" + Ascii(thread.ClassName()) + u"\" ended by exception " + what;
}

}  // namespace

TYalThreadErrorLogProc YalThreadErrorLog = DebugOutLine;

TYalThread::TYalThread()
{
    FQueue = New<TThreadEventList>();
    FQueue->OnEvent = QueueEventHandlerOf<&TYalThread::HandleEvent>(this);
}

void TYalThread::Dispose()
{
    // The worker uses the queue, so its end comes before the queue is freed.
    EndThread();
    FreeAndNil(FQueue);
    TThread::Dispose();
}

void TYalThread::Execute()
{
    FQueue->SetOwnerThread(SystemGate().CurrentThreadId());
    try {
        OnStart();
        while (!Terminated())
            Step();
    } catch (...) {
        // Nobody dispatches this queue any more.
        FQueue->SetOwnerThread(0);
        FQueue->Close();
        // A failing log must not replace the exception that is thrown on below.
        try {
            YalThreadErrorLog(EndingLine(*this, std::current_exception()));
        } catch (...) {
        }
        throw;
    }
    try {
        OnStop();
    } catch (...) {
    }
    FQueue->SetOwnerThread(0);
}

void TYalThread::Terminate()
{
    if (FQueue)
        FQueue->Close();
    TThread::Terminate();
}

void TYalThread::HandleEvent(TThreadEventList*, int32_t, bool&, TCommonObject*) {}

void TYalThread::OnStart() {}

void TYalThread::OnStop()
{
    FStarted = false;
}

bool TYalThread::Start()
{
    FStarted = TThread::Start();
    return FStarted;
}

void TYalThread::Stop()
{
    // Wait has no time limit, so the request to end must come first.
    Terminate();
    Wait();
}
