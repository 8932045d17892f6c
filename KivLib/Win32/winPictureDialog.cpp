/*
 * Hangs a preview pane on the classic open dialog through the notifications of its base class.
 * InitDone builds the pane beside the placeholder, selection changes load a picture into it, and
 * Closing takes it down, so the control pointers are set only between those two calls. FLastPath
 * links the selections: it holds the last path handled, whether or not that path gave a picture.
 */
#include "winPictureDialog.h"

#include "../Graphics/kivImage.h"
#include "../zuFileUtils.h"
#include "winControls.h"
#include "winImagePanel.h"

namespace {

// The factory given to RunClassicFileDialog, which thereby works with this class instead of a
// plain file dialog.
TXPFileDialog* MakePictureDialog(HWND owner)
{
    return New<TXPOpenPictureDialog>(owner);
}

std::u16string Decimal(int32_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// 640 and 480 give "(640x480)".
std::u16string PictureSizeText(int32_t width, int32_t height)
{
    return u"(" + Decimal(width) + u"x" + Decimal(height) + u")";
}

TRect TXPOpenPictureDialog::GetTemplateAreaRect()
{
    HWND placeholder = GetDlgItem(Handle(), PictureTemplatePlaceholderId);
    RECT r = {};
    // Without the placeholder the rectangle is all zero, and InitDone then starts the panel at the
    // dialog's left edge.
    if (!placeholder || !GetWindowRect(placeholder, &r))
        return {};
    // The RECT is converted as two points, its top left and bottom right corners.
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

void TXPOpenPictureDialog::InitDone()
{
    FLastPath.clear();
    RECT client = {};
    GetClientRect(Handle(), &client);
    const TRect area = GetTemplateAreaRect();
    FPanel = New<TWinPanel>(Handle());
    FPanel->SetBounds({area.Right, client.top + PreviewPanelTopGap, client.right, client.bottom});
    FLabel = New<TWinLabel>(FPanel->Handle());
    FLabel->SetBounds(PictureLabelBounds);
    FPicturePanel = New<TImagePanel>(FPanel->Handle());
    // Counted from the panel's own top: a client height of 400 gives a panel from 4 to 400 and so
    // 396 here.
    const int32_t panelHeight = client.bottom - (client.top + PreviewPanelTopGap);
    FPicturePanel->SetBounds({PicturePanelLeft, PicturePanelTop, PicturePanelRight, panelHeight});
    FPanel->SetVisible(true);
    FLabel->SetVisible(true);
    FPicturePanel->SetVisible(true);
}

void TXPOpenPictureDialog::SelectionChanged()
{
    if (!FPicturePanel)
        return;
    const std::u16string path = GetFileName();
    // The same path again (the system reports some selections twice).
    if (path == FLastPath)
        return;
    // Kept before the file is tried, so a path that fails to load is not tried again when it is
    // reported twice.
    FLastPath = path;
    if (!path.empty() && FileExists(path) && FPicturePanel->LoadFile(path)) {
        const TImage* picture = FPicturePanel->Picture();
        FLabel->SetText(PictureSizeText(picture->Width(), picture->Height()));
        return;
    }
    FPicturePanel->Clear();
    FLabel->SetText(u"");
}

void TXPOpenPictureDialog::Closing()
{
    // The label and the picture panel are made on the panel's window, so they go before it.
    FreeAndNil(FPicturePanel);
    FreeAndNil(FLabel);
    FreeAndNil(FPanel);
}

LRESULT TXPOpenPictureDialog::WndProc(TWndProcArgs& args)
{
    const LRESULT result = TXPFileDialog::WndProc(args);
    if (args.Message == WM_SIZE && FPanel && FPicturePanel) {
        RECT client = {};
        GetClientRect(args.Window, &client);
        TRect panel;
        FPanel->GetBounds(panel);
        // Only the bottom follows the dialog; left, top and right stay as InitDone set them.
        panel.Bottom = client.bottom;
        FPanel->SetBounds(panel);
        TRect picture;
        FPicturePanel->GetBounds(picture);
        picture.Bottom = panel.Bottom - panel.Top;
        FPicturePanel->SetBounds(picture);
    }
    return result;
}

bool RunClassicOpenPictureDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                                 std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                                 int32_t& filterIndex)
{
    return RunClassicFileDialog(GetOpenFileNameW, MakePictureDialog, PictureDialogTemplateName, owner, options,
                                filter, fileName, files, initialDir, u"", nullptr, 0, filterIndex);
}
