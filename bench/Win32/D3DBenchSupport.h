// The Direct3D benchmarks' device: a hidden window with an engine, its
// draw device, a windowed renderer and the raw device under them; and the
// one-pixel read-back with which every job ends, so that the device has
// finished what it was given. Windows only.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "YalLib2/3DBasics/Win32/DXDev3D.h"

// A hidden pop-up window of the size.
inline HWND MakeBenchWindow(int32_t width, int32_t height)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"YalD3DBench";
    RegisterClassW(&wc);
    return CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"bench", WS_POPUP, 0, 0, width, height, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

// The Direct3D device a draw device's store holds, or nil.
inline IDirect3DDevice9* RawDeviceOf(TDrawDevice* device)
{
    int32_t index = 0;
    if (!device->Stores()->FindClass(ClassRef<TDevStore>(), index))
        return nullptr;
    return static_cast<TDevStore*>(device->Stores()->Get(index))->Device();
}

// A hidden window with an engine, its draw device and a windowed renderer.
class TBenchDevice {
public:
    TBenchDevice(int32_t width, int32_t height)
    {
        FWindow = MakeBenchWindow(width, height);
        Engine = Create3DEngine9();
        if (!FWindow || !Engine)
            return;
        TDisplayMode mode;
        Engine->GetDisplayMode(mode, 0);
        Device = New<TSysDevice>(FWindow);
        Renderer = static_cast<T3DRenderer9*>(
            Engine->CreateRenderer(Device, TRendererParams{true, width, height, 0, mode.Format, 0}));
        if (Renderer)
            Raw = RawDeviceOf(Device);
    }
    ~TBenchDevice()
    {
        FreeAndNil(Renderer);
        FreeAndNil(Device);
        FreeAndNil(Engine);
        if (FWindow)
            DestroyWindow(FWindow);
    }
    bool Ready() const { return Raw != nullptr; }

    T3DEngine* Engine = nullptr;
    TSysDevice* Device = nullptr;
    T3DRenderer9* Renderer = nullptr;
    IDirect3DDevice9* Raw = nullptr;

private:
    HWND FWindow = nullptr;
};

// Reads one pixel of a render target through a 1 x 1 target and a 1 x 1
// system-memory surface; the device has finished everything before it.
class TOnePixel {
public:
    explicit TOnePixel(IDirect3DDevice9* device) : FDevice(device)
    {
        device->CreateRenderTarget(1, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &FTarget, nullptr);
        device->CreateOffscreenPlainSurface(1, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &FCopy, nullptr);
    }
    ~TOnePixel()
    {
        if (FTarget)
            FTarget->Release();
        if (FCopy)
            FCopy->Release();
    }
    uint32_t Read(IDirect3DSurface9* from)
    {
        RECT one{0, 0, 1, 1};
        uint32_t pixel = 0;
        D3DLOCKED_RECT lr = {};
        if (SUCCEEDED(FDevice->StretchRect(from, &one, FTarget, &one, D3DTEXF_NONE)) &&
            SUCCEEDED(FDevice->GetRenderTargetData(FTarget, FCopy)) &&
            SUCCEEDED(FCopy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            pixel = *static_cast<const uint32_t*>(lr.pBits);
            FCopy->UnlockRect();
        }
        return pixel;
    }

private:
    IDirect3DDevice9* FDevice;
    IDirect3DSurface9* FTarget = nullptr;
    IDirect3DSurface9* FCopy = nullptr;
};
