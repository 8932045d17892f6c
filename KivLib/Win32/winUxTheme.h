// The theme library (uxtheme.dll): a reference-counted handle with the table
// of its entry points.
//
// The system never loads the library; whoever takes a reference stores the
// handle, raises the count and fills the table (entry i is the procedure
// named ThemeEntryPointNames[i]) under ThemeLibraryLock. ReleaseThemeLibrary
// drops one reference; when none is left it frees the library and clears
// the table. The unit's start makes the lock; its end releases the
// references that remain and deletes the lock.
//
// Threads: any; every access to the handle, the count and the table is made
// under ThemeLibraryLock.
// Raises: nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class TCriticalSection;

constexpr size_t ThemeEntryPointCount = 47;
extern const char* const ThemeEntryPointNames[ThemeEntryPointCount];

extern TCriticalSection* ThemeLibraryLock;
extern HMODULE ThemeLibrary;
extern int32_t ThemeLibraryReferences;
extern FARPROC ThemeEntryPoints[ThemeEntryPointCount];

// Drops one reference (nothing when none is held); at none left, a loaded
// library is freed and the table cleared.
void ReleaseThemeLibrary();
