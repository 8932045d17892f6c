// Small child-window controls: TWinControl, the wrapper of one child window
// of a class registered under the control's own class name, the label
// TWinLabel (the system's static control) and the panel TWinPanel.
//
// A control makes its window when it is made (after its constructor, so that
// the descendant's class and creation values count): the class (named after
// the object's class, "TWinLabel") is registered with ControlCreationProc as
// its procedure, which binds the first message of each new window to the
// control being created and subclasses the window with the control's
// WndProc. From then on WndProc sees every message and hands what it does
// not answer itself to the class's own procedure (the static control's, or
// DefWindowProcW). The control remembers the font it is given and answers
// WM_GETFONT with it; it takes its parent's font when it is placed in it.
//
// Ownership: a control owns its window: freeing the control destroys it; a
// window destroyed from outside leaves the control without one (its
// WM_NCDESTROY takes the subclassing out). The class stays registered.
// Threads: the main thread only (ControlCreationProc checks it).
// Raises: EOSError (RaiseLastOSError) when the class cannot be registered or
// the window cannot be made; "Assertion failure" for a creation message off
// the main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../kivTimer2.h"
#include "../zuTypes.h"
#include "winThunks.h"

// The creation values of a control's window.
struct TCreateParams {
    std::u16string Caption;
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    void* Param = nullptr;
};

// A label's size and extended style at creation.
constexpr int32_t LabelDefaultWidth = 31;
constexpr int32_t LabelDefaultHeight = 13;

class TWinControl : public TCommonObject {
public:
    explicit TWinControl(HWND parent) : FParent(parent) {}
    // The class name, the window in the parent, the parent's font.
    void AfterConstruction() override;
    // Destroys the window when there is one.
    void Dispose() override;

    // Zero-filled, style WS_CHILD.
    virtual void CreateParams(TCreateParams& params);
    // The class's procedure and values (the name and instance are set by
    // CreateHandle).
    virtual void GetWindowClass(WNDCLASSW& windowClass) = 0;
    // WM_SETFONT is remembered (and passed on, so that the class draws with
    // it); WM_GETFONT is answered with the remembered font; everything else
    // goes to the class's own procedure. WM_NCDESTROY ends the subclassing.
    virtual LRESULT WndProc(TWndProcArgs& args);

    // Registers the class when needed and makes the window.
    void CreateHandle(HWND parent);
    // SetParent, then the parent's WM_GETFONT as the control's font.
    void SetParentWindow(HWND parent);
    // The window's normal-position rectangle.
    void GetBounds(TRect& rect);
    // SetWindowPos with SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER.
    void SetBounds(const TRect& rect);
    void SetText(const std::u16string& text);
    void SetVisible(bool visible);

    HWND Handle() const { return FWindow; }
    HFONT Font() const { return FFont; }
    const std::u16string& WindowClassName() const { return FClassName; }

protected:
    // The class's own procedure.
    LRESULT CallClassProc(TWndProcArgs& args);

private:
    friend LRESULT CALLBACK ControlCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND FParent;
    HWND FWindow = nullptr;
    HFONT FFont = nullptr;
    WNDPROC FClassProc = nullptr;
    WNDPROC FReplaced = nullptr;
    std::u16string FClassName;
};

// The procedure every control class is registered with: binds a new window
// to the control being created.
LRESULT CALLBACK ControlCreationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class TWinLabel;
using TWinLabelHandler = TSenderHandler<TWinLabel>;

class TWinLabel : public TWinControl {
public:
    using TWinControl::TWinControl;
    // The system's "STATIC" class.
    void GetWindowClass(WNDCLASSW& windowClass) override;
    // Adds the default size and WS_EX_TRANSPARENT.
    void CreateParams(TCreateParams& params) override;
    // No erasing; a click (the button released over the label while it holds
    // the capture) calls Click.
    LRESULT WndProc(TWndProcArgs& args) override;
    // OnClick when set.
    void Click();

    TWinLabelHandler OnClick;
};

class TWinPanel : public TWinControl {
public:
    using TWinControl::TWinControl;
    // CS_DBLCLKS, DefWindowProcW, the arrow cursor, no background.
    void GetWindowClass(WNDCLASSW& windowClass) override;
};
