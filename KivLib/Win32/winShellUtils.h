// Shell items from paths, with shell32's SHCreateItemFromParsingName bound
// at run time (it exists from Windows Vista on).
//
// When the unit starts it initialises COM on the main thread (CoInitialize),
// which it undoes when it ends; it also releases the shell library then.
//
// Threads: the main thread (the dialogs that need shell items run there).
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

constexpr const wchar_t* ShellLibraryName = L"shell32.dll";
constexpr const char* CreateItemFromParsingNameEntry = "SHCreateItemFromParsingName";

// One procedure of a library: the library is loaded and the procedure looked
// up on the first call of Get; the answer (also a missing one) is kept until
// Release, which frees the library.
class TLateBoundProc {
public:
    TLateBoundProc(const wchar_t* library, const char* entry) : FLibraryName(library), FEntryName(entry) {}
    ~TLateBoundProc() { Release(); }
    TLateBoundProc(const TLateBoundProc&) = delete;
    TLateBoundProc& operator=(const TLateBoundProc&) = delete;

    // The procedure, nil when the library or the entry is missing.
    FARPROC Get();
    void Release();
    // True while the library is loaded.
    bool Loaded() const { return FLibrary != nullptr; }

private:
    const wchar_t* FLibraryName;
    const char* FEntryName;
    bool FLookedUp = false;
    HMODULE FLibrary = nullptr;
    FARPROC FProc = nullptr;
};

// SHCreateItemFromParsingName of the path (bind context may be nil); E_NOTIMPL
// when shell32 or the entry is missing.
HRESULT CreateItemFromParsingName(const std::u16string& path, IBindCtx* bindContext, REFIID iid, void** item);
