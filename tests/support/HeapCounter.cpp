#include "support/HeapCounter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool Counting = false;
thread_local int64_t InUseBytes = 0;
thread_local int64_t PeakBytes = 0;

size_t BlockSize(void* p)
{
#ifdef _WIN32
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

void* Allocate(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    if (Counting) {
        InUseBytes += int64_t(BlockSize(p));
        if (InUseBytes > PeakBytes)
            PeakBytes = InUseBytes;
    }
    return p;
}

void Release(void* p) noexcept
{
    if (!p)
        return;
    if (Counting)
        InUseBytes -= int64_t(BlockSize(p));
    std::free(p);
}

}  // namespace

TCountHeap::TCountHeap()
{
    InUseBytes = 0;
    PeakBytes = 0;
    Counting = true;
}

TCountHeap::~TCountHeap()
{
    Counting = false;
}

int64_t TCountHeap::InUse() const
{
    return InUseBytes;
}

int64_t TCountHeap::Peak() const
{
    return PeakBytes;
}

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
