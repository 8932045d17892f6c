// A real device loss on Wine's Direct3D 9: a full-screen device whose
// program is deactivated is lost (Wine's display cannot change its mode
// under Xvfb, the other way a device is lost). The layer reports it with
// class 2, and the drawer's way out (free the draw device, make a new one)
// works. Shows a full-screen window: a Desktop suite, run alone.
#include <gtest/gtest.h>

#include "support/D3DTestSupport.h"

namespace {

TEST(D3DDeviceLossDesktop, AFullScreenDeviceLostOnDeactivationIsReportedAndRecovered)
{
    T3DEngine* engine = Create3DEngine9();
    ASSERT_NE(engine, nullptr);
    TDisplayMode mode;
    ASSERT_TRUE(engine->GetDisplayMode(mode, 0));
    TTestWindow window(int32_t(mode.Width), int32_t(mode.Height), true);
    TRendererParams params{false, int32_t(mode.Width), int32_t(mode.Height), int32_t(mode.RefreshRate), mode.Format, 0};

    TSysDevice* device = New<TSysDevice>(window.Handle());
    auto* renderer = static_cast<T3DRenderer9*>(engine->CreateRenderer(device, params));
    ASSERT_NE(renderer, nullptr) << int(engine->LastResult());
    EXPECT_TRUE(renderer->FullScreen());
    bool lostTold = false;
    T3DTexture* texture = renderer->CreateTexture(TextureKindPicture, 16, 16, false);
    ASSERT_NE(texture, nullptr);
    texture->OnLost = [&](TCommonObject*) { lostTold = true; };
    ASSERT_TRUE(renderer->BeginScene());
    ASSERT_TRUE(renderer->Clear(nullptr, 0, 0xFF202020, 1, ClearTarget));
    ASSERT_TRUE(renderer->EndScene());
    ASSERT_TRUE(renderer->Present(nullptr, nullptr, 0));

    // The program loses the foreground: the device is lost.
    SendMessageW(window.Handle(), WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_FALSE(renderer->Present(nullptr, nullptr, 0));
    EXPECT_EQ(renderer->LastResult(), D3DResultDeviceLost);
    EXPECT_EQ(renderer->GetLastErrorText(), u"DeviceLost");

    // The drawer frees its draw device: every object of it is lost.
    FreeAndNil(device);
    EXPECT_TRUE(lostTold);
    EXPECT_EQ(texture->GetSurface(0), nullptr);
    EXPECT_EQ(texture->LastResult(), D3DResultDeviceLost);
    EXPECT_FALSE(renderer->BeginScene());
    EXPECT_EQ(renderer->LastResult(), D3DResultDeviceLost);
    Free(texture);
    Free(renderer);

    // Back in the foreground, a new draw device makes a new device.
    SendMessageW(window.Handle(), WM_ACTIVATEAPP, TRUE, 0);
    device = New<TSysDevice>(window.Handle());
    renderer = static_cast<T3DRenderer9*>(engine->CreateRenderer(device, params));
    ASSERT_NE(renderer, nullptr) << int(engine->LastResult());
    EXPECT_TRUE(renderer->BeginScene());
    EXPECT_TRUE(renderer->Clear(nullptr, 0, 0xFF404040, 1, ClearTarget));
    EXPECT_TRUE(renderer->EndScene());
    EXPECT_TRUE(renderer->Present(nullptr, nullptr, 0));
    Free(renderer);
    Free(device);
    Free(engine);
}

}  // namespace
