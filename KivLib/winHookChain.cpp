#include "winHookChain.h"

namespace {
size_t LiveLinks = 0;
}  // namespace

THookLink::THookLink()
{
    ++LiveLinks;
}

void THookLink::Dispose()
{
    ReleaseHookLinks(std::exchange(FNext, nullptr));
    --LiveLinks;
    TCommonRefObject::Dispose();
}

void ReleaseHookLinks(THookLink* first)
{
    THookLink* entry = first;
    while (entry) {
        // Holding the last reference, take over the entry's link first, so
        // that its Dispose has nothing left to release and the chain behind
        // it goes here, one entry at a time.
        THookLink* next = entry->RefCount() == 1 ? std::exchange(entry->FNext, nullptr) : nullptr;
        entry->_Release();
        entry = next;
    }
}

size_t LiveHookLinks()
{
    return LiveLinks;
}
