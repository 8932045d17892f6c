// TSysDevice: the draw device bound to a window.
//
// The window is the one drawn into: Direct3D makes its device for it and
// uses it as the focus window. A subclass may name a second, device window,
// which device creation then names instead. The handles are opaque here and
// not owned; the caller keeps the windows alive for the draw device's life.
//
// Freeing the draw device frees its stores, and with them the Direct3D
// device of the window: every renderer, texture and vertex list of that
// device is lost from then on.
//
// Threads: made and freed by the drawer's owner; no lock.
#pragma once

#include "KivLib/zuTypes.h"
#include "YalLib2/3DBasics/Dev3DCore.h"

class TSysDevice : public TDrawDevice {
public:
    explicit TSysDevice(TWindowHandle window) : FWindow(window) {}

    // Stores the rectangle.
    virtual void SetBounds(const TRect& bounds);

    TWindowHandle Window() const { return FWindow; }
    // Nil unless a subclass sets it.
    TWindowHandle DeviceWindow() const { return FDeviceWindow; }
    const TRect& Bounds() const { return FBounds; }

protected:
    TWindowHandle FDeviceWindow = nullptr;

private:
    TWindowHandle FWindow;
    TRect FBounds;
};
