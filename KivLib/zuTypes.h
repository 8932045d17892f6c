// Root objects, reference counting and the small memory and arithmetic
// utilities every unit uses.
//
// Ownership: whoever creates an object frees it with Free (which runs
// TCommonObject::Destroy: Dispose, then the storage). A TCommonRefObject is
// shared: its count starts at 1 for the creator and every holder drops its
// reference with _Release; the release that brings the count to 0 frees it on
// the calling thread. Freeing a shared object directly fails a check.
//
// Teardown: every class overrides Dispose to free what it holds and calls the
// inherited Dispose as its last step. C++ destructors cannot reach derived
// classes through virtual calls, so Dispose runs before the destructor, from
// Destroy; destructors of the system's classes do nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

// windows.h maps GetObject to GetObjectW; the system's classes have a
// GetObject of their own (ICommonObject, the string list). Windows code that
// means the GDI call names GetObjectW.
#ifdef GetObject
#undef GetObject
#endif

class TCommonObject;

// ---- basic records ----------------------------------------------------------

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend bool operator==(const TGUID& a, const TGUID& b);
};

// Left, Top, Right, Bottom; Right and Bottom are exclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Growable arrays whose length is their element count; new elements are zero.
using TDynByteArray = std::vector<uint8_t>;
using TDynWordArray = std::vector<uint16_t>;
using TDynIntArray = std::vector<int32_t>;
using TDynObjectArray = std::vector<TCommonObject*>;

// COM-style result codes used by QueryInterface.
constexpr int32_t S_OK_RESULT = 0;
constexpr int32_t E_NOINTERFACE_RESULT = static_cast<int32_t>(0x80004002u);

extern const TGUID IID_IUnknown_Kiv;
extern const TGUID IID_ICommonObject;  // {2D6382D1-670A-49B4-AA58-EF2F94F1B796}

// ---- class references ---------------------------------------------------------

// A class reference: answers whether an object is an instance of the class or
// of a class derived from it. Made by ClassRef<T>().
struct TClassRef {
    bool (*IsInstance)(const TCommonObject* obj) = nullptr;
    const std::type_info* Type = nullptr;
};

template <class T>
TClassRef ClassRef()
{
    return {[](const TCommonObject* o) { return dynamic_cast<const T*>(o) != nullptr; }, &typeid(T)};
}

// The class name of a type as it stands in the source ("TCommonObject").
std::string ClassNameOfType(const std::type_info& type);

// ---- the root interface and classes --------------------------------------------

class ICommonObject {
public:
    virtual int32_t QueryInterface(const TGUID& iid, void** out) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual bool QueryClass(const TClassRef& cls, TCommonObject*& out) = 0;
    virtual TCommonObject* GetObject() = 0;

protected:
    ~ICommonObject() = default;
};

class TCommonObject : public ICommonObject {
public:
    TCommonObject() = default;
    TCommonObject(const TCommonObject&) = delete;
    TCommonObject& operator=(const TCommonObject&) = delete;

    // Frees what the object holds. Overrides free their own resources first
    // and call the inherited Dispose as their last step.
    virtual void Dispose() {}

    // The teardown: BeforeDestruction, Dispose inside an exception guard, then
    // AfterDispose and the storage. When Dispose raises, the check "Unhandled
    // Exception at "<class>" Disposing" fails in its place (the silent
    // exception propagates) and the object's storage stays allocated.
    void Destroy();

    // Runs once after the outermost constructor (through New<T>).
    virtual void AfterConstruction() {}
    // Runs first in Destroy.
    virtual void BeforeDestruction() {}

    std::string ClassName() const;

    // ICommonObject. A plain object counts nothing: both return 1.
    int32_t QueryInterface(const TGUID& iid, void** out) override;
    int32_t _AddRef() override { return 1; }
    int32_t _Release() override { return 1; }
    bool QueryClass(const TClassRef& cls, TCommonObject*& out) override;
    TCommonObject* GetObject() override { return this; }

    virtual ~TCommonObject() = default;

protected:
    // Runs after Dispose, before the storage is released; may fail a check,
    // which then keeps the storage.
    virtual void AfterDispose() {}
};

// Makes an object and runs its AfterConstruction.
template <class T, class... A>
T* New(A&&... args)
{
    T* obj = new T(std::forward<A>(args)...);
    obj->AfterConstruction();
    return obj;
}

// Frees an object: nothing for nil, otherwise Destroy.
inline void Free(TCommonObject* obj)
{
    if (obj)
        obj->Destroy();
}

template <class T>
void FreeAndNil(T*& obj)
{
    T* o = obj;
    obj = nullptr;
    Free(o);
}

// Its class name; the empty string for nil.
std::u16string ClassNameOf(const TCommonObject* obj);

class TCommonRefObject : public TCommonObject {
public:
    TCommonRefObject() = default;

    // Interlocked. When the count is 0 (the object is being destroyed) the
    // balance counts the call instead and 0 is returned.
    int32_t _AddRef() override;
    // Interlocked. Frees the object when the count reaches 0; returns the
    // new count.
    int32_t _Release() override;

    // The same with the check for nil ("(nil)._AddRef call").
    static int32_t _AddRef(TCommonRefObject* obj);
    static int32_t _Release(TCommonRefObject* obj);

    void AfterConstruction() override;
    void BeforeDestruction() override;

    int32_t RefCount() const;
    int32_t Balance() const;

protected:
    void AfterDispose() override;

private:
    int32_t FRefCount = 1;
    int32_t FBalance = 0;
};

class TCommonInterfacedObject : public TCommonRefObject {
public:
    TCommonInterfacedObject() = default;
};

// Holds one reference to a shared object and drops it when it goes.
template <class T>
class TRefPtr {
public:
    TRefPtr() = default;
    // Takes over a reference the caller already holds (a new object's own).
    static TRefPtr Adopt(T* p)
    {
        TRefPtr r;
        r.FPtr = p;
        return r;
    }
    // Takes a reference of its own.
    explicit TRefPtr(T* p) : FPtr(p)
    {
        if (FPtr)
            FPtr->_AddRef();
    }
    TRefPtr(const TRefPtr& o) : TRefPtr(o.FPtr) {}
    TRefPtr(TRefPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    TRefPtr& operator=(TRefPtr o) noexcept
    {
        std::swap(FPtr, o.FPtr);
        return *this;
    }
    ~TRefPtr() { Reset(); }
    void Reset()
    {
        if (T* p = std::exchange(FPtr, nullptr))
            p->_Release();
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // Gives the reference up to the caller.
    T* Detach() { return std::exchange(FPtr, nullptr); }

private:
    T* FPtr = nullptr;
};

// The scoped owner: frees the object it holds when it goes out of scope,
// unless the ownership was given up with release(). Replaces hand-written
// "catch (...) { Free(x); throw; }" blocks: an object made at the top of a
// function is freed on every path that raises, and handed on with release()
// once nothing can fail any more. The free runs in a destructor: a teardown
// that can report a failure (closing a written file) is done explicitly
// before the scope ends, since an exception from Dispose there would end the
// program.
struct TFreeObject {
    void operator()(TCommonObject* obj) const { Free(obj); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeObject>;

// Makes an object through New<T> and holds it in a scoped owner.
template <class T, class... A>
TOwned<T> MakeOwned(A&&... args)
{
    return TOwned<T>(New<T>(std::forward<A>(args)...));
}

// ---- utilities ----------------------------------------------------------------

int32_t Min(int32_t a, int32_t b);
// The smallest power of two not less than value; 0 gives 0.
int32_t NextPowerOfTwo(int32_t value);
// True unless Left < Right and Top < Bottom.
bool RectIsEmpty(const TRect& r);
// True when the blocks are equal; a length of 0 or below gives true.
bool CompareMem(const void* a, const void* b, int64_t length);

// A method reference: code and data pointer.
struct TMethod {
    const void* Code = nullptr;
    const void* Data = nullptr;
};
bool SameMethod(const TMethod& a, const TMethod& b);

// a - b in 32-bit wraparound arithmetic.
int32_t TickDiff(uint32_t a, uint32_t b);

int32_t AtomicIncrement(int32_t& value);
int32_t AtomicDecrement(int32_t& value);

// Byte buffers. These do not clamp: the caller keeps index plus count within
// the buffers.
void FillBytes(void* buffer, size_t count, uint8_t value);
void FillBytesAt(void* buffer, size_t index, uint8_t value, size_t count);
void MoveBytes(const void* source, void* dest, size_t count, size_t destIndex, size_t sourceIndex);
bool SameBytes(const void* a, const void* b, size_t count);

// Copies up to count bytes from buffer[offset..] into str from the 1-based
// position on, never past the buffer's end nor past the string's current
// length; returns the number copied. A negative offset or a position below 1
// fails the check "Assertion failure".
int32_t BytesToAnsi(const TDynByteArray& buffer, int32_t offset, std::string& str, int32_t count,
                    int32_t position);
int32_t AnsiToBytes(const std::string& str, int32_t position, TDynByteArray& buffer, int32_t offset,
                    int32_t count);

// ---- hexadecimal, GUID and float texts -------------------------------------------

// Upper-case hexadecimal of the 64-bit pattern, zero-padded on the left to at
// least digits digits; 0 with 0 digits gives the empty text.
std::u16string IntToHexW(int64_t value, int32_t digits);
std::string IntToHexA(int64_t value, int32_t digits);

// True and the value of count hexadecimal digits (either case) from the
// 1-based position; false, with the value untouched, when a character there
// is no digit or lies outside the text. Digits beyond the width of the value
// shift out at the top.
bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint32_t& value);
bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint16_t& value);
bool HexDigitsToInt(std::u16string_view text, int32_t position, int32_t count, uint8_t& value);

// A new GUID from the system; a failure fails the check "Assertion failure".
TGUID CreateGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::u16string GUIDToString(const TGUID& guid);
// True and the GUID for exactly that form (digits of either case); false,
// with the GUID untouched, for anything else.
bool StringToGUID(std::u16string_view text, TGUID& guid);

// Fixed-point text with the given number of decimals: "." separator, "-" for
// negatives, no thousands separators; trailing zeros after the "." are
// removed, and the "." when it ends the text. A value that rounds to zero is
// "0". Not-a-number and the infinities give "NAN", "INF" and "-INF".
std::u16string FloatToTextW(long double value, int32_t decimals);
std::string FloatToTextA(long double value, int32_t decimals);
