/*
 * Wraps the system's PrintDlg around the global printer. Execute fills the record from the
 * printer's current selection and the public fields, lets the user choose, then hands the returned
 * names and DEVMODE to the printer and reads the flags and pages back into the fields. The helpers
 * pack and unpack the DEVNAMES block and copy global memory. Much of the care goes to the two
 * global handles, which need exactly one owner on each way out. The hook procedure runs while
 * PrintDlg is open and only places the window.
 */
#include "winPrintDialog.h"

#include <algorithm>
#include <cstring>

#include "portPrinters.h"
#include "winApplication.h"
#include "winScreen.h"
#include "winStrings.h"
#include "winWndAPI.h"

namespace {

// The header is four 16-bit fields, so counted in characters the first name starts at 4.
constexpr size_t DevNamesHeaderChars = sizeof(DEVNAMES) / sizeof(wchar_t);
static_assert(sizeof(DEVNAMES) == 8 && DevNamesHeaderChars == 4);

// The flags of the record that the fields give.
DWORD PrintDialogFlags(uint8_t range, uint8_t options, uint8_t collate, uint8_t printToFile)
{
    // The hook pointers in the record take effect only with these two flags.
    DWORD flags = PD_ENABLEPRINTHOOK | PD_ENABLESETUPHOOK;
    if (range == prSelection)
        flags |= PD_SELECTION;
    else if (range == prPageNums)
        flags |= PD_PAGENUMS;
    else
        flags |= PD_ALLPAGES;
    if (collate)
        flags |= PD_COLLATE;
    // The options allow while these flags forbid, hence the negations: options of 0 hide print to
    // file, disable page numbers and selection, and silence the warning.
    if (!(options & pdoPrintToFile))
        flags |= PD_HIDEPRINTTOFILE;
    if (!(options & pdoPageNums))
        flags |= PD_NOPAGENUMS;
    if (!(options & pdoSelection))
        flags |= PD_NOSELECTION;
    if (options & pdoDisablePrintToFile)
        flags |= PD_DISABLEPRINTTOFILE;
    if (printToFile)
        flags |= PD_PRINTTOFILE;
    if (options & pdoHelp)
        flags |= PD_SHOWHELP;
    if (!(options & pdoWarning))
        flags |= PD_NOWARNING;
    return flags;
}

}  // namespace

HGLOBAL BuildDevNames(const std::u16string& driver, const std::u16string& device, const std::u16string& port)
{
    // Each name takes one more character for its zero: "winspool", "Office" and "LPT1:" need 4 + 9
    // + 7 + 6 = 26 characters and lie at offsets 4, 13 and 20.
    const size_t chars = DevNamesHeaderChars + driver.size() + 1 + device.size() + 1 + port.size() + 1;
    if (chars > UINT16_MAX)
        return nullptr;  // the offsets are 16-bit
    HGLOBAL memory = GlobalAlloc(GHND, chars * sizeof(wchar_t));
    if (!memory)
        return nullptr;
    auto* names = static_cast<DEVNAMES*>(GlobalLock(memory));
    if (!names) {
        GlobalFree(memory);
        return nullptr;
    }
    auto* text = reinterpret_cast<wchar_t*>(names);
    size_t at = DevNamesHeaderChars;
    // Writes a name at the running position, moves past its zero and returns where it began; the
    // order of the calls is thus the order in memory.
    auto put = [&](const std::u16string& name) {
        const WORD offset = WORD(at);
        std::copy(name.begin(), name.end(), text + at);
        at += name.size();
        text[at++] = 0;
        return offset;
    };
    names->wDriverOffset = put(driver);
    names->wDeviceOffset = put(device);
    names->wOutputOffset = put(port);
    names->wDefault = 0;
    GlobalUnlock(memory);
    return memory;
}

bool ReadDevNames(HGLOBAL devNames, std::u16string& driver, std::u16string& device, std::u16string& port)
{
    // A null handle counts as no memory and fails the header test; the three strings are left as
    // they were on failure.
    const size_t chars = devNames ? GlobalSize(devNames) / sizeof(wchar_t) : 0;
    if (chars < DevNamesHeaderChars)
        return false;
    const auto* names = static_cast<const DEVNAMES*>(GlobalLock(devNames));
    if (!names)
        return false;
    const auto* text = reinterpret_cast<const wchar_t*>(names);
    // Each name ends at its zero or at the end of the memory.
    auto at = [&](WORD offset) {
        // An offset at or past the end gives an empty name, which also keeps the subtraction below
        // from wrapping.
        if (offset >= chars)
            return std::u16string();
        return U16(text + offset, wcsnlen(text + offset, chars - offset));
    };
    driver = at(names->wDriverOffset);
    device = at(names->wDeviceOffset);
    port = at(names->wOutputOffset);
    GlobalUnlock(devNames);
    return true;
}

bool ApplyDevNames(HGLOBAL devNames, HGLOBAL devMode)
{
    std::u16string driver;
    std::u16string device;
    std::u16string port;
    if (!ReadDevNames(devNames, driver, device, port))
        return false;
    // The printer takes the device before the driver, unlike the helpers here.
    GlobalPrinter()->SelectPrinter(device, driver, port, devMode);
    return true;
}

HGLOBAL CopyGlobalMemory(HGLOBAL memory)
{
    if (!memory)
        return nullptr;
    const SIZE_T size = GlobalSize(memory);
    HGLOBAL copy = GlobalAlloc(GHND, size);
    if (!copy)
        return nullptr;
    const void* from = GlobalLock(memory);
    void* to = GlobalLock(copy);
    // Copied only when both blocks could be locked; each lock that succeeded is released before a
    // failed copy is freed.
    if (from && to)
        std::memcpy(to, from, size);
    if (to)
        GlobalUnlock(copy);
    if (from)
        GlobalUnlock(memory);
    if (!from || !to) {
        GlobalFree(copy);
        return nullptr;
    }
    return copy;
}

void CenterOverOwner(HWND owner, HWND window)
{
    RECT area = {};
    if (!owner || !GetWindowRect(owner, &area)) {
        TRect work;
        GetScreen()->GetWorkArea(work);
        area = {work.Left, work.Top, work.Right, work.Bottom};
    }
    RECT own = {};
    GetWindowRect(window, &own);
    // An owner at left 100 and 800 wide with a window 400 wide gives 100 + 400 / 2 = 300; an owner
    // at top 0 and 600 high with a window 300 high gives 300 / 3 = 100. A window larger than the
    // owner gets a negative offset and sticks out on both sides.
    const int x = area.left + ((area.right - area.left) - (own.right - own.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (own.bottom - own.top)) / 3;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TPrintDialog ---------------------------------------------------------------------------------

void TPrintDialog::Dispose()
{
    FreeWndProcThunk(FHookThunk);
    TCommonDialog::Dispose();
}

void TPrintDialog::SetCopies(int32_t count)
{
    Copies = count;
    GlobalPrinter()->SetCopies(count);
}

LRESULT TPrintDialog::HookProc(TWndProcArgs& args)
{
    if (args.Message == WM_INITDIALOG && Owner()) {
        const HWND application = WinApplication ? WinApplication->GetHandle() : nullptr;
        // For the application window, or with no owner, the system's own placement stays.
        if (Owner() != application)
            CenterOverOwner(Owner(), args.Window);
    }
    // Zero lets the dialog's own procedure go on to process the message.
    return 0;
}

void TPrintDialog::ShowProblem(const std::string& text)
{
    WndAPI->MessageBox(Owner(), U16(WideFromUtf8(text).c_str()), PrintDialogCaption, MB_OK | MB_ICONERROR);
}

bool TPrintDialog::Execute()
{
    TPrinter* printer = GlobalPrinter();
    std::u16string device;
    std::u16string driver;
    std::u16string port;
    HGLOBAL devMode = nullptr;
    try {
        printer->GetPrinterInfo(device, driver, port, devMode);
    } catch (const EPrinter& e) {
        // No printer to choose from: the user learns why nothing opens.
        ShowProblem(e.Message());
        return false;
    }

    PRINTDLGW record = {};
    record.lStructSize = sizeof record;
    // With both handles left null, PrintDlg starts from the default printer.
    if (devMode) {
        record.hDevNames = BuildDevNames(driver, device, port);
        // PrintDlg may replace the block it is given, so it gets a copy and the printer's own
        // DEVMODE stays untouched.
        record.hDevMode = CopyGlobalMemory(devMode);
    }
    record.Flags = PrintDialogFlags(PrintRange, Options, Collate, PrintToFile);
    record.nFromPage = WORD(FromPage);
    record.nToPage = WORD(ToPage);
    record.nMinPage = WORD(MinPage);
    record.nMaxPage = WORD(MaxPage);
    record.hwndOwner = Owner();
    // Made at the first run and reused by later ones; both hooks share it.
    if (!FHookThunk)
        FHookThunk = MakeWndProcThunk(WndProcMethodOf<TPrintDialog, &TPrintDialog::HookProc>, this);
    record.lpfnPrintHook = reinterpret_cast<LPPRINTHOOKPROC>(FHookThunk);
    record.lpfnSetupHook = reinterpret_cast<LPSETUPHOOKPROC>(FHookThunk);

    const BOOL confirmed = PrinterGate().PrintDlg(&record);
    // Cancel and failure both end here: the handles now in the record are freed, and the fields
    // and the printer keep their values.
    if (!confirmed) {
        if (record.hDevMode)
            GlobalFree(record.hDevMode);
        if (record.hDevNames)
            GlobalFree(record.hDevNames);
        return false;
    }
    if (record.hDevNames) {
        // The printer takes the returned DEVMODE.
        if (!ApplyDevNames(record.hDevNames, record.hDevMode) && record.hDevMode)
            GlobalFree(record.hDevMode);
        GlobalFree(record.hDevNames);
    } else if (record.hDevMode) {
        // Without names there is no printer to select, so nobody takes over the DEVMODE.
        GlobalFree(record.hDevMode);
    }
    Collate = (record.Flags & PD_COLLATE) ? 1 : 0;
    PrintToFile = (record.Flags & PD_PRINTTOFILE) ? 1 : 0;
    if (record.Flags & PD_SELECTION)
        PrintRange = prSelection;
    else if (record.Flags & PD_PAGENUMS)
        PrintRange = prPageNums;
    else
        PrintRange = prAllPages;
    FromPage = record.nFromPage;
    ToPage = record.nToPage;
    // A driver that makes the copies itself leaves the count in its DEVMODE
    // and reports 1.
    SetCopies(record.nCopies == 1 ? printer->GetCopies() : record.nCopies);
    return true;
}
