// Helpers of the tests that drive modal dialogs (the dialogs built in
// memory, the system's file and print dialogs) and keep screenshots of
// them. Windows only.
//
// A modal dialog runs its own message loop on the test's thread, so the
// test hands its steps to a TDialogDriver before it opens the dialog: a
// thread timer runs the current step inside that loop every few
// milliseconds until the step answers true, then the next. When the time
// runs out (before the last step is through, or with a dialog still open
// after it) the driver records where it stood and which dialogs were open,
// and cancels every dialog of the thread, so that a failing test never
// hangs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KivLib/zuTypes.h"

class TDialogDriver {
public:
    // A step answers true when it is done.
    using TStep = std::function<bool()>;

    TDialogDriver(std::vector<TStep> steps, uint32_t timeoutMs = 20000);
    ~TDialogDriver();
    TDialogDriver(const TDialogDriver&) = delete;
    TDialogDriver& operator=(const TDialogDriver&) = delete;

    // Every step answered true and no dialog had to be cancelled.
    bool Finished() const { return StepsDone() && FFailure.empty(); }
    // Empty, or where the time ran out and what was open then.
    const std::string& Failure() const { return FFailure; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    bool StepsDone() const { return FNext >= FSteps.size(); }
    void RunStep();

    std::vector<TStep> FSteps;
    size_t FNext = 0;
    uint32_t FTimeoutMs;
    uint64_t FStart;
    UINT_PTR FTimer = 0;
    bool FRunning = false;
    std::string FFailure;
};

// A step that lets the dialog's loop run for the time: Wine hands moves and
// paints to the X server from that loop, so a screenshot waits for it.
TDialogDriver::TStep PauseStep(uint32_t ms);

// The visible top-level window of this thread whose class is the dialog
// class "#32770" and whose text begins with the title (any dialog for an
// empty title); nil when there is none.
HWND FindThreadDialog(const std::u16string& title = u"");
// The child windows in the order FindWindowEx lists them.
std::vector<HWND> ChildWindows(HWND parent);
// The first descendant with that control id (nil when none).
HWND FindDescendant(HWND parent, int id);
// The first descendant of that class whose text is the text (an empty text
// matches any).
HWND FindDescendantByClass(HWND parent, const std::u16string& className, const std::u16string& text = u"");
std::u16string WindowClassName(HWND window);
std::u16string WindowText(HWND window);
// The child's window rectangle in its parent's client coordinates.
TRect ChildBounds(HWND child);
TRect ScreenBounds(HWND window);
// Posts one WM_CHAR per character, as typing would.
void TypeInto(HWND control, const std::u16string& text);
// Posts BM_CLICK: the button is pressed and released as by the mouse.
void PostClick(HWND button);

// ---- screenshots ------------------------------------------------------------------------

// A screenshot of the whole display as GDI sees it, saved as an X window
// dump (the format of xwd, which xwud and ImageMagick open) named NAME.xwd
// in the folder named by the environment variable YAL_SCREENSHOT_DIR (a
// Linux path; ctest sets it beside its own log), else in the test program's
// folder.
// Under Wine without a window manager the X server's own picture (xwd
// -root) leaves out every captioned window, so the pixels come from GDI.
struct TScreenshot {
    bool Taken = false;
    // Why it was not taken.
    std::string Problem;
    // Where it lies: the Linux path and the same file as Windows sees it.
    std::string UnixPath;
    std::u16string WindowsPath;
    int32_t Width = 0;
    int32_t Height = 0;
    // 0x00RRGGBB, rows top-down.
    std::vector<uint32_t> Pixels;

    uint32_t Pixel(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

// Paints what is pending in every window of the thread, saves the
// screenshot and reads the file back. (It forces no repaint of everything:
// under Wine such a repaint of an open file dialog sometimes leaves the
// transparent size label of the picture preview unpainted.)
TScreenshot SaveScreenshot(const std::string& name);

// Reads an X window dump (ZPixmap, 24 or 32 bits a pixel, either byte
// order); false with the reason in Problem when it cannot.
bool ReadXwdFile(const std::u16string& path, TScreenshot& shot);

// The colour as a 0x00RRGGBB value.
uint32_t RgbOfColorRef(COLORREF colour);
