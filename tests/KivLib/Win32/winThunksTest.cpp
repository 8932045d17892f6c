/*
 * Runs small pieces of machine code made at run time that let the system call a plain function
 * pointer and reach a certain object. A StdCall thunk puts the object in front of the arguments,
 * while a WndProc thunk packs the four window arguments into a TWndProcArgs for a method. Each
 * thunk is made, called through a cast pointer and freed with the function of its own kind. The
 * fixture's Gate records the pages allocated and freed and the bytes flushed.
 */
#include "KivLib/Win32/winThunks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "KivLib/winThunkCode.h"
#include "support/ThunkTestSupport.h"

namespace {

using Thunks = ThunkMemoryTest;

// Keeps what arrived, so a test can check each argument separately and not only their sum.
struct THookTarget {
    void* Self = nullptr;
    WPARAM Args[4] = {};
};

// A stdcall procedure with the object in front of four arguments.
LRESULT CALLBACK FourArgumentProc(void* self, WPARAM a, WPARAM b, WPARAM c, WPARAM d)
{
    auto* t = static_cast<THookTarget*>(self);
    t->Self = self;
    t->Args[0] = a;
    t->Args[1] = b;
    t->Args[2] = c;
    t->Args[3] = d;
    return LRESULT(a + b + c + d);
}

// A hook procedure's shape: three arguments.
LRESULT CALLBACK HookShapedProc(void* self, int code, WPARAM wParam, LPARAM lParam)
{
    // The code is widened with its sign, so -1 becomes a WPARAM with all bits set. The fourth
    // argument is filled with 0.
    return FourArgumentProc(self, WPARAM(code), wParam, WPARAM(lParam), 0);
}

TEST_F(Thunks, AStdCallThunkPutsTheObjectInFrontOfTheArguments)
{
    THookTarget target;
    void* thunk = MakeStdCallThunk(reinterpret_cast<const void*>(&FourArgumentProc), &target);
    using TFour = LRESULT(CALLBACK*)(WPARAM, WPARAM, WPARAM, WPARAM);
    // Values with bits in every half, so that no argument is cut or swapped.
    WPARAM a = WPARAM(0x0123456789ABCDEFull), b = 2, c = WPARAM(-3), d = WPARAM(0x7EDCBA9876543210ull);
    EXPECT_EQ(reinterpret_cast<TFour>(thunk)(a, b, c, d), LRESULT(a + b + c + d));
    EXPECT_EQ(target.Self, &target);
    EXPECT_EQ(target.Args[0], a);
    EXPECT_EQ(target.Args[1], b);
    EXPECT_EQ(target.Args[2], c);
    EXPECT_EQ(target.Args[3], d);
    FreeStdCallThunk(thunk);
    // Freeing takes the pointer by reference and clears it, so the variable can be used for the
    // next thunk.
    EXPECT_EQ(thunk, nullptr);

    THookTarget hook;
    thunk = MakeStdCallThunk(reinterpret_cast<const void*>(&HookShapedProc), &hook);
    using THook = LRESULT(CALLBACK*)(int, WPARAM, LPARAM);
    // The sum wraps around: -1 + 10 + 100 gives 109.
    EXPECT_EQ(reinterpret_cast<THook>(thunk)(-1, 10, 100), LRESULT(WPARAM(-1) + 110));
    EXPECT_EQ(hook.Self, &hook);
    FreeStdCallThunk(thunk);
}

struct TMethodTarget {
    TWndProcArgs Seen = {};
    int Calls = 0;
    void* Thunk = nullptr;
    bool FreeOwnThunk = false;
    bool Throw = false;

    LRESULT WndProc(TWndProcArgs& args)
    {
        Seen = args;
        ++Calls;
        // The object outlives its thunk, so the members below can still be used after this.
        if (FreeOwnThunk)
            FreeWndProcThunk(Thunk);
        if (Throw)
            throw std::runtime_error("from the method");
        // Mixes both parameters and the message into the result, so a lost or swapped value
        // changes the answer in most cases.
        return LRESULT(args.WParam ^ WPARAM(args.LParam)) + args.Message;
    }
};

constexpr TWndProcMethod TargetMethod = WndProcMethodOf<TMethodTarget, &TMethodTarget::WndProc>;

TEST_F(Thunks, AWindowProcedureThunkHandsTheObjectAndTheFourArgumentsToTheMethod)
{
    TMethodTarget target;
    void* thunk = MakeWndProcThunk(TargetMethod, &target);
    auto proc = reinterpret_cast<WNDPROC>(thunk);
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x12340));
    WPARAM wParam = WPARAM(0x8000000012345678ull);
    LPARAM lParam = LPARAM(-2);
    LRESULT want = LRESULT(wParam ^ WPARAM(lParam)) + 0x0400;
    // Called directly and through the system.
    EXPECT_EQ(proc(window, 0x0400, wParam, lParam), want);
    EXPECT_EQ(CallWindowProcW(proc, window, 0x0400, wParam, lParam), want);
    EXPECT_EQ(target.Calls, 2);
    EXPECT_EQ(target.Seen.Window, window);
    EXPECT_EQ(target.Seen.Message, 0x0400u);
    EXPECT_EQ(target.Seen.WParam, wParam);
    EXPECT_EQ(target.Seen.LParam, lParam);

    // Pointed at another object, the same thunk calls with that one.
    TMethodTarget other;
    // The code is rewritten in place: the address stays the same, so a window that holds it needs
    // no new procedure.
    RebindWndProcThunk(thunk, TargetMethod, &other);
    proc(window, 1, 2, 3);
    EXPECT_EQ(other.Calls, 1);
    EXPECT_EQ(target.Calls, 2);
    FreeWndProcThunk(thunk);
    EXPECT_EQ(thunk, nullptr);
    FreeWndProcThunk(thunk);  // nil: nothing
}

TEST_F(Thunks, ThunkBytesAreFlushedWhenWrittenAndThunksShareOnePage)
{
    TMethodTarget target;
    void* a = MakeWndProcThunk(TargetMethod, &target);
    void* b = MakeStdCallThunk(reinterpret_cast<const void*>(&FourArgumentProc), &target);
    RebindWndProcThunk(a, TargetMethod, &target);
    // One flush for each of the two thunks made and one for the rebinding, in that order.
    ASSERT_EQ(Gate.Flushed.size(), 3u);
#if defined(__i386__)
    EXPECT_EQ(Gate.Flushed[0], std::make_pair(static_cast<const void*>(a), WndProcThunkSize32));
    EXPECT_EQ(Gate.Flushed[1], std::make_pair(static_cast<const void*>(b), StdCallThunkSize32));
#else
    EXPECT_EQ(Gate.Flushed[0], std::make_pair(static_cast<const void*>(a), ThunkSize64));
    EXPECT_EQ(Gate.Flushed[1], std::make_pair(static_cast<const void*>(b), ThunkSize64));
#endif
    EXPECT_EQ(Gate.Flushed[2].first, a);
    EXPECT_EQ(ThunkMemory()->PageCount(), 1u);
    // Both thunks came out of a single allocation of 4096 bytes.
    EXPECT_EQ(Gate.Allocated, (std::vector<size_t>{4096}));
    FreeWndProcThunk(a);
    FreeStdCallThunk(b);
    // With both thunks gone, the page has been given back exactly once.
    EXPECT_EQ(Gate.Freed, (std::vector<size_t>{4096}));
}

TEST_F(Thunks, AMethodMayFreeTheThunkItWasCalledThrough)
{
    // The thunk is the only one: freeing it gives its page back to the
    // system while the call is still running.
    TMethodTarget target;
    target.FreeOwnThunk = true;
    target.Thunk = MakeWndProcThunk(TargetMethod, &target);
    auto proc = reinterpret_cast<WNDPROC>(target.Thunk);
    // With both parameters 0, the result is the message number alone: (0 ^ 0) + 5 = 5. Getting it
    // back shows that the return path does not need the freed page.
    EXPECT_EQ(proc(nullptr, 5, 0, 0), 5);
    EXPECT_EQ(target.Thunk, nullptr);
    EXPECT_EQ(Gate.Freed.size(), 1u);
}

TEST_F(Thunks, AnExceptionOfTheMethodPassesThroughTheThunk)
{
    TMethodTarget target;
    target.Throw = true;
    void* thunk = MakeWndProcThunk(TargetMethod, &target);
    auto proc = reinterpret_cast<WNDPROC>(thunk);
    // The exception has to unwind through the generated code to reach this frame.
    EXPECT_THROW(proc(nullptr, 1, 2, 3), std::runtime_error);
    EXPECT_EQ(target.Calls, 1);
    // The exception does not free the thunk; that stays with the one who made it.
    FreeWndProcThunk(thunk);
}

}  // namespace
