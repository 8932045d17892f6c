// Helpers of the tests that draw through Wine's Direct3D 9. Windows only.
//
// D3DTest gives each test an engine (Create3DEngine9), a hidden window of
// the size asked for with its draw device, and a windowed renderer over it;
// TearDown frees them in the order the drawer does (renderer, draw device,
// engine). The read-backs go around the layer under test: they copy a
// render target with the device's own GetRenderTargetData.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/SessionStandIn.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "YalLib2/3DBasics/Win32/DXDev3D.h"

// A pop-up window of a client size, for a device to draw into; hidden
// unless asked.
class TTestWindow {
public:
    TTestWindow(int32_t width, int32_t height, bool visible = false);
    ~TTestWindow();
    TTestWindow(const TTestWindow&) = delete;
    TTestWindow& operator=(const TTestWindow&) = delete;
    HWND Handle() const { return FHandle; }

private:
    HWND FHandle = nullptr;
};

// A 0xAARRGGBB picture, row 0 at the top.
struct TPixels {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Data;
    uint32_t At(int32_t x, int32_t y) const { return Data[size_t(y) * size_t(Width) + size_t(x)]; }
};

// One colour as four floats 0 to 1, and back.
struct TColorF {
    float A = 0, R = 0, G = 0, B = 0;
};
TColorF ToColorF(uint32_t argb);
uint32_t ToARGB(const TColorF& c);
// The largest difference of two colours' channels, in steps of 1/255;
// ignoreAlpha for a target without alpha.
int32_t ColorDistance(uint32_t a, uint32_t b, bool ignoreAlpha = false);
std::string HexColor(uint32_t c);

// The device of a store of the draw device (nil when there is none).
IDirect3DDevice9* DeviceOf(TDrawDevice* device);
// A system-memory copy of a render-target surface, read into 0xAARRGGBB
// pixels (X8R8G8B8 with alpha 0xFF); empty when a call fails.
TPixels ReadRenderTarget(IDirect3DDevice9* device, IDirect3DSurface9* surface);
// Locks a texture's level 0 and writes the rows (pixel bytes as the format
// has them) from fill(x, y, row pointer); false when the lock fails.
bool FillTexture(T3DTexture* texture, int32_t width, int32_t height,
                 void (*fill)(uint8_t* pixel, int32_t x, int32_t y, void* data), void* data);

class D3DTest : public testing::Test {
protected:
    explicit D3DTest(int32_t width = 64, int32_t height = 64) : FWidth(width), FHeight(height) {}
    void SetUp() override;
    void TearDown() override;

    // Windowed renderer params of the current display mode.
    TRendererParams WindowedParams() const;

    // A render-target texture (kind 2) of the window's size, made the
    // current target with a viewport over it and identity transforms.
    T3DTexture* MakeTarget(T3DTextureKind kind = TextureKindTargetAlpha);
    // Reads the texture's level 0 (a render target).
    TPixels ReadTarget(T3DTexture* target);
    // A vertex list of one strip covering the whole target, texel centres on
    // pixel centres: (u0, v0) at the top-left pixel's corner, (u1, v1) at the
    // bottom-right's, with the given diffuse colour.
    T3DVertexList* MakeQuad(float u0, float v0, float u1, float v1, uint32_t diffuse, int32_t sets = 1);

    int32_t FWidth;
    int32_t FHeight;
    T3DEngine* Engine = nullptr;
    TTestWindow* Window = nullptr;
    TSysDevice* Device = nullptr;
    T3DRenderer9* Renderer = nullptr;
};
