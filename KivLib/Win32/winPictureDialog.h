// The picture variant of the classic file dialog: beside the standard
// controls a panel shows the selected file as a fitted thumbnail with the
// picture's size, "(" width "x" height ")", above it.
//
// The dialog takes the template "KIVDLGTEMPLATE" of the program's resources
// (winPictureDialog.rc): its static control 1119 is the placeholder where
// the system puts the standard controls; the panel fills the room to its
// right. The panel and its label and picture panel live from CDN_INITDONE to
// the dialog window's WM_DESTROY. A selection of the path shown already
// changes nothing.
//
// Ownership: the dialog object owns the three controls; the classic form
// owns the dialog object for the time of the system call.
// Threads: the main thread.
#pragma once

#include <windows.h>

#include <string>

#include "winCommonDialogs.h"

class TWinPanel;
class TWinLabel;
class TImagePanel;

// The placeholder of the standard controls in the template.
constexpr int PictureTemplatePlaceholderId = 1119;
// Where the label and the picture panel lie in the panel, and the panel's
// gap below the dialog's top.
constexpr TRect PictureLabelBounds = {6, 6, 163, 29};
constexpr int32_t PicturePanelLeft = 3;
constexpr int32_t PicturePanelTop = 35;
constexpr int32_t PicturePanelRight = 160;
constexpr int32_t PreviewPanelTopGap = 4;

// "(" + width + "x" + height + ")".
std::u16string PictureSizeText(int32_t width, int32_t height);

class TXPOpenPictureDialog : public TXPFileDialog {
public:
    using TXPFileDialog::TXPFileDialog;

    // Makes the panel with the label and the picture panel.
    void InitDone() override;
    // A new path: its picture and size, or nothing for a folder or a file
    // that is no picture.
    void SelectionChanged() override;
    // Frees the picture panel, the label and the panel.
    void Closing() override;
    // The base handling; then, on WM_SIZE, the panels reach the new bottom.
    LRESULT WndProc(TWndProcArgs& args) override;

    // The placeholder's rectangle in the dialog's client coordinates.
    TRect GetTemplateAreaRect();

    TWinPanel* Panel() const { return FPanel; }
    TWinLabel* Label() const { return FLabel; }
    TImagePanel* PicturePanel() const { return FPicturePanel; }
    const std::u16string& LastPath() const { return FLastPath; }

private:
    TWinPanel* FPanel = nullptr;
    TWinLabel* FLabel = nullptr;
    TImagePanel* FPicturePanel = nullptr;
    std::u16string FLastPath;
};

// The classic open dialog in its picture variant. No caller of the player
// opens it; its tests do.
bool RunClassicOpenPictureDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                                 std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                                 int32_t& filterIndex);
