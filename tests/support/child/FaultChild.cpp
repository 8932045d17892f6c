// A child program for the tests of how the program ends: it starts the units
// like the player and then does what its first argument says.
//   av      reads address 0
//   div     divides an integer by zero
//   throw   lets an Exception escape
//   abort   lets the silent exception escape
//   assert  fails a check
//   busy    runs the application with a busy object that never goes, exit
//           code 7 set
//   ok      ends normally
#include <windows.h>

#include <cstring>

#include "KivLib/Win32/winApplication.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"

namespace {

volatile int Zero = 0;
int* volatile NilPointer = nullptr;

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
