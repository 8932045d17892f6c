/*
 * Turns run-time faults, system errors and failed assertions into typed C++ exceptions, and turns
 * exceptions into reports. A fault number or a system exception code leads to a row of
 * RunErrorTable, which gives class and text; FormatA fills in texts that carry values. For a
 * report, Inspect rethrows the exception to learn its class, message and address,
 * ExceptionErrorMessage builds the text and ShowException sends it through the system gate. An
 * EAbort is thrown like the others but ShowException passes over it. While the unit is started, a
 * terminate handler takes uncaught exceptions through the same report and ends the process.
 */
#include "zuExceptions.h"

#include <cxxabi.h>

#include <cstring>
#include <memory>
#include <new>

#include "zuSystemGate.h"
#include "zuTypes.h"
#include "zuUnits.h"

// ---- Exception --------------------------------------------------------------

__attribute__((noinline)) Exception::Exception() : Address(__builtin_return_address(0)) {}

// The constructor must stay a real call: inlined, __builtin_return_address(0) would give the
// return address of the function around it instead of the place that makes the exception.
__attribute__((noinline)) Exception::Exception(std::string message)
    : Address(__builtin_return_address(0)), FMessage(std::move(message))
{
}

Exception::~Exception() = default;

const std::string& Exception::Message() const
{
    if (!FMessageInitialized) {
        // Set before InitMessage runs, so an InitMessage that itself asks for Message gets the
        // current text instead of recursing without end.
        FMessageInitialized = true;
        const_cast<Exception*>(this)->InitMessage();
    }
    return FMessage;
}

void Exception::SetMessage(std::string message)
{
    // Marks the text as made, so a later Message does not replace it with the default one, even
    // when the text set here is empty.
    FMessageInitialized = true;
    FMessage = std::move(message);
}

std::string Exception::ClassName() const
{
    return ClassNameOfType(typeid(*this));
}

const char* Exception::what() const noexcept
{
    // The first call may have to build the text, and that can throw; leaving a noexcept function
    // by an exception would end the program.
    try {
        return Message().c_str();
    } catch (...) {
        return "Exception";
    }
}

TCommonException::TCommonException()
{
    // The class name is known only once the object is complete: the default
    // text is made on first use.
    FMessageInitialized = false;
}

TCommonException::TCommonException(std::string message) : Exception(std::move(message)) {}

void TCommonException::InitMessage()
{
    FMessage = "Tarvel Exception: \"" + ClassName() + "\"";
}

// ---- FormatA ------------------------------------------------------------------

namespace {

constexpr size_t FormatBufferSize = 2048;

std::string Digits(uint64_t v, unsigned base, bool upper)
{
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    // The loop body runs at least once, so 0 gives "0" and not an empty string.
    do {
        s.insert(s.begin(), d[v % base]);
        v /= base;
    } while (v);
    return s;
}

}  // namespace

// A small printf over typed arguments. Each specification is read as flags, width, precision,
// length letters and conversion; its value is made into field, then filled up to the precision and
// the width. Arguments are used in order, and when they run out a number reads as 0 and a text as
// empty.
std::string FormatA(const std::string& format, std::initializer_list<TFmtArg> args)
{
    std::string out;
    auto arg = args.begin();
    auto next = [&]() -> const TFmtArg* { return arg != args.end() ? &*arg++ : nullptr; };
    for (size_t i = 0; i < format.size() && out.size() < FormatBufferSize - 1; ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        // Keeps the place of the percent sign, so that a specification that is unfinished or
        // unknown can be copied to the output as it was written.
        size_t start = i++;
        bool left = false, zero = false;
        for (; i < format.size() && (format[i] == '-' || format[i] == '0' || format[i] == '#'); ++i) {
            if (format[i] == '-')
                left = true;
            else if (format[i] == '0')
                zero = true;
        }
        size_t width = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            width = width * 10 + size_t(format[i] - '0');
        // -1 means that no precision was given, which differs from a dot without digits, read as
        // 0: %s gives the whole text, %.s an empty one.
        long precision = -1;
        if (i < format.size() && format[i] == '.') {
            precision = 0;
            for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
                precision = precision * 10 + (format[i] - '0');
        }
        // Length letters are skipped without effect: %ld prints the same 32 bits as %d.
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h'))
            ++i;
        if (i >= format.size()) {
            out.append(format, start, std::string::npos);
            break;
        }
        char conv = format[i];
        std::string field;
        bool numeric = true;
        const TFmtArg* a = nullptr;
        // Reads an argument of any kind as a number. A pointer or a text yields its address, so a
        // mismatched conversion prints an odd number but does not read the wrong member of the
        // argument.
        auto asInt = [](const TFmtArg* p) -> int64_t {
            if (!p)
                return 0;
            if (p->Kind == TFmtArg::akPointer)
                return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p->Pointer));
            if (p->Kind == TFmtArg::akText)
                return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p->Text));
            return p->Int;
        };
        switch (conv) {
        case '%':
            out += '%';
            continue;
        case 'd':
        case 'i': {
            auto v = static_cast<int32_t>(asInt(next()));
            // Widened to 64 bits before the sign is changed, because the positive counterpart of
            // -2147483648 does not fit in 32 bits.
            field = v < 0 ? "-" + Digits(uint64_t(-int64_t(v)), 10, false) : Digits(uint64_t(v), 10, false);
            break;
        }
        case 'u':
            field = Digits(static_cast<uint32_t>(asInt(next())), 10, false);
            break;
        case 'x':
        case 'X':
            field = Digits(static_cast<uint32_t>(asInt(next())), 16, conv == 'X');
            break;
        case 'p': {
            a = next();
            // The pointer keeps its full width here, unlike %x, which cuts to 32 bits. Shorter
            // values are filled to 8 digits, so 0x1234 gives 00001234; longer ones are not cut.
            uint64_t v = a && a->Kind == TFmtArg::akPointer ? reinterpret_cast<uintptr_t>(a->Pointer)
                                                            : static_cast<uint64_t>(asInt(a));
            field = Digits(v, 16, true);
            if (field.size() < 8)
                field.insert(0, 8 - field.size(), '0');
            break;
        }
        case 'c':
            field = std::string(1, static_cast<char>(asInt(next())));
            numeric = false;
            break;
        case 's': {
            a = next();
            const char* t = a && a->Kind == TFmtArg::akText && a->Text ? a->Text : "";
            field = t;
            if (precision >= 0 && field.size() > size_t(precision))
                field.resize(size_t(precision));
            numeric = false;
            break;
        }
        default:
            // An unknown conversion stays in the output as text and takes no argument, so the
            // following specifications still get the arguments meant for them.
            out.append(format, start, i - start + 1);
            continue;
        }
        // Precision on a number is a least count of digits, with the sign not counted: %.3d of -5
        // has one digit, gets two zeros after the sign and becomes -005.
        if (numeric && precision >= 0) {
            bool neg = !field.empty() && field[0] == '-';
            size_t len = field.size() - (neg ? 1 : 0);
            if (len < size_t(precision))
                field.insert(neg ? 1 : 0, size_t(precision) - len, '0');
        }
        // The minus flag wins over the zero flag, and zeros are used only for a number without a
        // precision. They go behind the sign: %05d of -42 lacks two characters and becomes -0042.
        if (field.size() < width) {
            size_t pad = width - field.size();
            if (left)
                field.append(pad, ' ');
            else if (zero && numeric && precision < 0)
                field.insert(!field.empty() && field[0] == '-' ? 1 : 0, pad, '0');
            else
                field.insert(0, pad, ' ');
        }
        out += field;
    }
    // The loop tests the length only between steps, so one long field can pass the limit. The
    // result is at most 2047 characters.
    if (out.size() > FormatBufferSize - 1)
        out.resize(FormatBufferSize - 1);
    return out;
}

// ---- operating-system errors ------------------------------------------------------

std::string SysErrorMessage(uint32_t code)
{
    std::string s = SystemGate().SystemErrorText(code);
    if (s.size() > 255)
        s.resize(255);
    while (!s.empty()) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, would
        // compare below the blank and be trimmed away with the line end and the full stop.
        auto c = static_cast<unsigned char>(s.back());
        if (c <= ' ' || c == '.')
            s.pop_back();
        else
            break;
    }
    return s;
}

void RaiseLastOSError()
{
    // The code is read before any text is built, since later system calls may replace the last
    // error.
    RaiseLastOSError(SystemGate().GetLastError());
}

void RaiseLastOSError(uint32_t code)
{
    // The code prints as a signed number, so 0x80070005 appears as -2147024891. Code 0 means the
    // system named no error, and a fixed text is used.
    EOSError e = code != 0
                     ? EOSError(FormatA("System Error.  Code: %d.\r\n%s", {code, SysErrorMessage(code)}))
                     : EOSError("A call to an OS function failed");
    e.ErrorCode = code;
    e.Address = __builtin_return_address(0);
    throw e;
}

// ---- run-time faults ---------------------------------------------------------------

namespace {

// The row number is the index plus FirstRow, so the order is fixed: a row put in the middle would
// shift all later ones away from the numbers in MapException and MakeRowException. The class here
// must also match the one MakeRowException makes, because ExceptionClassOf answers from this
// table. FirstRow and LastRow change with the table's length.
const TExceptRec RunErrorTable[] = {
    {&typeid(EDivByZero), "Division by zero"},                              // 3
    {&typeid(ERangeError), "Range check error"},                            // 4
    {&typeid(EIntOverflow), "Integer overflow"},                            // 5
    {&typeid(EInvalidOp), "Invalid floating point operation"},              // 6
    {&typeid(EZeroDivide), "Floating point division by zero"},              // 7
    {&typeid(EOverflow), "Floating point overflow"},                        // 8
    {&typeid(EUnderflow), "Floating point underflow"},                      // 9
    {&typeid(EInvalidCast), "Invalid class typecast"},                      // 10
    {&typeid(EAccessViolation), "Access violation"},                        // 11
    {&typeid(EPrivilege), "Privileged instruction"},                        // 12
    {&typeid(EControlC), "Control-C hit"},                                  // 13
    {&typeid(EStackOverflow), "Stack overflow"},                            // 14
    {&typeid(EVariantError), "Invalid variant type conversion"},            // 15
    {&typeid(EVariantError), "Invalid variant operation"},                  // 16
    {&typeid(EVariantError), "Variant method calls not supported"},         // 17
    {&typeid(EVariantError), "Error creating variant or safe array"},       // 18
    {&typeid(EVariantError), "Invalid argument"},                           // 19
    {&typeid(EVariantError), "Variant or safe array index out of bounds"},  // 20
    {&typeid(EAssertionFailed), "Assertion failed"},                        // 21
    {&typeid(EExternalException), "External exception %x"},                 // 22
    {&typeid(EIntfCastError), "Interface not supported"},                   // 23
    {&typeid(ESafecallException), "Exception in safecall method"},          // 24
};
constexpr int FirstRow = 3;
constexpr int LastRow = 24;
const TExceptRec NoRow = {nullptr, ""};

struct TIOErrorRec {
    int Code;
    const char* Text;
};
const TIOErrorRec IOErrorTable[] = {
    {2, "File not found"},      {3, "Invalid filename"},        {4, "Too many open files"},
    {5, "File access denied"},  {100, "Read beyond end of file"}, {101, "Disk full"},
    {106, "Invalid numeric input"},
};

// A template because make_exception_ptr copies its argument by static type: passed as a base
// class, the exception would lose its own class. The record is kept only by classes derived from
// EExternal, and only when there is one.
template <class E>
std::exception_ptr MakeRow(const char* text, const TOSExceptionRecord* rec, const void* address)
{
    E e(text);
    e.Address = address;
    if constexpr (std::is_base_of_v<EExternal, E>) {
        if (rec)
            e.ExceptionRecord = *rec;
    }
    return std::make_exception_ptr(e);
}

// A new exception for a table row (3 to 24, not 11 and 22, which take a
// record of their own).
std::exception_ptr MakeRowException(int row, const TOSExceptionRecord* rec, const void* address)
{
    const char* t = RunErrorRow(row).Text;
    switch (row) {
    case 3: return MakeRow<EDivByZero>(t, rec, address);
    case 4: return MakeRow<ERangeError>(t, rec, address);
    case 5: return MakeRow<EIntOverflow>(t, rec, address);
    case 6: return MakeRow<EInvalidOp>(t, rec, address);
    case 7: return MakeRow<EZeroDivide>(t, rec, address);
    case 8: return MakeRow<EOverflow>(t, rec, address);
    case 9: return MakeRow<EUnderflow>(t, rec, address);
    case 10: return MakeRow<EInvalidCast>(t, rec, address);
    case 11: return MakeRow<EAccessViolation>(t, rec, address);
    case 12: return MakeRow<EPrivilege>(t, rec, address);
    case 13: return MakeRow<EControlC>(t, rec, address);
    case 14: return MakeRow<EStackOverflow>(t, rec, address);
    case 15: case 16: case 17: case 18: case 19: case 20:
        return MakeRow<EVariantError>(t, rec, address);
    case 21: return MakeRow<EAssertionFailed>(t, rec, address);
    case 22: return MakeRow<EExternalException>(t, rec, address);
    case 23: return MakeRow<EIntfCastError>(t, rec, address);
    default: return MakeRow<ESafecallException>(t, rec, address);
    }
}

std::unique_ptr<EOutOfMemory> OutOfMemoryObject;
std::unique_ptr<EInvalidPointer> InvalidPointerObject;

}  // namespace

const TExceptRec& RunErrorRow(int row)
{
    if (row < FirstRow || row > LastRow)
        return NoRow;
    return RunErrorTable[row - FirstRow];
}

// Several system codes share a row, such as the inexact result, the invalid operation and the
// stack check in 6. A code not listed here becomes 22, the external exception, so the result is a
// valid row for any input.
int MapException(uint32_t code)
{
    using namespace oscode;
    switch (code) {
    case IntDivideByZero: return 3;
    case ArrayBoundsExceeded: return 4;
    case IntOverflow: return 5;
    case FltInexactResult:
    case FltInvalidOperation:
    case FltStackCheck: return 6;
    case FltDivideByZero: return 7;
    case FltOverflow: return 8;
    case FltUnderflow:
    case FltDenormalOperand: return 9;
    case AccessViolation: return 11;
    case PrivInstruction: return 12;
    case ControlCExit: return 13;
    case StackOverflow: return 14;
    default: return 22;
    }
}

const std::type_info& ExceptionClassOf(const TOSExceptionRecord& rec)
{
    // MapException returns only rows of the table, so the class pointer followed here is not the
    // nil one of NoRow.
    return *RunErrorRow(MapException(rec.ExceptionCode)).Class;
}

EAccessViolation AccessViolationError(const TOSExceptionRecord& rec)
{
    // For an access violation the first item of the record tells the kind of access, 0 for a read,
    // and the second is the address that was touched.
    const char* access = rec.ExceptionInformation[0] == 0 ? "Read" : "Write";
    const void* target = reinterpret_cast<const void*>(rec.ExceptionInformation[1]);
    uintptr_t base = 0;
    std::string module;
    std::string text;
    // The module is named only when the gate finds one and its name is not empty. Both addresses
    // in the text are absolute, while ExceptionErrorMessage subtracts the module's base.
    if (SystemGate().ModuleOfAddress(rec.ExceptionAddress, base, module) && !module.empty())
        text = FormatA("Access violation at address %p in module '%s'. %s of address %p",
                       {rec.ExceptionAddress, module, access, target});
    else
        text = FormatA("Access violation at address %p. %s of address %p", {rec.ExceptionAddress, access, target});
    EAccessViolation e(text);
    e.ExceptionRecord = rec;
    e.Address = rec.ExceptionAddress;
    return e;
}

// Returns the exception without throwing it. Rows 11 and 22 are handled apart because their texts
// take values from the record; the other rows use the table's text as it is.
std::exception_ptr ExceptionFromOSRecord(const TOSExceptionRecord& rec)
{
    int row = MapException(rec.ExceptionCode);
    if (row == 11)
        return std::make_exception_ptr(AccessViolationError(rec));
    if (row == 22) {
        EExternalException e(FormatA("External exception %x", {rec.ExceptionCode}));
        e.ExceptionRecord = rec;
        e.Address = rec.ExceptionAddress;
        return std::make_exception_ptr(e);
    }
    return MakeRowException(row, &rec, rec.ExceptionAddress);
}

// InitExceptions calls this at start, so the object already exists when memory runs short later. A
// call before that makes it on the spot.
const EOutOfMemory& KeptOutOfMemory()
{
    if (!OutOfMemoryObject)
        OutOfMemoryObject = std::make_unique<EOutOfMemory>("Out of memory");
    return *OutOfMemoryObject;
}

const EInvalidPointer& KeptInvalidPointer()
{
    if (!InvalidPointerObject)
        InvalidPointerObject = std::make_unique<EInvalidPointer>("Invalid pointer operation");
    return *InvalidPointerObject;
}

EInOutError EInOutErrorFromIOResult(int code)
{
    std::string text;
    for (const auto& r : IOErrorTable)
        if (r.Code == code)
            text = r.Text;
    // A code without a table entry still gets a text: 103 gives "I/O error 103".
    if (text.empty())
        text = FormatA("I/O error %d", {code});
    EInOutError e(text);
    e.ErrorCode = code;
    return e;
}

// Numbers 1 and 2 use the kept exceptions, 3 to 24 the table, and the rest count as I/O results.
// The two numberings overlap: 5 raises an integer overflow here, while EInOutErrorFromIOResult(5)
// means "File access denied".
void RaiseRunError(int number, const void* address)
{
    if (number == 1) {
        // Works on a copy, so the address of this failure does not end up in the shared object.
        EOutOfMemory e = KeptOutOfMemory();
        e.Address = address;
        throw e;
    }
    if (number == 2) {
        EInvalidPointer e = KeptInvalidPointer();
        e.Address = address;
        throw e;
    }
    if (number >= FirstRow && number <= LastRow)
        std::rethrow_exception(MakeRowException(number, nullptr, address));
    EInOutError e = EInOutErrorFromIOResult(number);
    e.Address = address;
    throw e;
}

void RaiseAbstractError()
{
    EAbstractError e("Abstract Error");
    e.Address = __builtin_return_address(0);
    throw e;
}

// ---- reports ------------------------------------------------------------------------

namespace {

// Holds copies of the exception's details, so they can be used after the handler in Inspect has
// ended. IsException decides whether a report includes the message.
struct TExcInfo {
    bool IsException = false;
    bool IsAbort = false;
    std::string ClassName;
    std::string Message;
    const void* Address = nullptr;
};

// The content of an exception_ptr can be reached only by throwing it again and catching it. A nil
// pointer gives the empty defaults.
TExcInfo Inspect(std::exception_ptr exc)
{
    TExcInfo info;
    if (!exc)
        return info;
    try {
        std::rethrow_exception(exc);
    } catch (const EAbort& e) {
        info = {true, true, e.ClassName(), e.Message(), e.Address};
    } catch (const Exception& e) {
        info = {true, false, e.ClassName(), e.Message(), e.Address};
    } catch (const std::bad_alloc&) {
        // The run time's own out-of-memory failure reports as the kept one.
        info = {true, false, "EOutOfMemory", KeptOutOfMemory().Message(), nullptr};
    } catch (const std::exception& e) {
        info = {false, false, ClassNameOfType(typeid(e)), e.what(), nullptr};
    } catch (...) {
        // Reached by thrown values outside the std::exception family, such as an int. The run time
        // still knows their type, or gives nil for an exception from another language.
        const std::type_info* t = abi::__cxa_current_exception_type();
        info.ClassName = t ? ClassNameOfType(*t) : "Exception";
    }
    return info;
}

}  // namespace

bool IsAbort(std::exception_ptr exc)
{
    return Inspect(exc).IsAbort;
}

std::string ExceptionErrorMessage(std::exception_ptr exc, const void* address)
{
    TExcInfo info = Inspect(exc);
    // An address given by the caller takes precedence over the one stored in the exception.
    if (!address)
        address = info.Address;
    uintptr_t base = 0;
    std::string module;
    uintptr_t shown = reinterpret_cast<uintptr_t>(address);
    // Inside a known module the offset from its base is shown: address 00401234 with base 00400000
    // gives 00001234. Otherwise the address stays absolute and the program's own module is named.
    if (SystemGate().ModuleOfAddress(address, base, module) && !module.empty())
        shown -= base;
    else
        module = SystemGate().ProgramModulePath();
    size_t slash = module.find_last_of("\\/");
    if (slash != std::string::npos)
        module.erase(0, slash + 1);
    if (module.size() > 260)
        module.resize(260);
    std::string hex = FormatA("%p", {reinterpret_cast<const void*>(shown)});
    std::string text = "Exception " + info.ClassName + "  in module " + module + " at " + hex;
    // A std::exception other than bad_alloc, or a thrown value of another type, is reported by its
    // class name alone.
    if (info.IsException)
        text += ".\r\n" + info.Message + ".";
    return text;
}

int32_t ExceptionErrorMessage(std::exception_ptr exc, const void* address, char* buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return 0;
    std::string text = ExceptionErrorMessage(exc, address);
    // Leaves room for the closing zero, so a longer text is cut to size - 1 characters. The number
    // returned does not count the zero; with size 1 the buffer holds an empty string.
    size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

void ShowException(std::exception_ptr exc, const void* address)
{
    if (!exc || IsAbort(exc))
        return;
    char buffer[1024];
    ExceptionErrorMessage(exc, address, buffer, sizeof buffer);
    SystemGate().DebugOutA(buffer);
    SystemGate().ShowErrorText(buffer, "Application Error", MB_TASKMODAL_FLAG | MB_ICONERROR_FLAG);
}

// Returns 1, the exit code used by TerminateWithReport, whether or not something was shown.
int ExceptProc(std::exception_ptr exc, const void* address)
{
    if (!IsAbort(exc))
        ShowException(exc, address);
    return 1;
}

const Exception* ExceptObject()
{
    // Rethrowing with no exception in flight would call std::terminate, so that case leaves first.
    // The pointer returned stays valid only while the caller's own handler is running.
    if (!std::current_exception())
        return nullptr;
    try {
        throw;
    } catch (const Exception& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

const void* ExceptAddr()
{
    const Exception* e = ExceptObject();
    return e ? e->Address : nullptr;
}

// ---- assertions ---------------------------------------------------------------------

TAssertProc AssertErrorProc = DefaultAssertHandler;

std::string AssertionText(const std::string& message, const char* file, int line)
{
    return "Asseertion with message: '" + message + "'" + " (" + (file ? file : "") +
           ", line: " + std::to_string(line) + ")";
}

void DefaultAssertHandler(const std::string& message, const char* file, int line, const void* address)
{
    std::string text = AssertionText(message, file, line);
    // An EAbort is passed over by ShowException, so the failure is shown once, here, and not again
    // by the handler that finally catches it.
    EAbort e(text);
    e.Address = address;
    SystemGate().DebugOutA(text.c_str());
    SystemGate().ShowErrorText(text, nullptr, MB_ICONERROR_FLAG);
    throw e;
}

// Does the same as DefaultAssertHandler but only writes to the debug output, without
// ShowErrorText.
void AssertHook(const std::string& message, const char* file, int line, const void* address)
{
    std::string text = AssertionText(message, file, line);
    EAbort e(text);
    e.Address = address;
    SystemGate().DebugOutA(text.c_str());
    throw e;
}

void AssertFailed(const char* file, int line, const std::string& message)
{
    // Taken here because inside the handler the return address would point into this function and
    // not at the failed assertion.
    const void* address = __builtin_return_address(0);
    AssertErrorProc(message, file, line, address);
    // A handler that returns does not let the caller go on.
    EAbort e(AssertionText(message, file, line));
    e.Address = address;
    throw e;
}

// ---- the unit -------------------------------------------------------------------

namespace {

std::terminate_handler PreviousTerminate = nullptr;

[[noreturn]] void TerminateWithReport()
{
    // An exception that escaped everything: report it and end with code 1.
    std::exception_ptr exc = std::current_exception();
    // Without a current exception, as after a direct call of std::terminate, there is nothing to
    // report and the code is 1 as well.
    int code = exc ? ExceptProc(exc, nullptr) : 1;
    // A terminate handler must not return. _Exit ends the process without running static
    // destructors or atexit functions.
    std::_Exit(code);
}

void InitExceptions()
{
    KeptOutOfMemory();
    KeptInvalidPointer();
    // Installed once both kept exceptions exist, because a report of bad_alloc takes its message
    // from one of them. The earlier handler is remembered for FinishExceptions.
    PreviousTerminate = std::set_terminate(TerminateWithReport);
    // A handler assigned before the unit starts is replaced here, so another one has to be set
    // afterwards.
    AssertErrorProc = DefaultAssertHandler;
}

void FinishExceptions()
{
    // The earlier handler returns first, so a termination during the rest of the clean-up no
    // longer goes through the report and the objects released below.
    std::set_terminate(PreviousTerminate);
    if (OutOfMemoryObject)
        OutOfMemoryObject->AllowFree = true;
    if (InvalidPointerObject)
        InvalidPointerObject->AllowFree = true;
    OutOfMemoryObject.reset();
    InvalidPointerObject.reset();
}

TUnitRegistration Unit(TUnitOrder::zuExceptions, "zuExceptions", InitExceptions, FinishExceptions);

}  // namespace
