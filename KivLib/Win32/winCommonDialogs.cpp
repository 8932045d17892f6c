/*
 * Shows the Windows file dialogs in two forms, and TSaveDialog::Execute picks one by the system's
 * major version. The classic form fills an OPENFILENAMEW record, hands its TXPFileDialog to the
 * hook through ShownFileDialog, and splits the returned character buffer into paths. The hook
 * attaches that object to the dialog window, whose notifications then reach its virtual methods.
 * The item form sets up a COM file dialog, shows it and turns the chosen shell items into paths.
 * On success both forms give the first path in fileName and the whole list in files.
 */
#include "winCommonDialogs.h"

#include <algorithm>

#include "../kivStrings.h"
#include "../winSysInfo.h"
#include "../zuFileUtils.h"
#include "winApplication.h"
#include "winShellUtils.h"
#include "winStrings.h"
#include "winWndAPI.h"

// The object of the classic dialog being opened, since the record carries no pointer to it. It is
// set just before the dialog function runs and cleared once ClassicDialogHook has attached it, so
// a dialog opened later from a handler can use the variable again. It does not own the object.
TXPFileDialog* ShownFileDialog = nullptr;

namespace {

// The classic and item flags of option bits 0 to 20 (0: none).
struct TOptionFlags {
    DWORD Classic;
    DWORD Item;
};
// The position in the table is the option's bit number, so an entry may not be moved or left out.
// A 0 in the second column means the item form drops that option silently.
constexpr TOptionFlags OptionFlags[] = {
    {OFN_READONLY, 0},
    {OFN_OVERWRITEPROMPT, FOS_OVERWRITEPROMPT},
    {OFN_HIDEREADONLY, 0},
    {OFN_NOCHANGEDIR, FOS_NOCHANGEDIR},
    {OFN_SHOWHELP, 0},
    {OFN_NOVALIDATE, FOS_NOVALIDATE},
    {OFN_ALLOWMULTISELECT, FOS_ALLOWMULTISELECT},
    {OFN_EXTENSIONDIFFERENT, FOS_STRICTFILETYPES},
    {OFN_PATHMUSTEXIST, FOS_PATHMUSTEXIST},
    {OFN_FILEMUSTEXIST, FOS_FILEMUSTEXIST},
    {OFN_CREATEPROMPT, FOS_CREATEPROMPT},
    {OFN_SHAREAWARE, FOS_SHAREAWARE},
    {OFN_NOREADONLYRETURN, FOS_NOREADONLYRETURN},
    {OFN_NOTESTFILECREATE, FOS_NOTESTFILECREATE},
    {OFN_NONETWORKBUTTON, 0},
    {OFN_NOLONGNAMES, 0},
    {OFN_NODEREFERENCELINKS, FOS_NODEREFERENCELINKS},
    {OFN_ENABLEINCLUDENOTIFY, 0},
    {OFN_ENABLESIZING, 0},
    {OFN_DONTADDTORECENT, FOS_DONTADDTORECENT},
    {OFN_FORCESHOWHIDDEN, FOS_FORCESHOWHIDDEN},
};

// Releases a COM object when it goes.
template <class I>
struct TComRef {
    I* Object = nullptr;
    TComRef() = default;
    // A copy would release the same reference twice.
    TComRef(const TComRef&) = delete;
    TComRef& operator=(const TComRef&) = delete;
    ~TComRef()
    {
        if (Object)
            Object->Release();
    }
    // For calls that hand over a new reference. Object must still be nil here, because the call
    // overwrites it without releasing what it held.
    I** Out() { return &Object; }
    I* operator->() const { return Object; }
};

GUID GuidOfText(const char16_t* text)
{
    // Stays all zero when the text does not parse, as ParseGUIDText then leaves it alone.
    GUID guid = {};
    ParseGUIDText(text, guid);
    return guid;
}

// The current folder as it was, put back when the object goes.
class TCurrentFolderKeeper {
public:
    TCurrentFolderKeeper()
    {
        const DWORD length = GetCurrentDirectoryW(0, nullptr);
        std::vector<wchar_t> buffer(length + 1, L'\0');
        const DWORD got = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
        // A result that does not fit means the folder changed to a longer one between the two
        // calls. FFolder then stays empty and the destructor puts nothing back.
        if (got > 0 && got < buffer.size())
            FFolder = IncludeTrailingBackslash(U16(buffer.data(), got));
    }
    ~TCurrentFolderKeeper()
    {
        if (!FFolder.empty())
            SetCurrentDirectoryW(WStr(FFolder));
    }
    TCurrentFolderKeeper(const TCurrentFolderKeeper&) = delete;
    TCurrentFolderKeeper& operator=(const TCurrentFolderKeeper&) = delete;

private:
    std::u16string FFolder;
};

std::u16string WithoutLeadingDot(std::u16string extension)
{
    // Takes off one dot only: ".txt" becomes "txt", and "txt" stays as it is.
    if (!extension.empty() && extension[0] == u'.')
        extension.erase(0, 1);
    return extension;
}

TXPFileDialog* MakePlainFileDialog(HWND owner)
{
    return New<TXPFileDialog>(owner);
}

}  // namespace

// ---- options -----------------------------------------------------------------------------------

DWORD ClassicDialogFlags(TFileDialogOptions options)
{
    DWORD flags = 0;
    // Each set bit adds the flags of its table entry, so bits 1 and 6 give OFN_OVERWRITEPROMPT |
    // OFN_ALLOWMULTISELECT. Bits beyond the table are ignored.
    for (size_t bit = 0; bit < std::size(OptionFlags); ++bit)
        if (options & (1u << bit))
            flags |= OptionFlags[bit].Classic;
    return flags;
}

DWORD ItemDialogFlags(TFileDialogOptions options)
{
    DWORD flags = 0;
    for (size_t bit = 0; bit < std::size(OptionFlags); ++bit)
        if (options & (1u << bit))
            flags |= OptionFlags[bit].Item;
    return flags;
}

// ---- the classic form's pieces ---------------------------------------------------------------

std::u16string MakeClassicFilter(const std::u16string& filter)
{
    if (filter.empty())
        return {};
    // The record wants zero-separated strings with an empty one at the end: "Text|*.txt" becomes
    // Text, zero, *.txt, zero, zero. The length must come from the string object, since the text
    // holds zeros inside.
    std::u16string out = filter;
    std::replace(out.begin(), out.end(), u'|', u'\0');
    out.push_back(u'\0');
    out.push_back(u'\0');
    return out;
}

std::vector<std::u16string> ParseClassicFileList(const std::vector<wchar_t>& buffer, bool multiSelect)
{
    // The zero-terminated string at the position; the end of the buffer
    // ends it too.
    auto stringAt = [&](size_t position, size_t& next) {
        size_t end = position;
        while (end < buffer.size() && buffer[end] != 0)
            ++end;
        next = end + 1;
        return U16(buffer.data() + std::min(position, buffer.size()), end - std::min(position, buffer.size()));
    };
    std::vector<std::u16string> paths;
    size_t next = 0;
    const std::u16string first = stringAt(0, next);
    if (first.empty())
        return paths;
    // With several files the buffer holds the folder, then the names, then an empty string:
    // C:\Docs, a.txt, b.txt gives C:\Docs\a.txt and C:\Docs\b.txt. When just one file was chosen,
    // a zero follows the first string, which is then the full path and is taken below.
    if (multiSelect && next < buffer.size() && buffer[next] != 0) {
        const std::u16string folder = IncludeTrailingBackslash(first);
        while (next < buffer.size() && buffer[next] != 0) {
            const std::u16string name = stringAt(next, next);
            paths.push_back(folder + ExtractFileName(name));
        }
        return paths;
    }
    paths.push_back(first);
    return paths;
}

std::u16string FitClassicProposal(const std::u16string& fileName, DWORD bufferChars)
{
    // Strictly less, to leave room for the closing zero. With a buffer of 10, a text of 9
    // characters fits; one of 10 is reduced to its file name, and to nothing if that is still too
    // long.
    if (fileName.size() < bufferChars)
        return fileName;
    const std::u16string name = ExtractFileName(fileName);
    return name.size() < bufferChars ? name : std::u16string();
}

std::u16string ClassicDefaultExtension(const std::u16string& defaultExt, const std::u16string& fileName)
{
    // Without a default extension the proposed name supplies it: "report.txt" gives "txt".
    return WithoutLeadingDot(defaultExt.empty() ? ExtractFileExt(fileName) : defaultExt);
}

// ---- TXPFileDialog ---------------------------------------------------------------------------------

void TXPFileDialog::Dispose()
{
    // The dialog window calls through the thunk as long as it lives, so the object must outlast
    // the window. RunClassicFileDialog frees it only after the dialog function has returned.
    FreeWndProcThunk(FThunk);
    TCommonObject::Dispose();
}

void TXPFileDialog::SelectionChanged() {}
void TXPFileDialog::FolderChanged() {}
void TXPFileDialog::InitDone() {}
void TXPFileDialog::Closing() {}

void TXPFileDialog::Attach(HWND window)
{
    FWindow = window;
    FThunk = MakeWndProcThunk(WndProcMethodOf<TXPFileDialog, &TXPFileDialog::WndProc>, this);
    // The earlier procedure is kept because WndProc passes the messages on to it.
    FPrevious = reinterpret_cast<WNDPROC>(WndAPI->SetWindowLong(window, GWL_WNDPROC_INDEX, LONG_PTR(FThunk)));
}

LRESULT TXPFileDialog::WndProc(TWndProcArgs& args)
{
    // Nothing may unwind into the dialog's own frames.
    try {
        switch (args.Message) {
        case WM_INITDIALOG:
            // ClassicDialogHook makes this call by hand while the dialog is already handling
            // WM_INITDIALOG. Passing it on to the earlier procedure would have the dialog handle
            // it a second time.
            return 0;
        case WM_DESTROY:
            Closing();
            break;
        case WM_NOTIFY:
            switch (reinterpret_cast<const NMHDR*>(args.LParam)->code) {
            case CDN_SELCHANGE:
                SelectionChanged();
                break;
            case CDN_FOLDERCHANGE:
                FolderChanged();
                break;
            case CDN_INITDONE:
                InitDone();
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
    } catch (...) {
        if (TWinApplication* application = WinApplication)
            application->HandleException();
        else
            ShowException(std::current_exception(), ExceptAddr());
    }
    // Reached after a handler's exception too, so the dialog still gets the message and keeps
    // working.
    const LRESULT result = WndAPI->CallWindowProc(FPrevious, args.Window, args.Message, args.WParam, args.LParam);
    // The last message a window gets. From here on GetFileName answers with the stored FileName
    // instead of asking the dialog.
    if (args.Message == WM_NCDESTROY)
        FWindow = nullptr;
    return result;
}

std::u16string TXPFileDialog::GetFileName()
{
    if (!FWindow)
        return FileName;
    // The hook's window is a child of the real dialog, and the CDM_ messages have to go to the
    // dialog itself.
    HWND dialog = GetParent(FWindow);
    // The need in characters, the zero included.
    const LRESULT need = WndAPI->SendMessage(dialog, CDM_GETFILEPATH, 0, 0);
    if (need <= 0)
        return {};
    std::vector<wchar_t> buffer(size_t(need) + 1, L'\0');
    const LRESULT got = WndAPI->SendMessage(dialog, CDM_GETFILEPATH, WPARAM(buffer.size()), LPARAM(buffer.data()));
    if (got <= 0)
        return {};
    return U16(buffer.data(), std::min<size_t>(wcsnlen(buffer.data(), buffer.size()), buffer.size()));
}

UINT_PTR CALLBACK ClassicDialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && ShownFileDialog) {
        TXPFileDialog* dialog = ShownFileDialog;
        dialog->Attach(window);
        TWndProcArgs args = {window, message, wParam, lParam};
        dialog->WndProc(args);
        // Cleared only after the attached object has seen the message. Later messages come to the
        // object through its own window procedure, and this hook just returns 0 for them.
        ShownFileDialog = nullptr;
    }
    return 0;
}

bool RunClassicFileDialog(TClassicDialogFunction function, TXPFileDialogFactory factory, const wchar_t* templateName,
                          HWND owner,
                          TFileDialogOptions options, const std::u16string& filter, std::u16string& fileName,
                          TStringList* files, const std::u16string& initialDir, const std::u16string& defaultExt,
                          wchar_t* fileTitle, DWORD titleChars, int32_t& filterIndex)
{
    // Emptied before the dialog is shown, so a cancel leaves no paths of an earlier run.
    if (files)
        files->Clear();
    const bool multiSelect = options & fdoAllowMultiSelect;
    const DWORD bufferChars = multiSelect ? ClassicMultiFileBuffer : ClassicSingleFileBuffer;
    // The record is told of bufferChars only. The two extra zeros stay untouched, so the list in
    // the buffer has an end even when it is filled completely.
    std::vector<wchar_t> buffer(size_t(bufferChars) + 2, L'\0');
    const std::u16string proposal = FitClassicProposal(fileName, bufferChars);
    std::copy(proposal.begin(), proposal.end(), buffer.begin());
    // The record stores bare pointers, so this text and the extension below must stay alive and
    // unchanged until the dialog function returns.
    const std::u16string filterText = MakeClassicFilter(filter);
    const std::u16string extension = ClassicDefaultExtension(defaultExt, fileName);

    OPENFILENAMEW record = {};
    record.lStructSize = sizeof record;
    record.hwndOwner = owner;
    record.hInstance = GetModuleHandleW(nullptr);
    record.lpstrFilter = filterText.empty() ? nullptr : WStr(filterText);
    record.nFilterIndex = DWORD(std::max(filterIndex, 0));
    record.lpstrFile = buffer.data();
    record.nMaxFile = bufferChars;
    record.lpstrInitialDir = initialDir.empty() ? nullptr : WStr(initialDir);
    record.lpstrFileTitle = fileTitle;
    record.nMaxFileTitle = fileTitle ? titleChars : 0;
    // OFN_EXPLORER is needed for the zero-separated name list that ParseClassicFileList reads and
    // for the CDN_ notifications. OFN_ENABLEHOOK makes the system call lpfnHook, without which the
    // object would never be attached.
    record.Flags = ClassicDialogFlags(options) | OFN_EXPLORER | OFN_NOREADONLYRETURN | OFN_ENABLEHOOK;
    record.lpstrDefExt = extension.empty() ? nullptr : WStr(extension);
    record.lpfnHook = ClassicDialogHook;
    if (templateName) {
        record.lpTemplateName = templateName;
        record.Flags |= OFN_ENABLETEMPLATE;
    }

    TOwned<TXPFileDialog> dialog((factory ? factory : MakePlainFileDialog)(owner));
    dialog->FileName = fileName;
    ShownFileDialog = dialog.get();
    const BOOL confirmed = function(&record);
    // Needed when the function fails before WM_INITDIALOG, as the hook has not cleared the pointer
    // then and the object is about to go.
    ShownFileDialog = nullptr;
    dialog.reset();
    if (!confirmed) {
        // Cancel and failure look the same here: both lose the proposed name and leave filterIndex
        // alone.
        fileName.clear();
        return false;
    }
    filterIndex = int32_t(record.nFilterIndex);
    const std::vector<std::u16string> paths = ParseClassicFileList(buffer, multiSelect);
    fileName = paths.empty() ? std::u16string() : paths.front();
    if (files)
        for (const std::u16string& path : paths)
            files->Add(path);
    return true;
}

bool RunClassicSaveDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                          std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                          const std::u16string& defaultExt, wchar_t* fileTitle, DWORD titleChars,
                          int32_t& filterIndex)
{
    return RunClassicFileDialog(GetSaveFileNameW, nullptr, nullptr, owner, options, filter, fileName, files, initialDir,
                                defaultExt, fileTitle, titleChars, filterIndex);
}

// ---- the item form --------------------------------------------------------------------------------

bool ParseGUIDText(const std::u16string& text, GUID& guid)
{
    TGUID parsed;
    // On failure guid keeps its old value.
    if (!StringToGUID(text, parsed))
        return false;
    guid.Data1 = parsed.D1;
    guid.Data2 = parsed.D2;
    guid.Data3 = parsed.D3;
    std::copy(std::begin(parsed.D4), std::end(parsed.D4), guid.Data4);
    return true;
}

IFileSaveDialog* CreateFileSaveDialog()
{
    const GUID classId = GuidOfText(FileSaveDialogClassText);
    const GUID interfaceId = GuidOfText(FileSaveDialogInterfaceText);
    IFileSaveDialog* dialog = nullptr;
    // Fails, for example, when COM is not initialised on this thread. The caller receives nil,
    // which RunItemSaveDialog treats as not confirmed. A returned dialog carries one reference
    // that the caller must release.
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                reinterpret_cast<void**>(&dialog))))
        return nullptr;
    return dialog;
}

std::u16string GetShellItemPath(IShellItem* item)
{
    wchar_t* name = nullptr;
    // Items outside the file system have no path, so their display name is the second choice. When
    // both calls fail the result is empty.
    if (FAILED(item->GetDisplayName(SIGDN(ShellItemFileSystemPath), &name)) &&
        FAILED(item->GetDisplayName(SIGDN(ShellItemNormalDisplay), &name)))
        return {};
    std::u16string path = U16(name);
    // The shell allocated the name, and it belongs to the caller.
    CoTaskMemFree(name);
    return path;
}

bool GetShellItemArrayPaths(IShellItemArray* items, std::vector<std::u16string>& paths)
{
    DWORD count = 0;
    if (FAILED(items->GetCount(&count)))
        return false;
    for (DWORD i = 0; i < count; ++i) {
        TComRef<IShellItem> item;
        // Paths read before a failure stay in the list, so a caller has to look at the result
        // before using them.
        if (FAILED(items->GetItemAt(i, item.Out())))
            return false;
        paths.push_back(GetShellItemPath(item.Object));
    }
    return true;
}

bool GetItemDialogResults(IFileDialog* dialog, TFileDialogOptions options, std::vector<std::u16string>& paths)
{
    // The list of several results exists only on the open dialog's interface. A dialog that does
    // not offer it gives false, which RunItemFileDialog reports as not confirmed.
    if (options & fdoAllowMultiSelect) {
        const GUID openId = GuidOfText(FileOpenDialogInterfaceText);
        TComRef<IFileOpenDialog> open;
        if (FAILED(dialog->QueryInterface(openId, reinterpret_cast<void**>(open.Out()))))
            return false;
        TComRef<IShellItemArray> results;
        if (FAILED(open->GetResults(results.Out())))
            return false;
        return GetShellItemArrayPaths(results.Object, paths);
    }
    TComRef<IShellItem> result;
    if (FAILED(dialog->GetResult(result.Out())))
        return false;
    paths.push_back(GetShellItemPath(result.Object));
    return true;
}

bool RunItemFileDialog(IFileDialog* dialog, HWND owner, TFileDialogOptions options, const std::u16string& filter,
                       std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                       const std::u16string& clientGuid, const std::u16string& defaultExt,
                       const std::u16string& title, int32_t filterIndex, bool preview)
{
    if (files)
        files->Clear();
    if (!filter.empty()) {
        // (name, pattern) pairs in order; a last name without a pattern gets
        // none.
        std::vector<std::u16string> parts;
        size_t start = 0;
        for (size_t bar = filter.find(u'|'); bar != std::u16string::npos; bar = filter.find(u'|', start)) {
            parts.push_back(filter.substr(start, bar - start));
            start = bar + 1;
        }
        parts.push_back(filter.substr(start));
        // "Text|*.txt|All" splits into three parts; the empty fourth completes the pair (All, no
        // pattern) and keeps parts[i + 1] below within range.
        if (parts.size() % 2)
            parts.push_back(u"");
        std::vector<COMDLG_FILTERSPEC> specs;
        // The specs point into the strings of parts, so parts must be complete before this loop
        // and may not change until SetFileTypes has returned.
        for (size_t i = 0; i < parts.size(); i += 2)
            specs.push_back({WStr(parts[i]), WStr(parts[i + 1])});
        dialog->SetFileTypes(UINT(specs.size()), specs.data());
        // The index counts from 1; 0 and negative values select the first pair.
        dialog->SetFileTypeIndex(UINT(std::max(filterIndex, 1)));
    }
    // Sets the whole option word: the dialog's default options are not read first, so those not
    // named here are lost.
    dialog->SetOptions(ItemDialogFlags(options) | (preview ? ItemDialogForcePreview : 0));
    // The proposed name's own folder steps in when no initial folder is given: C:\Docs\a.txt opens
    // C:\Docs. If no shell item can be made of the folder, the dialog chooses where to start.
    const std::u16string folder = initialDir.empty() ? ExtractFilePath(fileName) : initialDir;
    if (!folder.empty()) {
        const GUID itemId = GuidOfText(ShellItemInterfaceText);
        TComRef<IShellItem> item;
        if (SUCCEEDED(CreateItemFromParsingName(folder, nullptr, itemId, reinterpret_cast<void**>(item.Out()))))
            dialog->SetFolder(item.Object);
    }
    GUID client = {};
    if (!clientGuid.empty() && ParseGUIDText(clientGuid, client))
        dialog->SetClientGuid(client);
    const std::u16string extension = WithoutLeadingDot(defaultExt);
    if (!extension.empty())
        dialog->SetDefaultExtension(WStr(extension));
    // A name no file buffer holds is dropped, as in the classic form.
    const std::u16string name = FitClassicProposal(ExtractFileName(fileName), ClassicSingleFileBuffer);
    if (!name.empty())
        dialog->SetFileName(WStr(name));
    if (!title.empty())
        dialog->SetTitle(WStr(title));

    std::vector<std::u16string> paths;
    // Show returns a failure code on cancel too, so the results are read only after a
    // confirmation. Otherwise fileName keeps the proposal.
    const bool confirmed = SUCCEEDED(dialog->Show(owner)) && GetItemDialogResults(dialog, options, paths);
    if (confirmed) {
        fileName = paths.empty() ? std::u16string() : paths.front();
        if (files)
            for (const std::u16string& path : paths)
                files->Add(path);
    }
    return confirmed;
}

bool RunItemSaveDialog(HWND owner, TFileDialogOptions options, const std::u16string& filter,
                       std::u16string& fileName, TStringList* files, const std::u16string& initialDir,
                       const std::u16string& clientGuid, const std::u16string& defaultExt,
                       const std::u16string& title, int32_t filterIndex)
{
    TComRef<IFileSaveDialog> dialog;
    dialog.Object = CreateFileSaveDialog();
    bool confirmed = false;
    if (dialog.Object)
        confirmed = RunItemFileDialog(dialog.Object, owner, options, filter, fileName, files, initialDir, clientGuid,
                                      defaultExt, title, filterIndex, false);
    // Done after a cancel or a failed creation as well, so the owner is made active again whatever
    // the outcome.
    if (owner)
        SetActiveWindow(owner);
    return confirmed;
}

// ---- the dialog classes ---------------------------------------------------------------------------

TCommonDialog::TCommonDialog(HWND owner) : FOwner(owner)
{
    // A dialog without an owner takes the application window. That may itself still be nil, and
    // the dialog then has no owner.
    if (!FOwner && WinApplication)
        FOwner = WinApplication->GetHandle();
}

TSaveDialog::TSaveDialog(HWND owner) : TCommonDialog(owner)
{
    // Owned by the dialog and refilled by each Execute; its paths last until the next one or until
    // Dispose.
    FFiles = New<TStringList>();
}

void TSaveDialog::Dispose()
{
    FreeAndNil(FFiles);
    TCommonDialog::Dispose();
}

bool TSaveDialog::Execute()
{
    // The dialog can change the current folder of the whole process. The destructor puts it back
    // after either form has returned, even when an exception leaves this method.
    TCurrentFolderKeeper folder;
    if (OSMajorVersion < 6)
        return RunClassicSaveDialog(Owner(), Options, Filter, FileName, FFiles, InitialDir, DefaultExt, nullptr, 0,
                                    FilterIndex);
    // FileName goes in as the proposal and comes back as the first chosen path. FilterIndex is
    // passed by value here, so the user's choice of filter does not come back, while the classic
    // form above updates it.
    return RunItemSaveDialog(Owner(), Options, Filter, FileName, FFiles, InitialDir, u"", DefaultExt, u"",
                             FilterIndex);
}
