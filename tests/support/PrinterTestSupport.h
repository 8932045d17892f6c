// Helpers of the printer and print-dialog tests. Windows only.
//
// TFakeSpooler: a printer gate over printers that exist only in the test.
// It lists them at levels 4 and 5 the way the spooler lays out its records
// (the names behind the array), answers the default printer and the
// profile's device line, hands out DEVMODEs and fake contexts, records every
// job call, and fails the calls it is told to. While one lives, the global
// printer is a new one (freed before and after), so that no test sees
// another's selection.
//
// EnsureFilePrinter: the real printer of the Wine prefix that the printing
// tests use. On first use it adds Wine's PostScript driver (with a small PPD
// of our own) and a printer whose port is a Linux file path, to which Wine
// writes every job, and makes it the default printer.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "KivLib/Win32/portPrinters.h"

struct TFakePrinter {
    std::u16string Name;
    // Comma-separated, as level 5 gives them.
    std::u16string Ports;
};

class TFakeSpooler {
public:
    TFakeSpooler();
    ~TFakeSpooler();
    TFakeSpooler(const TFakeSpooler&) = delete;
    TFakeSpooler& operator=(const TFakeSpooler&) = delete;

    std::vector<TFakePrinter> Printers;
    // What PRINTER_ENUM_DEFAULT lists (none when empty), or the error it
    // fails with.
    std::u16string DefaultName;
    DWORD DefaultError = 0;
    // The profile's "device" line of the "windows" section.
    std::u16string ProfileDevice;

    // Calls that fail, with the error they leave.
    bool OpenFails = false;
    bool CreateFails = false;
    bool StartDocFails = false;
    bool StartPageFails = false;
    bool EndPageFails = false;
    bool EndDocFails = false;
    DWORD FailError = ERROR_INVALID_PRINTER_NAME;

    // The DEVMODE the driver gives: the size it reports and its fields.
    LONG DevModeSize = sizeof(DEVMODEW);
    DWORD Fields = DM_ORIENTATION | DM_COPIES | DM_COLLATE;
    short Copies = 1;

    // What the contexts answer.
    int PageWidth = 2480;
    int PageHeight = 3508;
    int PixelsPerInch = 300;

    // "OpenPrinter <name>", "CreateIC <driver>|<device>|<port>", "CreateDC ...",
    // "DeleteDC", "StartDoc <title>", "StartPage", "EndPage", "EndDoc",
    // "AbortDoc", "ClosePrinter".
    std::vector<std::string> Calls;
    // The DEVMODE values the last context was made with (-1 without one).
    short LastOrientation = -1;
    short LastCopies = -1;
    // The names of the last context.
    std::u16string LastDriver;
    std::u16string LastDevice;
    std::u16string LastPort;
    // The abort procedure of the last job.
    ABORTPROC AbortProc = nullptr;
    int LiveContexts = 0;
    int OpenHandles = 0;

    // The print dialog; false (cancelled) when unset.
    std::function<BOOL(PRINTDLGW*)> OnPrintDlg;

    bool Called(const std::string& call) const;

private:
    TPrinterGate FSaved;
};

// The name of the printer the set-up adds: outside the ANSI code page on
// purpose.
extern const std::u16string FilePrinterName;

// Adds the file printer to the prefix when missing and makes it the
// default; false with the reason when it cannot. The output path is the
// Windows path of the file that receives the jobs.
bool EnsureFilePrinter(std::u16string& outputPath, std::string& problem);
