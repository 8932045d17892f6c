/*
 * Runs a program with its output and error streams joined in one pipe, gathers what it writes
 * until the pipe ends, and returns that text with the exit code.
 */
#include "../ChildTestSupport.h"

#include "KivLib/Win32/winAPI.h"
#include "KivLib/Win32/winStrings.h"

TChildResult RunChild(const std::string& arg)
{
    return RunProgram(WideFromUtf8(Utf8FromWide(std::wstring(WStr(ProgramFolderOfModule()))) + "yal_fault_child.exe"),
                      arg);
}

TChildResult RunProgram(const std::wstring& exe, const std::string& arg)
{
    TChildResult r;
    std::wstring cmd = L"\"" + exe + L"\" " + WideFromUtf8(arg);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0))
        return r;
    // The pipe's handles were made inheritable for the child's sake; the reading end stays with
    // the parent.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = wr;
    si.hStdOutput = wr;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy of the writing end must go before the read loop, or the pipe would not end
    // with the child.
    CloseHandle(wr);
    if (!ok) {
        CloseHandle(rd);
        r.ExitCode = 0xFFFFFFFF;
        return r;
    }
    // The pipe ends when the child does.
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got > 0)
        r.Err.append(buf, got);
    // Waiting comes after reading, since a child that filled the pipe would block and not exit.
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.ExitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(rd);
    return r;
}
