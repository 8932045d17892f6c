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

TApplication::~TApplication()
{
    // A freed application was disposed and no longer is the global one; the
    // descendant parts of one whose constructor raised are gone already, so
    // only the application part's own cleanup runs.
    if (Application == this)
        TApplication::Dispose();
}
