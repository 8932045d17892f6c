/*
 * Checks how LoadCallback answers a running load in each mode: go on, go on with short sleeps, or
 * stop. SetLoadCallbackMode chooses the mode, restarts the yield clock when it changes and
 * switches the process priority around mode 2. The fixture replaces clock, sleep and priority
 * calls with fakes that work on its own fields through the static Self, so time moves only when a
 * test adds to Now.
 */
#include "KivLib/zuLoadCallBack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

using TLoadCallbackGateOverride = TGateOverrideOf<TLoadCallbackGate, LoadCallbackGate, SetLoadCallbackGate>;

// A clock that moves only when told, the sleeps and priority changes seen,
// and mode 0 again at the end.
class TLoadCallbackFixture : public testing::Test {
protected:
    void SetUp() override
    {
        Self = this;
        // Done before the fakes are applied, so a priority change left over from an earlier mode
        // is not recorded.
        SetLoadCallbackMode(LoadModeRun);
        FSystem.Gate().MultimediaTime = [] { return Self->Now; };
        FSystem.Gate().Sleep = [](uint32_t ms) { Self->Sleeps.push_back(ms); };
        FSystem.Apply();
        FPriority.Gate().SetPriorityClass = [](uint32_t cls) { Self->Priorities.push_back(cls); };
        FPriority.Apply();
    }
    void TearDown() override
    {
        // The reset comes before Self is cleared, because leaving mode 2 calls the priority fake,
        // which uses Self.
        SetLoadCallbackMode(LoadModeRun);
        Self = nullptr;
    }

    // Calls the callback count times, the clock moving by step first.
    void CallEvery(uint32_t step, int count)
    {
        for (int i = 0; i < count; ++i) {
            Now += step;
            EXPECT_TRUE(LoadCallback(nullptr));
        }
    }

    inline static TLoadCallbackFixture* Self = nullptr;
    uint32_t Now = 1000;
    std::vector<uint32_t> Sleeps;
    std::vector<uint32_t> Priorities;

private:
    TGateOverride FSystem;
    TLoadCallbackGateOverride FPriority;
};

TEST_F(TLoadCallbackFixture, ModeZeroGoesOnWithoutSleeping)
{
    CallEvery(10, 5);
    EXPECT_TRUE(Sleeps.empty());
}

TEST_F(TLoadCallbackFixture, YieldingModesSleepOnceMoreThanFiveMillisecondsHavePassed)
{
    struct TCase {
        int32_t Mode;
        uint32_t SleepMs;
    };
    for (TCase c : {TCase{LoadModeYield, 0}, TCase{LoadModeYieldHigh, 1}}) {
        Sleeps.clear();
        SetLoadCallbackMode(c.Mode);
        // 1 ms apart: the sixth call is the first past 5 ms, then every sixth.
        CallEvery(1, 5);
        EXPECT_TRUE(Sleeps.empty()) << "mode " << c.Mode;
        // With the five calls above this makes 30, sleeping at calls 6, 12, 18, 24 and 30: five
        // sleeps in each mode.
        CallEvery(1, 25);
        EXPECT_EQ(Sleeps, std::vector<uint32_t>(5, c.SleepMs)) << "mode " << c.Mode;
        SetLoadCallbackMode(LoadModeRun);
    }
}

TEST_F(TLoadCallbackFixture, TheClockRestartsWhenTheModeChanges)
{
    SetLoadCallbackMode(LoadModeYield);
    Now += 100;
    // An unchanged mode keeps the time of the last yield.
    SetLoadCallbackMode(LoadModeYield);
    // The clock stands still during this call, so the 100 ms from before the repeated mode are
    // what make it sleep.
    CallEvery(0, 1);
    EXPECT_EQ(Sleeps.size(), 1u);
    Sleeps.clear();
    Now += 100;
    SetLoadCallbackMode(LoadModeYieldHigh);
    // The same 100 ms passed again, but the new mode started the count at 0, so no sleep is due.
    CallEvery(0, 1);
    EXPECT_TRUE(Sleeps.empty());
}

TEST_F(TLoadCallbackFixture, ModeThreeStopsEveryLoad)
{
    SetLoadCallbackMode(LoadModeStop);
    EXPECT_FALSE(LoadCallback(nullptr));
    SetLoadCallbackMode(LoadModeRun);
    EXPECT_TRUE(LoadCallback(nullptr));
}

TEST_F(TLoadCallbackFixture, PriorityIsHighExactlyWhileInModeTwo)
{
    // Starting from mode 0, only steps into or out of 2 change the priority: high at the first 2,
    // normal at 3, high at the next 2, normal at 0. The repeated 2 and the closing 1, 0 add
    // nothing.
    const std::vector<int32_t> modes = {1, 2, 2, 3, 2, 0, 1, 0};
    for (int32_t m : modes)
        SetLoadCallbackMode(m);
    EXPECT_EQ(Priorities, (std::vector<uint32_t>{HIGH_PRIORITY_CLASS_VALUE, NORMAL_PRIORITY_CLASS_VALUE,
                                                 HIGH_PRIORITY_CLASS_VALUE, NORMAL_PRIORITY_CLASS_VALUE}));
}

TEST_F(TLoadCallbackFixture, AModeOutsideZeroToThreeFailsTheCheck)
{
    TDebugOutCapture quiet;
    // A mode other than 0 shows at the end that a refused value leaves the old mode in place and
    // does not reset it.
    SetLoadCallbackMode(LoadModeYield);
    for (int32_t mode : {-1, 4}) {
        const std::string message = RaisedMessage<EAbort>([&] { SetLoadCallbackMode(mode); });
        EXPECT_NE(message.find(AssertionFailureText), std::string::npos) << message;
    }
    EXPECT_EQ(LoadCallbackMode(), LoadModeYield);
}

}  // namespace
