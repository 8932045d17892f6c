/*
 * Tests the hook manager behind window messages and low-level keyboard input: registration, call
 * order, removal, reference counts and the checks on misuse. Recording spies are registered as
 * hooks under an owner address, a message is pushed through the manager, and the shared log then
 * shows which handlers ran and in what order. Most expectations rest on one ordering rule: within
 * a list, the newest hook is called first. A hook is found again by its owner, number and handler,
 * so the tests remove each one with the same values they added it with. The last tests go through
 * the real system hook and a real window, the latter using the global manager.
 */
#include "KivLib/Win32/winHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KivLib/winVirtualMemoryManager.h"
#include "KivLib/zuExceptions.h"
#include "support/ThunkTestSupport.h"

namespace {

// Builds the fixed front part of the text of a failed check. It ends just before the line number,
// so moving code inside winHooks.cpp does not break the comparisons, while any change to the
// wording does.
std::string AssertionIn(const std::string& message)
{
    return "Asseertion with message: '" + message + "' (winHooks.cpp, line: ";
}
// Failed removals of message hooks carry this text of their own; those of pre-hooks, post-hooks
// and keyboard handlers carry the general one below.
const std::string UnHookError = AssertionIn("UnHook error");
const std::string Failure = AssertionIn("Assertion failure");

bool StartsWith(const std::string& text, const std::string& start)
{
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test
    // that does not scan the rest of the text.
    return text.rfind(start, 0) == 0;
}

// A handler of every shape: logs its name, then runs its action.
struct TSpy {
    std::string Name;
    // Spies made by the fixture all point to its one log, which is what makes the order of calls
    // between different spies visible.
    std::vector<std::string>* Log = nullptr;
    // Both actions are optional: an empty one leaves a spy that only logs. Tests also replace them
    // between calls while the hook stays registered.
    std::function<void(TWndMessage&, bool&)> OnMessage;
    std::function<void(WPARAM, LPARAM, bool&)> OnKey;
    std::vector<std::pair<UINT, LRESULT>> Posted;

    void Message(HWND, TWndMessage& message, bool& handled)
    {
        // The name is logged before the action runs, so a handler that throws or removes itself
        // still shows up in the log.
        Log->push_back(Name);
        if (OnMessage)
            OnMessage(message, handled);
    }
    void PostMessage(HWND, const TWndMessage& message)
    {
        Log->push_back(Name);
        // Records the number and result as the post-hook received them, before the action can do
        // anything.
        Posted.emplace_back(message.Msg, message.Result);
        if (OnMessage) {
            // Post-hooks get a const message, so the action shared with Message works on a copy.
            // Whatever it writes there, or to handled, is dropped.
            TWndMessage copy = message;
            bool handled = false;
            OnMessage(copy, handled);
        }
    }
    void Key(WPARAM wParam, LPARAM lParam, bool& handled)
    {
        Log->push_back(Name);
        if (OnKey)
            OnKey(wParam, lParam, handled);
    }

    // The three makers bind this object's address, so a spy must stay in place and outlive its
    // registration. Handlers made by separate calls on one spy compare equal, which lets tests
    // call Pre() again to remove what an earlier Pre() added.
    TMsgHookHandler Pre() { return MsgHookMethod<TSpy, &TSpy::Message>(this); }
    TPostHookHandler Post() { return PostHookMethod<TSpy, &TSpy::PostMessage>(this); }
    TKeyboardHookHandler Keys() { return KeyboardHookMethod<TSpy, &TSpy::Key>(this); }
};

// Only the addresses of these variables matter: they serve as two distinct owner keys, and their
// values are not read.
int OwnerA = 0;
int OwnerB = 0;
const void* const A = &OwnerA;
const void* const B = &OwnerB;

TPrivateHookManager& Global()
{
    // The global pointer has a less specific type, so the cast is needed to reach the counters and
    // handles that the fixture compares.
    return *static_cast<TPrivateHookManager*>(HookManager);
}

// Each test gets a manager of its own and must leave no hook, no system
// hook, no thunk and no window behind, in its manager or the global one.
class HookManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Baselines are taken because other hooks may already exist in the process; the tests
        // compare differences, not absolute numbers.
        FGlobalHooks = Global().HookCount();
        FLiveBefore = LiveHookLinks();
        Manager = New<TPrivateHookManager>();
    }

    void TearDown() override
    {
        // These three checks need the manager alive. They also force each test to remove its own
        // hooks, since freeing the manager would otherwise hide what was left.
        EXPECT_EQ(Manager->HookCount(), 0u);
        EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);
        EXPECT_EQ(Manager->KeyboardHookThunk(), nullptr);
        // Must come before the live links are counted, so that a link that outlives its manager
        // shows up as a difference.
        FreeAndNil(Manager);
        EXPECT_EQ(LiveHookLinks(), FLiveBefore);
        EXPECT_EQ(Global().HookCount(), FGlobalHooks);
        EXPECT_EQ(Global().KeyboardHookHandle(), nullptr);
        // A test that stopped at a fatal assertion may not have reached its own DestroyWindow, so
        // the window is destroyed here. One that is already gone is skipped.
        for (HWND w : FWindows) {
            if (IsWindow(w))
                DestroyWindow(w);
            EXPECT_FALSE(IsWindow(w));
        }
        EXPECT_EQ(ThunkMemory(), nullptr);
    }

    TSpy Spy(const std::string& name) { return TSpy{name, &Log}; }

    // One message through the manager as a window procedure offers it.
    bool Call(const void* owner, UINT msg, LRESULT* result = nullptr)
    {
        // The window passed on is null, because the manager picks hooks by owner and number.
        // Returns whether some handler set handled; result, if given, receives the final message
        // result.
        TWndMessage m;
        m.Msg = msg;
        bool handled = false;
        Manager->CallHooks(owner, nullptr, m, handled);
        if (result)
            *result = m.Result;
        return handled;
    }

    // Empties the log while reading it, so each expectation covers just the calls made since the
    // previous one.
    std::vector<std::string> TakeLog() { return std::exchange(Log, {}); }

    // The hooks alive that this test made.
    size_t LiveHere() const { return LiveHookLinks() - FLiveBefore; }

    TPrivateHookManager* Manager = nullptr;
    std::vector<std::string> Log;
    std::vector<HWND> FWindows;

private:
    size_t FGlobalHooks = 0;
    size_t FLiveBefore = 0;
};

using Strings = std::vector<std::string>;

// ---- private messages -----------------------------------------------------------------------

TEST_F(HookManagerTest, PrivateNumbersCountFrom5121AndNamesKeepTheirNumber)
{
    // Plain and named numbers come from one counter. Two plain calls take 5121 and 5122, so the
    // first name gets 5123. Asking for that name again returns the stored number and does not
    // advance the counter.
    EXPECT_EQ(Manager->AllocMessageId(), 5121u);
    EXPECT_EQ(Manager->AllocMessageId(), 5122u);
    EXPECT_EQ(Manager->GetNamedMessageId(u"YalHookTest"), 5123u);
    EXPECT_EQ(Manager->GetNamedMessageId(u"YalHookTest"), 5123u);
    EXPECT_EQ(Manager->GetNamedMessageId(u"yalhooktest"), 5124u);  // names compare exactly
    EXPECT_EQ(Manager->GetNamedMessageId(u""), 5125u);
    EXPECT_EQ(Manager->AllocMessageId(), 5126u);
    EXPECT_EQ(Manager->GetNamedMessageId(u"YalHookTest"), 5123u);
    EXPECT_EQ(Manager->GetNamedMessageId(u""), 5125u);
}

TEST_F(HookManagerTest, NumbersFromManyThreadsAreAllDistinct)
{
    constexpr int threads = 4, each = 2000;
    // Each thread appends only to its own vector, so the manager's counter is the only thing the
    // threads compete for.
    std::vector<std::vector<uint32_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                got[t].push_back(Manager->AllocMessageId());
        });
    for (auto& w : workers)
        w.join();
    std::set<uint32_t> all;
    for (auto& g : got)
        all.insert(g.begin(), g.end());
    // 4 threads of 2000 calls give 8000 numbers. With 8000 distinct values, a lowest of 5121 and a
    // highest of 13120, there can be no gap either.
    ASSERT_EQ(all.size(), size_t(threads * each));
    EXPECT_EQ(*all.begin(), 5121u);
    EXPECT_EQ(*all.rbegin(), 5120u + threads * each);
}

// ---- calling hooks ------------------------------------------------------------------------------

TEST_F(HookManagerTest, HooksOfOneBucketAndOfOtherOwnersSeeOnlyTheirOwnMessages)
{
    TSpy low = Spy("0113"), high = Spy("1113"), other = Spy("B:0113");
    // Guards the test's premise: both numbers have the low byte 0x13 and so share a bucket. The
    // manager must therefore compare the full number, and 0x0213, with the same low byte, must
    // find nothing.
    EXPECT_EQ((0x0113 & 0xFF), (0x1113 & 0xFF));
    Manager->AddMessageHooks(A, {0x0113}, low.Pre());
    Manager->AddMessageHooks(A, {0x1113}, high.Pre());
    Manager->AddMessageHooks(B, {0x0113}, other.Pre());
    struct {
        const void* Owner;
        UINT Msg;
        Strings Want;
    } cases[] = {
        {A, 0x0113, {"0113"}},
        {A, 0x1113, {"1113"}},
        {A, 0x0213, {}},
        {B, 0x0113, {"B:0113"}},
        {B, 0x1113, {}},
        {nullptr, 0x0113, {}},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(Call(c.Owner, c.Msg));
        EXPECT_EQ(TakeLog(), c.Want) << std::hex << c.Msg;
    }
    Manager->RemoveMessageHooks(A, {0x0113}, low.Pre());
    Manager->RemoveMessageHooks(A, {0x1113}, high.Pre());
    Manager->RemoveMessageHooks(B, {0x0113}, other.Pre());
}

TEST_F(HookManagerTest, PreHooksComeFirstAndEveryMatchingHandlerIsCalled)
{
    constexpr UINT msg = 0x0401;
    TSpy p1 = Spy("pre1"), p2 = Spy("pre2"), m1 = Spy("msg1"), m2 = Spy("msg2"), post1 = Spy("post1"),
         post2 = Spy("post2");
    // Runs first because it was added last. Setting handled does not end the round: the later
    // handlers still run, see handled as true and may overwrite the result, here from 5 to 7.
    p2.OnMessage = [](TWndMessage& m, bool& handled) {
        handled = true;
        m.Result = 5;
    };
    m2.OnMessage = [](TWndMessage& m, bool&) { EXPECT_EQ(m.Result, 5); };
    m1.OnMessage = [](TWndMessage& m, bool& handled) {
        EXPECT_TRUE(handled);
        m.Result = 7;
    };
    Manager->AddPreHook(A, p1.Pre());
    TMsgHook* pre = Manager->AddPreHook(A, p2.Pre());
    EXPECT_EQ(pre->Owner, A);
    EXPECT_EQ(pre->Handler, p2.Pre());
    // One hook is made per number and the last one is returned, hence the check for msg and not
    // 0x0402. An empty list makes no hook and returns null.
    TMsgHook* last = Manager->AddMessageHooks(A, {0x0402, msg}, m1.Pre());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Message, msg);
    EXPECT_EQ(Manager->AddMessageHooks(A, {}, m1.Pre()), nullptr);
    Manager->AddMessageHooks(A, {msg}, m2.Pre());
    Manager->AddPostHook(A, post1.Post());
    Manager->AddPostHook(A, post2.Post());
    Manager->AddPostHook(B, post2.Post());
    // 2 pre-hooks, 2 from the pair of numbers, none from the empty list, 1 for m2 and 3
    // post-hooks.
    EXPECT_EQ(Manager->HookCount(), 8u);

    LRESULT result = 0;
    EXPECT_TRUE(Call(A, msg, &result));
    EXPECT_EQ(result, 7);
    EXPECT_EQ(TakeLog(), (Strings{"pre2", "pre1", "msg2", "msg1"}));
    // Another message of the owner: the pre-hooks only.
    EXPECT_TRUE(Call(A, 0x0403));
    // The call still reports handled, because pre2 sets it for any number.
    EXPECT_EQ(TakeLog(), (Strings{"pre2", "pre1"}));

    TWndMessage done;
    done.Msg = msg;
    done.Result = 7;
    Manager->CallPostHooks(A, nullptr, done);
    EXPECT_EQ(TakeLog(), (Strings{"post2", "post1"}));
    // The post-hook sees the result that was passed in, 7, and the later call for B does not reach
    // post1.
    EXPECT_EQ(post1.Posted, (std::vector<std::pair<UINT, LRESULT>>{{msg, 7}}));
    Manager->CallPostHooks(B, nullptr, done);
    EXPECT_EQ(TakeLog(), (Strings{"post2"}));

    Manager->RemovePreHook(A, p1.Pre());
    Manager->RemovePreHook(A, p2.Pre());
    Manager->RemoveMessageHooks(A, {0x0402, msg}, m1.Pre());
    Manager->RemoveMessageHooks(A, {msg}, m2.Pre());
    Manager->RemovePostHook(A, post1.Post());
    Manager->RemovePostHook(A, post2.Post());
    Manager->RemovePostHook(B, post2.Post());
}

TEST_F(HookManagerTest, RemovalFindsTheFirstHookWithTheSameOwnerNumberAndHandler)
{
    constexpr UINT msg = 0x0500;
    TSpy a = Spy("a"), b = Spy("b");
    Manager->AddMessageHooks(A, {msg}, a.Pre());
    Manager->AddMessageHooks(A, {msg}, a.Pre());  // twice: two hooks
    Manager->AddMessageHooks(A, {msg}, b.Pre());
    Manager->AddMessageHooks(B, {msg}, a.Pre());
    Call(A, msg);
    // Adding an equal hook twice is not merged, so the handler runs twice and each removal takes
    // away one registration.
    EXPECT_EQ(TakeLog(), (Strings{"b", "a", "a"}));
    Manager->RemoveMessageHooks(A, {msg}, a.Pre());
    Call(A, msg);
    EXPECT_EQ(TakeLog(), (Strings{"b", "a"}));
    Manager->RemoveMessageHooks(A, {msg}, a.Pre());
    Manager->RemoveMessageHooks(A, {msg}, b.Pre());
    Call(A, msg);
    EXPECT_EQ(TakeLog(), Strings{});
    Call(B, msg);
    EXPECT_EQ(TakeLog(), (Strings{"a"}));
    Manager->RemoveMessageHooks(B, {msg}, a.Pre());
}

// ---- changes during a call ------------------------------------------------------------------------

// Three message hooks (called 3, 2, 1), a pre-hook and a post-hook of one
// owner; the first message hook called removes some of them.
TEST_F(HookManagerTest, AHandlerMayRemoveAnyHookDuringItsCall)
{
    constexpr UINT msg = 0x0600;
    enum { Itself, TheNext, All };
    for (int kind : {Itself, TheNext, All}) {
        TSpy pre = Spy("pre"), post = Spy("post"), s1 = Spy("1"), s2 = Spy("2"), s3 = Spy("3");
        Manager->AddPreHook(A, pre.Pre());
        Manager->AddPostHook(A, post.Post());
        for (TSpy* s : {&s1, &s2, &s3})
            Manager->AddMessageHooks(A, {msg}, s->Pre());
        // The action runs while the manager is walking the list. A hook removed before its turn
        // must be skipped, and removing the running one must not break the step to the next.
        s3.OnMessage = [&](TWndMessage&, bool&) {
            if (kind == Itself || kind == All)
                Manager->RemoveMessageHooks(A, {msg}, s3.Pre());
            if (kind == TheNext || kind == All)
                Manager->RemoveMessageHooks(A, {msg}, s2.Pre());
            if (kind == All) {
                Manager->RemoveMessageHooks(A, {msg}, s1.Pre());
                Manager->RemovePreHook(A, pre.Pre());
                Manager->RemovePostHook(A, post.Post());
            }
        };
        // For TheNext, 3 runs and removes 2, so the walk goes on to 1. For All, only pre and 3
        // have run by then, and the post-hook is gone before CallPostHooks.
        Call(A, msg);
        TWndMessage m;
        m.Msg = msg;
        Manager->CallPostHooks(A, nullptr, m);
        Strings want[] = {{"pre", "3", "2", "1", "post"}, {"pre", "3", "1", "post"}, {"pre", "3"}};
        EXPECT_EQ(TakeLog(), want[kind]) << kind;
        // With its action left in place, 3 would remove 2 a second time in the TheNext case, and
        // that fails the manager's check.
        s3.OnMessage = nullptr;
        Call(A, msg);
        Strings after[] = {{"pre", "2", "1"}, {"pre", "3", "1"}, {}};
        EXPECT_EQ(TakeLog(), after[kind]) << kind;
        // What is left, with no reference kept by the calls.
        size_t left[] = {4, 4, 0};
        EXPECT_EQ(Manager->HookCount(), left[kind]) << kind;
        // Equal counts mean that hooks removed during the call were really freed once it ended,
        // and not just unlinked.
        EXPECT_EQ(LiveHere(), left[kind]) << kind;
        if (kind != All) {
            Manager->RemovePreHook(A, pre.Pre());
            Manager->RemovePostHook(A, post.Post());
            Manager->RemoveMessageHooks(A, {msg}, s1.Pre());
            Manager->RemoveMessageHooks(A, {msg}, (kind == Itself ? s2 : s3).Pre());
        }
    }
}

TEST_F(HookManagerTest, PostHooksMayRemoveThemselvesAndOthers)
{
    TSpy p1 = Spy("1"), p2 = Spy("2");
    Manager->AddPostHook(A, p1.Post());
    Manager->AddPostHook(A, p2.Post());
    // 2 was added last and runs first, so 1 is removed before its turn and never logs.
    p2.OnMessage = [&](TWndMessage&, bool&) {
        Manager->RemovePostHook(A, p2.Post());
        Manager->RemovePostHook(A, p1.Post());
    };
    Manager->CallPostHooks(A, nullptr, TWndMessage{});
    EXPECT_EQ(TakeLog(), (Strings{"2"}));
}

TEST_F(HookManagerTest, AHookAddedDuringACallRunsFromTheNextMessageOn)
{
    constexpr UINT msg = 0x0700;
    TSpy adder = Spy("adder"), added = Spy("added"), pre = Spy("pre");
    // The adder removes itself as well; otherwise the second call would add both hooks again.
    adder.OnMessage = [&](TWndMessage&, bool&) {
        Manager->AddMessageHooks(A, {msg}, added.Pre());
        Manager->AddPreHook(A, pre.Pre());
        Manager->RemoveMessageHooks(A, {msg}, adder.Pre());
    };
    Manager->AddMessageHooks(A, {msg}, adder.Pre());
    Call(A, msg);
    // Neither new hook takes part in the running call. The next message finds both, with the
    // pre-hook ahead of the message hook as usual.
    EXPECT_EQ(TakeLog(), (Strings{"adder"}));
    Call(A, msg);
    EXPECT_EQ(TakeLog(), (Strings{"pre", "added"}));
    Manager->RemoveMessageHooks(A, {msg}, added.Pre());
    Manager->RemovePreHook(A, pre.Pre());
}

TEST_F(HookManagerTest, AHandlersExceptionPassesThroughAndTheCallKeepsNoReference)
{
    constexpr UINT msg = 0x0800;
    TSpy thrower = Spy("thrower"), later = Spy("later");
    thrower.OnMessage = [](TWndMessage&, bool&) { throw std::runtime_error("from a hook"); };
    thrower.OnKey = [](WPARAM, LPARAM, bool&) { throw std::runtime_error("from a key handler"); };
    Manager->AddMessageHooks(A, {msg}, later.Pre());
    // Added after later, so it is called first and the exception ends the round before later runs.
    // The returned pointers stay usable below because the hooks are still registered.
    TMsgHook* hook = Manager->AddMessageHooks(A, {msg}, thrower.Pre());
    TMsgHook* post = Manager->AddPostHook(A, thrower.Post());
    EXPECT_THROW(Call(A, msg), std::runtime_error);
    EXPECT_THROW(Manager->CallPostHooks(A, nullptr, TWndMessage{}), std::runtime_error);
    EXPECT_EQ(TakeLog(), (Strings{"thrower", "thrower"}));
    // The one remaining reference is the manager's own. If the call's reference survived the
    // exception, the count would be higher and removal would not free the hook.
    EXPECT_EQ(hook->RefCount(), 1);
    EXPECT_EQ(post->RefCount(), 1);
    TLLKbdHook* key = Manager->AddKeyboardHook(thrower.Keys());
    // The zero lParam does no harm here, as this handler ignores its arguments and throws.
    EXPECT_THROW(Manager->DispatchKeyboard(HC_ACTION, WM_KEYDOWN, 0), std::runtime_error);
    EXPECT_EQ(key->RefCount(), 1);
    EXPECT_EQ(TakeLog(), (Strings{"thrower"}));
    Manager->RemoveKeyboardHook(thrower.Keys());
    Manager->RemoveMessageHooks(A, {msg}, thrower.Pre());
    Manager->RemovePostHook(A, thrower.Post());
    // Just later is left; the three hooks of thrower are gone, not merely unlinked.
    EXPECT_EQ(LiveHere(), 1u);
    Call(A, msg);
    EXPECT_EQ(TakeLog(), (Strings{"later"}));
    Manager->RemoveMessageHooks(A, {msg}, later.Pre());
}

// ---- misuse ---------------------------------------------------------------------------------------

TEST_F(HookManagerTest, RemovingWhatWasNeverAddedFailsTheCheck)
{
    constexpr UINT msg = 0x0113;
    TSpy a = Spy("a"), b = Spy("b");
    Manager->AddMessageHooks(A, {msg}, a.Pre());
    Manager->AddPreHook(A, a.Pre());
    Manager->AddPostHook(A, a.Post());
    Manager->AddKeyboardHook(a.Keys());
    HHOOK installed = Manager->KeyboardHookHandle();
    // Same object as a.Pre() but a different function. The removal must fail, which shows that
    // both parts of a handler are compared.
    const TMsgHookHandler otherCode = {[](void*, HWND, TWndMessage&, bool&) {}, &a};
    struct {
        const char* What;
        std::function<void()> Remove;
        const std::string& Want;
    } cases[] = {
        {"message of another owner", [&] { Manager->RemoveMessageHooks(B, {msg}, a.Pre()); }, UnHookError},
        {"message of another handler", [&] { Manager->RemoveMessageHooks(A, {msg}, b.Pre()); }, UnHookError},
        {"message, other code", [&] { Manager->RemoveMessageHooks(A, {msg}, otherCode); }, UnHookError},
        {"same bucket, other number", [&] { Manager->RemoveMessageHooks(A, {0x1113}, a.Pre()); }, UnHookError},
        {"pre-hook of another owner", [&] { Manager->RemovePreHook(B, a.Pre()); }, Failure},
        {"pre-hook of another handler", [&] { Manager->RemovePreHook(A, b.Pre()); }, Failure},
        {"post-hook of another owner", [&] { Manager->RemovePostHook(B, a.Post()); }, Failure},
        {"post-hook of another handler", [&] { Manager->RemovePostHook(A, b.Post()); }, Failure},
        {"keyboard handler", [&] { Manager->RemoveKeyboardHook(b.Keys()); }, Failure},
    };
    // The text after << is evaluated only when the expectation fails, so a passing case attempts
    // its removal once.
    for (auto& c : cases)
        EXPECT_TRUE(StartsWith(AbortText(c.Remove), c.Want)) << c.What << ": " << AbortText(c.Remove);
    // Nothing was removed.
    EXPECT_EQ(Manager->HookCount(), 4u);
    EXPECT_EQ(Manager->KeyboardHookHandle(), installed);
    Call(A, msg);
    // One entry comes from the pre-hook and one from the message hook.
    EXPECT_EQ(TakeLog(), (Strings{"a", "a"}));

    // Several numbers: those before the first unknown one are removed.
    Manager->AddMessageHooks(A, {0x0901}, a.Pre());
    // Removal goes number by number without rolling back: the added hook raised the count to 5,
    // 0x0901 is removed, then 0x0902 fails, which leaves 4.
    EXPECT_TRUE(StartsWith(AbortText([&] { Manager->RemoveMessageHooks(A, {0x0901, 0x0902}, a.Pre()); }),
                           UnHookError));
    EXPECT_EQ(Manager->HookCount(), 4u);

    // A second removal finds nothing.
    Manager->RemoveMessageHooks(A, {msg}, a.Pre());
    Manager->RemovePreHook(A, a.Pre());
    Manager->RemovePostHook(A, a.Post());
    Manager->RemoveKeyboardHook(a.Keys());
    EXPECT_TRUE(StartsWith(AbortText([&] { Manager->RemoveMessageHooks(A, {msg}, a.Pre()); }), UnHookError));
    EXPECT_TRUE(StartsWith(AbortText([&] { Manager->RemovePreHook(A, a.Pre()); }), Failure));
    EXPECT_TRUE(StartsWith(AbortText([&] { Manager->RemovePostHook(A, a.Post()); }), Failure));
    EXPECT_TRUE(StartsWith(AbortText([&] { Manager->RemoveKeyboardHook(a.Keys()); }), Failure));
    EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);
}

// ---- the low-level keyboard hook ----------------------------------------------------------------------

TEST_F(HookManagerTest, TheSystemHookIsInstalledWhileAKeyboardHandlerExists)
{
    TPageGateRecorder pages;
    TSpy k1 = Spy("k1"), k2 = Spy("k2");
    EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);
    TLLKbdHook* entry = Manager->AddKeyboardHook(k1.Keys());
    EXPECT_EQ(entry->Handler, k1.Keys());
    // The first handler installs the system hook, further ones share it, and it goes with the last
    // handler, whichever that is. Removing k1 while k2 remains must therefore keep the same
    // handle.
    HHOOK first = Manager->KeyboardHookHandle();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(Manager->KeyboardHookThunk(), nullptr);
    Manager->AddKeyboardHook(k2.Keys());
    EXPECT_EQ(Manager->KeyboardHookHandle(), first);
    Manager->RemoveKeyboardHook(k1.Keys());
    EXPECT_EQ(Manager->KeyboardHookHandle(), first);
    Manager->RemoveKeyboardHook(k2.Keys());
    EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);
    EXPECT_EQ(Manager->KeyboardHookThunk(), nullptr);
    // The thunk's memory must be given back as well, not just the pointer cleared.
    EXPECT_EQ(pages.LiveBlocks(), 0u);
    // The system no longer knows the hook.
    EXPECT_FALSE(UnhookWindowsHookEx(first));

    // Adding again installs again.
    Manager->AddKeyboardHook(k2.Keys());
    EXPECT_NE(Manager->KeyboardHookHandle(), nullptr);
    EXPECT_NE(Manager->KeyboardHookThunk(), nullptr);
    Manager->RemoveKeyboardHook(k2.Keys());
    EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);

    // A manager freed with a handler left uninstalls its hook.
    auto* other = New<TPrivateHookManager>();
    other->AddKeyboardHook(k1.Keys());
    HHOOK left = other->KeyboardHookHandle();
    Free(other);
    // The call fails because the handle is already dead. The handler entry left in that manager
    // must be freed too, or the link count in TearDown would differ.
    EXPECT_FALSE(UnhookWindowsHookEx(left));
    EXPECT_EQ(pages.LiveBlocks(), 0u);
}

// The hook procedure called as the system calls it, through the thunk.
TEST_F(HookManagerTest, KeyboardHandlersRunInListOrderAndHandledStopsTheKey)
{
    TSpy k1 = Spy("k1"), k2 = Spy("k2");
    KBDLLHOOKSTRUCT key = {};
    key.vkCode = VK_F13;
    const LPARAM lParam = reinterpret_cast<LPARAM>(&key);
    bool k2Handles = false;
    k2.OnKey = [&](WPARAM w, LPARAM l, bool& handled) {
        EXPECT_EQ(w, WPARAM(WM_KEYDOWN));
        EXPECT_EQ(reinterpret_cast<KBDLLHOOKSTRUCT*>(l)->vkCode, DWORD(VK_F13));
        if (k2Handles)
            handled = true;
    };
    Manager->AddKeyboardHook(k1.Keys());
    Manager->AddKeyboardHook(k2.Keys());
    // The thunk has the plain hook procedure signature and supplies the manager itself; the direct
    // call to LowLevelKeyboardProc below passes it explicitly. The pointer is valid only while a
    // keyboard handler is registered.
    auto proc = reinterpret_cast<HOOKPROC>(Manager->KeyboardHookThunk());

    EXPECT_EQ(proc(HC_ACTION, WM_KEYDOWN, lParam), 0);  // CallNextHookEx: no other hook
    EXPECT_EQ(TakeLog(), (Strings{"k2", "k1"}));
    k2Handles = true;
    // Handled turns the return value into 1, which tells the system to swallow the key. It does
    // not stop the round, so k1 still runs after k2.
    EXPECT_EQ(proc(HC_ACTION, WM_KEYDOWN, lParam), 1);
    EXPECT_EQ(TakeLog(), (Strings{"k2", "k1"}));
    EXPECT_EQ(proc(-1, WM_KEYDOWN, lParam), 0);  // a negative code reaches no handler
    EXPECT_EQ(TakeLog(), Strings{});
    EXPECT_EQ(LowLevelKeyboardProc(Manager, HC_ACTION, WM_KEYDOWN, lParam), 1);
    EXPECT_EQ(TakeLog(), (Strings{"k2", "k1"}));

    // The first handler removes both: the hook and its thunk go inside the
    // call that came through the thunk.
    k2.OnKey = [&](WPARAM, LPARAM, bool& handled) {
        Manager->RemoveKeyboardHook(k1.Keys());
        Manager->RemoveKeyboardHook(k2.Keys());
        EXPECT_EQ(Manager->KeyboardHookHandle(), nullptr);
        handled = true;
    };
    // The thunk is released while its own call is still under way, yet the call must return with
    // 1. k1 is removed before its turn, so only k2 logs. After this, proc must not be called
    // again.
    EXPECT_EQ(proc(HC_ACTION, WM_KEYDOWN, lParam), 1);
    EXPECT_EQ(TakeLog(), (Strings{"k2"}));
    EXPECT_EQ(Manager->KeyboardHookThunk(), nullptr);
}

// Keys injected with SendInput reach the installed hook of this thread while
// it takes its messages.
TEST_F(HookManagerTest, AnInjectedKeyReachesTheKeyboardHandlers)
{
    TSpy k = Spy("k");
    std::vector<std::pair<WPARAM, DWORD>> seen;
    k.OnKey = [&](WPARAM w, LPARAM l, bool& handled) {
        auto* info = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
        seen.emplace_back(w, info->vkCode);
        // Also keeps the injected F13 from reaching whatever program has the focus.
        handled = true;  // the key goes no further
    };
    Manager->AddKeyboardHook(k.Keys());
    INPUT inputs[2] = {};
    for (INPUT& in : inputs) {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = VK_F13;
    }
    // The first entry is the press, the second the release of the same key.
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
    DWORD start = GetTickCount();
    // The system calls a low-level hook in the context of the installing thread, and only while
    // that thread takes messages, so the loop must pump. It gives up after 3 seconds; the unsigned
    // difference stays right even if the tick counter wraps.
    while (seen.size() < 2 && GetTickCount() - start < 3000) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        // Sleeps until input arrives or 20 ms pass, so the loop neither spins nor misses its
        // deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    Manager->RemoveKeyboardHook(k.Keys());
    EXPECT_EQ(seen, (std::vector<std::pair<WPARAM, DWORD>>{{WM_KEYDOWN, VK_F13}, {WM_KEYUP, VK_F13}}));
}

// ---- the global manager and the window procedures -----------------------------------------------------

// A window procedure in the library's pattern: hooks first under the
// owner's key, then its own handling and DefWindowProc, then the post-hooks.
constexpr UINT MsgOwn = WM_USER + 10;  // the window answers 1000 itself
// Its address is the key under which this window's hooks are registered; the window handle is only
// passed along to the handlers.
int WindowOwner = 0;

LRESULT CALLBACK LibraryWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TWndMessage m;
    m.Msg = message;
    m.WParam = wParam;
    m.LParam = lParam;
    bool handled = false;
    CallWindowHooks(&WindowOwner, window, m, handled);
    // A handled message skips the window's own answer and keeps the result set by the hook. The
    // post-hooks run either way and see the final result.
    if (!handled)
        m.Result = message == MsgOwn ? 1000 : DefWindowProcW(window, message, wParam, lParam);
    CallWindowPostHooks(&WindowOwner, window, m);
    return m.Result;
}

TEST_F(HookManagerTest, TheLibrarysWindowProceduresReachTheGlobalManager)
{
    ASSERT_NE(HookManager, nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = LibraryWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"YalHooksTest";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);
    // Registered at once, so that TearDown destroys the window even if a later step fails.
    FWindows.push_back(w);

    TSpy hook = Spy("hook"), post = Spy("post"), stranger = Spy("stranger");
    hook.OnMessage = [](TWndMessage& m, bool& handled) {
        if (m.WParam == 1) {
            handled = true;
            m.Result = 55;
        }
    };
    HookManager->AddMessageHooks(&WindowOwner, {MsgOwn}, hook.Pre());
    // Same number but a different owner: it must stay silent although it sits in the same global
    // manager.
    HookManager->AddMessageHooks(&OwnerB, {MsgOwn}, stranger.Pre());
    // A post-hook sees each message of its owner, whatever the number. It is added after the
    // window is created and removed before it is destroyed, so the messages of those two steps
    // stay out of the log.
    HookManager->AddPostHook(&WindowOwner, post.Post());
    // The window belongs to this thread, so SendMessageW calls the procedure directly and the log
    // is complete on return. With wParam 0 the hook declines and the window answers 1000; with 1
    // the hook answers 55.
    EXPECT_EQ(SendMessageW(w, MsgOwn, 0, 0), 1000);
    EXPECT_EQ(SendMessageW(w, MsgOwn, 1, 0), 55);
    EXPECT_EQ(TakeLog(), (Strings{"hook", "post", "hook", "post"}));
    EXPECT_EQ(post.Posted, (std::vector<std::pair<UINT, LRESULT>>{{MsgOwn, 1000}, {MsgOwn, 55}}));
    HookManager->RemoveMessageHooks(&WindowOwner, {MsgOwn}, hook.Pre());
    HookManager->RemoveMessageHooks(&OwnerB, {MsgOwn}, stranger.Pre());
    HookManager->RemovePostHook(&WindowOwner, post.Post());
    EXPECT_EQ(SendMessageW(w, MsgOwn, 1, 0), 1000);
    EXPECT_EQ(TakeLog(), Strings{});

    // The window has to go first, because a class cannot be unregistered while a window of it
    // exists.
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, wc.hInstance));
}

}  // namespace
