/*
 * Collects debugger output through a replaced gate entry, finds the test data and ends the test
 * program. The collected lines sit in one global list behind a lock, so only one TDebugOutCapture
 * may live at a time.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
std::mutex CaptureLock;
std::vector<std::string>* CaptureLines = nullptr;

void CaptureDebugOutA(const char* text)
{
    std::lock_guard<std::mutex> g(CaptureLock);
    if (CaptureLines)
        CaptureLines->push_back(text ? text : "");
}
}  // namespace

TDebugOutCapture::TDebugOutCapture()
{
    {
        std::lock_guard<std::mutex> g(CaptureLock);
        CaptureLines = new std::vector<std::string>();
    }
    FOverride.Gate().DebugOutA = CaptureDebugOutA;
    FOverride.Apply();
}

TDebugOutCapture::~TDebugOutCapture()
{
    std::lock_guard<std::mutex> g(CaptureLock);
    delete CaptureLines;
    // FOverride puts the gate back only after this body; a call arriving before that finds null
    // and is dropped.
    CaptureLines = nullptr;
}

const std::vector<std::string>& TDebugOutCapture::Lines() const
{
    return *CaptureLines;
}

std::string TestDataDir()
{
#ifdef _WIN32
    // Wine shows the host's root folder as drive Z:.
    return std::string("Z:") + YAL_TEST_DATA;
#else
    return YAL_TEST_DATA;
#endif
}

void EndTestProgram(int rc)
{
    // TerminateProcess does not flush the C streams, so buffered test output would be lost without
    // this.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
#endif
    std::exit(rc);
}
