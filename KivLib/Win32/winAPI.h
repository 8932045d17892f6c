// Windows version globals of the wide API, library loading from the
// program's folder, and window creation that keeps the floating-point
// control word.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

extern DWORD ApiPlatformId;
extern DWORD ApiMajorVersion;
extern DWORD ApiMinorVersion;

// The text with its %NAME% references expanded.
std::u16string ExpandEnvironmentText(const std::u16string& text);

// The program's folder, with its trailing backslash.
std::u16string ProgramFolderOfModule();

// Makes the program's folder current; the previous one goes to the out
// parameter. True when both steps worked.
bool SetCurrentDirToProgramDir(std::u16string& previous);

// Loads a library found beside the program by that full path (so that its
// own dependencies are looked for there too), else by the system's own
// search. The process's current folder is left alone.
HMODULE LoadLibraryInProgramDirW(const std::u16string& name);
HMODULE LoadLibraryInProgramDirA(const std::string& name);

// The libraries of the operating system itself (kernel32, user32, gdi32,
// dwmapi, wtsapi32, shell32, d3d9, ...) are loaded from the system folder by
// their full path, never by a search that looks beside the program or in the
// current folder first, where a planted copy of the same name would run
// inside every show. SystemLibraryPath is that full path; empty when the
// system folder cannot be read, in which case LoadSystemLibrary gives nil.
std::u16string SystemLibraryPath(const std::u16string& name);
HMODULE LoadSystemLibrary(const std::u16string& name);

HANDLE CreateMutexHandle(LPSECURITY_ATTRIBUTES attributes, bool initiallyOwned, const char* name);

// CreateWindowExW with the floating-point control words read before and
// written back after, since window creation may run foreign code.
HWND CreateWindowKeepFPU(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);

// The handles of kernel32.dll and user32.dll the unit keeps loaded.
HMODULE Kernel32Handle();
HMODULE User32Handle();
