// Loading Direct3D 9 at run time, and the reference holder of its
// interfaces.
//
// The player never imports d3d9.dll: the library is loaded at start-up by
// its full path in the system folder (GetSystemDirectory), never by the
// library search and never from the program's own folder, where a
// d3d9.dll placed beside a show would otherwise run with the player's
// rights. Its one entry "Direct3DCreate9" is looked up then; a library
// without it is freed again at once. Without the library the player has no
// Direct3D engine and draws through GDI.
//
// TDirect3D9Library is one loaded library with its entry; the unit keeps
// the global one (LoadDirect3D9 and the functions below work on it) and
// leaves it loaded at exit. CreateDirect3D9 calls the entry, or the stand-in
// a test installed through ReplaceDirect3DCreate9 (a fault-injecting gate
// over the interfaces).
//
// Threads: loading and unloading at start-up and in tests, on one thread;
// CreateDirect3D9 and the entry may be called from any thread.
// Raises: nothing.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <atomic>
#include <string>
#include <utility>

#include "YalLib2/3DBasics/DXDev3DTables.h"

constexpr const char16_t* Direct3D9LibraryName = u"d3d9.dll";
constexpr const char* Direct3DCreate9EntryName = "Direct3DCreate9";

using TDirect3DCreate9Proc = IDirect3D9*(WINAPI*)(UINT sdkVersion);

class TDirect3D9Library {
public:
    TDirect3D9Library() = default;
    TDirect3D9Library(const TDirect3D9Library&) = delete;
    TDirect3D9Library& operator=(const TDirect3D9Library&) = delete;

    // When nothing is loaded: loads the library of the full path (its own
    // dependencies are looked for in its folder first) and looks the entry
    // up; without the entry the library is freed again and the result is
    // false. True when the entry is there (also when it already was).
    bool Load(const std::u16string& fullPath);
    // Frees the library and forgets the entry; true when nothing was loaded
    // or FreeLibrary succeeded.
    bool Unload();
    bool IsLoaded() const { return FModule != nullptr; }
    HMODULE Module() const { return FModule; }
    TDirect3DCreate9Proc Entry() const { return FEntry.load(); }

private:
    HMODULE FModule = nullptr;
    std::atomic<TDirect3DCreate9Proc> FEntry{nullptr};
};

// The full path of d3d9.dll in the system folder; empty when the system
// does not tell its folder.
std::u16string Direct3D9LibraryPath();

// The global library.
TDirect3D9Library& Direct3D9Library();
// Load of the global library from Direct3D9LibraryPath.
bool LoadDirect3D9();
bool UnloadDirect3D9();
bool IsDirect3D9Loaded();
// The interface the entry (or the installed stand-in) returns; nil when
// there is neither or Direct3D refuses. The caller holds one reference.
IDirect3D9* CreateDirect3D9(uint32_t sdkVersion);
// Installs a stand-in for the entry (nil removes it); the previous stand-in.
TDirect3DCreate9Proc ReplaceDirect3DCreate9(TDirect3DCreate9Proc standIn);

// One counted reference to a COM interface, released when it goes.
template <class I>
class TD3DRef {
public:
    TD3DRef() = default;
    // Takes over a reference the caller holds.
    explicit TD3DRef(I* p) : FPtr(p) {}
    TD3DRef(const TD3DRef&) = delete;
    TD3DRef& operator=(const TD3DRef&) = delete;
    TD3DRef(TD3DRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    TD3DRef& operator=(TD3DRef&& o) noexcept
    {
        if (this != &o)
            Reset(std::exchange(o.FPtr, nullptr));
        return *this;
    }
    ~TD3DRef() { Reset(); }

    // Releases the held reference and takes over p's.
    void Reset(I* p = nullptr)
    {
        if (I* old = std::exchange(FPtr, p))
            old->Release();
    }
    I* Get() const { return FPtr; }
    I* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // For the out parameter of a creating call: releases what is held.
    I** Out()
    {
        Reset();
        return &FPtr;
    }
    I* Detach() { return std::exchange(FPtr, nullptr); }

private:
    I* FPtr = nullptr;
};
