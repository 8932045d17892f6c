/*
 * Pins down the behaviour of object lifetimes and of small helpers for bytes, hex, GUID and number
 * text. The lifetime tests use objects that report to a counter struct outside themselves, so
 * disposal and deletion can still be counted once the object is gone. Checks that fail inside the
 * library surface as EAbort, and AbortText turns that into a string which the tests search for the
 * expected message. The text and byte helpers are mostly driven by tables of inputs and results,
 * with the edge cases placed beside the ordinary ones.
 */
#include "KivLib/zuTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <tuple>
#include <thread>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

// Disposal and deletion are counted apart, because an object can be disposed without its storage
// being given back. The struct must outlive the object that writes to it, so each test declares it
// before creating one.
struct TCounters {
    int Disposed = 0;
    int Deleted = 0;
};

// Keeps only a reference to the counters. Dispose counts first and then hands over to the base
// class, so a count of one in both fields means that the whole path ran once.
class TTracked : public TCommonRefObject {
public:
    explicit TTracked(TCounters& c) : FCounters(c) {}
    ~TTracked() override { ++FCounters.Deleted; }
    void Dispose() override
    {
        ++FCounters.Disposed;
        TCommonRefObject::Dispose();
    }

private:
    TCounters& FCounters;
};

// Takes a reference to itself while it is being disposed, and drops it again
// unless told to keep it.
class TSelfReferencing : public TCommonRefObject {
public:
    explicit TSelfReferencing(bool drop) : FDrop(drop) {}
    void Dispose() override
    {
        // The object is already being disposed here, so taking a reference reports 0 and not 1.
        // The nested _Release reports 0 as well and must not enter Dispose again, or this method
        // would call itself without end.
        EXPECT_EQ(_AddRef(), 0);
        if (FDrop) {
            EXPECT_EQ(_Release(), 0);
        }
        TCommonRefObject::Dispose();
    }

private:
    bool FDrop;
};

// Throws before the base class's Dispose is reached, so the object is left allocated and whoever
// created it has to delete it.
class TFailingDispose : public TCommonObject {
public:
    void Dispose() override { throw Exception("disk on fire"); }
};

// Only EAbort is turned into text; an exception of an unrelated type passes through to the test.
// When nothing is thrown, the fixed text returned contains none of the messages searched for, so a
// missing check fails the test.
std::string AbortText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAbort& e) {
        return e.Message();
    }
    return "(no EAbort)";
}

TEST(RefObject, CreatedAndReleasedOnceIsDestroyedOnce)
{
    TCounters c;
    auto* obj = New<TTracked>(c);
    // New hands out the object with one reference already held. Each call returns the count after
    // its change, so the sequence is 1, 2, 1, 0, and only the last step disposes.
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(obj->_AddRef(), 2);
    EXPECT_EQ(obj->_Release(), 1);
    EXPECT_EQ(c.Disposed, 0);
    EXPECT_EQ(obj->_Release(), 0);
    EXPECT_EQ(c.Disposed, 1);
    EXPECT_EQ(c.Deleted, 1);
}

TEST(RefObject, FreeingAHeldObjectFailsTheCheckAndKeepsItAlive)
{
    TCounters c;
    auto* obj = New<TTracked>(c);
    // Position 0 means that the message must begin with this text, compared exactly as spelled,
    // while anything may follow it. The class name in it is that of the object's real type.
    EXPECT_EQ(AbortText([&] { Free(obj); }).find(
                  "Asseertion with message: 'Disposing the Non Zerro Ref Object, possible the \"TTracked.Free\" "
                  "method direct call'"),
              0u);
    EXPECT_EQ(c.Disposed, 0);
    // The refused Free left the count at 1, so this single release still ends the object in the
    // normal way.
    EXPECT_EQ(obj->_Release(), 0);
    EXPECT_EQ(c.Deleted, 1);
}

TEST(RefObject, DisposeMayTakeAndDropAReferenceToItself)
{
    auto* obj = New<TSelfReferencing>(true);
    // The real checks sit in the object's own Dispose, which this release triggers by taking the
    // count from 1 to 0.
    EXPECT_EQ(obj->_Release(), 0);
}

TEST(RefObject, AReferenceKeptDuringDisposeFailsTheBalanceCheck)
{
    auto* obj = New<TSelfReferencing>(false);
    // The object keeps the one reference it took in Dispose, and that surplus is the +1 in the
    // expected message.
    std::string text = AbortText([&] { obj->_Release(); });
    EXPECT_NE(text.find("'Incorrect RefObject: \"TSelfReferencing\" methods ._AddRef and ._Release calls (+1) "
                        "throw Disposing'"),
              std::string::npos)
        << text;
    // The storage stays allocated when the check fails; give it back here.
    delete obj;
}

TEST(RefObject, NilReferencesFailTheirChecks)
{
    // The forms that take a pointer report null as a failed check with its own text, so the caller
    // gets an EAbort and no access through null.
    EXPECT_NE(AbortText([] { TCommonRefObject::_AddRef(nullptr); }).find("'(nil)._AddRef call'"),
              std::string::npos);
    EXPECT_NE(AbortText([] { TCommonRefObject::_Release(nullptr); }).find("'(nil)._Release call'"),
              std::string::npos);
}

TEST(RefObject, ConcurrentReferencesDestroyExactlyOnce)
{
    TCounters c;
    auto* obj = New<TTracked>(c);
    std::vector<std::thread> threads;
    // Eight threads make 40000 pairs of calls in total. The creator's reference is held
    // throughout, so the count cannot reach 0 while they run, and a lost update would show as a
    // final count other than 1.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([obj] {
            for (int i = 0; i < 5000; ++i) {
                obj->_AddRef();
                obj->_Release();
            }
        });
    // Joining comes before reading the counters, which are plain ints and may only be read once no
    // other thread can touch the object.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(obj->RefCount(), 1);
    EXPECT_EQ(c.Disposed, 0);
    obj->_Release();
    EXPECT_EQ(c.Deleted, 1);
}

TEST(RefObject, RefPtrDropsItsReference)
{
    TCounters c;
    {
        // Adopt takes over the reference that New created without adding one, while copying to q
        // adds one. That gives 2; an Adopt that counted again would give 3 and leave the object
        // alive after the scope.
        auto p = TRefPtr<TTracked>::Adopt(New<TTracked>(c));
        TRefPtr<TTracked> q = p;
        EXPECT_EQ(p->RefCount(), 2);
    }
    EXPECT_EQ(c.Deleted, 1);
}

// The counterpart of TTracked for objects without a reference count: they end through Free or an
// owner, not through a last _Release.
class TPlainTracked : public TCommonObject {
public:
    explicit TPlainTracked(TCounters& c) : FCounters(c) {}
    ~TPlainTracked() override { ++FCounters.Deleted; }
    void Dispose() override
    {
        ++FCounters.Disposed;
        TCommonObject::Dispose();
    }

private:
    TCounters& FCounters;
};

TEST(ScopedOwner, FreesOnEveryExitUnlessReleased)
{
    // Each case has its own counters, so a deletion in one cannot hide a missing one in another.
    TCounters raised, released, reset, moved;
    EXPECT_THROW(
        {
            auto owned = MakeOwned<TPlainTracked>(raised);
            throw Exception("fails half way");
        },
        Exception);
    EXPECT_EQ(raised.Disposed, 1) << "an exception must free what the scope owned";
    EXPECT_EQ(raised.Deleted, 1);

    TPlainTracked* kept = nullptr;
    {
        auto owned = MakeOwned<TPlainTracked>(released);
        // After release the owner is empty and its destructor frees nothing, so the pointer has to
        // be kept and freed by hand below.
        kept = owned.release();
        EXPECT_FALSE(owned);
    }
    EXPECT_EQ(released.Deleted, 0) << "a released object belongs to the caller";
    Free(kept);
    EXPECT_EQ(released.Deleted, 1);

    {
        // Both objects report to the same counters: the replaced one brings Deleted to 1, and the
        // end of the scope brings it to 2.
        TOwned<TPlainTracked> owned(New<TPlainTracked>(reset));
        owned.reset(New<TPlainTracked>(reset));
        EXPECT_EQ(reset.Deleted, 1) << "Reset frees the object it replaces";
    }
    EXPECT_EQ(reset.Deleted, 2);

    {
        TOwned<TPlainTracked> a(New<TPlainTracked>(moved));
        // The object goes from a to b and back to a. Every move must empty its source, or two
        // owners would delete the same object when the scope ends.
        TOwned<TPlainTracked> b = std::move(a);
        EXPECT_FALSE(a);
        a = std::move(b);
        EXPECT_EQ(moved.Deleted, 0) << "moving hands the object on, it frees nothing";
    }
    EXPECT_EQ(moved.Deleted, 1);
}

TEST(CommonObject, PlainObjectsCountNothing)
{
    auto* obj = New<TCommonObject>();
    // Without a count both calls just answer 1, however often they are made. Even the surplus
    // _Release leaves the object alive, so Free is what ends it.
    EXPECT_EQ(obj->_AddRef(), 1);
    EXPECT_EQ(obj->_Release(), 1);
    EXPECT_EQ(obj->_Release(), 1);
    Free(obj);
    // Freeing null must pass without an exception.
    Free(nullptr);
}

TEST(CommonObject, AFailingDisposeRaisesTheSilentExceptionInItsPlace)
{
    auto* obj = new TFailingDispose;
    std::string text;
    // Any other Exception gets a prefix, so the expected text can no longer be found at position 0
    // and the failure output shows what was thrown instead.
    try {
        Free(obj);
    } catch (const EAbort& e) {
        text = e.Message();
    } catch (const Exception& e) {
        text = "wrong exception: " + e.Message();
    }
    EXPECT_EQ(text.find("Asseertion with message: 'Unhandled Exception at \"TFailingDispose\" Disposing'"), 0u)
        << text;
    delete obj;  // the storage stays allocated; the test gives it back
}

TEST(CommonObject, QueryInterfaceAndQueryClass)
{
    TCounters c;
    auto* obj = New<TTracked>(c);
    void* intf = nullptr;
    // A successful query adds a reference for the caller, so each success is paired with a
    // _Release. The count runs 1, 2, 1, 2, 1 and reaches 0 at the end of the test; the refused id
    // needs no release.
    EXPECT_EQ(obj->QueryInterface(IID_ICommonObject, &intf), S_OK_RESULT);
    EXPECT_EQ(static_cast<ICommonObject*>(intf)->GetObject(), obj);
    EXPECT_EQ(obj->RefCount(), 2);
    obj->_Release();
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown_Kiv, &intf), S_OK_RESULT);
    obj->_Release();
    TGUID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(obj->QueryInterface(other, &intf), E_NOINTERFACE_RESULT);

    TCommonObject* out = nullptr;
    // Asking for a base class succeeds as well as asking for the object's own class would.
    EXPECT_TRUE(obj->QueryClass(ClassRef<TCommonRefObject>(), out));
    EXPECT_EQ(out, obj);
    // This marker is compared but never dereferenced. It differs from null, so a failed query that
    // cleared the output would be noticed.
    TCommonObject* untouched = reinterpret_cast<TCommonObject*>(0x1);
    EXPECT_FALSE(obj->QueryClass(ClassRef<TFailingDispose>(), untouched));
    EXPECT_EQ(untouched, reinterpret_cast<TCommonObject*>(0x1));
    EXPECT_EQ(ClassNameOf(obj), u"TTracked");
    EXPECT_EQ(ClassNameOf(nullptr), u"");
    obj->_Release();
}

TEST(Utilities, NextPowerOfTwo)
{
    // A power of two is its own answer and 0 stays 0. The last row is 2^30, the largest power of
    // two that fits in int32_t.
    const struct {
        int32_t In, Out;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {1000, 1024}, {0x40000000, 0x40000000}};
    for (auto c : cases)
        EXPECT_EQ(NextPowerOfTwo(c.In), c.Out) << c.In;
}

TEST(Utilities, RectsMemoryAndTicks)
{
    // Equal first and third values leave no width, and a second value above the fourth (3 against
    // 2) counts as empty too, not as a negative height.
    EXPECT_TRUE(RectIsEmpty({5, 0, 5, 10}));
    EXPECT_TRUE(RectIsEmpty({0, 3, 10, 2}));
    EXPECT_FALSE(RectIsEmpty({0, 0, 1, 1}));

    // The arrays differ only at index 3, so three bytes match and four do not. A length of zero or
    // below counts as equal.
    const char a[] = "abcd", b[] = "abce";
    EXPECT_TRUE(CompareMem(a, b, -1));
    EXPECT_TRUE(CompareMem(a, b, 0));
    EXPECT_TRUE(CompareMem(a, b, 3));
    EXPECT_FALSE(CompareMem(a, b, 4));

    // The tick counter wraps at 2^32. 0xFFFFFFFB lies 5 ticks before the wrap and 5 lies 5 after
    // it, so the distance is 10, with the sign following the argument order.
    EXPECT_EQ(TickDiff(5, 0xFFFFFFFBu), 10);
    EXPECT_EQ(TickDiff(0xFFFFFFFBu, 5), -10);
    EXPECT_EQ(Min(-3, 2), -3);

    int dummy1 = 0, dummy2 = 0;
    // Both pointers of the pair have to match; agreement in the first alone is not enough.
    EXPECT_TRUE(SameMethod({&dummy1, &dummy2}, {&dummy1, &dummy2}));
    EXPECT_FALSE(SameMethod({&dummy1, &dummy2}, {&dummy1, &dummy1}));

    int32_t n = 41;
    // The functions return the value after the change, not the one before it.
    EXPECT_EQ(AtomicIncrement(n), 42);
    EXPECT_EQ(AtomicDecrement(n), 41);
}

TEST(Utilities, ByteBuffers)
{
    uint8_t buf[8] = {};
    FillBytes(buf, 3, 0xAA);
    FillBytesAt(buf, 5, 0x55, 2);
    const uint8_t want[8] = {0xAA, 0xAA, 0xAA, 0, 0, 0x55, 0x55, 0};
    EXPECT_TRUE(SameBytes(buf, want, 8));
    // Four bytes move from offset 0 to offset 2. Index 5 must receive the 0 that stood at index 3;
    // a simple forward loop would have overwritten that with 0xAA first and copied 0xAA on.
    MoveBytes(buf, buf, 4, 2, 0);  // overlapping
    const uint8_t moved[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 0x55, 0};
    EXPECT_TRUE(SameBytes(buf, moved, 8));
}

TEST(Utilities, BytesToAnsiNeverWritesPastEitherEnd)
{
    // Byte arrays count from 0 and strings from 1. The number copied is the smallest of the
    // request, the bytes left in the source and the places left in the target; the target is never
    // lengthened.
    TDynByteArray bytes = {'h', 'e', 'l', 'l', 'o'};
    std::string s = "......";
    EXPECT_EQ(BytesToAnsi(bytes, 1, s, 10, 3), 4);  // from "ello", 4 places left from position 3
    EXPECT_EQ(s, "..ello");
    std::string shorter = "..";
    EXPECT_EQ(BytesToAnsi(bytes, 0, shorter, 5, 2), 1);
    EXPECT_EQ(shorter, ".h");
    // Index 5 is just past the last of five bytes, which is allowed and copies nothing.
    EXPECT_EQ(BytesToAnsi(bytes, 5, s, 3, 1), 0);

    TDynByteArray out(3, 0);
    // Starts at the second character, 'b', and finds room for two bytes from index 1, so 2 of the
    // 10 requested are copied.
    EXPECT_EQ(AnsiToBytes("abcdef", 2, out, 1, 10), 2);
    EXPECT_EQ(out, (TDynByteArray{0, 'b', 'c'}));

    // Lengths are trimmed, but a start below the first element is an error: -1 for the array, and
    // 0 for the string because it counts from 1.
    EXPECT_NE(AbortText([&] { BytesToAnsi(bytes, -1, s, 1, 1); }).find("'Assertion failure'"), std::string::npos);
    EXPECT_NE(AbortText([&] { AnsiToBytes(s, 0, out, 0, 1); }).find("'Assertion failure'"), std::string::npos);
}

TEST(HexText, IntToHexPadsToTheDigitsAndKeepsLongerValues)
{
    // Digits is a minimum width, so longer values are not cut, and zero or a negative width adds
    // no padding. Zero itself with no digits gives an empty text, and -1 shows all 64 bits as
    // sixteen F's.
    const struct {
        int64_t Value;
        int32_t Digits;
        std::string Want;
    } cases[] = {
        {255, 4, "00FF"},          {0x12345, 2, "12345"},  {0, 0, ""},
        {0, 1, "0"},               {0xABCDEF, 8, "00ABCDEF"}, {-1, 0, "FFFFFFFFFFFFFFFF"},
        {0x7FFFFFFF, -3, "7FFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntToHexA(c.Value, c.Digits), c.Want);
        EXPECT_EQ(IntToHexW(c.Value, c.Digits), std::u16string(c.Want.begin(), c.Want.end()));
    }
}

TEST(HexText, HexDigitsToIntReadsCountDigitsFromThePosition)
{
    // Positions count from 1, so three digits from position 2 of "x1aF9" are "1aF", which is
    // 0x1AF. The other calls fill their 32, 16 and 8 bit targets completely, up to the top bit or
    // in mixed case.
    uint32_t v32 = 7;
    EXPECT_TRUE(HexDigitsToInt(u"x1aF9", 2, 3, v32));
    EXPECT_EQ(v32, 0x1AFu);
    EXPECT_TRUE(HexDigitsToInt(u"DEADBEEF", 1, 8, v32));
    EXPECT_EQ(v32, 0xDEADBEEFu);
    uint16_t v16 = 0;
    EXPECT_TRUE(HexDigitsToInt(u"fFfF", 1, 4, v16));
    EXPECT_EQ(v16, 0xFFFF);
    uint8_t v8 = 0;
    EXPECT_TRUE(HexDigitsToInt(u"0a", 1, 2, v8));
    EXPECT_EQ(v8, 0x0A);

    // A character that is no digit, or none at all: false, value untouched.
    v32 = 7;
    // The rows cover a letter beyond F, a count that runs past the end (three digits wanted, two
    // left), a position before the first character, an empty text and a space.
    for (auto [text, position, count] : {std::tuple{u"12g4", 1, 4}, {u"1234", 3, 3}, {u"1234", 0, 2},
                                         {u"", 1, 1}, {u"12 4", 1, 4}}) {
        EXPECT_FALSE(HexDigitsToInt(text, position, count, v32)) << position;
        EXPECT_EQ(v32, 7u);
    }
}

TEST(GuidText, GuidTextRoundTripsInEitherCase)
{
    const std::u16string text = u"{2D6382D1-670A-49B4-AA58-EF2F94F1B796}";
    EXPECT_EQ(GUIDToString(IID_ICommonObject), text);
    TGUID g;
    ASSERT_TRUE(StringToGUID(text, g));
    EXPECT_TRUE(g == IID_ICommonObject);
    TGUID lower;
    ASSERT_TRUE(StringToGUID(u"{2d6382d1-670a-49b4-aa58-ef2f94f1b796}", lower));
    EXPECT_TRUE(lower == IID_ICommonObject);
    EXPECT_EQ(GUIDToString(TGUID{}), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidText, AnyOtherFormIsRefused)
{
    // Several rows keep the right length of 38, so that the braces, hyphens and digits must be
    // checked too. The fifth drops a hyphen and adds a digit at the end, which moves everything
    // between them by one place.
    const std::u16string bad[] = {
        u"{2D6382D1-670A-49B4-AA58-EF2F94F1B79}",    // 37 characters
        u"{2D6382D1-670A-49B4-AA58-EF2F94F1B7960}",  // 39
        u"(2D6382D1-670A-49B4-AA58-EF2F94F1B796)",
        u"{2D6382D1-670A-49B4-AA58+EF2F94F1B796}",
        u"{2D6382D1670A-49B4-AA58-EF2F94F1B7965}",
        u"{2D6382G1-670A-49B4-AA58-EF2F94F1B796}",
        u"{2D6382D1-670A-49B4-AA58-EF2F94F1B7 6}",
        u"",
    };
    for (const auto& text : bad) {
        // Starts from a known value, so a parser that stored some fields before finding the error
        // would be caught.
        TGUID g = IID_IUnknown_Kiv;
        EXPECT_FALSE(StringToGUID(text, g));
        EXPECT_TRUE(g == IID_IUnknown_Kiv);
    }
}

TEST(GuidText, CreateGuidGivesNewGuidsAndChecksTheSystem)
{
    TGUID a = CreateGuid();
    TGUID b = CreateGuid();
    EXPECT_FALSE(a == b);
    TGUID back;
    ASSERT_TRUE(StringToGUID(GUIDToString(a), back));
    EXPECT_TRUE(back == a);

    TGateOverride o;
    // Makes the system's GUID source report failure. This comes last because the GUIDs above need
    // the real one, and a false result must raise instead of returning an unset GUID.
    o.Gate().CreateGuid = [](TGUID&) { return false; };
    o.Apply();
    EXPECT_NE(AbortText([] { CreateGuid(); }).find("'Assertion failure'"), std::string::npos);
}

TEST(FloatText, FixedPointWithoutTrailingZeros)
{
    // Decimals is an upper limit: trailing zeros and a bare point are dropped, so 100 with three
    // decimals stays "100". A value that rounds to zero loses its minus sign, and -1 decimals acts
    // like 0, which rounds 1.5 to "2".
    const struct {
        long double Value;
        int32_t Decimals;
        std::string Want;
    } cases[] = {
        {1.5, 16, "1.5"},        {2, 16, "2"},          {-0.25, 2, "-0.25"},   {0.1, 16, "0.1"},
        {1234.5678, 2, "1234.57"}, {100, 0, "100"},     {100, 3, "100"},       {1e20, 2, "100000000000000000000"},
        {-0.001, 2, "0"},        {0, 5, "0"},           {-7, 0, "-7"},         {0.000123, 6, "0.000123"},
        {1.5, -1, "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatToTextA(c.Value, c.Decimals), c.Want) << c.Want;
        EXPECT_EQ(FloatToTextW(c.Value, c.Decimals), std::u16string(c.Want.begin(), c.Want.end()));
    }
    // The largest extended value needs every integer digit, at any precision.
    const std::string big = FloatToTextA(std::numeric_limits<long double>::max(), 1000000);
    // With the 80-bit extended type the largest value is about 1.19e4932 and has 4933 integer
    // digits. A long double of only 64 bits would give about 309 and fail here.
    EXPECT_GT(big.size(), 4900u);
    EXPECT_EQ(big.find('.'), std::string::npos);
    EXPECT_EQ(FloatToTextA(std::numeric_limits<long double>::quiet_NaN(), 2), "NAN");
    EXPECT_EQ(FloatToTextA(-std::numeric_limits<long double>::infinity(), 2), "-INF");
}

}  // namespace
