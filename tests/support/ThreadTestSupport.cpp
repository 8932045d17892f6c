/*
 * Swaps the beep, debug-output and error-box entries of the thread gate for functions that record
 * what they are given, and adds helpers that poll a condition or read an exit code. The hooks are
 * plain functions with no object to write to, so the records live at file scope behind one mutex
 * and are shared by whatever captures exist.
 */
#include "ThreadTestSupport.h"

#include <mutex>

#include "KivLib/zuTimeUtils.h"

namespace {

std::mutex ReportLock;
int ReportBeeps = 0;
std::vector<std::u16string> ReportLines;
std::vector<std::string> ReportBoxes;

void CaptureBeep()
{
    std::lock_guard<std::mutex> g(ReportLock);
    ++ReportBeeps;
}

void CaptureDebugOutW(const char16_t* text)
{
    std::lock_guard<std::mutex> g(ReportLock);
    ReportLines.push_back(text ? text : u"");
}

void CaptureBox(const std::string& text, const char* caption, uint32_t)
{
    std::lock_guard<std::mutex> g(ReportLock);
    ReportBoxes.push_back(std::string(caption ? caption : "") + "|" + text);
}

}  // namespace

uint32_t ExitCodeOf(const TThread& thread)
{
    uint32_t code = 0;
    if (!ThreadGate().GetExitCodeThread(thread.Handle(), code))
        return 0xFFFFFFFFu;
    return code;
}

bool WaitUntil(const std::function<bool()>& condition, int64_t ms)
{
    TStopwatch watch;
    while (!condition()) {
        // The limit is looked at only after a failed check, so the condition is tried at least
        // once, even with a limit of 0.
        if (watch.Ms() > ms)
            return false;
        SleepMs(1);
    }
    return true;
}

TThreadReportCapture::TThreadReportCapture()
{
    {
        // Emptied before the hooks go in, so a capture starts from zero and loses none of its own
        // reports.
        std::lock_guard<std::mutex> g(ReportLock);
        ReportBeeps = 0;
        ReportLines.clear();
        ReportBoxes.clear();
    }
    FOverride.Gate().Beep = CaptureBeep;
    FOverride.Gate().DebugOutW = CaptureDebugOutW;
    FOverride.Gate().ShowErrorText = CaptureBox;
    FOverride.Apply();
}

TThreadReportCapture::~TThreadReportCapture() = default;

int TThreadReportCapture::Beeps() const
{
    std::lock_guard<std::mutex> g(ReportLock);
    return ReportBeeps;
}

std::vector<std::u16string> TThreadReportCapture::DebugLines() const
{
    std::lock_guard<std::mutex> g(ReportLock);
    return ReportLines;
}

std::vector<std::string> TThreadReportCapture::Boxes() const
{
    std::lock_guard<std::mutex> g(ReportLock);
    return ReportBoxes;
}

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}
