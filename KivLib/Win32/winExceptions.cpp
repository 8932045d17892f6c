// Processor faults of the running program. A fault that no handler takes
// (GCC has no structured exception handling to turn it into a C++ exception
// at the faulting instruction) reaches the top-level filter installed here,
// which builds the exception of the fault table (class and text, "Access
// violation at address ... in module '...'. Read of address ..."), reports
// it like any unhandled exception and ends the process with exit code 1.
#include <windows.h>

#include "../zuExceptions.h"
#include "../zuUnits.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER PreviousFilter = nullptr;

TOSExceptionRecord RecordOf(const EXCEPTION_RECORD& r)
{
    TOSExceptionRecord rec;
    rec.ExceptionCode = r.ExceptionCode;
    rec.ExceptionFlags = r.ExceptionFlags;
    rec.ExceptionAddress = r.ExceptionAddress;
    rec.NumberParameters = r.NumberParameters > 15 ? 15 : r.NumberParameters;
    for (DWORD i = 0; i < rec.NumberParameters; ++i)
        rec.ExceptionInformation[i] = r.ExceptionInformation[i];
    return rec;
}

LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* info)
{
    if (!info || !info->ExceptionRecord)
        return EXCEPTION_CONTINUE_SEARCH;
    TOSExceptionRecord rec = RecordOf(*info->ExceptionRecord);
    int code = ExceptProc(ExceptionFromOSRecord(rec), rec.ExceptionAddress);
    ExitProcess(static_cast<UINT>(code));
}

void InitWinExceptions()
{
    // No system error boxes of its own: the report is the program's.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    PreviousFilter = SetUnhandledExceptionFilter(TopLevelFilter);
}

void FinishWinExceptions()
{
    SetUnhandledExceptionFilter(PreviousFilter);
}

TUnitRegistration Unit(TUnitOrder::winExceptions, "winExceptions", InitWinExceptions, FinishWinExceptions);

}  // namespace
