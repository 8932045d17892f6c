// Printers: the list of printers the system knows, the selected printer
// with its driver settings (a DEVMODE in movable global memory), its device
// context, and the print job of one document; and the canvas that hands the
// context to the code that draws.
//
// TPrinter: one global object (GlobalPrinter, made on the first call, freed
// when the unit ends). No printer is selected at first; the first use that
// needs one selects the system's default printer. A device context is made
// on demand: an information context to measure the page, a device context
// for a job, which also serves for measuring while it exists. Changing the
// orientation or the copies drops the context, so that the next use takes
// the new settings. A job runs from StartJob to EndJob (or AbortJob, which
// ends it without EndDoc).
//
// Names are UTF-16 throughout (the system's wide calls), so printers, drivers
// and ports whose names lie outside the ANSI code page work.
//
// Every call into the spooler and into GDI for the printer goes through the
// printer gate (PrinterGate), which tests replace with a fake.
//
// Ownership: the printer owns its list with the entries, the canvas, the
// printer handle, the device context and the DEVMODE memory. A DEVMODE
// handed to SelectPrinter becomes the printer's.
// Threads: the main thread only.
// Raises: EPrinter with one of the texts below for the printer's own
// conditions; EPrinter naming the call and the system's error when StartDoc,
// StartPage, EndPage or EndDoc fails; EOSError (RaiseLastOSError) when the
// printers cannot be enumerated.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../zuExceptions.h"
#include "../zuTypes.h"

class TStringList;
class TPrinter;

KIV_DECLARE_EXCEPTION(EPrinter, TCommonException);

// The size of the document record on 32-bit Windows (each build passes its
// own headers' size; the i686 build checks it).
constexpr size_t DocInfoRecordSize32 = 20;
#if defined(__i386__)
static_assert(sizeof(DOCINFOW) == DocInfoRecordSize32);
#endif

// ---- texts ----------------------------------------------------------------------------

constexpr const char* PrinterNotPrintingText = "Printer is not currently printing";
constexpr const char* PrinterPrintingText = "Printing in progress";
constexpr const char* PrinterNotValidText = "Printer selected is not valid";
// The display name of a printer on a port: printer, port.
constexpr const char* PrinterOnPortText = "%s on %s";
constexpr const char* PrinterNotSupportedText = "Operation not supported on selected printer";
constexpr const char* PrinterNoDefaultText = "There is no default printer currently selected";
// A failed job call: the call, the system's error code and text.
constexpr const char* PrinterCallFailedText = "%s failed: System Error.  Code: %d.\r\n%s";

// The display name "<printer> on <port>".
std::u16string PrinterOnPortName(const std::u16string& printer, const std::u16string& port);

// ---- the gate -----------------------------------------------------------------------

// The spooler's and GDI's printer calls. Each entry is the wide system call
// of its name with the same arguments and calling convention (EnumPrinters
// and OpenPrinter without the server name and the defaults); failures set
// the thread's last error.
struct TPrinterGate {
    BOOL (WINAPI* EnumPrinters)(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned);
    DWORD (WINAPI* GetProfileString)(const wchar_t* section, const wchar_t* key, const wchar_t* fallback, wchar_t* out,
                              DWORD size);
    BOOL (WINAPI* OpenPrinter)(const wchar_t* name, HANDLE* printer);
    BOOL (WINAPI* ClosePrinter)(HANDLE printer);
    LONG (WINAPI* DocumentProperties)(HANDLE printer, const wchar_t* device, DEVMODEW* out, DEVMODEW* in, DWORD mode);
    HDC (WINAPI* CreateIC)(const wchar_t* driver, const wchar_t* device, const wchar_t* port, const DEVMODEW* mode);
    HDC (WINAPI* CreateDC)(const wchar_t* driver, const wchar_t* device, const wchar_t* port, const DEVMODEW* mode);
    BOOL (WINAPI* DeleteDC)(HDC dc);
    int (WINAPI* GetDeviceCaps)(HDC dc, int index);
    int (WINAPI* SetAbortProc)(HDC dc, ABORTPROC procedure);
    int (WINAPI* StartDoc)(HDC dc, const DOCINFOW* info);
    int (WINAPI* StartPage)(HDC dc);
    int (WINAPI* EndPage)(HDC dc);
    int (WINAPI* EndDoc)(HDC dc);
    int (WINAPI* AbortDoc)(HDC dc);
    // The print dialog (comdlg32), which chooses the printer and its settings.
    BOOL (WINAPI* PrintDlg)(PRINTDLGW* record);
};

// The gate in use: the system's calls unless replaced.
const TPrinterGate& PrinterGate();
// Replaces the gate; entries left nil take the system's call.
void SetPrinterGate(const TPrinterGate& gate);

// ---- the printer ----------------------------------------------------------------------

// One printer of the list: driver, device and port (driver and port may be
// empty).
class TPrinterDevice : public TCommonObject {
public:
    TPrinterDevice(std::u16string driver, std::u16string device, std::u16string port)
        : Driver(std::move(driver)), Device(std::move(device)), Port(std::move(port))
    {
    }
    // The same device (ignoring case) and, when the entry has a port, the
    // same port.
    bool Matches(const std::u16string& driver, const std::u16string& device, const std::u16string& port) const;

    std::u16string Driver;
    std::u16string Device;
    std::u16string Port;
};

// The font of a canvas: its pixels per inch and its size in points.
class TFont : public TCommonObject {
public:
    TFont();
    int32_t PixelsPerInch;
    int32_t Size = 9;
};

// The screen's LOGPIXELSY, read once when the unit starts: the pixels per
// inch a new font begins with.
extern int32_t ScreenPixelsPerInch;

// A drawing surface over a device context.
class TCanvas : public TCommonObject {
public:
    TCanvas();
    void Dispose() override;

    virtual void SetHandle(HDC dc);
    virtual HDC GetHandle();
    // Forgets what the canvas selected into its context (it selects
    // nothing of its own yet).
    virtual void ResetState();

    TFont* Font() const { return FFont; }

protected:
    TFont* FFont = nullptr;
    HDC FHandle = nullptr;
};

class TPrinterCanvas : public TCanvas {
public:
    explicit TPrinterCanvas(TPrinter* printer) : FPrinter(printer) {}

    // The printer's context; the first call makes an information context
    // (UpdateHandle).
    HDC GetHandle() override;
    // The printer's information context, then UpdateFont.
    void UpdateHandle();
    // The font's pixels per inch become the printer's LOGPIXELSY.
    void UpdateFont();
    // The context as it stands (nil when none), without making one.
    HDC CurrentHandle() const { return FHandle; }

private:
    TPrinter* FPrinter;
};

// The capability bits of the DEVMODE's fields.
constexpr uint8_t PrinterCanCopies = 1;      // DM_COPIES
constexpr uint8_t PrinterCanOrientation = 2;  // DM_ORIENTATION
constexpr uint8_t PrinterCanCollate = 4;      // DM_COLLATE

// The device context states.
constexpr uint8_t PrinterNoContext = 0;
constexpr uint8_t PrinterInfoContext = 1;
constexpr uint8_t PrinterDeviceContext = 2;

// Orientations of SetOrientation.
constexpr int32_t PrinterPortrait = 0;
constexpr int32_t PrinterLandscape = 1;

// A method that receives the printer.
struct TPrinterAbortCheck {
    void (*Code)(void* data, TPrinter* printer) = nullptr;
    void* Data = nullptr;
};

class TPrinter : public TCommonObject {
public:
    TPrinter();
    // Ends a running job, drops the context, frees the list, the canvas, the
    // printer handle and the DEVMODE.
    void Dispose() override;

    // Not while printing. Makes the device context, starts a document named
    // by Title and its first page.
    void StartJob();
    // Requires a running job: ends the page and (unless aborted) the
    // document. The job counts as ended also when a call fails.
    void EndJob();
    // Requires a running job: AbortDoc, then EndJob; the context goes, so
    // that the next job starts on a new one.
    void AbortJob();

    TPrinterCanvas* GetCanvas();
    // Not while printing: 0 portrait, 1 landscape into the DEVMODE.
    void SetOrientation(int32_t orientation);
    int32_t GetCopies();
    void SetCopies(int32_t count);
    // The page in device pixels (HORZRES, VERTRES).
    int32_t GetPageWidth();
    int32_t GetPageHeight();

    // The display names, each with its TPrinterDevice; built on first use.
    TStringList* GetPrinterList();
    // The selected entry; the default printer is selected first when none is.
    int32_t GetPrinterIndex();
    // Not while printing. Takes the DEVMODE handle (nil: the driver's
    // defaults are fetched), selects the entry of the device and port (added
    // when missing) and opens the printer.
    void SelectPrinter(const std::u16string& device, const std::u16string& driver, const std::u16string& port,
                       HGLOBAL devMode);
    void SelectDefaultPrinter();
    // The selected entry's names and the DEVMODE handle (still the
    // printer's).
    void GetPrinterInfo(std::u16string& device, std::u16string& driver, std::u16string& port, HGLOBAL& devMode);
    void SetDeviceState(uint8_t state);
    // "Printer is not currently printing" when a job is expected and none
    // runs; "Printing in progress" when none is expected and one runs.
    void CheckJobState(bool printingExpected);
    void ReadCapabilities(DWORD fields);
    void FreePrinterList();

    // Calls OnAbortCheck when set.
    virtual void DoAbortCheck();

    // The document's name of the next job.
    std::u16string Title;
    TPrinterAbortCheck OnAbortCheck;

    bool Printing() const { return FPrinting; }
    bool Aborted() const { return FAborted; }
    int32_t PageNumber() const { return FPageNumber; }
    uint8_t Capabilities() const { return FCapabilities; }
    uint8_t DeviceState() const { return FDeviceState; }
    // The DEVMODE, locked while the printer holds it; nil without one.
    DEVMODEW* DevMode() const { return FDevMode; }

private:
    const TPrinterDevice* SelectedDevice();
    void FreeDevMode();
    void ClosePrinterHandle();
    // The context (and the canvas's hold of it) goes.
    void DropContext();
    // The DEVMODE for a setting, after the checks both setters share.
    DEVMODEW* DevModeForChange();
    // The job's context after a failed call: the job is over.
    void EndJobState();

    TPrinterCanvas* FCanvas = nullptr;
    int32_t FPageNumber = 0;
    TStringList* FPrinters = nullptr;
    int32_t FPrinterIndex = -1;
    bool FPrinting = false;
    bool FAborted = false;
    uint8_t FCapabilities = 0;
    uint8_t FDeviceState = PrinterNoContext;
    HDC FDC = nullptr;
    DEVMODEW* FDevMode = nullptr;
    HGLOBAL FDevModeHandle = nullptr;
    HANDLE FPrinterHandle = nullptr;
};

// The global printer, made on the first call.
TPrinter* GlobalPrinter();
// Frees the global printer (the next GlobalPrinter makes a new one). For
// tests that change the system's printers.
void FreeGlobalPrinter();

// The abort procedure of every job: the global printer's DoAbortCheck;
// the spooler goes on unless the job was aborted.
BOOL CALLBACK PrinterAbortProc(HDC dc, int error);

// The field before the next comma, blanks before it skipped; the position
// moves past the comma. False when nothing is left.
bool FetchCommaField(const std::u16string& text, size_t& position, std::u16string& field);
// CompareStringW of the user's locale, ignoring case: -1, 0 or 1.
int32_t PrinterNameCompare(const std::u16string& a, const std::u16string& b);
bool PrinterNameEqual(const std::u16string& a, const std::u16string& b);
// Raises EPrinter with the text.
[[noreturn]] void RaisePrinterError(const char* text);
