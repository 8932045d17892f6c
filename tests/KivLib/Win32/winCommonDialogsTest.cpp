/*
 * Tests the file dialogs in two layers. The FileDialogParts tests call the helpers that convert
 * filters, result buffers, proposals, extensions and option flags, and open no window. The
 * CommonDialogsDesktop tests open the system's real dialogs: each sets up a TDialogDriver with its
 * steps first, then makes the call that blocks until the dialog closes, while the steps find the
 * window, read or type a name and press a button. What the steps saw travels back through captured
 * locals and the fixture's Window, and is checked after the call returns.
 */
#include "KivLib/Win32/winCommonDialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/kivStrings.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/winSysInfo.h"
#include "support/DialogTestSupport.h"

namespace {

// Gives a buffer of exactly size units with the text at its start and zeros behind. A text of size
// units or more fills it completely and leaves no closing zero.
std::vector<wchar_t> Buffer(const std::u16string& text, size_t size)
{
    std::vector<wchar_t> buffer(size, L'\0');
    std::copy(text.begin(), text.begin() + std::min(text.size(), size), buffer.begin());
    return buffer;
}

std::vector<std::u16string> Lines(TStringList* list)
{
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        out.push_back(list->GetString(i));
    return out;
}

// Makes UTF-8 for the failure messages. Copying unit by unit is enough because wchar_t has 16 bits
// on Windows, so surrogate pairs stay intact.
std::string Narrow(const std::u16string& text)
{
    return Utf8FromWide(std::wstring(text.begin(), text.end()));
}

TEST(FileDialogParts, FiltersBecomeZeroSeparatedWithTwoZerosBehind)
{
    // The length is given because the text contains zeros, and a string built from the pointer
    // alone would end after Bitmap. It counts 6 + 1 + 5 + 2 = 14 units, the last two being the
    // closing zeros.
    EXPECT_EQ(MakeClassicFilter(u"Bitmap|*.bmp"), std::u16string(u"Bitmap\0*.bmp\0\0", 14));
    EXPECT_EQ(MakeClassicFilter(u"A|*.a|B|*.b;*.c"), std::u16string(u"A\0*.a\0B\0*.b;*.c\0\0", 17));
    // An empty filter stays empty and does not become a pair of zeros.
    EXPECT_EQ(MakeClassicFilter(u""), u"");
}

// With multi-selection the first string is the folder if more strings follow, and a complete path
// if none does. C:\Shows, a.bmp and "b c.jpg" therefore give two paths, while C:\Shows\a.bmp alone
// gives itself.
TEST(FileDialogParts, TheResultBufferGivesOnePathOrTheFolderJoinedWithEachName)
{
    struct TCase {
        const char* What;
        std::u16string Buffer;
        bool Multi;
        std::vector<std::u16string> Paths;
    } cases[] = {
        {"a single result", std::u16string(u"C:\\Shows\\a.bmp\0", 15), false, {u"C:\\Shows\\a.bmp"}},
        {"a single result of a multi-selection", std::u16string(u"C:\\Shows\\a.bmp\0\0", 16), true,
         {u"C:\\Shows\\a.bmp"}},
        {"a folder without its backslash and two names", std::u16string(u"C:\\Shows\0a.bmp\0b c.jpg\0\0", 24), true,
         {u"C:\\Shows\\a.bmp", u"C:\\Shows\\b c.jpg"}},
        {"a folder with its backslash", std::u16string(u"C:\\\0a.bmp\0\0", 11), true, {u"C:\\a.bmp"}},
        {"a name with a folder keeps its last part", std::u16string(u"C:\\S\0x\\y.bmp\0\0", 14), true,
         {u"C:\\S\\y.bmp"}},
        {"without multi-selection the first string only", std::u16string(u"C:\\S\0a.bmp\0\0", 12), false,
         {u"C:\\S"}},
        {"nothing", std::u16string(u"\0\0", 2), true, {}},
    };
    for (const TCase& c : cases) {
        // Two extra units put further zeros behind each text, so the parser has to stop at the end
        // of the list and not at the end of the buffer.
        EXPECT_EQ(ParseClassicFileList(Buffer(c.Buffer, c.Buffer.size() + 2), c.Multi), c.Paths) << c.What;
    }
    // A buffer without any zero is read to its end and no further.
    const std::vector<wchar_t> full(8, L'x');
    EXPECT_EQ(ParseClassicFileList(full, true), (std::vector<std::u16string>{u"xxxxxxxx"}));
}

TEST(FileDialogParts, AProposalTooLongForTheBufferIsCutToItsNameOrDropped)
{
    // Each round adds 7 units to the first 2, so the loop ends at 70002 units after 10000 rounds.
    // With the name behind it the proposal is longer than both buffers tried below.
    std::u16string deep = u"C:";
    while (deep.size() < 70000)
        deep += u"\\folder";
    const std::u16string withName = deep + u"\\Slide 3.bmp";
    const std::u16string noSeparator(70000, u'x');
    EXPECT_EQ(FitClassicProposal(u"C:\\Shows\\Slide 3.bmp", 260), u"C:\\Shows\\Slide 3.bmp");
    EXPECT_EQ(FitClassicProposal(withName, 260), u"Slide 3.bmp");
    EXPECT_EQ(FitClassicProposal(withName, ClassicMultiFileBuffer), u"Slide 3.bmp");
    // Without a separator there is no shorter name to fall back to, so the whole proposal is
    // dropped.
    EXPECT_EQ(FitClassicProposal(noSeparator, 260), u"");
    // A buffer of 260 units holds 259 characters and the closing zero. 259 therefore pass
    // unchanged, and 260 are already too many.
    EXPECT_EQ(FitClassicProposal(std::u16string(259, u'y'), 260), std::u16string(259, u'y'));
    EXPECT_EQ(FitClassicProposal(std::u16string(260, u'y'), 260), u"");
}

TEST(FileDialogParts, TheDefaultExtensionComesWithoutItsDot)
{
    EXPECT_EQ(ClassicDefaultExtension(u"", u"C:\\Shows\\Slide3.bmp"), u"bmp");
    // An extension that is given wins over the one in the file name; the name is used only when
    // none is given.
    EXPECT_EQ(ClassicDefaultExtension(u"jpg", u"C:\\Shows\\Slide3.bmp"), u"jpg");
    EXPECT_EQ(ClassicDefaultExtension(u".png", u""), u"png");
    // The dot belongs to the folder Shows.d, and the name Slide has no extension, so the result is
    // empty.
    EXPECT_EQ(ClassicDefaultExtension(u"", u"C:\\Shows.d\\Slide"), u"");
}

TEST(FileDialogParts, OptionsGiveTheirClassicAndItemFlags)
{
    // The two classic flags come from the default options themselves. The single options below
    // give their own flag and nothing else, so these two are not added to every call.
    EXPECT_EQ(ClassicDialogFlags(DefaultFileDialogOptions), DWORD(OFN_HIDEREADONLY | OFN_ENABLESIZING));
    EXPECT_EQ(ItemDialogFlags(DefaultFileDialogOptions), 0u);
    struct TCase {
        TFileDialogOptions Option;
        DWORD Classic;
        DWORD Item;
    } cases[] = {
        {fdoReadOnly, OFN_READONLY, 0},
        {fdoOverwritePrompt, OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT},
        {fdoNoChangeDir, OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},
        {fdoAllowMultiSelect, OFN_ALLOWMULTISELECT, FOS_ALLOWMULTISELECT},
        {fdoExtensionDifferent, OFN_EXTENSIONDIFFERENT, FOS_STRICTFILETYPES},
        {fdoFileMustExist, OFN_FILEMUSTEXIST, FOS_FILEMUSTEXIST},
        {fdoNoDereferenceLinks, OFN_NODEREFERENCELINKS, FOS_NODEREFERENCELINKS},
        {fdoDontAddToRecent, OFN_DONTADDTORECENT, FOS_DONTADDTORECENT},
        {fdoForceShowHidden, OFN_FORCESHOWHIDDEN, FOS_FORCESHOWHIDDEN},
        {1u << 21, 0, 0},
    };
    // Each option is tried alone, so a flag that leaks in from another option would show. The
    // read-only option has no item flag, and the unmapped bit 21 gives nothing in either form.
    for (const TCase& c : cases) {
        EXPECT_EQ(ClassicDialogFlags(c.Option), c.Classic) << std::hex << c.Option;
        EXPECT_EQ(ItemDialogFlags(c.Option), c.Item) << std::hex << c.Option;
    }
}

// Parses each text and compares it with the constant from the Windows headers, so a wrong digit in
// a text shows here and not as a failed object creation.
TEST(FileDialogParts, TheItemDialogsGUIDTextsAreTheSystemsOwn)
{
    struct TCase {
        const char16_t* Text;
        const GUID& Expected;
    } cases[] = {
        {FileSaveDialogClassText, CLSID_FileSaveDialog},
        {FileSaveDialogInterfaceText, IID_IFileSaveDialog},
        {ShellItemInterfaceText, IID_IShellItem},
        {FileOpenDialogInterfaceText, IID_IFileOpenDialog},
    };
    for (const TCase& c : cases) {
        GUID parsed = {};
        ASSERT_TRUE(ParseGUIDText(c.Text, parsed)) << Narrow(c.Text);
        EXPECT_TRUE(IsEqualGUID(parsed, c.Expected)) << Narrow(c.Text);
    }
    GUID parsed = {};
    // The same kind of text without its braces must be refused.
    EXPECT_FALSE(ParseGUIDText(u"C0B4E2F3-BA21-4773-8DBA-335EC946EB8B", parsed));
}

TEST(FileDialogParts, WithoutAWindowTheDialogObjectGivesItsStoredName)
{
    // A null window leaves no dialog to ask for the path, so GetFileName has to fall back to the
    // FileName field.
    auto dialog = MakeOwned<TXPFileDialog>(nullptr);
    dialog->FileName = u"C:\\Shows\\Slide 1.bmp";
    EXPECT_EQ(dialog->GetFileName(), u"C:\\Shows\\Slide 1.bmp");
}

// ---- the system's dialogs ---------------------------------------------------------------------------

// Counts the notifications of the classic dialog and reads its path.
class TCountingFileDialog : public TXPFileDialog {
public:
    using TXPFileDialog::TXPFileDialog;
    // The path is read during the notification itself, which shows that the dialog can already
    // answer at that moment.
    void InitDone() override
    {
        ++Inits;
        PathAtInit = GetFileName();
    }
    void FolderChanged() override { ++Folders; }
    void SelectionChanged() override { ++Selections; }
    void Closing() override { ++Closings; }

    // Lets the driver's steps reach the object that the dialog call creates internally. It owns
    // nothing and is valid only while the dialog is open, because the object is freed with it.
    static inline TCountingFileDialog* Last = nullptr;
    int Inits = 0;
    int Folders = 0;
    int Selections = 0;
    int Closings = 0;
    std::u16string PathAtInit;
};

// The factory handed to RunClassicFileDialog, which calls it to get the dialog object. It records
// the object in Last before the steps need it.
TXPFileDialog* MakeCountingDialog(HWND owner)
{
    auto* dialog = New<TCountingFileDialog>(owner);
    TCountingFileDialog::Last = dialog;
    return dialog;
}

// Each test works in a folder of its own below the temporary folder.
class CommonDialogsDesktop : public testing::Test {
protected:
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folder. GetTempPathW ends its result with a backslash, so the name can follow directly.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        Folder = U16(temp) + u"YalSaveDialog" + U16(std::to_wstring(GetCurrentProcessId()).c_str());
        CreateDirectoryW(WStr(Folder), nullptr);
        Files = MakeOwned<TStringList>();
    }
    // RemoveDirectoryW removes only an empty folder, which is enough because the dialogs return
    // names and the tests write no files. A dialog still open on the thread would disturb the next
    // test, so that is checked too.
    void TearDown() override
    {
        RemoveDirectoryW(WStr(Folder));
        EXPECT_EQ(FindThreadDialog(), nullptr);
    }

    // The file-name edit of the classic dialog and of the item dialog.
    static HWND ClassicNameEdit(HWND dialog) { return FindDescendantByClass(FindDescendant(dialog, 1148), u"Edit"); }
    static HWND ItemNameEdit(HWND dialog) { return FindDescendant(dialog, 1152); }

    std::u16string Folder;
    TOwned<TStringList> Files;
    // Set by the first step of each driver once the dialog is found, and used by the steps after
    // it.
    HWND Window = nullptr;
};

TEST_F(CommonDialogsDesktop, TheClassicDialogSavesUnderTheTypedNameWithTheProposalsExtension)
{
    std::u16string fileName = Folder + u"\\Slide 3.bmp";
    int32_t filterIndex = 1;
    std::u16string shownName;
    std::u16string pathWhileOpen;
    // 400 characters for the name alone already exceed MAX_PATH, before the folder is added.
    const std::u16string longName(400, u'n');
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Save As")) != nullptr; },
        [&] {
            HWND edit = ClassicNameEdit(Window);
            EXPECT_NE(edit, nullptr);
            shownName = WindowText(edit);
            // The dialog's path is longer than the 261 characters of old.
            SetWindowTextW(edit, WStr(longName));
            // Read while the long name stands in the edit; the next line replaces it, so the long
            // name never becomes the result.
            pathWhileOpen = TCountingFileDialog::Last->GetFileName();
            SetWindowTextW(edit, L"Typed name");
            PostClick(GetDlgItem(Window, IDOK));
            return true;
        },
    });
    // The default extension is passed empty, so the .bmp of the confirmed name has to come from
    // the proposal Slide 3.bmp.
    const bool confirmed = RunClassicFileDialog(GetSaveFileNameW, MakeCountingDialog, nullptr, nullptr,
                                                DefaultFileDialogOptions, u"Bitmap|*.bmp|All files|*.*", fileName,
                                                Files.get(), Folder, u"", nullptr, 0, filterIndex);
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(shownName, u"Slide 3.bmp");
    EXPECT_EQ(pathWhileOpen, Folder + u"\\" + longName);
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(fileName, Folder + u"\\Typed name.bmp");
    EXPECT_EQ(Lines(Files.get()), std::vector<std::u16string>{fileName});
    EXPECT_EQ(filterIndex, 1);
}

TEST_F(CommonDialogsDesktop, TheClassicDialogsObjectHearsItsNotificationsAndACancelEmptiesTheName)
{
    std::u16string fileName = Folder + u"\\Slide 3.bmp";
    int32_t filterIndex = 1;
    int initsWhileOpen = 0;
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Save As")) != nullptr; },
        PauseStep(200),
        [&] {
            initsWhileOpen = TCountingFileDialog::Last->Inits;
            PostClick(GetDlgItem(Window, IDCANCEL));
            return true;
        },
    });
    // The object is freed with the dialog; its counts are read at Closing.
    struct TSeen {
        int Inits, Folders, Closings;
        std::u16string Path;
    } seen = {};
    class TRecorder : public TCountingFileDialog {
    public:
        using TCountingFileDialog::TCountingFileDialog;
        // The counts are copied before the base class disposes of the object, since its members
        // may not be read afterwards. Their order in the braces follows the fields of TSeen.
        void Dispose() override
        {
            *Seen = {Inits, Folders, Closings, PathAtInit};
            TCountingFileDialog::Dispose();
        }
        TSeen* Seen = nullptr;
    };
    // Being static, it can be used in the factory lambda without a capture, and a lambda without
    // captures converts to a plain function pointer. It is set anew in each run because a static
    // keeps its old value.
    static TSeen* target = nullptr;
    target = &seen;
    auto factory = [](HWND owner) -> TXPFileDialog* {
        auto* dialog = New<TRecorder>(owner);
        dialog->Seen = target;
        TCountingFileDialog::Last = dialog;
        return dialog;
    };
    EXPECT_FALSE(RunClassicFileDialog(GetSaveFileNameW, factory, nullptr, nullptr, DefaultFileDialogOptions, u"",
                                      fileName, Files.get(), Folder, u"bmp", nullptr, 0, filterIndex));
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(initsWhileOpen, 1);
    EXPECT_EQ(seen.Inits, 1);
    // The system may report the folder more than once while the dialog opens, so only a lower
    // bound is checked. Init and closing must come exactly once, also on a cancel.
    EXPECT_GE(seen.Folders, 1);
    EXPECT_EQ(seen.Closings, 1);
    EXPECT_EQ(seen.Path, Folder + u"\\Slide 3.bmp");
    // A cancel does not leave the proposal behind: the name comes back empty and the list has no
    // entries.
    EXPECT_EQ(fileName, u"");
    EXPECT_EQ(Files->GetCount(), 0);
}

TEST_F(CommonDialogsDesktop, ASeventyThousandCharacterProposalShowsOnlyWhatFits)
{
    std::u16string deep = Folder;
    while (deep.size() < 70000)
        deep += u"\\folder";
    struct TCase {
        const char* What;
        std::u16string Proposal;
        std::u16string Shown;
    } cases[] = {
        {"cut to its name", deep + u"\\Slide 9.bmp", u"Slide 9.bmp"},
        {"a name that does not fit is dropped", std::u16string(70000, u'x'), u""},
    };
    for (const TCase& c : cases) {
        // Each case works on a fresh copy, because the call changes the name it is given.
        std::u16string fileName = c.Proposal;
        int32_t filterIndex = 1;
        // The second case expects an empty edit, so a start value that is not empty tells a step
        // that never ran from a name that was really dropped.
        std::u16string shown = u"(not read)";
        TDialogDriver driver({
            [&] { return (Window = FindThreadDialog(u"Save As")) != nullptr; },
            [&] {
                shown = WindowText(ClassicNameEdit(Window));
                PostClick(GetDlgItem(Window, IDCANCEL));
                return true;
            },
        });
        EXPECT_FALSE(RunClassicSaveDialog(nullptr, DefaultFileDialogOptions, u"", fileName, Files.get(), Folder, u"",
                                          nullptr, 0, filterIndex))
            << c.What;
        EXPECT_TRUE(driver.Finished()) << c.What << ": " << driver.Failure();
        EXPECT_EQ(shown, c.Shown) << c.What;
    }
}

TEST_F(CommonDialogsDesktop, TheSaveDialogTakesTheItemFormAndPutsTheFolderAndTheOwnerBack)
{
    ASSERT_GE(OSMajorVersion, 6u) << "Wine reports Windows 6 or later";
    // The owner is a visible window, so that it can become the active window again when the dialog
    // closes.
    HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 400, 300,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    // Starts from the system folder, which differs from the test folder the step changes to, so a
    // missing restore would be seen.
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    SetCurrentDirectoryW(system);

    auto dialog = MakeOwned<TSaveDialog>(owner);
    dialog->InitialDir = Folder;
    // The proposal names a folder other than InitialDir. Only Slide 4.bmp may show in the edit,
    // and the result must lie in InitialDir.
    dialog->FileName = u"C:\\Elsewhere\\Slide 4.bmp";
    dialog->Filter = u"Bitmap|*.bmp|All files|*.*";
    dialog->DefaultExt = u"bmp";
    std::u16string shown;
    // The first step waits for the name edit as well as the window, because the next step uses the
    // edit at once.
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Save")) != nullptr && ItemNameEdit(Window); },
        [&] {
            shown = WindowText(ItemNameEdit(Window));
            // The user moves away: the folder must come back afterwards.
            SetCurrentDirectoryW(WStr(Folder));
            SetWindowTextW(ItemNameEdit(Window), L"Typed");
            PostClick(GetDlgItem(Window, IDOK));
            return true;
        },
    });
    EXPECT_TRUE(dialog->Execute());
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_EQ(shown, u"Slide 4.bmp");
    // Typed has no extension, so the result takes the default extension bmp.
    EXPECT_EQ(dialog->FileName, Folder + u"\\Typed.bmp");
    EXPECT_EQ(Lines(dialog->Files()), std::vector<std::u16string>{dialog->FileName});
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_EQ(U16(current), U16(system));
    EXPECT_EQ(GetActiveWindow(), owner);
    // The dialog object goes before the window it was given as its owner.
    dialog.reset();
    DestroyWindow(owner);
}

TEST_F(CommonDialogsDesktop, BeforeWindowsSixTheSaveDialogTakesTheClassicForm)
{
    // The version is a global that other tests read too, so it is saved here and put back directly
    // after Execute, before any result is checked.
    const uint32_t version = OSMajorVersion;
    OSMajorVersion = 5;
    auto dialog = MakeOwned<TSaveDialog>(nullptr);
    dialog->InitialDir = Folder;
    // DefaultExt stays unset, so the .jpg of this proposal is what turns the typed Chosen into
    // Chosen.jpg. The proposal has no folder either; that comes from InitialDir.
    dialog->FileName = u"Slide 5.jpg";
    TDialogDriver driver({
        [&] { return (Window = FindThreadDialog(u"Save As")) != nullptr; },
        [&] {
            SetWindowTextW(ClassicNameEdit(Window), L"Chosen");
            PostClick(GetDlgItem(Window, IDOK));
            return true;
        },
    });
    const bool confirmed = dialog->Execute();
    OSMajorVersion = version;
    EXPECT_TRUE(driver.Finished()) << driver.Failure();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(dialog->FileName, Folder + u"\\Chosen.jpg");
}

}  // namespace
