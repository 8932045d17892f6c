// A child program for the tests of how the program ends: it starts the units
// like the player and then does what its first argument says.
//   av      reads address 0
//   div     divides an integer by zero
//   throw   lets an Exception escape
//   abort   lets the silent exception escape
//   assert  fails a check
//   busy    runs the application with a busy object that never goes, exit
//           code 7 set
//   latejob leaves a monitor's job running when the program ends; the job
//           says on standard output whether the font cache was still there
//           when it finished
//   ok      ends normally
// Before windows.h, whose Yield macro would take the monitor's method.
#include "KivLib/kivMonitors.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/Win32/winApplication.h"
#include "KivLib/zuTimeUtils.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

namespace {

volatile int Zero = 0;
int* volatile NilPointer = nullptr;

// A job that is still busy when its owner lets it go, as a video
// extractor's decode may be, and then uses a unit of the program.
class TLateJob : public TActiveMonitor {
public:
    void Job()
    {
        SleepMs(LateJobMs);
        std::printf(FontCache ? "the job ended with the font cache\n" : "the job ended after the font cache\n");
        std::fflush(stdout);
    }
    static constexpr uint32_t LateJobMs = 300;
};

int Run(const char* what)
{
    if (!std::strcmp(what, "av"))
        return *NilPointer;
    if (!std::strcmp(what, "div"))
        return 10 / Zero;
    if (!std::strcmp(what, "throw"))
        throw EOSError("The show file is damaged");
    if (!std::strcmp(what, "abort"))
        throw EAbort("quiet");
    if (!std::strcmp(what, "assert"))
        KivAssert(Zero == 1);
    if (!std::strcmp(what, "latejob")) {
        TLateJob* job = New<TLateJob>();
        StartActiveJob(job, JobHandlerOf<&TLateJob::Job>(job));
        job->_Release();  // the job thread holds the last reference
        return 0;
    }
    if (!std::strcmp(what, "busy")) {
        TKivApplication* application = CreateKivApplication();
        application->Initialize();
        application->AddBusyObject(application);
        ExitCode = 7;
        application->Terminate();
        application->Run();  // the end-of-program wait ends the process
        return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InitializeUnits();
    int code = 0;
    try {
        code = Run(argc > 1 ? argv[1] : "ok");
    } catch (...) {
        code = ExceptProc(std::current_exception(), nullptr);
    }
    FinalizeUnits();
    return code;
}
