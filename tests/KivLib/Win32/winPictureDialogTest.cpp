/*
 * Checks the preview of pictures on two levels: a panel alone on a plain parent window, and the
 * whole classic Open dialog with such a panel and a size label. The pictures are solid colours
 * written to a temporary folder, so a single pixel read from the screen tells picture from
 * background. The dialog test hands its steps to a driver before it opens the dialog, because that
 * call returns only when the dialog closes. The steps select files, note what they see in local
 * variables and finally cancel; the expectations on those notes run afterwards.
 */
#include "KivLib/Win32/winPictureDialog.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/Win32/winControls.h"
#include "KivLib/Win32/winImagePanel.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivStrings.h"
#include "../Graphics/BmpTestSupport.h"
#include "support/DialogTestSupport.h"
#include "support/FileTestSupport.h"
#include "support/FormTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Colours are 0xRRGGBB, the order in which the screen pixels are compared.
constexpr uint32_t Red = 0xFF0000;
constexpr uint32_t Blue = 0x0000FF;

std::string SolidBmp(int32_t width, int32_t height, uint32_t colour)
{
    return bmptest::Bmp24(width, height, [=](int32_t, int32_t) { return colour; });
}

uint32_t Face()
{
    // GetSysColor gives 0x00BBGGRR, so red and blue must change places before the value can be
    // compared with a captured pixel.
    return RgbOfColorRef(GetSysColor(COLOR_BTNFACE));
}

// Handles the thread's messages for about the time.
void Pump(DWORD ms)
{
    const ULONGLONG start = GetTickCount64();
    MSG msg;
    // The limit is looked at only between rounds, so a slow message can stretch the time. The
    // short sleep keeps the loop from spinning.
    while (GetTickCount64() - start < ms) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// A folder of its own below the temporary folder, with its files, gone
// afterwards.
class TPictureFolder {
public:
    TPictureFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its path with a backslash, so none is added. The process id keeps test
        // programs that run at the same time out of each other's folders.
        Path = U16(temp) + u"YalPictures" + U16(std::to_wstring(GetCurrentProcessId()).c_str());
        CreateDirectoryW(WStr(Path), nullptr);
    }
    // The order matters: RemoveDirectoryW removes only empty folders, so the files go first, then
    // the subfolders, then the folder itself.
    ~TPictureFolder()
    {
        for (const std::u16string& file : FFiles)
            DeleteFileW(WStr(file));
        for (const std::u16string& folder : FFolders)
            RemoveDirectoryW(WStr(folder));
        RemoveDirectoryW(WStr(Path));
    }
    std::u16string Add(const std::u16string& name, const std::string& bytes)
    {
        const std::u16string file = Path + u"\\" + name;
        WriteWholeFile(file, bytes);
        // Adding the same name again lists it twice; the second delete then finds no file, which
        // does no harm.
        FFiles.push_back(file);
        return file;
    }
    std::u16string AddFolder(const std::u16string& name)
    {
        const std::u16string folder = Path + u"\\" + name;
        CreateDirectoryW(WStr(folder), nullptr);
        FFolders.push_back(folder);
        return folder;
    }
    std::u16string Path;

private:
    std::vector<std::u16string> FFiles;
    std::vector<std::u16string> FFolders;
};

// ---- the picture panel ---------------------------------------------------------------------

class ImagePanelDesktop : public testing::Test {
protected:
    // The parent is visible because the tests read the panel's pixels from the screen, not from a
    // bitmap in memory.
    void SetUp() override
    {
        Parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 400, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(Parent, nullptr);
        Panel = MakeOwned<TImagePanel>(Parent);
        Panel->SetBounds({0, 0, 160, 160});
        Panel->SetVisible(true);
    }
    void TearDown() override
    {
        // The panel goes before its parent, because DestroyWindow on the parent would also destroy
        // the panel's window while the panel object still holds its handle. The folder, a member
        // of the fixture, is removed later still.
        Panel.reset();
        DestroyWindow(Parent);
    }

    // The panel's pixels as the screen shows them after a paint.
    std::vector<uint32_t> Shown(int32_t width, int32_t height)
    {
        // RDW_UPDATENOW paints within this call; the pumping after it gives the screen time to
        // show the result.
        RedrawWindow(Panel->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Pump(100);
        POINT corner = {0, 0};
        ClientToScreen(Panel->Handle(), &corner);
        // The pixels come row by row from the top, so the pixel at column x and row y has the
        // index y * width + x.
        return CaptureScreen({corner.x, corner.y, corner.x + width, corner.y + height});
    }

    HWND Parent = nullptr;
    TOwned<TImagePanel> Panel;
    TPictureFolder Folder;
};

TEST_F(ImagePanelDesktop, APictureIsShownFittedAndCentredAndANewSizeGetsANewThumbnail)
{
    ASSERT_TRUE(Panel->LoadFile(Folder.Add(u"wide.bmp", SolidBmp(200, 100, Red))));
    ASSERT_NE(Panel->Picture(), nullptr);
    EXPECT_EQ(Panel->Picture()->Width(), 200);
    std::vector<uint32_t> pixels = Shown(160, 160);
    ASSERT_EQ(pixels.size(), 160u * 160u);
    // The thumbnail is looked at only after Shown, since it is a paint that brings it back once a
    // size change has dropped it.
    ASSERT_NE(Panel->Thumbnail(), nullptr);
    EXPECT_EQ(Panel->Thumbnail()->Width(), 160);
    EXPECT_EQ(Panel->Thumbnail()->AbsHeight(), 80);
    EXPECT_EQ(Panel->Thumbnail()->BitCount(), 24) << "drawn on the face colour, without alpha";
    // 160 x 80 from row 40: face above and below.
    EXPECT_EQ(pixels[20 * 160 + 80], Face());
    // 200 x 100 shrinks by 0.8 to 160 x 80 and fills rows 40 to 119, so rows 41 and 118 lie just
    // inside its edges.
    EXPECT_EQ(pixels[41 * 160 + 80], Red);
    EXPECT_EQ(pixels[118 * 160 + 80], Red);
    EXPECT_EQ(pixels[121 * 160 + 80], Face());

    // Taller than wide: a new thumbnail, centred across.
    Panel->SetBounds({0, 0, 100, 200});
    EXPECT_EQ(Panel->Thumbnail(), nullptr) << "the size change drops the thumbnail";
    pixels = Shown(100, 200);
    ASSERT_NE(Panel->Thumbnail(), nullptr);
    EXPECT_EQ(Panel->Thumbnail()->Width(), 100);
    EXPECT_EQ(Panel->Thumbnail()->AbsHeight(), 50);
    // At a width of 100 the scale is 0.5: the 50 rows begin at (200 - 50) / 2 = 75 and end at 124,
    // so rows 70 and 130 show the face colour.
    EXPECT_EQ(pixels[70 * 100 + 50], Face());
    EXPECT_EQ(pixels[100 * 100 + 50], Red);
    EXPECT_EQ(pixels[130 * 100 + 50], Face());

    ASSERT_TRUE(Panel->LoadFile(Folder.Add(u"tall.bmp", SolidBmp(40, 160, Blue))));
    pixels = Shown(100, 200);
    // 40 x 160 (the picture's own size: no enlarging beyond the height)
    // from column 30, row 20: face left and right of it.
    EXPECT_EQ(pixels[100 * 100 + 10], Face());
    EXPECT_EQ(pixels[100 * 100 + 50], Blue);
    EXPECT_EQ(pixels[100 * 100 + 90], Face());
}

TEST_F(ImagePanelDesktop, FilesThatAreNoPicturesLeaveThePanelEmpty)
{
    std::string cut = SolidBmp(200, 100, Red);
    // The pixel rows alone take 200 * 3 * 100 = 60000 bytes. Half the file keeps the header, which
    // still announces the full size, but lacks about half of the rows.
    cut.resize(cut.size() / 2);
    // Each entry fails for a different reason: plain text, the right first two letters with
    // nonsense after them, missing pixel rows, no file at all, and a folder with a picture's
    // extension.
    std::vector<std::u16string> files = {
        Folder.Add(u"notes.txt", "just some text\r\n"),
        Folder.Add(u"text.bmp", "BM but not a bitmap at all"),
        Folder.Add(u"cut.bmp", cut),
        Folder.Path + u"\\missing.bmp",
        Folder.AddFolder(u"folder.bmp"),
    };
    const std::string jpeg = ReadWholeFile(U16(WideFromUtf8(TestDataDir() + "/exif-samples/jpg/Canon_40D.jpg").c_str()));
    if (!jpeg.empty())
        files.push_back(Folder.Add(u"cut.jpg", jpeg.substr(0, jpeg.size() / 3)));
    else
        std::cout << "the cut JPEG is left out: no test data\n";
    for (const std::u16string& file : files) {
        // A good picture is loaded before each bad file, so the test shows that a failed load
        // clears the old picture rather than finding a panel that was empty anyway.
        ASSERT_TRUE(Panel->LoadFile(Folder.Add(u"good.bmp", SolidBmp(20, 20, Red))));
        EXPECT_FALSE(Panel->LoadFile(file)) << Utf8FromWide(WStr(file));
        EXPECT_EQ(Panel->Picture(), nullptr);
        const std::vector<uint32_t> pixels = Shown(160, 160);
        // The red 20 x 20 picture would cover the centre, so the face colour there proves it is
        // gone from the screen too.
        EXPECT_EQ(pixels[80 * 160 + 80], Face()) << Utf8FromWide(WStr(file));
    }
}

// ---- the picture variant of the classic dialog ------------------------------------------------

TXPOpenPictureDialog* Shown = nullptr;

// Passed to the dialog's runner as its factory. It keeps the object in Shown, the only way for the
// driver's steps to reach the panel and label of a dialog that the runner creates.
TXPFileDialog* MakeWatchedPictureDialog(HWND owner)
{
    Shown = New<TXPOpenPictureDialog>(owner);
    return Shown;
}

// Selects the item of the dialog's file list whose text starts with the
// name (the list may hide extensions); false when there is none.
bool SelectInList(HWND dialog, const std::u16string& name)
{
    HWND list = FindDescendantByClass(dialog, u"SysListView32");
    if (!list)
        return false;
    const int count = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[MAX_PATH] = {};
        LVITEMW item = {};
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        SendMessageW(list, LVM_GETITEMTEXTW, i, LPARAM(&item));
        const std::u16string shown = U16(text);
        // Finding the shown text at position 0 means that the name begins with it, so an item
        // "red" matches red.bmp when extensions are hidden. An empty text would match every name
        // and is skipped.
        if (shown.empty() || name.rfind(shown, 0) != 0)
            continue;
        LVITEMW state = {};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = 0;
        // The index -1 addresses all items. Clearing them first leaves exactly one item selected,
        // and selecting the current item again still makes the list report changes.
        SendMessageW(list, LVM_SETITEMSTATE, WPARAM(-1), LPARAM(&state));
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, i, LPARAM(&state));
        return true;
    }
    return false;
}

TEST(PictureDialog, TheTemplateIsCompiledIntoTheProgram)
{
    HRSRC found = FindResourceW(GetModuleHandleW(nullptr), PictureDialogTemplateName, MAKEINTRESOURCEW(5));
    ASSERT_NE(found, nullptr) << "the resource KIVDLGTEMPLATE";
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(GetModuleHandleW(nullptr), found)));
    ASSERT_NE(bytes, nullptr);
    DLGTEMPLATE header;
    // Copied out of the resource bytes, so the header can be read as a structure without relying
    // on the alignment of the pointer.
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.style, DWORD(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | DS_3DLOOK | DS_SETFONT | DS_CONTROL));
    EXPECT_EQ(header.cdit, 1);
    // Width and height are in dialog units, not pixels.
    EXPECT_EQ(header.cx, 316);
    EXPECT_EQ(header.cy, 76);
    EXPECT_EQ(PictureSizeText(640, 480), u"(640x480)");
}

TEST(PictureDialogDesktop, ASelectedPictureIsPreviewedWithItsSizeAndOtherSelectionsEmptyThePreview)
{
    TPictureFolder folder;
    folder.Add(u"red.bmp", SolidBmp(200, 100, Red));
    folder.Add(u"notes.txt", "text\r\n");
    std::string cut = SolidBmp(200, 100, Red);
    cut.resize(cut.size() / 2);
    folder.Add(u"broken.bmp", cut);
    folder.AddFolder(u"sub");

    std::u16string fileName;
    int32_t filterIndex = 1;
    auto files = MakeOwned<TStringList>();
    HWND window = nullptr;
    struct TSeen {
        std::u16string Label;
        bool HasPicture = false;
    };
    // Holds one entry for each of the first four selections: red.bmp, notes.txt, broken.bmp and
    // sub. The second visit to red.bmp is not recorded.
    std::vector<TSeen> seen;
    TScreenshot shot;
    TRect picturePanel;
    TRect labelBounds;
    TRect area;
    TRect panel;
    HWND panelParent = nullptr;
    const TImage* firstPicture = nullptr;
    const TImage* againPicture = nullptr;
    int32_t clientBottomAfterResize = 0;
    TRect panelAfterResize;
    auto record = [&] {
        seen.push_back({WindowText(Shown->Label()->Handle()), Shown->PicturePanel()->Picture() != nullptr});
    };
    auto labelIs = [&](const std::u16string& text) { return WindowText(Shown->Label()->Handle()) == text; };
    TDialogDriver driver({
        [&] { return (window = FindThreadDialog(u"Open")) != nullptr && Shown && Shown->Panel(); },
        PauseStep(300),
        [&] {
            // The layout is measured before the later step makes the dialog taller.
            panelParent = GetParent(Shown->Panel()->Handle());
            area = Shown->GetTemplateAreaRect();
            Shown->Panel()->GetBounds(panel);
            return SelectInList(window, u"red.bmp");
        },
        [&] { return labelIs(u"(200x100)"); },
        PauseStep(300),
        [&] {
            record();
            firstPicture = Shown->PicturePanel()->Picture();
            RECT r = {};
            GetWindowRect(Shown->PicturePanel()->Handle(), &r);
            picturePanel = {r.left, r.top, r.right, r.bottom};
            GetWindowRect(Shown->Label()->Handle(), &r);
            labelBounds = {r.left, r.top, r.right, r.bottom};
            // The shot must be taken before the next selection, which empties the preview. The
            // rectangles above are in screen coordinates, ready for reading its pixels.
            shot = SaveScreenshot("picture-preview");
            return SelectInList(window, u"notes.txt");
        },
        [&] { return labelIs(u""); },
        [&] {
            record();
            return SelectInList(window, u"broken.bmp");
        },
        PauseStep(200),
        [&] {
            // The label was already empty before this selection, so there is no change of text to
            // wait for; a fixed pause stands before the record instead.
            record();
            return SelectInList(window, u"sub");
        },
        PauseStep(200),
        [&] {
            record();
            return SelectInList(window, u"red.bmp");
        },
        [&] { return labelIs(u"(200x100)"); },
        [&] {
            // The same path once more changes nothing.
            const TImage* before = Shown->PicturePanel()->Picture();
            SelectInList(window, u"red.bmp");
            // Stays null when there was no picture and also when another object took its place, so
            // one later check covers both. The same address means the picture was not loaded anew.
            againPicture = Shown->PicturePanel()->Picture() == before ? before : nullptr;
            // A taller dialog: the panels reach its new bottom.
            RECT bounds = {};
            GetWindowRect(window, &bounds);
            // SWP_NOMOVE makes the call ignore the position 0, 0; only the height grows, by 120
            // pixels.
            SetWindowPos(window, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top + 120,
                         SWP_NOMOVE | SWP_NOZORDER);
            return true;
        },
        PauseStep(200),
        [&] {
            RECT client = {};
            GetClientRect(Shown->Handle(), &client);
            clientBottomAfterResize = client.bottom;
            Shown->Panel()->GetBounds(panelAfterResize);
            PostClick(GetDlgItem(window, IDCANCEL));
            return true;
        },
    });
    // Blocks until the last step cancels the dialog, hence the result false. The driver and all
    // variables its steps refer to must be set up before this call.
    const bool confirmed = RunClassicFileDialog(GetOpenFileNameW, MakeWatchedPictureDialog, PictureDialogTemplateName,
                                                nullptr, DefaultFileDialogOptions, u"", fileName, files.get(),
                                                folder.Path, u"", nullptr, 0, filterIndex);
    // The driver's first step waits for Shown to be set; a pointer left from an earlier run would
    // let that step pass too soon.
    Shown = nullptr;
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();

    // The panel lies in the dialog's own window right of the placeholder.
    EXPECT_EQ(panel.Left, area.Right);
    EXPECT_EQ(panel.Top, 4);
    EXPECT_GT(area.Right, 0);
    EXPECT_NE(panelParent, nullptr);
    // Stops here if steps were missed, since the lines below index all four entries.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Label, u"(200x100)");
    EXPECT_TRUE(seen[0].HasPicture);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(seen[i].Label, u"") << "selection " << i;
        EXPECT_FALSE(seen[i].HasPicture) << "selection " << i;
    }
    EXPECT_NE(firstPicture, nullptr);
    EXPECT_NE(againPicture, nullptr) << "a repeated path loads nothing anew";
    EXPECT_EQ(panelAfterResize.Bottom, clientBottomAfterResize);

    ASSERT_TRUE(shot.Taken) << shot.Problem;
    std::cout << "screenshot: " << shot.UnixPath << "\n";
    // Read back: the thumbnail's red in the middle of the picture panel, the
    // face colour at its bottom (the picture is wider than high).
    const int32_t cx = (picturePanel.Left + picturePanel.Right) / 2;
    const int32_t cy = (picturePanel.Top + picturePanel.Bottom) / 2;
    EXPECT_EQ(shot.Pixel(cx, cy), Red);
    // Bottom is the first row below the panel, so this probes the last row but one. A picture of
    // 200 x 100 leaves a strip of face colour there as long as the panel is not as flat as the
    // picture.
    EXPECT_EQ(shot.Pixel(cx, picturePanel.Bottom - 2), Face());
    // The label's text: dark pixels on the face colour.
    int dark = 0;
    // A pixel counts as dark when its blue and green bytes are both below 0x60: 0x202020 counts,
    // 0xF0F0F0 does not. Asking for more than 20 such pixels, not an exact number, leaves room for
    // differences in font and smoothing.
    for (int32_t y = labelBounds.Top; y < labelBounds.Bottom; ++y)
        for (int32_t x = labelBounds.Left; x < labelBounds.Right; ++x)
            if ((shot.Pixel(x, y) & 0xFF) < 0x60 && ((shot.Pixel(x, y) >> 8) & 0xFF) < 0x60)
                ++dark;
    EXPECT_GT(dark, 20) << "the size text is drawn";
}

}  // namespace
