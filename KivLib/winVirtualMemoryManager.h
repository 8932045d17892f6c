// The allocator of executable memory for thunks: blocks of whole 4096-byte
// pages split into pieces, neighbouring free pieces merged on release, a
// block given back to the system as soon as it is wholly free.
//
// Owns: the global TVirtualMemory (made by the first AllocThunkMemory, freed
// by the FreeThunkMemory that empties it), its pages and their pieces.
// Threads: the main thread only; there is no lock, the callers (thunks,
// window subclassing) keep to that thread.
// Raises: the check "Assertion failure" (EAbort) for a page of size 0, for
// executable memory the system refuses, and for releasing an address that no
// page or used piece holds.
//
// The blocks themselves come from the executable-page gate: VirtualAlloc and
// VirtualFree on Windows (filled in when the units start), a stand-in in the
// host tests. Until it is filled the gate gives no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zuTypes.h"

// ---- the executable-page gate ----------------------------------------------------

struct TExecutablePageGate {
    // Committed readable, writable and executable memory of the size (a
    // multiple of 4096), or nil when the system gives none.
    void* (*AllocPages)(size_t size);
    // Gives a block from AllocPages back.
    void (*FreePages)(void* base, size_t size);
    // Called after machine code was written at the address, so that the
    // processor does not run stale instructions (FlushInstructionCache).
    void (*FlushCode)(const void* address, size_t size);
};

const TExecutablePageGate& ExecutablePageGate();
// Replaces the gate; entries left nil keep the harmless default (no memory,
// nothing to free, nothing to flush).
void SetExecutablePageGate(const TExecutablePageGate& gate);

// ---- pages and pieces ------------------------------------------------------------

constexpr size_t VirtualPageSize = 4096;

// One piece of a page. Pieces of a page follow each other in address order.
class TVirtualPointer : public TCommonObject {
public:
    TVirtualPointer(uint8_t* address, size_t size, TVirtualPointer* next);

    uint8_t* Address;
    size_t Size;
    uint8_t Free = 1;
    TVirtualPointer* Next;
};

// One block of executable memory: the requested size rounded up to a
// multiple of 4096; a new block is one free piece.
class TVirtualPage : public TCommonObject {
public:
    // Fails the check for a size of 0 and when the gate gives no memory.
    explicit TVirtualPage(size_t size);
    void Dispose() override;

    // The first free piece that is large enough, split when larger; nil when
    // none fits.
    void* Alloc(size_t size);
    // Frees the used piece at the address and merges it with free
    // neighbours. Fails the check when no used piece starts there.
    void Release(void* address);

    uint8_t* Base() const { return FBase; }
    size_t Size() const { return FSize; }
    size_t FreeCount() const { return FFreeCount; }
    bool Contains(const void* address) const;
    const TVirtualPointer* FirstPiece() const { return FPieces; }

private:
    uint8_t* FBase = nullptr;
    size_t FSize = 0;
    size_t FFreeCount = 0;
    TVirtualPointer* FPieces = nullptr;
};

// The pages, in creation order.
class TVirtualMemory : public TCommonObject {
public:
    void Dispose() override;

    // From the first page, in array order, that can serve the request; else
    // from a new page made for the size.
    void* Alloc(size_t size);
    // Releases the piece in the page that holds the address (the check fails
    // when none does); a page left wholly free is removed and given back.
    void Release(void* address);

    size_t PageCount() const { return FPages.size(); }
    const TVirtualPage* Page(size_t index) const { return FPages[index]; }

private:
    std::vector<TVirtualPage*> FPages;
};

// ---- the global thunk memory -------------------------------------------------------

// A piece of executable memory of the size; fails the check when there is
// none.
void* AllocThunkMemory(size_t size);
// Gives a piece from AllocThunkMemory back; the global allocator goes with
// its last page.
void FreeThunkMemory(void* address);
// The global allocator; nil while no thunk memory is in use.
const TVirtualMemory* ThunkMemory();
