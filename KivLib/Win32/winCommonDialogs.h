// The system's save dialog behind one small class family: TCommonDialog and
// TSaveDialog, which runs the classic common dialog before Windows Vista and
// the item-based file dialog from Vista on, and TXPFileDialog, the object
// behind one classic dialog window (the picture variant in winPictureDialog
// builds on it).
//
// TSaveDialog::Execute restores the current folder afterwards and, in the
// item form, makes the owner the active window again, whatever happened. The
// caller reads FileName and Files afterwards: every chosen path, FileName
// the first (empty when cancelled or failed).
//
// A proposal (FileName on entry) longer than the classic dialog's file
// buffer is cut to its last part, or dropped when that does not fit either;
// nothing is copied past the buffer. A default extension is handed to the
// system without its dot, so a typed name never gets two.
//
// Ownership: the dialog owns its Files list. The classic form makes one
// TXPFileDialog (or the variant's object) for the time of the system call and
// records it as the one being shown until its hook binds it to the window.
// Threads: the main thread (COM is initialised there, winShellUtils); the
// dialogs are modal and run their own message loops.
// Raises: nothing of its own; a cancelled or failed dialog is a false
// result.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../zuTypes.h"
#include "winThunks.h"

class TStringList;

// The record size the classic dialog is given on 32-bit Windows: the
// structure with its reserved fields (each build passes its own headers'
// size; the i686 build checks it).
constexpr size_t ClassicFileDialogRecordSize32 = 88;
#if defined(__i386__)
static_assert(sizeof(OPENFILENAMEW) == ClassicFileDialogRecordSize32);
#endif

// ---- options ----------------------------------------------------------------------------

using TFileDialogOptions = uint32_t;
constexpr TFileDialogOptions fdoReadOnly = 1 << 0;
constexpr TFileDialogOptions fdoOverwritePrompt = 1 << 1;
constexpr TFileDialogOptions fdoHideReadOnly = 1 << 2;
constexpr TFileDialogOptions fdoNoChangeDir = 1 << 3;
constexpr TFileDialogOptions fdoShowHelp = 1 << 4;
constexpr TFileDialogOptions fdoNoValidate = 1 << 5;
constexpr TFileDialogOptions fdoAllowMultiSelect = 1 << 6;
constexpr TFileDialogOptions fdoExtensionDifferent = 1 << 7;
constexpr TFileDialogOptions fdoPathMustExist = 1 << 8;
constexpr TFileDialogOptions fdoFileMustExist = 1 << 9;
constexpr TFileDialogOptions fdoCreatePrompt = 1 << 10;
constexpr TFileDialogOptions fdoShareAware = 1 << 11;
constexpr TFileDialogOptions fdoNoReadOnlyReturn = 1 << 12;
constexpr TFileDialogOptions fdoNoTestFileCreate = 1 << 13;
constexpr TFileDialogOptions fdoNoNetworkButton = 1 << 14;
constexpr TFileDialogOptions fdoNoLongNames = 1 << 15;
constexpr TFileDialogOptions fdoNoDereferenceLinks = 1 << 16;
constexpr TFileDialogOptions fdoEnableIncludeNotify = 1 << 17;
constexpr TFileDialogOptions fdoEnableSizing = 1 << 18;
constexpr TFileDialogOptions fdoDontAddToRecent = 1 << 19;
constexpr TFileDialogOptions fdoForceShowHidden = 1 << 20;
// Hide read-only and enable sizing.
constexpr TFileDialogOptions DefaultFileDialogOptions = 0x40004;
static_assert(DefaultFileDialogOptions == (fdoHideReadOnly | fdoEnableSizing));

// The flags of the options in the classic dialog (OFN_...) and in the item
// dialog (FOS_...; options without one give nothing).
DWORD ClassicDialogFlags(TFileDialogOptions options);
DWORD ItemDialogFlags(TFileDialogOptions options);

// The classic file buffer: 65519 characters with multi-selection, else 260
// (the buffer has 2 more).
constexpr DWORD ClassicMultiFileBuffer = 65519;
constexpr DWORD ClassicSingleFileBuffer = 260;

// The dialog template of the picture variant, a resource of the program.
constexpr const wchar_t* PictureDialogTemplateName = L"KIVDLGTEMPLATE";

// ---- the classic form's pieces ------------------------------------------------------------

// The filter text with every "|" a zero character and two zeros behind; an
// empty text gives an empty filter (none).
std::u16string MakeClassicFilter(const std::u16string& filter);
// The buffer's result: with multi-selection and a second string behind the
// first, the folder and each name up to an empty string joined (a backslash
// between them, the name's last part); otherwise the one string. Never reads
// past the buffer.
std::vector<std::u16string> ParseClassicFileList(const std::vector<wchar_t>& buffer, bool multiSelect);
// The proposal as the file buffer of that many characters takes it: the
// whole path, else its last part, else nothing.
std::u16string FitClassicProposal(const std::u16string& fileName, DWORD bufferChars);
// The default extension the dialog gets: the given one, else the
// proposal's; without a leading dot.
std::u16string ClassicDefaultExtension(const std::u16string& defaultExt, const std::u16string& fileName);

// ---- the classic dialog's object -------------------------------------------------------------

class TXPFileDialog : public TCommonObject {
public:
    explicit TXPFileDialog(HWND owner) : FOwner(owner) {}
    // Frees the thunk.
    void Dispose() override;

    // The notifications of the dialog window; empty here.
    virtual void SelectionChanged();
    virtual void FolderChanged();
    virtual void InitDone();
    virtual void Closing();
    // WM_DESTROY calls Closing; WM_NOTIFY with CDN_SELCHANGE, CDN_FOLDERCHANGE
    // and CDN_INITDONE call their notification. Every message then goes to
    // the procedure replaced, except WM_INITDIALOG, which answers 0.
    virtual LRESULT WndProc(TWndProcArgs& args);

    // The dialog's current path (CDM_GETFILEPATH of the dialog, as long as
    // the dialog says it is); without a window the stored name.
    std::u16string GetFileName();
    // Binds the object to the dialog's child window (the hook's window):
    // the thunk replaces its window procedure.
    void Attach(HWND window);

    HWND Owner() const { return FOwner; }
    HWND Handle() const { return FWindow; }
    std::u16string FileName;

private:
    HWND FOwner;
    HWND FWindow = nullptr;
    void* FThunk = nullptr;
    WNDPROC FPrevious = nullptr;
};

// Makes the object of one classic dialog for the owner.
using TXPFileDialogFactory = TXPFileDialog* (*)(HWND owner);
// The system function of one classic dialog (GetSaveFileNameW,
// GetOpenFileNameW).
using TClassicDialogFunction = BOOL(WINAPI*)(OPENFILENAMEW* record);

// The object of the classic dialog being shown: set for the system call,
// cleared when the hook has bound it.
extern TXPFileDialog* ShownFileDialog;

// The classic hook: at WM_INITDIALOG the dialog being shown is bound to the
// window; 0 for every message.
UINT_PTR CALLBACK ClassicDialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One classic dialog. The factory makes the object behind it (nil: a plain
// TXPFileDialog); a template name adds that dialog template of the program's
// resources (the picture variant's "KIVDLGTEMPLATE"). The file title buffer,
// when given, holds titleChars characters.
bool RunClassicFileDialog(TClassicDialogFunction function, TXPFileDialogFactory factory, const wchar_t* templateName,
                          HWND owner,
                          TFileDialogOptions options, const std::u16string& filter, std::u16string& fileName,
                          TStringList* files, const std::u16string& initialDir, const std::u16string& defaultExt,
                          wchar_t* fileTitle, DWORD titleChars, int32_t& filterIndex);
// RunClassicFileDialog with GetSaveFileNameW and no variant.
bool RunClassicSaveDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                          std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                          const std::u16string& defaultExt, wchar_t* fileTitle, DWORD titleChars,
                          int32_t& filterIndex);

// ---- the item form ------------------------------------------------------------------------------

// The GUIDs of the item dialog: the class, the save dialog's interface, the
// shell item's and the open dialog's (for its array of results).
constexpr const char16_t* FileSaveDialogClassText = u"{C0B4E2F3-BA21-4773-8DBA-335EC946EB8B}";
constexpr const char16_t* FileSaveDialogInterfaceText = u"{84BCCD23-5FDE-4CDB-AEA4-AF64B83D78AB}";
constexpr const char16_t* ShellItemInterfaceText = u"{43826D1E-E718-42EE-BC55-A1E261C37BFE}";
constexpr const char16_t* FileOpenDialogInterfaceText = u"{D57C7288-D4AD-4768-BE02-9D969532D960}";
// Display-name kinds of a result: the file-system path, else the name.
constexpr DWORD ShellItemFileSystemPath = 0x80058000;  // SIGDN_FILESYSPATH
constexpr DWORD ShellItemNormalDisplay = 0;            // SIGDN_NORMALDISPLAY
constexpr DWORD ItemDialogForcePreview = 0x40000000;   // FOS_FORCEPREVIEWPANEON

// True and the GUID for "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseGUIDText(const std::u16string& text, GUID& guid);
// The save dialog's object; nil when it cannot be made.
IFileSaveDialog* CreateFileSaveDialog();
// The item's file-system path, else its display name; empty on failure.
std::u16string GetShellItemPath(IShellItem* item);
bool GetShellItemArrayPaths(IShellItemArray* items, std::vector<std::u16string>& paths);
// The results of a confirmed dialog: all of them with multi-selection, else
// the one.
bool GetItemDialogResults(IFileDialog* dialog, TFileDialogOptions options, std::vector<std::u16string>& paths);
// Sets the dialog up from the fields, shows it and collects the results.
bool RunItemFileDialog(IFileDialog* dialog, HWND owner, TFileDialogOptions options, const std::u16string& filter,
                       std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                       const std::u16string& clientGuid, const std::u16string& defaultExt,
                       const std::u16string& title, int32_t filterIndex, bool preview);
bool RunItemSaveDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                       std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                       const std::u16string& clientGuid, const std::u16string& defaultExt,
                       const std::u16string& title, int32_t filterIndex);

// ---- the dialog classes -----------------------------------------------------------------------

class TCommonDialog : public TCommonObject {
public:
    // No owner: the application's window while the application exists.
    explicit TCommonDialog(HWND owner = nullptr);

    // True when the user confirmed.
    virtual bool Execute() = 0;
    bool Run() { return Execute(); }

    HWND Owner() const { return FOwner; }

private:
    HWND FOwner;
};

class TSaveDialog : public TCommonDialog {
public:
    explicit TSaveDialog(HWND owner = nullptr);
    void Dispose() override;

    // The classic form below Windows 6, the item form from 6 on; the current
    // folder is the same afterwards.
    bool Execute() override;

    TFileDialogOptions Options = DefaultFileDialogOptions;
    std::u16string InitialDir;
    // The proposal on entry, the chosen path on return.
    std::u16string FileName;
    // Without the dot.
    std::u16string DefaultExt;
    // 1-based.
    int32_t FilterIndex = 1;
    // Descriptions and patterns alternating, separated by "|".
    std::u16string Filter;
    // Every chosen path.
    TStringList* Files() const { return FFiles; }

private:
    TStringList* FFiles = nullptr;
};
