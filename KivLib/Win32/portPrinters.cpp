/*
 * Keeps the selected printer, its settings and its device context in step, and runs print jobs on
 * them through a replaceable table of system calls. A first use leads from GetPrinterIndex through
 * the default printer and the printer list to SelectPrinter, which opens the printer and obtains
 * its DEVMODE. SetDeviceState then builds a context from that selection and hands it to the
 * canvas. FPrinting guards this shared state: selection and settings cannot change until the job
 * has ended. Code that changes the DEVMODE must drop the context first, because a context takes
 * its settings when it is created.
 */
#include "portPrinters.h"

#include <commdlg.h>

#include <cstddef>
#include <vector>

#include "../kivStrings.h"
#include "../zuSysInfo.h"
#include "../zuUnits.h"
#include "winStrings.h"

// Stays 96 when InitPrinters gets no screen context.
int32_t ScreenPixelsPerInch = 96;

namespace {

// The fields of a DEVMODE the printer reads and writes lie before this.
constexpr size_t DevModeUsedSize = offsetof(DEVMODEW, dmCollate) + sizeof(short);
// GetProfileString's buffer: at most 1023 characters.
constexpr DWORD ProfileBufferChars = 1024;
// Tries of an enumeration whose need grows between the calls.
constexpr int EnumerateTries = 3;

BOOL WINAPI SystemEnumPrinters(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned)
{
    return EnumPrintersW(flags, nullptr, level, buffer, size, needed, returned);
}

BOOL WINAPI SystemOpenPrinter(const wchar_t* name, HANDLE* printer)
{
    return OpenPrinterW(const_cast<wchar_t*>(name), printer, nullptr);
}

LONG WINAPI SystemDocumentProperties(HANDLE printer, const wchar_t* device, DEVMODEW* out, DEVMODEW* in, DWORD mode)
{
    return DocumentPropertiesW(nullptr, printer, const_cast<wchar_t*>(device), out, in, mode);
}

// Besides being the initial gate, this table fills the nil entries in SetPrinterGate and is put
// back by DonePrinters, so it must have every entry set.
constexpr TPrinterGate SystemPrinterGate = {
    .EnumPrinters = SystemEnumPrinters,
    .GetProfileString = GetProfileStringW,
    .OpenPrinter = SystemOpenPrinter,
    .ClosePrinter = ClosePrinter,
    .DocumentProperties = SystemDocumentProperties,
    .CreateIC = CreateICW,
    .CreateDC = CreateDCW,
    .DeleteDC = DeleteDC,
    .GetDeviceCaps = GetDeviceCaps,
    .SetAbortProc = SetAbortProc,
    .StartDoc = StartDocW,
    .StartPage = StartPage,
    .EndPage = EndPage,
    .EndDoc = EndDoc,
    .AbortDoc = AbortDoc,
    .PrintDlg = PrintDlgW,
};

TPrinterGate Gate = SystemPrinterGate;
TPrinter* Global = nullptr;

// Nil for an empty name: the system looks it up itself.
const wchar_t* NameOrNil(const std::u16string& name)
{
    return name.empty() ? nullptr : WStr(name);
}

// The enumeration of the flags and level: the buffer (which the records'
// names point into) and the record count.
std::vector<BYTE> Enumerate(DWORD flags, DWORD level, DWORD& count)
{
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < EnumerateTries; ++attempt) {
        DWORD needed = 0;
        DWORD returned = 0;
        if (Gate.EnumPrinters(flags, level, buffer.empty() ? nullptr : buffer.data(), DWORD(buffer.size()), &needed,
                              &returned)) {
            // A call that succeeds without a buffer has written no records, so the count is forced
            // to 0 and callers never index into empty storage.
            count = buffer.empty() ? 0 : returned;
            return buffer;
        }
        // Another try makes sense only if the system asks for more than it was given. Any other
        // error, or a need that did not grow, is raised at once.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size())
            RaiseLastOSError();
        buffer.assign(needed, 0);
    }
    // Reached when the need grew again on the last of the three tries.
    RaiseLastOSError();
}

std::u16string TextOf(const wchar_t* text)
{
    return U16(text);
}

[[noreturn]] void RaiseCallFailed(const char* call)
{
    // The error code is taken before the message text is built, since later system calls may
    // overwrite it.
    const DWORD code = GetLastError();
    const std::string reason = code ? SysErrorMessage(code) : std::string("the system gave no reason");
    throw EPrinter(FormatA(PrinterCallFailedText, {call, int(code), reason}));
}

void InitPrinters()
{
    HDC screen = GetDC(nullptr);
    if (screen) {
        ScreenPixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
}

void DonePrinters()
{
    // The printer is freed while the current gate is still in place, so its handles are closed by
    // the same set of calls that opened them.
    FreeGlobalPrinter();
    Gate = SystemPrinterGate;
}

TUnitRegistration Unit(TUnitOrder::portPrinters, "portPrinters", InitPrinters, DonePrinters);

}  // namespace

const TPrinterGate& PrinterGate()
{
    return Gate;
}

void SetPrinterGate(const TPrinterGate& gate)
{
    Gate = gate;
    // The entries have different function pointer types, so the helper is generic.
    auto keep = [](auto& entry, auto system) {
        if (!entry)
            entry = system;
    };
    keep(Gate.EnumPrinters, SystemPrinterGate.EnumPrinters);
    keep(Gate.GetProfileString, SystemPrinterGate.GetProfileString);
    keep(Gate.OpenPrinter, SystemPrinterGate.OpenPrinter);
    keep(Gate.ClosePrinter, SystemPrinterGate.ClosePrinter);
    keep(Gate.DocumentProperties, SystemPrinterGate.DocumentProperties);
    keep(Gate.CreateIC, SystemPrinterGate.CreateIC);
    keep(Gate.CreateDC, SystemPrinterGate.CreateDC);
    keep(Gate.DeleteDC, SystemPrinterGate.DeleteDC);
    keep(Gate.GetDeviceCaps, SystemPrinterGate.GetDeviceCaps);
    keep(Gate.SetAbortProc, SystemPrinterGate.SetAbortProc);
    keep(Gate.StartDoc, SystemPrinterGate.StartDoc);
    keep(Gate.StartPage, SystemPrinterGate.StartPage);
    keep(Gate.EndPage, SystemPrinterGate.EndPage);
    keep(Gate.EndDoc, SystemPrinterGate.EndDoc);
    keep(Gate.AbortDoc, SystemPrinterGate.AbortDoc);
    keep(Gate.PrintDlg, SystemPrinterGate.PrintDlg);
}

// ---- texts --------------------------------------------------------------------------------

std::u16string PrinterOnPortName(const std::u16string& printer, const std::u16string& port)
{
    // The pattern is ASCII; the names go in as they are.
    std::u16string out;
    const std::string pattern = PrinterOnPortText;
    int next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            // The first %s takes the printer and a later one the port: "Laser" and "LPT1:" give
            // "Laser on LPT1:". Inserted names are not scanned again, so a %s inside a name stays
            // as text.
            out += next++ == 0 ? printer : port;
            ++i;
        } else {
            out += char16_t(pattern[i]);
        }
    }
    return out;
}

// For "LPT1:, LPT2:" the first call gives "LPT1:" and moves the position to 6; the second skips
// the blank, gives "LPT2:" and moves to 12, the end; the third returns false. Two commas in a row
// give an empty field with true, but a comma at the very end adds no field. Blanks after a name
// remain part of it.
bool FetchCommaField(const std::u16string& text, size_t& position, std::u16string& field)
{
    while (position < text.size() && text[position] == u' ')
        ++position;
    if (position >= text.size()) {
        field.clear();
        return false;
    }
    const size_t comma = text.find(u',', position);
    const size_t end = comma == std::u16string::npos ? text.size() : comma;
    field = text.substr(position, end - position);
    position = comma == std::u16string::npos ? text.size() : comma + 1;
    return true;
}

int32_t PrinterNameCompare(const std::u16string& a, const std::u16string& b)
{
    // The system's results for less, equal and greater are 1, 2 and 3, so they are mapped to the
    // usual signs.
    const int result =
        CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, WStr(a), int(a.size()), WStr(b), int(b.size()));
    return result == CSTR_LESS_THAN ? -1 : result == CSTR_GREATER_THAN ? 1 : 0;
}

bool PrinterNameEqual(const std::u16string& a, const std::u16string& b)
{
    return PrinterNameCompare(a, b) == 0;
}

void RaisePrinterError(const char* text)
{
    throw EPrinter(text);
}

// ---- devices, font, canvases ------------------------------------------------------------

bool TPrinterDevice::Matches(const std::u16string&, const std::u16string& device, const std::u16string& port) const
{
    // The driver takes no part in the match. An entry with an empty port, as the NT branch of
    // GetPrinterList makes them, matches the device on whatever port is asked for.
    return PrinterNameEqual(Device, device) && (Port.empty() || PrinterNameEqual(Port, port));
}

TFont::TFont() : PixelsPerInch(ScreenPixelsPerInch) {}

TCanvas::TCanvas()
{
    FFont = New<TFont>();
}

void TCanvas::Dispose()
{
    FreeAndNil(FFont);
    TCommonObject::Dispose();
}

void TCanvas::SetHandle(HDC dc)
{
    FHandle = dc;
}

HDC TCanvas::GetHandle()
{
    return FHandle;
}

void TCanvas::ResetState() {}

HDC TPrinterCanvas::GetHandle()
{
    // UpdateHandle does not return the context. SetDeviceState stores it in FHandle by calling
    // SetHandle on this canvas, and only then can it be returned.
    if (!FHandle)
        UpdateHandle();
    return FHandle;
}

void TPrinterCanvas::UpdateHandle()
{
    FPrinter->SetDeviceState(PrinterInfoContext);
    UpdateFont();
}

void TPrinterCanvas::UpdateFont()
{
    if (!FHandle)
        return;
    // A result of zero or less is ignored, so the font keeps its previous resolution.
    const int32_t pixelsPerInch = Gate.GetDeviceCaps(FHandle, LOGPIXELSY);
    if (pixelsPerInch > 0 && FFont->PixelsPerInch != pixelsPerInch)
        FFont->PixelsPerInch = pixelsPerInch;
}

// ---- the printer ------------------------------------------------------------------------------

TPrinter::TPrinter() = default;

void TPrinter::Dispose()
{
    if (FPrinting) {
        // The printer goes whatever the spooler says about the last page.
        try {
            EndJob();
        } catch (const Exception&) {
        }
    }
    // The context goes before the canvas is freed, because DropContext still clears the handle
    // held by the canvas.
    DropContext();
    FreePrinterList();
    FreeAndNil(FCanvas);
    ClosePrinterHandle();
    FreeDevMode();
    TCommonObject::Dispose();
}

void TPrinter::FreeDevMode()
{
    // FDevMode is the locked view of FDevModeHandle: when it is set, exactly one lock is held and
    // must be released before the memory is freed. Both fields are cleared together so that a
    // second call does nothing.
    if (FDevModeHandle) {
        if (FDevMode)
            GlobalUnlock(FDevModeHandle);
        GlobalFree(FDevModeHandle);
    }
    FDevModeHandle = nullptr;
    FDevMode = nullptr;
}

void TPrinter::ClosePrinterHandle()
{
    if (FPrinterHandle)
        Gate.ClosePrinter(FPrinterHandle);
    FPrinterHandle = nullptr;
}

void TPrinter::FreePrinterList()
{
    if (!FPrinters)
        return;
    // The entries are freed first, while the list can still reach them.
    FPrinters->ClearObjects(true);
    FreeAndNil(FPrinters);
}

// Builds the list once and returns the cached one afterwards, so printers installed later appear
// only after FreePrinterList. On NT, level 4 records supply names alone and the ports stay empty.
// Elsewhere level 5 records carry a comma-separated port list, and each port becomes its own
// entry: "Laser" with "LPT1:,LPT2:" gives two.
TStringList* TPrinter::GetPrinterList()
{
    if (FPrinters)
        return FPrinters;
    auto list = MakeOwned<TStringList>();
    // The list goes with its entries when the enumeration fails half-way.
    struct TEntriesGuard {
        TStringList* List;
        ~TEntriesGuard()
        {
            if (List)
                List->ClearObjects(true);
        }
    } guard{list.get()};
    DWORD count = 0;
    if (IsOSKindNT(GetOSKind())) {
        // The buffer has to live as long as the loop, since the records and their name pointers
        // refer into it.
        const std::vector<BYTE> buffer = Enumerate(PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_LOCAL, 4, count);
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const std::u16string name = TextOf(info[i].pPrinterName);
            list->AddObject(name, New<TPrinterDevice>(u"", name, u""));
        }
    } else {
        const std::vector<BYTE> buffer = Enumerate(PRINTER_ENUM_LOCAL, 5, count);
        const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            const std::u16string name = TextOf(info[i].pPrinterName);
            const std::u16string ports = TextOf(info[i].pPortName);
            size_t position = 0;
            std::u16string port;
            while (FetchCommaField(ports, position, port))
                list->AddObject(PrinterOnPortName(name, port), New<TPrinterDevice>(u"", name, port));
        }
    }
    // The guard is disarmed before the list changes hands; otherwise it would free the entries of
    // the list just stored.
    guard.List = nullptr;
    FPrinters = list.release();
    return FPrinters;
}

// Asks the spooler first and falls back on the profile's device line when that yields no name. The
// name must then be found in the printer list; a default that is not listed raises the same error
// as having none.
void TPrinter::SelectDefaultPrinter()
{
    DWORD needed = 0;
    DWORD returned = 0;
    std::vector<BYTE> buffer;
    // This call only asks for the size, so failing with ERROR_INSUFFICIENT_BUFFER is the normal
    // path. If it succeeds there is no record to read, and returned is set to 0 so that the
    // profile is tried.
    if (!Gate.EnumPrinters(PRINTER_ENUM_DEFAULT, 5, nullptr, 0, &needed, &returned)) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_NAME)
            RaisePrinterError(PrinterNoDefaultText);
        if (error != ERROR_INSUFFICIENT_BUFFER)
            RaiseLastOSError(error);
        buffer.assign(needed, 0);
        returned = 0;
        if (!Gate.EnumPrinters(PRINTER_ENUM_DEFAULT, 5, buffer.data(), DWORD(buffer.size()), &needed, &returned))
            RaiseLastOSError();
    } else {
        returned = 0;
    }
    std::u16string name;
    if (returned > 0)
        name = TextOf(reinterpret_cast<const PRINTER_INFO_5W*>(buffer.data())->pPrinterName);
    if (name.empty()) {
        // The profile's device line: "printer,driver,port".
        std::vector<wchar_t> device(ProfileBufferChars, L'\0');
        const DWORD length = Gate.GetProfileString(L"windows", L"device", L"", device.data(), ProfileBufferChars);
        const std::u16string line = U16(device.data(), std::min<size_t>(length, ProfileBufferChars - 1));
        size_t position = 0;
        // Only the first field is needed: "Laser,winspool,LPT1:" gives "Laser".
        FetchCommaField(line, position, name);
    }
    TStringList* list = GetPrinterList();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        const auto* entry = static_cast<const TPrinterDevice*>(list->GetObject(i));
        if (!name.empty() && PrinterNameEqual(entry->Device, name)) {
            // The names are passed by reference from the list entry itself, so SelectPrinter must
            // not free the list while it is still using them.
            SelectPrinter(entry->Device, entry->Driver, entry->Port, nullptr);
            return;
        }
    }
    RaisePrinterError(PrinterNoDefaultText);
}

void TPrinter::SelectPrinter(const std::u16string& device, const std::u16string& driver, const std::u16string& port,
                             HGLOBAL devMode)
{
    // Checked before the handle is taken over, so when a running job makes this raise, the DEVMODE
    // still belongs to the caller.
    CheckJobState(false);
    // Passing back the handle the printer already holds, for example one from GetPrinterInfo,
    // keeps the memory and its lock. A different handle, or nil, releases the old settings.
    if (devMode != FDevModeHandle) {
        FreeDevMode();
        FDevModeHandle = devMode;
    }
    if (FDevModeHandle && !FDevMode) {
        // Memory too small for the fields read here is no DEVMODE.
        if (GlobalSize(FDevModeHandle) < DevModeUsedSize) {
            GlobalFree(FDevModeHandle);
            FDevModeHandle = nullptr;
        } else {
            FDevMode = static_cast<DEVMODEW*>(GlobalLock(FDevModeHandle));
        }
    }
    if (FDevMode)
        ReadCapabilities(FDevMode->dmFields);
    ClosePrinterHandle();
    // Contexts belong to the previous selection; dropping them here makes the next measurement or
    // job use the new printer.
    SetDeviceState(PrinterNoContext);

    TStringList* list = GetPrinterList();
    FPrinterIndex = -1;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        auto* entry = static_cast<TPrinterDevice*>(list->GetObject(i));
        if (entry->Matches(driver, device, port)) {
            // An entry listed without a port takes the requested one here. From then on it matches
            // that port alone, and the same device on another port gets a new entry.
            entry->Port = port;
            FPrinterIndex = i;
            break;
        }
    }
    if (FPrinterIndex < 0)
        FPrinterIndex = list->AddObject(PrinterOnPortName(device, port), New<TPrinterDevice>(driver, device, port));

    // A printer that cannot be opened still stays selected. If no DEVMODE was passed in, it then
    // has none, and the setters raise PrinterNotSupportedText.
    if (Gate.OpenPrinter(WStr(device), &FPrinterHandle)) {
        if (!FDevModeHandle) {
            // With mode 0 and no output buffer the call returns the size the driver needs, which
            // can exceed sizeof(DEVMODEW) because drivers append private data.
            const LONG size = Gate.DocumentProperties(FPrinterHandle, WStr(device), nullptr, nullptr, 0);
            if (size > 0) {
                // Never less than the fields this unit reads.
                FDevModeHandle = GlobalAlloc(GHND, std::max<size_t>(size_t(size), sizeof(DEVMODEW)));
                if (FDevModeHandle) {
                    FDevMode = static_cast<DEVMODEW*>(GlobalLock(FDevModeHandle));
                    // If the lock or the driver's fill fails, the memory is released at once, so a
                    // DEVMODE with unfilled contents is never kept.
                    if (!FDevMode ||
                        Gate.DocumentProperties(FPrinterHandle, WStr(device), FDevMode, nullptr, DM_OUT_BUFFER) < 0)
                        FreeDevMode();
                }
            }
        }
    } else {
        FPrinterHandle = nullptr;
    }
    if (FDevMode)
        ReadCapabilities(FDevMode->dmFields);
}

const TPrinterDevice* TPrinter::SelectedDevice()
{
    // The index comes first because asking for it may select the default printer, which also
    // builds the list.
    const int32_t index = GetPrinterIndex();
    const auto* entry = static_cast<const TPrinterDevice*>(GetPrinterList()->GetObject(index));
    if (!entry)
        RaisePrinterError(PrinterNotValidText);
    return entry;
}

int32_t TPrinter::GetPrinterIndex()
{
    // SelectDefaultPrinter either sets the index or raises, so -1 is not returned from here.
    if (FPrinterIndex == -1)
        SelectDefaultPrinter();
    return FPrinterIndex;
}

void TPrinter::GetPrinterInfo(std::u16string& device, std::u16string& driver, std::u16string& port,
                              HGLOBAL& devMode)
{
    // Must precede the reading of FDevModeHandle: selecting the default printer on the way may be
    // what creates it.
    const TPrinterDevice* entry = SelectedDevice();
    device = entry->Device;
    driver = entry->Driver;
    port = entry->Port;
    devMode = FDevModeHandle;
}

// Moves between no context, information context and device context. A request for the current
// state does nothing, an information context is not made while a device context exists, and going
// back to no context is refused during a job.
void TPrinter::SetDeviceState(uint8_t state)
{
    if (state == FDeviceState)
        return;
    if (state == PrinterNoContext) {
        CheckJobState(false);
        DropContext();
        return;
    }
    // A device context also serves for measuring.
    if (state == PrinterInfoContext && FDeviceState == PrinterDeviceContext)
        return;
    DropContext();
    // Selecting the default printer here calls SetDeviceState again for no context. That returns
    // at once, because DropContext has already put the state there.
    const TPrinterDevice* entry = SelectedDevice();
    const auto make = state == PrinterInfoContext ? Gate.CreateIC : Gate.CreateDC;
    // The DEVMODE's orientation and copies enter the context at this point. If creation fails, FDC
    // is nil and the state still says no context, so a later call can try again.
    FDC = make(NameOrNil(entry->Driver), WStr(entry->Device), NameOrNil(entry->Port), FDevMode);
    if (!FDC)
        RaisePrinterError(PrinterNotValidText);
    FDeviceState = state;
    GetCanvas()->SetHandle(FDC);
}

void TPrinter::DropContext()
{
    // The canvas lets go of the handle before it is deleted, so it never holds a dead context.
    if (FCanvas)
        FCanvas->SetHandle(nullptr);
    if (FDC)
        Gate.DeleteDC(FDC);
    FDC = nullptr;
    FDeviceState = PrinterNoContext;
}

void TPrinter::CheckJobState(bool printingExpected)
{
    if (printingExpected && !FPrinting)
        RaisePrinterError(PrinterNotPrintingText);
    if (!printingExpected && FPrinting)
        RaisePrinterError(PrinterPrintingText);
}

void TPrinter::ReadCapabilities(DWORD fields)
{
    // Starts from zero so that bits of the previous DEVMODE do not linger.
    FCapabilities = 0;
    if (fields & DM_COPIES)
        FCapabilities |= PrinterCanCopies;
    if (fields & DM_ORIENTATION)
        FCapabilities |= PrinterCanOrientation;
    if (fields & DM_COLLATE)
        FCapabilities |= PrinterCanCollate;
}

TPrinterCanvas* TPrinter::GetCanvas()
{
    if (!FCanvas)
        FCanvas = New<TPrinterCanvas>(this);
    return FCanvas;
}

void TPrinter::EndJobState()
{
    FPrinting = false;
    FAborted = false;
    FPageNumber = 0;
}

// Prepares the context and the font first, while a failure can still raise without leaving a job
// behind. Each later failure calls EndJobState before raising, so that the printer can be used
// again.
void TPrinter::StartJob()
{
    CheckJobState(false);
    SetDeviceState(PrinterDeviceContext);
    TPrinterCanvas* canvas = GetCanvas();
    canvas->ResetState();
    canvas->UpdateFont();
    FPrinting = true;
    // Cleared before the abort procedure is installed, because PrinterAbortProc reads this flag to
    // decide whether printing goes on.
    FAborted = false;
    FPageNumber = 1;
    DOCINFOW info = {};
    info.cbSize = sizeof info;
    info.lpszDocName = WStr(Title);
    Gate.SetAbortProc(FDC, PrinterAbortProc);
    if (Gate.StartDoc(FDC, &info) <= 0) {
        // EndJobState only assigns fields, so the error left by StartDoc is still there for
        // RaiseCallFailed.
        EndJobState();
        RaiseCallFailed("StartDoc");
    }
    if (Gate.StartPage(FDC) <= 0) {
        // AbortDoc may overwrite the last error, so it is saved and restored for RaiseCallFailed,
        // which reads it again.
        const DWORD error = GetLastError();
        Gate.AbortDoc(FDC);
        EndJobState();
        SetLastError(error);
        RaiseCallFailed("StartPage");
    }
}

void TPrinter::EndJob()
{
    CheckJobState(true);
    const bool aborted = FAborted;
    // After AbortDoc the page is gone with the document: its end is no
    // failure.
    if (Gate.EndPage(FDC) <= 0 && !aborted) {
        const DWORD error = GetLastError();
        Gate.AbortDoc(FDC);
        EndJobState();
        SetLastError(error);
        RaiseCallFailed("EndPage");
    }
    // EndDoc is skipped for an aborted document, since AbortDoc has already ended it.
    if (!aborted && Gate.EndDoc(FDC) <= 0) {
        EndJobState();
        RaiseCallFailed("EndDoc");
    }
    EndJobState();
}

void TPrinter::AbortJob()
{
    CheckJobState(true);
    Gate.AbortDoc(FDC);
    FAborted = true;
    // EndJob sees FAborted and skips EndDoc. It also clears FPrinting, without which the
    // SetDeviceState call below would raise PrinterPrintingText.
    EndJob();
    // The context of an aborted document is not trusted with another one
    // (Wine's refuses the next StartDoc): the next job makes a new one.
    SetDeviceState(PrinterNoContext);
}

DEVMODEW* TPrinter::DevModeForChange()
{
    CheckJobState(false);
    // Called for its effect: with nothing selected it selects the default printer, which normally
    // brings the DEVMODE tested next.
    GetPrinterIndex();
    if (!FDevMode)
        RaisePrinterError(PrinterNotSupportedText);
    SetDeviceState(PrinterNoContext);
    return FDevMode;
}

void TPrinter::SetOrientation(int32_t orientation)
{
    DEVMODEW* mode = DevModeForChange();
    // Every value other than PrinterLandscape counts as portrait.
    mode->dmOrientation = orientation == PrinterLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
}

void TPrinter::SetCopies(int32_t count)
{
    DEVMODEW* mode = DevModeForChange();
    mode->dmCopies = short(count);
}

int32_t TPrinter::GetCopies()
{
    // Selects the default printer if needed, so that its DEVMODE can be read. Unlike the setters
    // this keeps the context and is allowed during a job.
    GetPrinterIndex();
    if (!FDevMode)
        RaisePrinterError(PrinterNotSupportedText);
    return FDevMode->dmCopies;
}

int32_t TPrinter::GetPageWidth()
{
    // During a job this leaves the device context in place, so the page can be measured while
    // printing.
    SetDeviceState(PrinterInfoContext);
    return Gate.GetDeviceCaps(FDC, HORZRES);
}

int32_t TPrinter::GetPageHeight()
{
    SetDeviceState(PrinterInfoContext);
    return Gate.GetDeviceCaps(FDC, VERTRES);
}

void TPrinter::DoAbortCheck()
{
    if (OnAbortCheck.Code)
        OnAbortCheck.Code(OnAbortCheck.Data, this);
}

// ---- the global printer ------------------------------------------------------------------

TPrinter* GlobalPrinter()
{
    if (!Global)
        Global = New<TPrinter>();
    return Global;
}

void FreeGlobalPrinter()
{
    FreeAndNil(Global);
}

BOOL CALLBACK PrinterAbortProc(HDC, int)
{
    // With no global printer there is nobody to ask, and printing continues.
    if (!Global)
        return TRUE;
    // The spooler calls from its own frames: nothing may unwind into them.
    try {
        Global->DoAbortCheck();
    } catch (...) {
        // The exception is shown and ends here; it does not cancel the job by itself, as the
        // result depends on Aborted alone.
        ShowException(std::current_exception(), ExceptAddr());
    }
    // Returning FALSE tells GDI to cancel the job.
    return !Global->Aborted();
}
