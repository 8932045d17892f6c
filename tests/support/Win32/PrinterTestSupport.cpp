/*
 * Offers two kinds of printer to test against. TFakeSpooler replaces the table of printing calls
 * with fakes that answer from its fields, and many of them log their call as a string for the test
 * to look up; its destructor puts the saved table back. EnsureFilePrinter works with the real
 * spooler instead: it finds or adds a PostScript printer whose port is a file, makes it the
 * default and tells where its output goes.
 */
#include "../PrinterTestSupport.h"

#include <algorithm>

#include "KivLib/Win32/winStrings.h"
#include "support/FileTestSupport.h"
#include "support/WinePaths.h"

const std::u16string FilePrinterName = u"YalViewer Printer \u65E5\u672C";

namespace {

// Set while a TFakeSpooler lives. The fakes use it without a check, so they must be out of the
// gate before it is cleared, and only one spooler may exist at a time.
TFakeSpooler* Fake = nullptr;

std::string Narrow(const std::u16string& text)
{
    return Utf8FromWide(std::wstring(text.begin(), text.end()));
}

// Reads a null argument as an empty string, so the fakes can log and compare it like any other.
std::u16string Text(const wchar_t* text)
{
    return text ? U16(text) : std::u16string();
}

// Lays out records of type R with their names behind them, as the spooler
// does.
template <class R>
BOOL Layout(const std::vector<std::vector<std::u16string>>& names, BYTE* buffer, DWORD size, DWORD* needed,
            DWORD* returned, void (*fill)(R& record, const std::vector<const wchar_t*>& texts))
{
    // All records come first, then the strings with their terminators. Printers A and BC at level
    // 4 need two records and (2 + 3) * 2 bytes of text.
    size_t total = names.size() * sizeof(R);
    for (const auto& record : names)
        for (const auto& name : record)
            total += (name.size() + 1) * sizeof(wchar_t);
    *needed = DWORD(total);
    *returned = 0;
    // Callers usually ask first without a buffer, take the size from needed and call again with
    // enough room.
    if (!buffer || size < total) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* records = reinterpret_cast<R*>(buffer);
    // The texts start right behind the last record. The records point into the same buffer, so
    // their names last as long as it does.
    auto* text = reinterpret_cast<wchar_t*>(buffer + names.size() * sizeof(R));
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<const wchar_t*> texts;
        for (const auto& name : names[i]) {
            texts.push_back(text);
            std::copy(name.begin(), name.end(), text);
            text += name.size();
            *text++ = 0;
        }
        // Fields that fill leaves alone are then zero, not whatever the buffer held before.
        records[i] = {};
        fill(records[i], texts);
    }
    *returned = DWORD(names.size());
    return TRUE;
}

BOOL WINAPI FakeEnumPrinters(DWORD flags, DWORD level, BYTE* buffer, DWORD size, DWORD* needed, DWORD* returned)
{
    std::vector<std::vector<std::u16string>> names;
    // Asked for the default, the fake reports at most one printer, on a fixed port. Otherwise it
    // lists Printers and ignores the remaining flags.
    if (flags & PRINTER_ENUM_DEFAULT) {
        if (Fake->DefaultError) {
            *needed = 0;
            SetLastError(Fake->DefaultError);
            return FALSE;
        }
        // An empty name means no default printer: the call then succeeds with no records.
        if (!Fake->DefaultName.empty())
            names.push_back({Fake->DefaultName, u"LPT1:"});
    } else {
        // Level 4 records carry no port. The level 5 fill reads a second text, so the port must be
        // in the list there.
        for (const TFakePrinter& printer : Fake->Printers)
            names.push_back(level == 4 ? std::vector<std::u16string>{printer.Name}
                                       : std::vector<std::u16string>{printer.Name, printer.Ports});
    }
    if (names.empty()) {
        *needed = 0;
        *returned = 0;
        return TRUE;
    }
    if (level == 4)
        return Layout<PRINTER_INFO_4W>(names, buffer, size, needed, returned,
                                       [](PRINTER_INFO_4W& r, const std::vector<const wchar_t*>& t) {
                                           r.pPrinterName = const_cast<wchar_t*>(t[0]);
                                       });
    // Whatever is not level 4 is laid out as level 5, so callers must ask for one of these two.
    return Layout<PRINTER_INFO_5W>(names, buffer, size, needed, returned,
                                   [](PRINTER_INFO_5W& r, const std::vector<const wchar_t*>& t) {
                                       r.pPrinterName = const_cast<wchar_t*>(t[0]);
                                       r.pPortName = const_cast<wchar_t*>(t[1]);
                                   });
}

DWORD WINAPI FakeGetProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* fallback, wchar_t* out,
                           DWORD size)
{
    // Knows a single entry, device in the section windows; other requests get the fallback.
    std::u16string value = Text(section) == u"windows" && Text(key) == u"device" ? Fake->ProfileDevice : Text(fallback);
    if (size == 0)
        return 0;
    // Leaves room for the terminator: with a size of 5, Laser comes back as Lase and the result is
    // 4.
    value = value.substr(0, size - 1);
    std::copy(value.begin(), value.end(), out);
    out[value.size()] = 0;
    return DWORD(value.size());
}

// Decides whether opening a printer or making a context for it can succeed.
bool Known(const std::u16string& name)
{
    return std::any_of(Fake->Printers.begin(), Fake->Printers.end(),
                       [&](const TFakePrinter& p) { return PrinterNameEqual(p.Name, name); });
}

BOOL WINAPI FakeOpenPrinter(const wchar_t* name, HANDLE* printer)
{
    // Logged before the outcome is known, so failed attempts appear in Calls too.
    Fake->Calls.push_back("OpenPrinter " + Narrow(Text(name)));
    if (Fake->OpenFails || !Known(Text(name))) {
        SetLastError(Fake->FailError);
        return FALSE;
    }
    // The handle is just a nonzero number made from the count, 0x7001 for the first. Numbers come
    // round again after a close, so they do not identify a printer.
    ++Fake->OpenHandles;
    *printer = reinterpret_cast<HANDLE>(uintptr_t(0x7000 + Fake->OpenHandles));
    return TRUE;
}

BOOL WINAPI FakeClosePrinter(HANDLE)
{
    Fake->Calls.push_back("ClosePrinter");
    // Back at 0 once every successful open has been matched by a close; the handle itself is not
    // looked at.
    --Fake->OpenHandles;
    return TRUE;
}

LONG WINAPI FakeDocumentProperties(HANDLE, const wchar_t*, DEVMODEW* out, DEVMODEW*, DWORD mode)
{
    // Mode 0 asks for the size. The answer is the test's own number and does not limit what is
    // written below.
    if (mode == 0)
        return Fake->DevModeSize;
    if (!out || !(mode & DM_OUT_BUFFER))
        return -1;
    // A driver writes its whole DEVMODE, whatever it reported.
    DEVMODEW mine = {};
    mine.dmSize = sizeof mine;
    // Orientation and copies are filled in whatever Fields says, so a test can drop a flag and see
    // whether the caller heeds it.
    mine.dmFields = Fake->Fields;
    mine.dmOrientation = DMORIENT_PORTRAIT;
    mine.dmCopies = Fake->Copies;
    *out = mine;
    return IDOK;
}

// Serves both kinds of context. The names are kept even when the call fails, orientation and
// copies only when it succeeds.
HDC MakeContext(const char* kind, const wchar_t* driver, const wchar_t* device, const wchar_t* port,
                const DEVMODEW* mode)
{
    Fake->LastDriver = Text(driver);
    Fake->LastDevice = Text(device);
    Fake->LastPort = Text(port);
    // Gives entries such as "CreateDC winspool|Laser|LPT1:"; a null argument leaves its place
    // empty.
    Fake->Calls.push_back(std::string(kind) + " " + Narrow(Fake->LastDriver) + "|" + Narrow(Fake->LastDevice) + "|" +
                          Narrow(Fake->LastPort));
    if (Fake->CreateFails || !Known(Fake->LastDevice)) {
        SetLastError(Fake->FailError);
        return nullptr;
    }
    // Here -1 tells a call without a DEVMODE from one that carries values.
    Fake->LastOrientation = mode ? mode->dmOrientation : -1;
    Fake->LastCopies = mode ? mode->dmCopies : -1;
    ++Fake->LiveContexts;
    return reinterpret_cast<HDC>(uintptr_t(0x9000 + Fake->LiveContexts));
}

HDC WINAPI FakeCreateIC(const wchar_t* driver, const wchar_t* device, const wchar_t* port, const DEVMODEW* mode)
{
    return MakeContext("CreateIC", driver, device, port, mode);
}

HDC WINAPI FakeCreateDC(const wchar_t* driver, const wchar_t* device, const wchar_t* port, const DEVMODEW* mode)
{
    return MakeContext("CreateDC", driver, device, port, mode);
}

BOOL WINAPI FakeDeleteDC(HDC)
{
    Fake->Calls.push_back("DeleteDC");
    --Fake->LiveContexts;
    return TRUE;
}

int WINAPI FakeGetDeviceCaps(HDC, int index)
{
    // Both axes share one resolution, and an index that is not listed gives 0.
    switch (index) {
    case HORZRES:
        return Fake->PageWidth;
    case VERTRES:
        return Fake->PageHeight;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return Fake->PixelsPerInch;
    default:
        return 0;
    }
}

int WINAPI FakeSetAbortProc(HDC, ABORTPROC procedure)
{
    // Only kept for the test; none of the fakes calls it.
    Fake->AbortProc = procedure;
    return 1;
}

// The common answer of the page and end calls: a positive number for success, or SP_ERROR with
// FailError as the last error.
int Job(const char* call, bool fails)
{
    Fake->Calls.push_back(call);
    if (fails) {
        SetLastError(Fake->FailError);
        return SP_ERROR;
    }
    return 1;
}

int WINAPI FakeStartDoc(HDC, const DOCINFOW* info)
{
    Fake->Calls.push_back("StartDoc " + Narrow(Text(info->lpszDocName)));
    if (Fake->StartDocFails) {
        SetLastError(Fake->FailError);
        return SP_ERROR;
    }
    // StartDoc returns a job number, and a positive one means success.
    return 42;
}

int WINAPI FakeStartPage(HDC)
{
    return Job("StartPage", Fake->StartPageFails);
}

int WINAPI FakeEndPage(HDC)
{
    return Job("EndPage", Fake->EndPageFails);
}

int WINAPI FakeEndDoc(HDC)
{
    return Job("EndDoc", Fake->EndDocFails);
}

int WINAPI FakeAbortDoc(HDC)
{
    return Job("AbortDoc", false);
}

BOOL WINAPI FakePrintDlg(PRINTDLGW* record)
{
    Fake->Calls.push_back("PrintDlg");
    // Without a handler the dialog counts as cancelled.
    return Fake->OnPrintDlg ? Fake->OnPrintDlg(record) : FALSE;
}

}  // namespace

TFakeSpooler::TFakeSpooler() : FSaved(PrinterGate())
{
    // Comes before the swap, so that any printer calls it makes still go to the gate in force
    // until now.
    FreeGlobalPrinter();
    Fake = this;
    SetPrinterGate({
        .EnumPrinters = FakeEnumPrinters,
        .GetProfileString = FakeGetProfileString,
        .OpenPrinter = FakeOpenPrinter,
        .ClosePrinter = FakeClosePrinter,
        .DocumentProperties = FakeDocumentProperties,
        .CreateIC = FakeCreateIC,
        .CreateDC = FakeCreateDC,
        .DeleteDC = FakeDeleteDC,
        .GetDeviceCaps = FakeGetDeviceCaps,
        .SetAbortProc = FakeSetAbortProc,
        .StartDoc = FakeStartDoc,
        .StartPage = FakeStartPage,
        .EndPage = FakeEndPage,
        .EndDoc = FakeEndDoc,
        .AbortDoc = FakeAbortDoc,
        .PrintDlg = FakePrintDlg,
    });
}

TFakeSpooler::~TFakeSpooler()
{
    // The order matters: the global printer is freed while the fakes still work, then the old gate
    // returns, and only then is the pointer behind the fakes cleared.
    FreeGlobalPrinter();
    SetPrinterGate(FSaved);
    Fake = nullptr;
}

// Compares whole entries: "StartDoc" alone does not match "StartDoc Report", while "EndDoc" is
// complete as it stands.
bool TFakeSpooler::Called(const std::string& call) const
{
    return std::find(Calls.begin(), Calls.end(), call) != Calls.end();
}

// ---- the file printer of the prefix ---------------------------------------------------------

namespace {

constexpr const wchar_t* PostScriptDriverName = L"Wine PostScript Driver";
constexpr const wchar_t* PostScriptDriverFile = L"wineps.drv";
constexpr const wchar_t* PpdFileName = L"YalViewerPrinter.ppd";
constexpr const wchar_t* OutputFileName = L"YalViewerPrinter.ps";

// A small printer description of our own: a colour PostScript printer of
// 300 dpi with A4 and Letter paper.
constexpr const char PpdText[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*FormatVersion: \"4.3\"\n"
    "*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n"
    "*PCFileName: \"YALPRINT.PPD\"\n"
    "*Manufacturer: \"YalViewer\"\n"
    "*Product: \"(YalViewer Test Printer)\"\n"
    "*ModelName: \"YalViewer Test Printer\"\n"
    "*ShortNickName: \"YalViewer Test Printer\"\n"
    "*NickName: \"YalViewer Test Printer\"\n"
    "*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n"
    "*ColorDevice: True\n"
    "*DefaultColorSpace: RGB\n"
    "*FileSystem: False\n"
    "*Throughput: \"1\"\n"
    "*TTRasterizer: Type42\n"
    "*DefaultResolution: 300dpi\n"
    "*OpenUI *PageSize: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A4\n"
    "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
    "*PageSize Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n"
    "*OpenUI *PageRegion: PickOne\n"
    "*OrderDependency: 10 AnySetup *PageRegion\n"
    "*DefaultPageRegion: A4\n"
    "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
    "*PageRegion Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"\n"
    "*CloseUI: *PageRegion\n"
    "*DefaultImageableArea: A4\n"
    "*ImageableArea A4/A4: \"18 18 577 824\"\n"
    "*ImageableArea Letter/Letter: \"18 18 594 774\"\n"
    "*DefaultPaperDimension: A4\n"
    "*PaperDimension A4/A4: \"595 842\"\n"
    "*PaperDimension Letter/Letter: \"612 792\"\n"
    "*DefaultFont: Courier\n"
    "*Font Courier: Standard \"(002.004S)\" Standard ROM\n";

// The system's path ends with a backslash, so file names can be appended directly.
std::u16string TempFolder()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return U16(folder);
}

// The port of an existing printer; empty when there is no such printer.
std::u16string PortOfPrinter(const std::u16string& name)
{
    HANDLE printer = nullptr;
    // Fails when no printer has this name. The empty result is what makes EnsureFilePrinter add
    // one.
    if (!OpenPrinterW(const_cast<wchar_t*>(WStr(name)), &printer, nullptr))
        return {};
    DWORD needed = 0;
    // Meant to fail: without a buffer it just reports the size needed.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    std::u16string port;
    // The port's text lies in the buffer behind the record, so it is copied out before the buffer
    // goes.
    if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed))
        port = U16(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPortName);
    ClosePrinter(printer);
    return port;
}

}  // namespace

// Adds the printer only when it is missing, so later runs find it again. On failure problem tells
// the reason and outputPath is left alone.
bool EnsureFilePrinter(std::u16string& outputPath, std::string& problem)
{
    std::u16string port = PortOfPrinter(FilePrinterName);
    if (port.empty()) {
        const std::u16string ppd = TempFolder() + U16(PpdFileName);
        const std::u16string output = TempFolder() + U16(OutputFileName);
        // The port has to be a Linux path, so this is settled before anything is installed.
        const std::string unixOutput = UnixPathOf(output);
        if (unixOutput.empty()) {
            problem = "the printer's output file has no Linux path (not running under Wine?)";
            return false;
        }
        WriteWholeFile(ppd, std::string(PpdText, sizeof PpdText - 1));
        // Reading the file back shows whether the writing worked. The terminating zero is counted
        // by sizeof but not written, hence the minus one.
        if (ReadWholeFile(ppd).size() != sizeof PpdText - 1) {
            problem = "the printer description could not be written";
            return false;
        }
        DRIVER_INFO_3W driver = {};
        driver.cVersion = 3;
        driver.pName = const_cast<wchar_t*>(PostScriptDriverName);
        driver.pDriverPath = const_cast<wchar_t*>(PostScriptDriverFile);
        driver.pConfigFile = const_cast<wchar_t*>(PostScriptDriverFile);
        driver.pDataFile = const_cast<wchar_t*>(WStr(ppd));
        driver.pDefaultDataType = const_cast<wchar_t*>(L"RAW");
        // APD_COPY_FROM_DIRECTORY allows files to be named by full path, as the description in the
        // temporary folder is.
        if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&driver),
                                 APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
            problem = "Wine's PostScript driver could not be added: " + SysErrorMessage(GetLastError());
            return false;
        }
        // A port that is a Linux path: Wine writes each job to that file.
        port = U16(WideFromUtf8(unixOutput).c_str());
        PRINTER_INFO_2W info = {};
        info.pPrinterName = const_cast<wchar_t*>(WStr(FilePrinterName));
        info.pPortName = const_cast<wchar_t*>(WStr(port));
        info.pDriverName = const_cast<wchar_t*>(PostScriptDriverName);
        info.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
        info.pDatatype = const_cast<wchar_t*>(L"RAW");
        info.Attributes = PRINTER_ATTRIBUTE_LOCAL;
        // Finds the driver by its name, so the driver must have been added first.
        HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
        if (!printer) {
            problem = "the printer could not be added: " + SysErrorMessage(GetLastError());
            return false;
        }
        // Closes the handle only; the printer itself stays installed.
        ClosePrinter(printer);
    }
    // Done for a printer found as well as for a new one, since another may have become the default
    // in between.
    if (!SetDefaultPrinterW(WStr(FilePrinterName))) {
        problem = "the printer could not be made the default: " + SysErrorMessage(GetLastError());
        return false;
    }
    // Taken from the port, not from the temporary folder: a printer added earlier keeps writing to
    // the path it was given then.
    outputPath = WindowsPathOfUnix(Utf8FromWide(WStr(port)));
    return true;
}
