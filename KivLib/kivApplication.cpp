#include "kivApplication.h"

#include "zuExceptions.h"

TApplication* Application = nullptr;

namespace {

// Checked before the event list is made, so that a refused application
// leaves nothing behind.
int32_t BucketsOfTheOnlyApplication()
{
    KivAssert(Application == nullptr);
    return ApplicationEventBuckets;
}

}  // namespace

TApplication::TApplication() : TPostEventList(BucketsOfTheOnlyApplication(), 0)
{
    Application = this;
}

void TApplication::Dispose()
{
    if (Application == this)
        Application = nullptr;
    TPostEventList::Dispose();
}
