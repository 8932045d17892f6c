/*
 * Implements the root object's teardown and identity queries, atomic reference counting, and
 * helpers for memory, arithmetic and text. A shared object's last _Release calls Destroy, which
 * runs the count check, Dispose, the balance check and finally the delete. Calls on the count that
 * arrive during this teardown go to a separate balance, so they cannot revive the object or
 * destroy it twice. The text helpers build narrow ASCII first and widen it for the UTF-16
 * variants.
 */
#include "zuTypes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

#include "zuExceptions.h"
#include "zuSystemGate.h"
#include "zuUnits.h"

const TGUID IID_IUnknown_Kiv = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const TGUID IID_ICommonObject = {0x2D6382D1, 0x670A, 0x49B4, {0xAA, 0x58, 0xEF, 0x2F, 0x94, 0xF1, 0xB7, 0x96}};

bool operator==(const TGUID& a, const TGUID& b)
{
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
}

// Demangles the type name, falling back to the raw name on failure, then cuts everything up to the
// last "::" outside brackets. Tracking the depth keeps template arguments whole: "A::B<C::D>"
// moves start to 3 and gives "B<C::D>".
std::string ClassNameOfType(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string full = status == 0 && name ? name : type.name();
    // __cxa_demangle allocates its result with malloc, so it is released with free; a null result
    // is fine here.
    std::free(name);
    // The class name alone, as the source spells it: namespaces (also the
    // anonymous one of a unit's private classes) are left out.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        char c = full[i];
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return full.substr(start);
}

// ---- TCommonObject ------------------------------------------------------------

void TCommonObject::Destroy()
{
    // Runs outside the try block: a check that raises here leaves the object undisposed and still
    // allocated.
    BeforeDestruction();
    try {
        Dispose();
    } catch (...) {
        // The silent exception takes the place of Dispose's own; the storage
        // stays allocated, since the object's state is unknown now.
        AssertFailed(__FILE_NAME__, __LINE__, "Unhandled Exception at \"" + ClassName() + "\" Disposing");
    }
    AfterDispose();
    delete this;
}

std::string TCommonObject::ClassName() const
{
    // The destructor has not started while Dispose runs, so typeid still gives the most derived
    // class in teardown messages.
    return ClassNameOfType(typeid(*this));
}

int32_t TCommonObject::QueryInterface(const TGUID& iid, void** out)
{
    if (iid == IID_ICommonObject || iid == IID_IUnknown_Kiv) {
        *out = static_cast<ICommonObject*>(this);
        // A virtual call: a shared object gains a reference that the receiver must release, while
        // a plain object counts nothing.
        _AddRef();
        return S_OK_RESULT;
    }
    *out = nullptr;
    return E_NOINTERFACE_RESULT;
}

// Unlike QueryInterface this takes no reference, and on a mismatch out keeps its old value.
bool TCommonObject::QueryClass(const TClassRef& cls, TCommonObject*& out)
{
    if (cls.IsInstance && cls.IsInstance(this)) {
        out = this;
        return true;
    }
    return false;
}

std::u16string ClassNameOf(const TCommonObject* obj)
{
    if (!obj)
        return {};
    std::string n = obj->ClassName();
    return std::u16string(n.begin(), n.end());
}

// ---- TCommonRefObject -----------------------------------------------------------

namespace {

// fetch_add returns the value before the addition, so d is added once more to return the new one.
// atomic_ref allows this on plain int32_t fields.
int32_t AtomicAdd(int32_t& v, int32_t d)
{
    return std::atomic_ref<int32_t>(v).fetch_add(d, std::memory_order_acq_rel) + d;
}

int32_t AtomicLoad(const int32_t& v)
{
    // atomic_ref is given a non-const object here, hence the cast; the value is only read.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(std::memory_order_acquire);
}

}  // namespace

int32_t TCommonRefObject::_AddRef()
{
    std::atomic_ref<int32_t> count(FRefCount);
    int32_t c = count.load(std::memory_order_acquire);
    // A failed exchange reloads c, so the loop retries with the current count and leaves once it
    // sees 0. A plain increment could lift a count of 0 back to 1 during teardown, and the
    // matching release would then destroy the object again.
    while (c != 0) {
        if (count.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel))
            return c + 1;
    }
    AtomicAdd(FBalance, 1);
    return 0;
}

int32_t TCommonRefObject::_Release()
{
    std::atomic_ref<int32_t> count(FRefCount);
    int32_t c = count.load(std::memory_order_acquire);
    while (c != 0) {
        if (count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
            // Only the thread whose exchange turned 1 into 0 gets here, so Destroy starts once.
            // The object may be gone afterwards, which is why the result comes from the local c
            // and not from the field.
            if (c - 1 == 0)
                Destroy();
            return c - 1;
        }
    }
    AtomicAdd(FBalance, -1);
    return 0;
}

int32_t TCommonRefObject::_AddRef(TCommonRefObject* obj)
{
    KivAssert(obj != nullptr, "(nil)._AddRef call");
    return obj->_AddRef();
}

int32_t TCommonRefObject::_Release(TCommonRefObject* obj)
{
    KivAssert(obj != nullptr, "(nil)._Release call");
    return obj->_Release();
}

void TCommonRefObject::AfterConstruction()
{
    // A new object starts at 1, so 0 here means that references were released during construction
    // beyond those taken.
    KivAssert(AtomicLoad(FRefCount) > 0,
              "Incorrect RefObject: \"" + ClassName() +
                  "\" contruction COUNT, possible INHERITED CREATE is not call or too many _Release calls");
}

void TCommonRefObject::BeforeDestruction()
{
    // _Release arrives here with the count already at 0; a direct Free while references remain
    // still finds it positive and fails before Dispose has touched anything.
    KivAssert(AtomicLoad(FRefCount) <= 0, "Disposing the Non Zerro Ref Object, possible the \"" + ClassName() +
                                              ".Free\" method direct call");
}

void TCommonRefObject::AfterDispose()
{
    // Matched calls during Dispose cancel out: one _AddRef and one _Release give 0. A surplus
    // _Release leaves -1 and fails the check, which keeps the storage allocated.
    int32_t b = AtomicLoad(FBalance);
    if (b != 0) {
        std::string sign = b > 0 ? "+" : "";
        AssertFailed(__FILE_NAME__, __LINE__,
                     "Incorrect RefObject: \"" + ClassName() + "\" methods ._AddRef and ._Release calls (" + sign +
                         std::to_string(b) + ") throw Disposing");
    }
}

int32_t TCommonRefObject::RefCount() const
{
    return AtomicLoad(FRefCount);
}

int32_t TCommonRefObject::Balance() const
{
    return AtomicLoad(FBalance);
}

// ---- utilities ----------------------------------------------------------------

int32_t Min(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

// Copies the top bit into every lower position, then subtracts half to leave that bit alone. For 5
// the fill gives 7, 7 - 3 = 4, and the remaining bit in 5 & 3 doubles it to 8; 8 itself stays 8.
// Negative input is treated as its unsigned pattern, so -1 shifts out to 0.
int32_t NextPowerOfTwo(int32_t value)
{
    auto v = static_cast<uint32_t>(value);
    if (v == 0)
        return 0;
    uint32_t high = v;
    // Isolate the highest set bit.
    high |= high >> 1;
    high |= high >> 2;
    high |= high >> 4;
    high |= high >> 8;
    high |= high >> 16;
    high -= high >> 1;
    if (v & (high - 1))
        high <<= 1;  // bits below remain: the next power (0 past the top bit)
    return static_cast<int32_t>(high);
}

bool RectIsEmpty(const TRect& r)
{
    return !(r.Left < r.Right && r.Top < r.Bottom);
}

bool CompareMem(const void* a, const void* b, int64_t length)
{
    // Returns before the pointers are used, and keeps a negative length from becoming a huge
    // size_t.
    if (length <= 0)
        return true;
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}

bool SameMethod(const TMethod& a, const TMethod& b)
{
    return a.Code == b.Code && a.Data == b.Data;
}

int32_t TickDiff(uint32_t a, uint32_t b)
{
    // The subtraction wraps, so a clock rollover between the two readings does no harm: 5 -
    // 0xFFFFFFFB gives 10. The sign is meaningful while the readings lie less than 2^31 apart.
    return static_cast<int32_t>(a - b);
}

int32_t AtomicIncrement(int32_t& value)
{
    return AtomicAdd(value, 1);
}

int32_t AtomicDecrement(int32_t& value)
{
    return AtomicAdd(value, -1);
}

void FillBytes(void* buffer, size_t count, uint8_t value)
{
    if (count)
        std::memset(buffer, value, count);
}

void FillBytesAt(void* buffer, size_t index, uint8_t value, size_t count)
{
    if (count)
        std::memset(static_cast<uint8_t*>(buffer) + index, value, count);
}

void MoveBytes(const void* source, void* dest, size_t count, size_t destIndex, size_t sourceIndex)
{
    // memmove permits overlapping ranges, so bytes can be shifted within one buffer. Mind the
    // argument order: the destination index comes before the source index.
    if (count)
        std::memmove(static_cast<uint8_t*>(dest) + destIndex, static_cast<const uint8_t*>(source) + sourceIndex,
                     count);
}

bool SameBytes(const void* a, const void* b, size_t count)
{
    return count == 0 || std::memcmp(a, b, count) == 0;
}

namespace {

// How many bytes a copy between a byte buffer and a string may move.
int64_t ClampedCopyCount(size_t bufferSize, int32_t offset, size_t stringSize, int32_t position, int32_t count)
{
    KivAssert(offset >= 0 && position >= 1);
    // Signed 64-bit arithmetic lets the result go negative when the offset or position lies past
    // the end; callers treat that as nothing to copy. With 10 buffer bytes, offset 8, 5
    // characters, position 2 and count 4, the limits are 2 and 4, so 2 bytes move.
    int64_t n = count;
    n = std::min<int64_t>(n, static_cast<int64_t>(bufferSize) - offset);
    n = std::min<int64_t>(n, static_cast<int64_t>(stringSize) - (position - 1));
    return n;
}

}  // namespace

int32_t BytesToAnsi(const TDynByteArray& buffer, int32_t offset, std::string& str, int32_t count, int32_t position)
{
    int64_t n = ClampedCopyCount(buffer.size(), offset, str.size(), position, count);
    if (n <= 0)
        return 0;
    // Overwrites characters in place; the string must already have the wanted length, since it is
    // not grown.
    std::memcpy(&str[position - 1], buffer.data() + offset, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

int32_t AnsiToBytes(const std::string& str, int32_t position, TDynByteArray& buffer, int32_t offset, int32_t count)
{
    int64_t n = ClampedCopyCount(buffer.size(), offset, str.size(), position, count);
    if (n <= 0)
        return 0;
    std::memcpy(buffer.data() + offset, str.data() + (position - 1), static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

// ---- hexadecimal, GUID and float texts -------------------------------------------

namespace {

std::string HexText(uint64_t value, int32_t digits)
{
    static constexpr char HexChars[] = "0123456789ABCDEF";
    // Sixteen digits cover a full 64-bit value. They are written from the right end, so 0x2F with
    // 4 digits leaves "2F" at the end of buf and gets "00" in front. Extra digits are kept when
    // the value needs more than asked for.
    char buf[16];
    int n = 0;
    for (; value != 0; value >>= 4)
        buf[15 - n++] = HexChars[value & 0xF];
    std::string s(size_t(std::max(digits - n, 0)), '0');
    s.append(buf + 16 - n, size_t(n));
    return s;
}

std::u16string Widened(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

int HexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

template <class T>
bool HexDigitsTo(std::u16string_view text, int32_t position, int32_t count, T& value)
{
    T v = 0;
    for (int32_t k = 0; k < count; ++k) {
        // Widened before subtracting so that extreme positions cannot overflow; an index outside
        // the text counts as a bad digit.
        const int64_t at = int64_t(position) - 1 + k;
        const int d = at >= 0 && at < int64_t(text.size()) ? HexDigitValue(text[size_t(at)]) : -1;
        if (d < 0)
            return false;
        // The cast drops bits above T's width: "1FF" read into a uint8_t ends as 0xFF.
        v = T(v << 4 | T(d));
    }
    value = v;
    return true;
}

// Positions of the two-digit bytes of the fourth field in the GUID text.
constexpr int32_t GuidBytePositions[8] = {21, 23, 26, 28, 30, 32, 34, 36};
// 32 digits, 4 dashes and 2 braces.
constexpr int32_t GuidTextLength = 38;

// Fractional digits past this are zero for every extended value (the
// smallest has 16445), so a larger precision changes nothing.
constexpr int32_t MaxFixedDecimals = 16500;

std::string FixedText(long double value, int32_t decimals)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    const int precision = std::clamp(decimals, 0, MaxFixedDecimals);
    char small[128];
    std::string s;
    auto r = std::to_chars(small, small + sizeof small, value, std::chars_format::fixed, precision);
    // The stack buffer serves ordinary values; when the text does not fit, to_chars reports an
    // error and the conversion is repeated in a string large enough for any value at this
    // precision.
    if (r.ec == std::errc()) {
        s.assign(small, r.ptr);
    } else {
        // Enough for the integer digits of the largest extended value.
        s.resize(5000 + size_t(precision));
        r = std::to_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed, precision);
        s.resize(size_t(r.ptr - s.data()));
    }
    // Trims only when there is a point, otherwise "100" would shrink to "1". "2.500" becomes
    // "2.5", and "3.00" becomes "3." and then "3".
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    // A small negative such as -0.001 with 2 decimals prints as "-0.00" and is trimmed to "-0";
    // the sign is dropped here.
    if (s == "-0")
        s = "0";
    return s;
}

}  // namespace

std::u16string IntToHexW(int64_t value, int32_t digits)
{
    // The cast exposes the two's complement pattern, so -1 gives sixteen F digits even when fewer
    // are requested.
    return Widened(HexText(uint64_t(value), digits));
}

std::string IntToHexA(int64_t value, int32_t digits)
{
    return HexText(uint64_t(value), digits);
}

bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint32_t& value)
{
    return HexDigitsTo(text, position, count, value);
}

bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint16_t& value)
{
    return HexDigitsTo(text, position, count, value);
}

bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint8_t& value)
{
    return HexDigitsTo(text, position, count, value);
}

TGUID CreateGuid()
{
    TGUID guid;
    KivAssert(SystemGate().CreateGuid(guid));
    return guid;
}

std::u16string GUIDToString(const TGUID& g)
{
    // The first two bytes of D4 form the fourth group; the other six follow the last dash.
    std::string s = "{" + HexText(g.D1, 8) + "-" + HexText(g.D2, 4) + "-" + HexText(g.D3, 4) + "-" +
                    HexText(g.D4[0], 2) + HexText(g.D4[1], 2) + "-";
    for (int i = 2; i < 8; ++i)
        s += HexText(g.D4[i], 2);
    return Widened(s + "}");
}

bool StringToGUID(std::u16string_view text, TGUID& guid)
{
    // The length is tested first, which keeps the fixed indexes in range. These indexes count from
    // 0, while the positions passed to HexDigitsToInt below count from 1.
    if (text.size() != size_t(GuidTextLength) || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return false;
    // Parsed into a local, so a bad digit late in the text leaves the caller's GUID unchanged.
    TGUID g;
    if (!HexDigitsToInt(text, 2, 8, g.D1) || !HexDigitsToInt(text, 11, 4, g.D2) ||
        !HexDigitsToInt(text, 16, 4, g.D3))
        return false;
    for (int i = 0; i < 8; ++i)
        if (!HexDigitsToInt(text, GuidBytePositions[i], 2, g.D4[i]))
            return false;
    guid = g;
    return true;
}

std::u16string FloatToTextW(long double value, int32_t decimals)
{
    return Widened(FixedText(value, decimals));
}

std::string FloatToTextA(long double value, int32_t decimals)
{
    return FixedText(value, decimals);
}
