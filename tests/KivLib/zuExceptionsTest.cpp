/*
 * Checks how errors of several origins become exceptions with a fixed class and text, and how
 * these are reported. System faults, run-time error numbers, failed system calls and failed
 * assertions are each raised or translated, then compared by class name and message. Where a text
 * depends on the system, a TGateOverride replaces the system functions with fixed answers; a
 * changed gate is put in place by calling Apply again. Catch and CatchCall turn an exception into
 * plain strings for these comparisons.
 */
#include "KivLib/zuExceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "KivLib/zuTypes.h"
#include "support/TestSupport.h"

namespace {

// A class made by the macro, to show that the default text names the derived class and not
// TCommonException.
KIV_DECLARE_EXCEPTION(ETestStreamError, TCommonException);

struct TCaught {
    std::string ClassName;
    std::string Message;
};

// An exception_ptr can be looked into only by throwing it again. The reference in the handler
// keeps the thrown class, so ClassName gives the derived name; what is no Exception comes back as
// question marks.
TCaught Catch(std::exception_ptr p)
{
    try {
        std::rethrow_exception(p);
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    } catch (...) {
        return {"?", "?"};
    }
}

template <class F>
TCaught CatchCall(F f)
{
    try {
        f();
    } catch (...) {
        return Catch(std::current_exception());
    }
    // Reached if f returns normally; the odd name makes a missing exception fail the comparison.
    return {"(none)", ""};
}

TEST(Exceptions, CommonExceptionsWithoutTextNameTheirClass)
{
    EXPECT_EQ(ETestStreamError().Message(), "Tarvel Exception: \"ETestStreamError\"");
    EXPECT_EQ(TCommonException().Message(), "Tarvel Exception: \"TCommonException\"");
    EXPECT_EQ(ETestStreamError("given").Message(), "given");
    auto c = CatchCall([] { throw ETestStreamError(); });
    EXPECT_EQ(c.ClassName, "ETestStreamError");
    EXPECT_EQ(c.Message, "Tarvel Exception: \"ETestStreamError\"");
    // The plain base class has no default text.
    EXPECT_EQ(Exception().Message(), "");
}

TEST(Exceptions, FormatA)
{
    const void* p0 = nullptr;
    const void* p1 = reinterpret_cast<const void*>(uintptr_t(0xAB12));
    // The width includes the sign: -42 in %05d becomes -0042, whereas %.3d asks for at least three
    // digits and turns 7 into 007. Pointers take eight upper-case hex digits. An unknown letter,
    // or a percent sign at the end, is copied as it stands.
    const struct {
        std::string Format;
        std::initializer_list<TFmtArg> Args;
        std::string Want;
    } cases[] = {
        {"%d|%i|%u", {-5, 7, 4294967295u}, "-5|7|4294967295"},
        {"%x %X", {255, 255}, "ff FF"},
        {"External exception %x", {0xC0000001u}, "External exception c0000001"},
        {"%p %p", {p0, p1}, "00000000 0000AB12"},
        {"[%5d][%-5d][%05d][%.3d]", {42, 42, -42, 7}, "[   42][42   ][-0042][007]"},
        {"%s and %s", {"one", "two"}, "one and two"},
        {"%c%c 100%%", {'o', 'k'}, "ok 100%"},
        {"%d %s", {1}, "1 "},      // missing arguments format as 0 and ""
        {"trailing %", {}, "trailing %"},
        {"%q", {}, "%q"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatA(c.Format, c.Args), c.Want) << c.Format;
    // The result is cut to 2047 characters, without an error.
    EXPECT_EQ(FormatA(std::string(5000, 'a')).size(), 2047u);
    EXPECT_EQ(CreateFmt<EOSError>("code %d", {3}).Message(), "code 3");
}

TEST(Exceptions, RaiseLastOSErrorWithTheSystemText)
{
    TGateOverride o;
    // The answer ends in a period and a line break, as system texts do, so the message below also
    // shows that they are trimmed.
    o.Gate().SystemErrorText = [](uint32_t code) -> std::string {
        return code == 2 ? "The system cannot find the file specified.\r\n" : "";
    };
    o.Gate().GetLastError = [] { return uint32_t(2); };
    o.Apply();
    try {
        RaiseLastOSError();
        // Reached if nothing was raised; without it such a run would pass unnoticed.
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "System Error.  Code: 2.\r\nThe system cannot find the file specified");
        EXPECT_EQ(e.ErrorCode, 2u);
    }
    // Code 0 means that the system has no reason to give, so a fixed text without code replaces
    // the system's.
    o.Gate().GetLastError = [] { return uint32_t(0); };
    o.Apply();
    try {
        RaiseLastOSError();
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "A call to an OS function failed");
        EXPECT_EQ(e.ErrorCode, 0u);
    }
}

TEST(Exceptions, SysErrorMessageTrimsControlsBlanksAndPeriods)
{
    TGateOverride o;
    // Periods, blanks and control characters are mixed at the end, so trimming one kind after the
    // other in a single pass would leave some behind.
    o.Gate().SystemErrorText = [](uint32_t) -> std::string { return "Access is denied. . \r\n\t"; };
    o.Apply();
    EXPECT_EQ(SysErrorMessage(5), "Access is denied");
}

TEST(Exceptions, OperatingSystemFaultsMapToTheTable)
{
    using namespace oscode;
    // Several codes share a class: three different codes give EInvalidOp, and a denormal operand
    // counts as an underflow. The last code has no entry of its own and gives EExternalException
    // with the code in hexadecimal.
    const struct {
        uint32_t Code;
        const char* Class;
        const char* Text;
    } cases[] = {
        {IntDivideByZero, "EDivByZero", "Division by zero"},
        {ArrayBoundsExceeded, "ERangeError", "Range check error"},
        {IntOverflow, "EIntOverflow", "Integer overflow"},
        {FltInexactResult, "EInvalidOp", "Invalid floating point operation"},
        {FltInvalidOperation, "EInvalidOp", "Invalid floating point operation"},
        {FltStackCheck, "EInvalidOp", "Invalid floating point operation"},
        {FltDivideByZero, "EZeroDivide", "Floating point division by zero"},
        {FltOverflow, "EOverflow", "Floating point overflow"},
        {FltDenormalOperand, "EUnderflow", "Floating point underflow"},
        {FltUnderflow, "EUnderflow", "Floating point underflow"},
        {PrivInstruction, "EPrivilege", "Privileged instruction"},
        {ControlCExit, "EControlC", "Control-C hit"},
        {StackOverflow, "EStackOverflow", "Stack overflow"},
        {0xE0000001, "EExternalException", "External exception e0000001"},
    };
    for (const auto& c : cases) {
        TOSExceptionRecord rec;
        rec.ExceptionCode = c.Code;
        auto got = Catch(ExceptionFromOSRecord(rec));
        EXPECT_EQ(got.ClassName, c.Class) << std::hex << c.Code;
        EXPECT_EQ(got.Message, c.Text) << std::hex << c.Code;
        // ExceptionClassOf names the class from the record alone, and it must agree with the
        // exception made from the same record.
        EXPECT_EQ(ClassNameOfType(ExceptionClassOf(rec)), c.Class);
    }
    TOSExceptionRecord rec;
    rec.ExceptionCode = IntDivideByZero;
    // An arbitrary mark, to see that the exception carries the contents of the record.
    rec.ExceptionInformation[0] = 77;
    try {
        std::rethrow_exception(ExceptionFromOSRecord(rec));
    } catch (const EExternal& e) {
        EXPECT_EQ(e.ExceptionRecord.ExceptionInformation[0], 77u);
    }
}

TEST(Exceptions, AccessViolationsNameModuleAccessAndAddress)
{
    TOSExceptionRecord rec;
    rec.ExceptionCode = oscode::AccessViolation;
    rec.ExceptionAddress = reinterpret_cast<const void*>(uintptr_t(0x00401234));
    rec.NumberParameters = 2;
    // The first parameter tells the kind of access, 0 for a read and 1 for a write; the second is
    // the address that was accessed. ExceptionAddress is where the faulting code lies.
    rec.ExceptionInformation[0] = 0;
    rec.ExceptionInformation[1] = 0;
    auto got = Catch(ExceptionFromOSRecord(rec));
    // Only the class is compared here, since the module in the text would come from the real
    // system until the gate is replaced.
    EXPECT_EQ(got.ClassName, "EAccessViolation");
    TGateOverride o;
    o.Gate().ModuleOfAddress = [](const void*, uintptr_t& base, std::string& path) {
        base = 0x00400000;
        path = "C:\\Shows\\Show.exe";
        return true;
    };
    o.Apply();
    EXPECT_EQ(Catch(ExceptionFromOSRecord(rec)).Message,
              "Access violation at address 00401234 in module 'C:\\Shows\\Show.exe'. Read of address 00000000");
    rec.ExceptionInformation[0] = 1;
    rec.ExceptionInformation[1] = 0x10;
    // If no module holds the address, the text leaves out the module part altogether.
    o.Gate().ModuleOfAddress = [](const void*, uintptr_t&, std::string&) { return false; };
    o.Apply();
    EXPECT_EQ(AccessViolationError(rec).Message(), "Access violation at address 00401234. Write of address 00000010");
}

TEST(Exceptions, RunErrors)
{
    // Numbers may share a class and differ in text, as 15 and 20 do. A number without an entry,
    // such as 999, becomes an EInOutError with the number in its text.
    const struct {
        int Number;
        const char* Class;
        const char* Text;
    } cases[] = {
        {1, "EOutOfMemory", "Out of memory"},
        {2, "EInvalidPointer", "Invalid pointer operation"},
        {3, "EDivByZero", "Division by zero"},
        {10, "EInvalidCast", "Invalid class typecast"},
        {15, "EVariantError", "Invalid variant type conversion"},
        {20, "EVariantError", "Variant or safe array index out of bounds"},
        {21, "EAssertionFailed", "Assertion failed"},
        {23, "EIntfCastError", "Interface not supported"},
        {24, "ESafecallException", "Exception in safecall method"},
        {100, "EInOutError", "Read beyond end of file"},
        {106, "EInOutError", "Invalid numeric input"},
        {999, "EInOutError", "I/O error 999"},
    };
    // Any recognisable value will do: it is compared with the Address of the exception and not
    // read from.
    const void* where = reinterpret_cast<const void*>(uintptr_t(0x1000));
    for (const auto& c : cases) {
        auto got = CatchCall([&] { RaiseRunError(c.Number, where); });
        EXPECT_EQ(got.ClassName, c.Class) << c.Number;
        EXPECT_EQ(got.Message, c.Text) << c.Number;
    }
    try {
        RaiseRunError(5, where);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Address, where);
    }
    // The result number is kept in ErrorCode, apart from the text.
    EXPECT_EQ(EInOutErrorFromIOResult(5).ErrorCode, 5);
    EXPECT_EQ(CatchCall([] { RaiseAbstractError(); }).Message, "Abstract Error");
}

TEST(Exceptions, ReportText)
{
    TGateOverride o;
    // Addresses below 0x400000 belong to no module here, which gives the cases below both
    // outcomes.
    o.Gate().ModuleOfAddress = [](const void* a, uintptr_t& base, std::string& path) {
        if (reinterpret_cast<uintptr_t>(a) < 0x400000)
            return false;
        base = 0x00400000;
        path = "C:\\Shows\\Show.exe";
        return true;
    };
    o.Gate().ProgramModulePath = [] { return std::string("C:\\Program\\Player.exe"); };
    o.Apply();
    auto at = [](uintptr_t a) { return reinterpret_cast<const void*>(a); };
    auto e = std::make_exception_ptr(EOSError("Not ready"));
    // The address is given relative to the module: 0x00401A2B less the base 0x00400000 is 0x1A2B.
    // The module appears without its folder, and a period is added to the message even if it ends
    // in one, as the next case shows.
    EXPECT_EQ(ExceptionErrorMessage(e, at(0x00401A2B)),
              "Exception EOSError  in module Show.exe at 00001A2B.\r\nNot ready.");
    // Outside every module: the program itself, the address absolute.
    EXPECT_EQ(ExceptionErrorMessage(std::make_exception_ptr(Exception("Done.")), at(0x1234)),
              "Exception Exception  in module Player.exe at 00001234.\r\nDone..");
    // Not an Exception: the text stops after the address.
    EXPECT_EQ(ExceptionErrorMessage(std::make_exception_ptr(std::runtime_error("x")), at(0x1234)),
              "Exception runtime_error  in module Player.exe at 00001234");
    char buf[16];
    // The text is cut to the buffer and still closed by a NUL: 16 bytes hold 15 characters. The
    // result counts what was copied, not the length of the full text.
    EXPECT_EQ(ExceptionErrorMessage(e, at(0x00401A2B), buf, sizeof buf), 15);
    EXPECT_STREQ(buf, "Exception EOSEr");
}

TEST(Exceptions, ShowExceptionSkipsTheSilentOne)
{
    // Static, so that the lambda can reach it without a capture; it is cleared because it outlives
    // a single run of the test.
    static std::vector<std::string> shown;
    shown.clear();
    TGateOverride o;
    o.Gate().ShowErrorText = [](const std::string& text, const char* caption, uint32_t flags) {
        // Caption, flags and text are joined, so one comparison covers all three.
        shown.push_back(std::string(caption ? caption : "(none)") + "|" + std::to_string(flags) + "|" + text);
    };
    o.Apply();
    ShowException(std::make_exception_ptr(EAbort("quiet")), nullptr);
    EXPECT_TRUE(shown.empty());
    // ExceptProc returns 1 whether or not it showed anything, so the result does not tell if the
    // exception was silent.
    EXPECT_EQ(ExceptProc(std::make_exception_ptr(EAbort("quiet")), nullptr), 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(ExceptProc(std::make_exception_ptr(EOSError("loud")), nullptr), 1);
    ASSERT_EQ(shown.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // What follows it names the real module and differs between runs.
    EXPECT_EQ(shown[0].rfind("Application Error|8208|Exception EOSError  in module ", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find(".\r\nloud."), std::string::npos);
}

TEST(Exceptions, OutOfMemoryFromTheRunTimeReportsAsTheKeptOne)
{
    // std::bad_alloc is no Exception, yet it is reported with a class name and message of this
    // library, unlike the runtime_error above, whose text was left out.
    std::string text = ExceptionErrorMessage(std::make_exception_ptr(std::bad_alloc()), nullptr);
    EXPECT_EQ(text.rfind("Exception EOutOfMemory  in module "), 0u) << text;
    EXPECT_NE(text.find(".\r\nOut of memory."), std::string::npos);
}

TEST(Exceptions, ExceptObjectInsideAHandler)
{
    // Outside a handler there is no current exception, and null says so.
    EXPECT_EQ(ExceptObject(), nullptr);
    try {
        throw EOSError("inside");
    } catch (...) {
        // ASSERT, because the next line would follow a null pointer.
        ASSERT_NE(ExceptObject(), nullptr);
        EXPECT_EQ(ExceptObject()->Message(), "inside");
        EXPECT_NE(ExceptAddr(), nullptr);
    }
}

TEST(Assertions, FailedCheckRaisesTheSilentExceptionWithFileAndLine)
{
    TDebugOutCapture debug;
    int line = 0;
    try {
        // The check has to stand on the very next line, as its own line number goes into the
        // message; nothing may be put between the two, not even a comment.
        line = __LINE__ + 1;
        KivAssert(1 + 1 == 3);
        FAIL();
    } catch (const EAbort& e) {
        // The file is named without its folder. The same text must reach the debug output exactly
        // once.
        std::string want =
            "Asseertion with message: 'Assertion failure' (zuExceptionsTest.cpp, line: " + std::to_string(line) + ")";
        EXPECT_EQ(e.Message(), want);
        ASSERT_EQ(debug.Lines().size(), 1u);
        EXPECT_EQ(debug.Lines()[0], want);
    }
    try {
        KivAssert(false, "custom text");
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message().rfind("Asseertion with message: 'custom text' (", 0), 0u);
    }
}

TEST(Assertions, TheRunningProgramsHandlerShowsNoBox)
{
    // AssertErrorProc holds the handler in use; by the time tests run it is AssertHook, which
    // raises without a message box.
    EXPECT_EQ(AssertErrorProc, AssertHook);
    static int boxes = 0;
    TGateOverride o;
    o.Gate().ShowErrorText = [](const std::string&, const char*, uint32_t) { ++boxes; };
    o.Apply();
    EXPECT_THROW(AssertFailed("f.cpp", 1), EAbort);
    EXPECT_EQ(boxes, 0);
    // The handler of the early start-up also shows the text.
    EXPECT_THROW(DefaultAssertHandler("m", "f.cpp", 2, nullptr), EAbort);
    EXPECT_EQ(boxes, 1);
}

}  // namespace
