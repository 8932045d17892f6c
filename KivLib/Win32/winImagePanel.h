// A panel that shows one picture as a thumbnail fitted and centred in its
// client area, on the button-face colour (the preview of the picture
// variant of the classic file dialog).
//
// The thumbnail is made on the first paint for the client size and kept
// until the size or the picture changes.
//
// Ownership: the panel owns its picture and the thumbnail.
// Threads: the main thread only.
// Raises: what TWinControl raises; loading a file raises nothing.
#pragma once

#include <windows.h>

#include <string>

#include "winControls.h"

class TImage;
class TFastDIB;

class TImagePanel : public TWinPanel {
public:
    using TWinPanel::TWinPanel;
    // The picture and the thumbnail.
    void Dispose() override;

    // WM_SIZE drops the thumbnail; WM_ERASEBKGND answers 1; WM_PAINT draws
    // the thumbnail centred with the face colour around it (all face colour
    // without a picture).
    LRESULT WndProc(TWndProcArgs& args) override;

    // Frees the picture and the thumbnail and repaints.
    void Clear();
    // Clear, then the file's picture; true when it loaded and, once the
    // panel has a size, its thumbnail could be made (a cut file whose
    // header reads well is refused here, not at the paint).
    bool LoadFile(const std::u16string& path);

    TImage* Picture() const { return FPicture; }
    // The thumbnail of the last paint; nil before it or after a change.
    TFastDIB* Thumbnail() const { return FThumbnail; }

private:
    void Paint(HWND window);

    TImage* FPicture = nullptr;
    TFastDIB* FThumbnail = nullptr;
};
