#include "kivApplication.h"

#include "zuExceptions.h"

TApplication* Application = nullptr;

namespace {

// Checked before the event list is made, so that a refused application
// leaves nothing behind.
int32_t BucketsOfTheOnlyApplication(int32_t bucketCount)
{
    KivAssert(Application == nullptr);
    return bucketCount;
}

}  // namespace

TApplication::TApplication() : TApplication(ApplicationEventBuckets) {}

TApplication::TApplication(int32_t bucketCount) : TPostEventList(BucketsOfTheOnlyApplication(bucketCount), 0)
{
    Application = this;
}

void TApplication::Dispose()
{
    if (Application == this)
        Application = nullptr;
    TPostEventList::Dispose();
}
