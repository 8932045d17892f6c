/*
 * Checks that constructing a TApplication sets the global Application pointer and that freeing it,
 * or a constructor that fails, leaves the pointer null. A stub with empty overrides stands in for
 * a real application. The tests share that one global, so both start by asserting it is null and
 * free what they made.
 */
#include "KivLib/kivApplication.h"

#include <gtest/gtest.h>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

class TTestApplication : public TApplication {
public:
    void Post(int32_t, TCommonObject*) override {}
    void Send(int32_t, TCommonObject*) override {}
    void Finalize() override {}
    bool Terminated() override { return false; }
    std::u16string GetTitle() override { return {}; }
    void SetTitle(const std::u16string&) override {}
    void Initialize() override {}
    void Run() override {}
    void Terminate() override {}
    void AddBusyObject(TCommonObject*) override {}
    void RemoveBusyObject(TCommonObject*) override {}
};

TEST(Application, ThereIsOnlyOneAtATime)
{
    ASSERT_EQ(Application, nullptr);
    auto* first = New<TTestApplication>();
    EXPECT_EQ(Application, first);
    EXPECT_EQ(first->BucketCount(), 4096);
    EXPECT_EQ(first->AllocEventId(), 1);

    // A second construction must raise and leave the pointer at the first object. Looking for the
    // text at position 0 tests a prefix, because the line number that follows may change.
    const std::string message = RaisedMessage<EAbort>([] { New<TTestApplication>(); });
    EXPECT_EQ(message.rfind("Asseertion with message: 'Assertion failure' (kivApplication.cpp, line: ", 0), 0u)
        << message;
    EXPECT_EQ(Application, first);

    Free(first);
    EXPECT_EQ(Application, nullptr);
    auto* second = New<TTestApplication>();
    EXPECT_EQ(Application, second);
    Free(second);
    EXPECT_EQ(Application, nullptr);
}

// A descendant whose constructor raises once the application part is made
// leaves no application behind: the next one can be made (and the sanitizer
// build finds nothing of the failed one left).
TEST(Application, ADescendantThatCannotBeMadeLeavesNoApplication)
{
    struct TRefused : TTestApplication {
        // The base part is complete when this throws, so C++ destroys it again during unwinding.
        TRefused() { throw EOSError("refused"); }
    };
    ASSERT_EQ(Application, nullptr);
    EXPECT_EQ(RaisedMessage<EOSError>([] { New<TRefused>(); }), "refused");
    EXPECT_EQ(Application, nullptr);
    auto* next = New<TTestApplication>();
    EXPECT_EQ(Application, next);
    Free(next);
}

}  // namespace
