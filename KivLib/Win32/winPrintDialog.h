// The system's print dialog over the global printer (portPrinters): it opens
// with the selected printer and its settings and, when confirmed, selects
// what the user chose (printer, DEVMODE, copies) and keeps the range fields.
//
// The dialog opens centred over an owner that is not the application
// window, a third of the free height down. Without any printer it does not
// open: the user is told so and the result is false.
//
// Ownership: the DEVNAMES and the copy of the DEVMODE the dialog is given
// are freed here unless the printer takes the returned DEVMODE; the hook's
// thunk lives as long as the dialog object.
// Threads: the main thread; the dialog is modal.
// Raises: EPrinter "Operation not supported on selected printer" from
// SetCopies for a printer without a DEVMODE.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <cstdint>
#include <string>

#include "winCommonDialogs.h"
#include "winThunks.h"

// The record size the print dialog is given on 32-bit Windows (the packed
// structure; each build passes its own headers' size, the i686 build checks
// it).
constexpr size_t PrintDialogRecordSize32 = 66;
#if defined(__i386__)
static_assert(sizeof(PRINTDLGW) == PrintDialogRecordSize32);
#endif

// Options of the print dialog.
constexpr uint8_t pdoPrintToFile = 1;       // print to file allowed
constexpr uint8_t pdoPageNums = 2;          // page numbers allowed
constexpr uint8_t pdoSelection = 4;         // selection allowed
constexpr uint8_t pdoWarning = 8;           // warnings
constexpr uint8_t pdoHelp = 16;             // help button
constexpr uint8_t pdoDisablePrintToFile = 32;

// Print ranges.
constexpr uint8_t prAllPages = 0;
constexpr uint8_t prSelection = 1;
constexpr uint8_t prPageNums = 2;

// The caption of the message that there is no printer.
constexpr const char16_t* PrintDialogCaption = u"Print";

// The DEVNAMES of the names (offsets in characters: the driver at 4, then
// the device and the port, each with its zero), in movable zeroed memory
// sized from their lengths; nil when the memory cannot be had.
HGLOBAL BuildDevNames(const std::u16string& driver, const std::u16string& device, const std::u16string& port);
// The names at the DEVNAMES' offsets, each cut to the memory; false for
// memory too small for the header.
bool ReadDevNames(HGLOBAL devNames, std::u16string& driver, std::u16string& device, std::u16string& port);
// ReadDevNames, then the printer's SelectPrinter with the DEVMODE (which
// becomes the printer's).
bool ApplyDevNames(HGLOBAL devNames, HGLOBAL devMode);
// A new movable block with the same bytes; nil for nil.
HGLOBAL CopyGlobalMemory(HGLOBAL memory);
// Moves the window (size, z-order and activation unchanged) to the owner's
// left + (owner width - width) div 2, top + (owner height - height) div 3;
// the work area stands in for an owner without a rectangle.
void CenterOverOwner(HWND owner, HWND window);

class TPrintDialog : public TCommonDialog {
public:
    using TCommonDialog::TCommonDialog;
    // The hook's thunk.
    void Dispose() override;

    // Builds the record from the printer and the fields, runs the dialog and
    // applies the choice when confirmed.
    bool Execute() override;
    // The copies of the field and of the printer's DEVMODE.
    void SetCopies(int32_t count);
    // The print and setup hook: centres the dialog at WM_INITDIALOG; 0 for
    // every message.
    LRESULT HookProc(TWndProcArgs& args);

    uint8_t Collate = 0;
    uint8_t PrintToFile = 0;
    int32_t ToPage = 0;
    int32_t MaxPage = 0;
    int32_t MinPage = 0;
    int32_t FromPage = 0;
    int32_t Copies = 0;
    uint8_t Options = 0;
    uint8_t PrintRange = prAllPages;

protected:
    // Tells the user why the dialog cannot open.
    virtual void ShowProblem(const std::string& text);

private:
    void* FHookThunk = nullptr;
};
