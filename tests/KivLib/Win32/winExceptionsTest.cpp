// How the program ends on faults and on exceptions nobody handled: a child
// program does each, the test reads its exit code and its report (a console
// program writes the report to its standard error).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KivLib/zuExceptions.h"
#include "support/ChildTestSupport.h"

namespace {

TEST(ProgramEnd, AReadOfAddressZeroReportsAnAccessViolation)
{
    auto r = RunChild("av");
    EXPECT_EQ(r.ExitCode, 1u);
    EXPECT_NE(r.Err.find("Exception EAccessViolation  in module yal_fault_child.exe at "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Access violation at address "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(" in module '"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("yal_fault_child.exe'. Read of address 00000000."), std::string::npos) << r.Err;
}

TEST(ProgramEnd, AnIntegerDivisionByZeroReportsDivByZero)
{
    auto r = RunChild("div");
    EXPECT_EQ(r.ExitCode, 1u);
    EXPECT_NE(r.Err.find("Exception EDivByZero  in module yal_fault_child.exe at "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(".\r\nDivision by zero."), std::string::npos) << r.Err;
}

TEST(ProgramEnd, UnhandledExceptionsReportButTheSilentOneDoesNot)
{
    auto loud = RunChild("throw");
    EXPECT_EQ(loud.ExitCode, 1u);
    EXPECT_NE(loud.Err.find("Exception EOSError  in module yal_fault_child.exe at "), std::string::npos) << loud.Err;
    EXPECT_NE(loud.Err.find(".\r\nThe show file is damaged."), std::string::npos) << loud.Err;

    for (const char* quiet : {"abort", "assert"}) {
        auto r = RunChild(quiet);
        EXPECT_EQ(r.ExitCode, 1u) << quiet;
        EXPECT_EQ(r.Err, "") << quiet;
    }
    EXPECT_EQ(RunChild("ok").ExitCode, 0u);
}

// A monitor's job that is still busy when the program ends finishes before
// the units it may use (here the font cache) end.
TEST(ProgramEnd, AJobStillRunningAtTheEndFinishesBeforeTheUnitsItUsesEnd)
{
    auto r = RunChild("latejob");
    EXPECT_EQ(r.ExitCode, 0u) << r.Err;
    EXPECT_EQ(r.Err, "the job ended with the font cache\r\n");
}

TEST(OSErrors, RaiseLastOSErrorCarriesTheSystemText)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    try {
        RaiseLastOSError();
        FAIL();
    } catch (const EOSError& e) {
        std::string text = SysErrorMessage(2);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        EXPECT_EQ(e.Message(), "System Error.  Code: 2.\r\n" + text);
        EXPECT_EQ(e.ErrorCode, 2u);
    }
}

}  // namespace
