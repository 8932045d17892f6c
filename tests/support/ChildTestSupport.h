// Runs the tests' child program (yal_fault_child.exe, beside the test
// program) and collects how it ended. Windows only.
#pragma once

#include <windows.h>

#include <string>

struct TChildResult {
    DWORD ExitCode = 0;
    // What the child wrote to its standard output and error.
    std::string Err;
};

// Runs the child with the argument and waits for its end; the exit code is
// 0xFFFFFFFF when it could not be started.
TChildResult RunChild(const std::string& arg);
// The same for any program, by its full path.
TChildResult RunProgram(const std::wstring& exe, const std::string& arg);
