/*
 * Hands out pieces of executable pages, first fit, and joins them again on release.
 * AllocThunkMemory makes the global allocator on demand; this asks its pages in turn and adds a
 * page when none can serve. Each page keeps its pieces as a linked list that covers the block
 * without gaps, with FFreeCount as the sum of the free ones. Release runs the same way back:
 * piece, then page, then the allocator itself once its last page is gone.
 */
#include "winVirtualMemoryManager.h"

#include <algorithm>

#include "zuExceptions.h"

// ---- the executable-page gate ----------------------------------------------------

namespace {

void* NoPages(size_t)
{
    return nullptr;
}

void NoFreePages(void*, size_t) {}
void NoFlush(const void*, size_t) {}

constexpr TExecutablePageGate DefaultPageGate = {NoPages, NoFreePages, NoFlush};

// Initialized from a constant, so the gate can be called before any unit has started.
TExecutablePageGate PageGate = DefaultPageGate;

}  // namespace

const TExecutablePageGate& ExecutablePageGate()
{
    return PageGate;
}

// Filling nil entries here lets the callers use the gate without testing it. Pages go back through
// the gate in use at that moment, so replacing it while pages exist hands their blocks to the new
// FreePages.
void SetExecutablePageGate(const TExecutablePageGate& gate)
{
    PageGate.AllocPages = gate.AllocPages ? gate.AllocPages : DefaultPageGate.AllocPages;
    PageGate.FreePages = gate.FreePages ? gate.FreePages : DefaultPageGate.FreePages;
    PageGate.FlushCode = gate.FlushCode ? gate.FlushCode : DefaultPageGate.FlushCode;
}

// ---- pieces ------------------------------------------------------------------------

TVirtualPointer::TVirtualPointer(uint8_t* address, size_t size, TVirtualPointer* next)
    : Address(address), Size(size), Next(next)
{
}

// ---- pages -------------------------------------------------------------------------

TVirtualPage::TVirtualPage(size_t size)
{
    KivAssert(size != 0);
    // Rounds up to whole pages: 5000 bytes become 8192, 4096 stay 4096.
    FSize = (size + VirtualPageSize - 1) / VirtualPageSize * VirtualPageSize;
    FBase = static_cast<uint8_t*>(PageGate.AllocPages(FSize));
    KivAssert(FBase != nullptr);
    FFreeCount = FSize;
    FPieces = New<TVirtualPointer>(FBase, FSize, nullptr);
}

void TVirtualPage::Dispose()
{
    while (TVirtualPointer* p = FPieces) {
        FPieces = p->Next;
        Free(p);
    }
    if (FBase)
        PageGate.FreePages(FBase, FSize);
    FBase = nullptr;
    FFreeCount = 0;
    TCommonObject::Dispose();
}

bool TVirtualPage::Contains(const void* address) const
{
    auto* a = static_cast<const uint8_t*>(address);
    return a >= FBase && a < FBase + FSize;
}

void* TVirtualPage::Alloc(size_t size)
{
    for (TVirtualPointer* p = FPieces; p; p = p->Next) {
        if (!p->Free || p->Size < size)
            continue;
        // The rest becomes a free piece right behind this one, which keeps address order: 20 bytes
        // from a new page leave a piece of 4076 at offset 20.
        if (p->Size > size) {
            p->Next = New<TVirtualPointer>(p->Address + size, p->Size - size, p->Next);
            p->Size = size;
        }
        p->Free = 0;
        FFreeCount -= size;
        return p->Address;
    }
    return nullptr;
}

void TVirtualPage::Release(void* address)
{
    TVirtualPointer* prev = nullptr;
    TVirtualPointer* p = FPieces;
    // A free piece at the address is a second release of it: it would count
    // its bytes twice.
    while (p && (p->Address != address || p->Free)) {
        prev = p;
        p = p->Next;
    }
    KivAssert(p != nullptr);
    FFreeCount += p->Size;
    p->Free = 1;
    // Two free pieces never stay side by side, so one merge in each direction is enough. The
    // following piece is merged first, so that the preceding one then takes over the combined
    // size.
    if (TVirtualPointer* next = p->Next; next && next->Free) {
        p->Size += next->Size;
        p->Next = next->Next;
        Free(next);
    }
    if (prev && prev->Free) {
        prev->Size += p->Size;
        prev->Next = p->Next;
        Free(p);
    }
}

// ---- the page list -------------------------------------------------------------------

void TVirtualMemory::Dispose()
{
    for (TVirtualPage* page : FPages)
        Free(page);
    FPages.clear();
    TCommonObject::Dispose();
}

void* TVirtualMemory::Alloc(size_t size)
{
    for (TVirtualPage* page : FPages) {
        // Only a quick rejection: the free bytes may be scattered over pieces that are each too
        // small, in which case Alloc gives nil and the search goes on.
        if (page->FreeCount() < size)
            continue;
        if (void* p = page->Alloc(size))
            return p;
    }
    auto* page = New<TVirtualPage>(size);
    FPages.push_back(page);
    return page->Alloc(size);
}

void TVirtualMemory::Release(void* address)
{
    // The page is found by its range, not by the address rounded down to a
    // page boundary: a block of several pages holds pieces past its first
    // 4096 bytes too.
    auto it = std::find_if(FPages.begin(), FPages.end(), [&](TVirtualPage* p) { return p->Contains(address); });
    KivAssert(it != FPages.end());
    TVirtualPage* page = *it;
    page->Release(address);
    // Everything free means the merges have left a single piece. The iterator is still valid here,
    // since releasing a piece does not touch FPages.
    if (page->FreeCount() == page->Size()) {
        FPages.erase(it);
        Free(page);
    }
}

// ---- the global thunk memory -------------------------------------------------------

namespace {
TVirtualMemory* GlobalThunkMemory = nullptr;

void FreeThunkMemoryWhenEmpty()
{
    if (GlobalThunkMemory && GlobalThunkMemory->PageCount() == 0)
        FreeAndNil(GlobalThunkMemory);
}
}  // namespace

void* AllocThunkMemory(size_t size)
{
    if (!GlobalThunkMemory)
        GlobalThunkMemory = New<TVirtualMemory>();
    void* p = nullptr;
    try {
        p = GlobalThunkMemory->Alloc(size);
    } catch (...) {
        // A refused first page leaves no empty allocator behind.
        FreeThunkMemoryWhenEmpty();
        throw;
    }
    KivAssert(p != nullptr);
    return p;
}

void FreeThunkMemory(void* address)
{
    KivAssert(GlobalThunkMemory != nullptr);
    GlobalThunkMemory->Release(address);
    FreeThunkMemoryWhenEmpty();
}

const TVirtualMemory* ThunkMemory()
{
    return GlobalThunkMemory;
}
