// The abstract base of the one application object of the program.
//
// The application is an event list with 4096 buckets: any thread allocates
// event ids on it, subscribes handlers and posts or sends events that the
// main thread dispatches. The message loop, the posting to the main thread
// and the end-of-program wait belong to the Windows application, which
// implements the abstract operations here.
//
// Exactly one exists at a time: making a second fails the check "Assertion
// failure" (EAbort); freeing it clears Application, after which a new one
// may be made. When a descendant's constructor raises, Dispose never runs:
// the application part's destructor then clears Application and frees the
// event list's own objects, so that a failed making leaves no application
// behind. Made and freed on the main thread.
#pragma once

#include <string>

#include "kivEventList.h"

constexpr int32_t ApplicationEventBuckets = 4096;

class TApplication : public TPostEventList {
public:
    TApplication();
    // Clears Application, then the event-list cleanup.
    void Dispose() override;
    // Does something only for an application whose making failed (see the
    // header): Application still names it then.
    ~TApplication() override;

    virtual void Finalize() = 0;
    virtual bool Terminated() = 0;
    virtual std::u16string GetTitle() = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    virtual void Initialize() = 0;
    virtual void Run() = 0;
    virtual void Terminate() = 0;
    virtual void AddBusyObject(TCommonObject* object) = 0;
    virtual void RemoveBusyObject(TCommonObject* object) = 0;

protected:
    // For descendants that check their own global first: the bucket count is
    // what their check returns (ApplicationEventBuckets); this constructor
    // still checks Application.
    explicit TApplication(int32_t bucketCount);
};

// The one application object; nil while none exists.
extern TApplication* Application;
