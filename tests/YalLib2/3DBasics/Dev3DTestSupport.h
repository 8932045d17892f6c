// A screen over the fake device for the tests of the 3D application layer
// and what stands on it (portable).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "YalLib2/3DBasics/Dev3DApp.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "support/Fake3DDevice.h"

// A texture whose level 0 is one colour with its position in the low
// bytes: pixel (x, y) = Base | (y << 8) | x (for x, y below 256); counts
// its fills.
class TPatternTexture : public TCustomTexture {
public:
    TPatternTexture(TD3DScreen* screen, int32_t width, int32_t height, uint32_t base = 0xFF000000u)
        : TCustomTexture(screen), Base(base)
    {
        SetSize(width, height);
    }
    void LoadPixels(std::span<TSysBitmap* const> levels) override
    {
        ++Loads;
        TSysBitmap* b = levels[0];
        for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x) {
                TFColorA& p = b->ScanLine32(y)[x];
                const uint32_t v = Base | (uint32_t(y & 0xFF) << 8) | uint32_t(x & 0xFF);
                p = TFColorA{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            }
    }
    uint32_t Base;
    int32_t Loads = 0;
};

// A fake engine, an application, a window-less draw device and a screen
// (not yet initialised).
class FakeScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        App = New<TD3DApp>();
        Screen = New<TD3DScreen>(App);
        Device = New<TSysDevice>(nullptr);
    }
    void TearDown() override
    {
        FreeAndNil(Screen);
        FreeAndNil(App);
        FreeAndNil(Device);
    }
    // Windowed over (0, 0, width, height).
    void Init(int32_t width = 800, int32_t height = 600)
    {
        Device->SetBounds(TRect{0, 0, width, height});
        Screen->InitDevice(Device, TRect{0, 0, width, height}, false);
    }
    TFake3DRenderer* Renderer() const { return static_cast<TFake3DRenderer*>(Screen->Renderer()); }

    TFake3DWorld World;
    TFakeEngineFactory Factory{&World};
    TD3DApp* App = nullptr;
    TD3DScreen* Screen = nullptr;
    TSysDevice* Device = nullptr;
};

// The label and code of the ED3DError f raises; "(none)" when none.
template <class F>
std::string D3DErrorOf(F f)
{
    try {
        f();
    } catch (const ED3DError& e) {
        return e.Message() + "/" + std::to_string(int(e.Code));
    }
    return "(none)";
}
