// Helpers of the tests of the Windows form controller and the mouse monitor.
// Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Win32/winForms.h"
#include "support/AppTestSupport.h"

// Each test gets an application with the Windows form controllers installed
// (the factory in place before is put back afterwards) and must leave no
// form, form window, form class, hook, timer or thunk behind. Forms made with
// MakeForm that the test did not free are freed first and counted as a
// fault.
class FormTest : public ApplicationTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new form (of the class T) with the given bounds, caption and border
    // style; the fixture notices when it is freed.
    template <class T = TKivForm>
    T* MakeForm(const TRect& bounds, const std::u16string& caption = u"", uint8_t borderStyle = 1)
    {
        T* form = New<T>();
        Track(form, bounds, caption, borderStyle);
        return form;
    }
    // Whether a form of MakeForm is still alive.
    bool Alive(TKivForm* form) const;

    // Puts the pointer there and handles messages until the system reports
    // it there; false when it does not within the time.
    bool MovePointer(int32_t x, int32_t y);

    static TWinFormController* ControllerOf(TKivForm* form);
    static HWND WindowOf(TKivForm* form) { return ControllerOf(form)->Handle(); }

private:
    void Track(TKivForm* form, const TRect& bounds, const std::u16string& caption, uint8_t borderStyle);
    void FormGone(TCommonObject* sender, int32_t eventId, TCommonObject* data);

    TFormControllerFactory FSavedFactory = nullptr;
    bool FThunkMemoryBefore = false;
    std::vector<TKivForm*> FForms;
};

// Whether the text begins with the start (a check's text with its file).
inline bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

// The form windows of this thread (other programs may have theirs on the
// same desktop).
int FormWindowsOfThread();

// The screen's pixels in the rectangle, 0x00RRGGBB, rows top-down (GDI's copy
// of the screen into a 32-bit DIB).
std::vector<uint32_t> CaptureScreen(const TRect& rect);
// Fills the rectangle of the screen with the colour (GDI on the screen's DC).
void PaintScreen(const TRect& rect, COLORREF colour);
