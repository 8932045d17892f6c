// The exception class tree, the texts of operating-system failures and
// run-time faults, the report of an exception nobody handled, and the
// assertion check every unit uses.
//
// Exceptions are thrown by value and caught by reference (catch (Exception&)).
// A message is 8-bit text; the system keeps it in UTF-8, so that a file name
// in a message survives until it is shown (the Windows boundary converts).
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <typeinfo>

// ---- the base class ------------------------------------------------------------

class Exception : public std::exception {
public:
    Exception();
    explicit Exception(std::string message);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const std::string& Message() const;
    void SetMessage(std::string message);

    // The class name as it stands in the source ("EAbort").
    std::string ClassName() const;

    const char* what() const noexcept override;

    // The code address where the exception was raised.
    const void* Address = nullptr;

protected:
    // Sets a default message when none was given; the base sets none.
    virtual void InitMessage() {}
    mutable std::string FMessage;
    mutable bool FMessageInitialized = true;
};

#define KIV_DECLARE_EXCEPTION(Name, Parent) \
    class Name : public Parent {            \
    public:                                 \
        using Parent::Parent;               \
    }

// The silent exception: failed assertions; error reports never show it.
KIV_DECLARE_EXCEPTION(EAbort, Exception);

class EHeapException : public Exception {
public:
    using Exception::Exception;
    // Set when the unit ends: only then may the kept objects be freed.
    bool AllowFree = false;
};
KIV_DECLARE_EXCEPTION(EOutOfMemory, EHeapException);
KIV_DECLARE_EXCEPTION(EInvalidPointer, EHeapException);

class EInOutError : public Exception {
public:
    using Exception::Exception;
    int32_t ErrorCode = 0;
};

// The operating-system exception record of a processor fault, as the
// portable code sees it.
struct TOSExceptionRecord {
    uint32_t ExceptionCode = 0;
    uint32_t ExceptionFlags = 0;
    const void* ExceptionAddress = nullptr;
    uint32_t NumberParameters = 0;
    uintptr_t ExceptionInformation[15] = {};
};

class EExternal : public Exception {
public:
    using Exception::Exception;
    // A copy of the record the fault was raised for.
    TOSExceptionRecord ExceptionRecord;
};
KIV_DECLARE_EXCEPTION(EExternalException, EExternal);
KIV_DECLARE_EXCEPTION(EIntError, EExternal);
KIV_DECLARE_EXCEPTION(EDivByZero, EIntError);
KIV_DECLARE_EXCEPTION(ERangeError, EIntError);
KIV_DECLARE_EXCEPTION(EIntOverflow, EIntError);
KIV_DECLARE_EXCEPTION(EMathError, EExternal);
KIV_DECLARE_EXCEPTION(EInvalidOp, EMathError);
KIV_DECLARE_EXCEPTION(EZeroDivide, EMathError);
KIV_DECLARE_EXCEPTION(EOverflow, EMathError);
KIV_DECLARE_EXCEPTION(EUnderflow, EMathError);
KIV_DECLARE_EXCEPTION(EAccessViolation, EExternal);
KIV_DECLARE_EXCEPTION(EPrivilege, EExternal);
KIV_DECLARE_EXCEPTION(EStackOverflow, EExternal);
KIV_DECLARE_EXCEPTION(EControlC, EExternal);
KIV_DECLARE_EXCEPTION(EInvalidCast, Exception);
KIV_DECLARE_EXCEPTION(EVariantError, Exception);
KIV_DECLARE_EXCEPTION(EAssertionFailed, Exception);
KIV_DECLARE_EXCEPTION(EAbstractError, Exception);
KIV_DECLARE_EXCEPTION(EIntfCastError, Exception);
KIV_DECLARE_EXCEPTION(ESafecallException, Exception);

class EOSError : public Exception {
public:
    using Exception::Exception;
    uint32_t ErrorCode = 0;
};

// Base of the library's own exceptions. Made without a text, its message is
// "Tarvel Exception: " followed by the class name in double quotes.
class TCommonException : public Exception {
public:
    TCommonException();
    explicit TCommonException(std::string message);

protected:
    void InitMessage() override;
};

// ---- formatting ------------------------------------------------------------------

// One argument of FormatA: an integer, an address or an 8-bit text.
struct TFmtArg {
    enum TKind { akInt, akText, akPointer } Kind;
    int64_t Int = 0;
    const char* Text = nullptr;
    const void* Pointer = nullptr;

    TFmtArg(int v) : Kind(akInt), Int(v) {}
    TFmtArg(unsigned v) : Kind(akInt), Int(v) {}
    TFmtArg(long v) : Kind(akInt), Int(v) {}
    TFmtArg(unsigned long v) : Kind(akInt), Int(static_cast<int64_t>(v)) {}
    TFmtArg(long long v) : Kind(akInt), Int(v) {}
    TFmtArg(unsigned long long v) : Kind(akInt), Int(static_cast<int64_t>(v)) {}
    TFmtArg(const char* v) : Kind(akText), Text(v) {}
    TFmtArg(const std::string& v) : Kind(akText), Text(v.c_str()) {}
    TFmtArg(const void* v) : Kind(akPointer), Pointer(v) {}
};

// Formats like the system's wvsprintfA into at most 2047 characters. "%d",
// "%i", "%u", "%x", "%X", "%s", "%c", "%p" and "%%" with the flags "-" and
// "0", a width and a precision. Integers are taken as their 32-bit value;
// "%x" gives lower-case hexadecimal without leading zeros; "%p" gives the
// address in upper-case hexadecimal, at least 8 digits.
std::string FormatA(const std::string& format, std::initializer_list<TFmtArg> args = {});

// An exception whose message is FormatA of the format and arguments.
template <class E = Exception>
E CreateFmt(const std::string& format, std::initializer_list<TFmtArg> args)
{
    return E(FormatA(format, args));
}

// ---- operating-system errors -----------------------------------------------------

// The system's text for a Win32 error code, without trailing control
// characters, blanks and periods.
std::string SysErrorMessage(uint32_t code);

// Raises EOSError for the last operating-system error: "System Error.  Code:
// %d.\r\n%s", or "A call to an OS function failed" when there is none.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(uint32_t code);

// ---- run-time faults ---------------------------------------------------------------

// Operating-system exception codes the table maps.
namespace oscode {
constexpr uint32_t AccessViolation = 0xC0000005;
constexpr uint32_t ArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t FltDenormalOperand = 0xC000008D;
constexpr uint32_t FltDivideByZero = 0xC000008E;
constexpr uint32_t FltInexactResult = 0xC000008F;
constexpr uint32_t FltInvalidOperation = 0xC0000090;
constexpr uint32_t FltOverflow = 0xC0000091;
constexpr uint32_t FltStackCheck = 0xC0000092;
constexpr uint32_t FltUnderflow = 0xC0000093;
constexpr uint32_t IntDivideByZero = 0xC0000094;
constexpr uint32_t IntOverflow = 0xC0000095;
constexpr uint32_t PrivInstruction = 0xC0000096;
constexpr uint32_t StackOverflow = 0xC00000FD;
constexpr uint32_t ControlCExit = 0xC000013A;
}  // namespace oscode

// One row of the run-time error table: class and text.
struct TExceptRec {
    const std::type_info* Class;
    const char* Text;
};

// Rows 3 to 24 of the run-time error table; nil class outside.
const TExceptRec& RunErrorRow(int row);
// The row MapException chooses for an exception code (22 for unlisted codes).
int MapException(uint32_t code);
// The class of that row.
const std::type_info& ExceptionClassOf(const TOSExceptionRecord& rec);
// A new exception for the record, ready to be raised.
std::exception_ptr ExceptionFromOSRecord(const TOSExceptionRecord& rec);
// The access-violation exception with its detailed text.
EAccessViolation AccessViolationError(const TOSExceptionRecord& rec);

// Raises the exception of a run-time error number as if at the address:
// 1 the kept EOutOfMemory, 2 the kept EInvalidPointer, 3 to 24 the table row,
// any other number an EInOutError for it.
[[noreturn]] void RaiseRunError(int number, const void* address);
// An EInOutError for an I/O result code, with the text of the I/O table or
// "I/O error %d".
EInOutError EInOutErrorFromIOResult(int code);
// Raises EAbstractError with "Abstract Error".
[[noreturn]] void RaiseAbstractError();

// The two memory exceptions made once at start.
const EOutOfMemory& KeptOutOfMemory();
const EInvalidPointer& KeptInvalidPointer();

// ---- reports ------------------------------------------------------------------------

// The report text of an exception: "Exception " + class + "  in module " +
// module + " at " + 8 hexadecimal digits + "." + CR LF + message + "."; the
// text stops after the address for an object that is not an Exception. At
// most size - 1 characters are copied into the buffer (with a zero); returns
// the length copied.
std::string ExceptionErrorMessage(std::exception_ptr exc, const void* address);
int32_t ExceptionErrorMessage(std::exception_ptr exc, const void* address, char* buffer, int32_t size);

// Nothing for an EAbort; otherwise the report goes to the debugger output and
// to a message box captioned "Application Error" (a console program writes it
// to the standard error instead).
void ShowException(std::exception_ptr exc, const void* address);
// The handler of an exception that reached the top level: ShowException
// unless it is an EAbort; returns the exit code the program ends with (1).
int ExceptProc(std::exception_ptr exc, const void* address);

// The exception being handled and its raise address (nil outside a handler).
const Exception* ExceptObject();
const void* ExceptAddr();

// True when the exception is an EAbort or derived from it.
bool IsAbort(std::exception_ptr exc);

// ---- assertions ---------------------------------------------------------------------

constexpr const char* AssertionFailureText = "Assertion failure";

using TAssertProc = void (*)(const std::string& message, const char* file, int line, const void* address);

// The active assertion handler. DefaultAssertHandler until the assertion
// unit starts, AssertHook after.
extern TAssertProc AssertErrorProc;
void DefaultAssertHandler(const std::string& message, const char* file, int line, const void* address);
void AssertHook(const std::string& message, const char* file, int line, const void* address);
// "Asseertion with message: '<message>' (<file>, line: <line>)".
std::string AssertionText(const std::string& message, const char* file, int line);

[[noreturn]] void AssertFailed(const char* file, int line, const std::string& message = AssertionFailureText);

// The assertion check: KivAssert(condition) or KivAssert(condition, message).
#define KivAssert(cond, ...)                                              \
    do {                                                                  \
        if (!(cond))                                                      \
            ::AssertFailed(__FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
