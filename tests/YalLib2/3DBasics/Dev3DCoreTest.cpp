/*
 * Checks the result classes with their texts, the holder that keeps the last class, and the
 * ownership between a draw device and its stores. The ownership test counts Dispose calls through
 * a reference, so the count outlives the stores.
 */
#include "YalLib2/3DBasics/Dev3DCore.h"

#include <gtest/gtest.h>

#include "YalLib2/3DBasics/SysDrawDevice.h"

namespace {

TEST(D3DResult, EachClassHasItsText)
{
    EXPECT_EQ(D3DResultText(0), u"Ok");
    EXPECT_EQ(D3DResultText(1), u"InvalidCall");
    EXPECT_EQ(D3DResultText(2), u"DeviceLost");
    EXPECT_EQ(D3DResultText(3), u"Other");
}

TEST(D3DResult, ABooleanAnswerIsTrueExactlyForClassZero)
{
    TD3DResultHolder h;
    // Class 0 comes last, so the holder has to return to success after failures: recording 3 and
    // then 0 must leave 0.
    for (TD3DResultClass c : {TD3DResultClass(1), TD3DResultClass(2), TD3DResultClass(3), TD3DResultClass(0)}) {
        EXPECT_EQ(h.Record(c), c == 0);
        EXPECT_EQ(h.LastResult(), c);
    }
}

// A store that notes its going.
class TNoteStore : public TCommonObject {
public:
    explicit TNoteStore(int& freed) : FFreed(freed) {}
    void Dispose() override
    {
        ++FFreed;
        TCommonObject::Dispose();
    }

private:
    int& FFreed;
};

TEST(DrawDevice, FreeingItFreesEveryStore)
{
    int freed = 0;
    int dummyWindow = 0;
    auto* device = New<TSysDevice>(&dummyWindow);
    EXPECT_EQ(device->Window(), &dummyWindow);
    EXPECT_EQ(device->DeviceWindow(), nullptr);
    // The stores are not freed here. The device owns them once added, so the count of 2 comes from
    // Free(device) alone.
    device->Stores()->Add(New<TNoteStore>(freed));
    device->Stores()->Add(New<TNoteStore>(freed));
    device->SetBounds(TRect{1, 2, 30, 40});
    EXPECT_EQ(device->Bounds(), (TRect{1, 2, 30, 40}));
    Free(device);
    EXPECT_EQ(freed, 2);
}

TEST(DrawDevice, OneWithoutStoresIsFreedQuietly)
{
    auto* device = New<TSysDevice>(nullptr);
    EXPECT_EQ(device->Stores()->Count(), 0);
    Free(device);
}

}  // namespace
