// Desktop composition: DwmIsCompositionEnabled of "DWMAPI.DLL", which
// exists from Windows Vista on.
//
// The library is loaded (program folder first) and the procedure looked up
// on the first call that needs them; once found, the procedure is kept and
// called directly. While the library cannot be loaded or lacks the
// procedure the answer is E_NOTIMPL, and the next call tries again. The
// unit's end frees the library.
//
// Threads: the main thread.
// Raises: nothing.
#pragma once

#include <windows.h>

#include <string>

constexpr const char16_t* DwmLibraryName = u"DWMAPI.DLL";
constexpr const char* IsCompositionEnabledEntry = "DwmIsCompositionEnabled";

// One library with its DwmIsCompositionEnabled. Its owner frees the library
// with Release (the global query's at the unit's end); going out of scope
// frees nothing.
class TCompositionQuery {
public:
    TCompositionQuery(const char16_t* libraryName, const char* entryName)
        : FLibraryName(libraryName), FEntryName(entryName)
    {
    }
    TCompositionQuery(const TCompositionQuery&) = delete;
    TCompositionQuery& operator=(const TCompositionQuery&) = delete;

    // The procedure's result and flag; E_NOTIMPL (enabled false) when the
    // library or the procedure is missing.
    HRESULT IsCompositionEnabled(bool& enabled);
    // Frees the library and forgets the procedure.
    void Release();
    bool Loaded() const { return FLibrary != nullptr; }

private:
    using TDwmIsCompositionEnabled = HRESULT(WINAPI*)(BOOL* enabled);

    const char16_t* FLibraryName;
    const char* FEntryName;
    HMODULE FLibrary = nullptr;
    TDwmIsCompositionEnabled FProc = nullptr;
};

// The query of "DWMAPI.DLL".
HRESULT IsCompositionEnabled(bool& enabled);
