// A POSIX stand-in for the executable-page gate, filled in when the units
// start like the Windows gate. The host tests only check the bytes of thunks
// and the allocator's bookkeeping and never run thunk code, so the pages
// are plain readable and writable memory.
#include <sys/mman.h>

#include "KivLib/winVirtualMemoryManager.h"
#include "KivLib/zuUnits.h"

namespace {

void* PosixAllocPages(size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void PosixFreePages(void* base, size_t size)
{
    munmap(base, size);
}

void PosixFlushCode(const void*, size_t) {}

void InstallPageGate()
{
    SetExecutablePageGate({PosixAllocPages, PosixFreePages, PosixFlushCode});
}

TUnitRegistration Unit(TUnitOrder::winThunks, "PosixPageGate", InstallPageGate, nullptr);

}  // namespace
