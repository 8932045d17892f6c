/*
 * Checks what TPrintDialog puts into the PRINTDLGW record, what it takes back, and the helpers
 * that build, read and copy the global memory both sides exchange. In the faked tests TFakeSpooler
 * supplies the printers and its OnPrintDlg callback plays the user, changing the record and
 * answering TRUE or FALSE. The results are then read from the dialog and from the shared printer.
 * The last test works the real dialog through a list of steps, so it needs a desktop.
 */
#include "KivLib/Win32/winPrintDialog.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "KivLib/Win32/portPrinters.h"
#include "KivLib/Win32/winStrings.h"
#include "KivLib/kivStrings.h"
#include "support/AppTestSupport.h"
#include "support/DialogTestSupport.h"
#include "support/PrinterTestSupport.h"
#include "support/TestSupport.h"

namespace {

// The DEVMODE a dialog hands back, with the copies it says.
HGLOBAL DevModeWithCopies(short copies)
{
    // GHND gives zeroed memory, so the fields not set here read as 0, and dmFields names the two
    // that count. The caller owns the handle.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DEVMODEW));
    auto* mode = static_cast<DEVMODEW*>(GlobalLock(memory));
    mode->dmSize = sizeof(DEVMODEW);
    mode->dmFields = DM_COPIES | DM_ORIENTATION;
    mode->dmCopies = copies;
    mode->dmOrientation = DMORIENT_PORTRAIT;
    GlobalUnlock(memory);
    return memory;
}

TEST(PrintDialogParts, DevNamesHoldTheThreeNamesSizedFromTheirLengths)
{
    const std::u16string driver(1000, u'D');
    const std::u16string device = u"Printer \u65E5\u672C";
    const std::u16string port(1200, u'P');
    HGLOBAL names = BuildDevNames(driver, device, port);
    ASSERT_NE(names, nullptr);
    // The header is four 16-bit words, the room of 4 wide characters, and the offsets count
    // characters, not bytes. The device starts at 4 + 1001 = 1005 and the port at 1005 + 11 =
    // 1016; with the port's 1201 that makes 2217 characters, 4434 bytes.
    EXPECT_EQ(GlobalSize(names), (4 + driver.size() + 1 + device.size() + 1 + port.size() + 1) * sizeof(wchar_t));
    const auto* header = static_cast<const DEVNAMES*>(GlobalLock(names));
    EXPECT_EQ(header->wDriverOffset, 4);
    EXPECT_EQ(header->wDeviceOffset, 4 + 1001);
    EXPECT_EQ(header->wOutputOffset, 4 + 1001 + device.size() + 1);
    EXPECT_EQ(header->wDefault, 0);
    GlobalUnlock(names);
    std::u16string gotDriver, gotDevice, gotPort;
    ASSERT_TRUE(ReadDevNames(names, gotDriver, gotDevice, gotPort));
    EXPECT_EQ(gotDriver, driver);
    EXPECT_EQ(gotDevice, device);
    EXPECT_EQ(gotPort, port);
    GlobalFree(names);

    // Names whose offsets would not fit 16 bits are refused.
    EXPECT_EQ(BuildDevNames(std::u16string(70000, u'x'), u"d", u"p"), nullptr);
    // A DEVNAMES whose offsets point past its memory gives empty names.
    HGLOBAL broken = GlobalAlloc(GHND, sizeof(DEVNAMES) + 4);
    // The block has 8 + 4 bytes, or 6 characters: the header fills 0 to 3, the letter goes to 4,
    // and 5 stays zero and ends the name. Offsets 900 and 65535 lie outside, yet reading still
    // answers true.
    auto* bad = static_cast<DEVNAMES*>(GlobalLock(broken));
    bad->wDriverOffset = 4;
    bad->wDeviceOffset = 900;
    bad->wOutputOffset = 65535;
    static_cast<wchar_t*>(static_cast<void*>(bad))[4] = L'd';
    GlobalUnlock(broken);
    ASSERT_TRUE(ReadDevNames(broken, gotDriver, gotDevice, gotPort));
    EXPECT_EQ(gotDriver, u"d");
    EXPECT_EQ(gotDevice, u"");
    EXPECT_EQ(gotPort, u"");
    GlobalFree(broken);
    EXPECT_FALSE(ReadDevNames(nullptr, gotDriver, gotDevice, gotPort));
}

TEST(PrintDialogParts, GlobalMemoryIsCopiedByteForByte)
{
    HGLOBAL original = DevModeWithCopies(7);
    HGLOBAL copy = CopyGlobalMemory(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(GlobalSize(copy), GlobalSize(original));
    EXPECT_EQ(static_cast<DEVMODEW*>(GlobalLock(copy))->dmCopies, 7);
    GlobalUnlock(copy);
    GlobalFree(copy);
    GlobalFree(original);
    EXPECT_EQ(CopyGlobalMemory(nullptr), nullptr);
}

TEST(PrintDialog, ADriverThatKeepsTheCopiesItselfHasThemTakenFromItsDevMode)
{
    TFakeSpooler spooler;
    const std::u16string longName(1100, u'L');
    spooler.Printers = {{longName, u"LPT1:"}};
    spooler.DefaultName = longName;
    // Copied on entry, before the callback changes the record. Its hDevMode may be compared later
    // but not used, since the callback frees that block.
    PRINTDLGW seen = {};
    std::u16string driver, device, port;
    spooler.OnPrintDlg = [&](PRINTDLGW* record) {
        seen = *record;
        // ReadDevNames gives the driver first, while GetPrinterInfo gives the device first.
        ReadDevNames(record->hDevNames, driver, device, port);
        // The user chose 3 copies; the driver makes them and reports 1.
        GlobalFree(record->hDevMode);
        record->hDevMode = DevModeWithCopies(3);
        record->nCopies = 1;
        record->Flags |= PD_COLLATE;
        return TRUE;
    };
    TPrinter* printer = GlobalPrinter();
    HGLOBAL before = nullptr;
    // Fetches the printer's own DEVMODE handle for comparison. The strings are filled again by the
    // callback, so the later check of device is about the record.
    printer->GetPrinterInfo(device, driver, port, before);
    auto dialog = MakeOwned<TPrintDialog>(nullptr);
    EXPECT_TRUE(dialog->Execute());

    EXPECT_EQ(seen.lStructSize, sizeof(PRINTDLGW));
    EXPECT_EQ(device, longName);
    EXPECT_NE(seen.hDevMode, before) << "the dialog gets a copy of the DEVMODE";
    // With no options set, page numbers and selection are disabled and print-to-file is hidden.
    // PD_ALLPAGES is 0 and adds no bit. PD_COLLATE is absent because the callback adds it after
    // the copy was taken.
    const DWORD expected = PD_ENABLEPRINTHOOK | PD_ENABLESETUPHOOK | PD_ALLPAGES | PD_HIDEPRINTTOFILE |
                           PD_NOPAGENUMS | PD_NOSELECTION | PD_NOWARNING;
    EXPECT_EQ(seen.Flags, expected);
    EXPECT_NE(seen.lpfnPrintHook, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(seen.lpfnPrintHook), reinterpret_cast<void*>(seen.lpfnSetupHook));

    // The record said 1 and the DEVMODE 3, and 3 is taken. In the next test they say 5 and 1, and
    // the record's 5 is taken.
    EXPECT_EQ(dialog->Copies, 3);
    EXPECT_EQ(printer->GetCopies(), 3);
    EXPECT_EQ(dialog->Collate, 1);
    EXPECT_EQ(dialog->PrintRange, prAllPages);
}

TEST(PrintDialog, TheRecordsCountAndRangeAreTakenAndACancelChangesNothing)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}, {u"Ink", u"USB001"}};
    spooler.DefaultName = u"Laser";
    spooler.OnPrintDlg = [&](PRINTDLGW* record) {
        // pdoPageNums keeps PD_NOPAGENUMS out, pdoPrintToFile keeps PD_HIDEPRINTTOFILE out, and
        // prPageNums sets PD_PAGENUMS, so just that bit of the three remains.
        EXPECT_EQ(record->Flags & (PD_PAGENUMS | PD_NOPAGENUMS | PD_HIDEPRINTTOFILE), DWORD(PD_PAGENUMS));
        EXPECT_EQ(record->nFromPage, 2);
        EXPECT_EQ(record->nMaxPage, 9);
        // The user chose the other printer, 5 copies, pages 3 to 4.
        GlobalFree(record->hDevNames);
        record->hDevNames = BuildDevNames(u"winspool", u"Ink", u"USB001");
        GlobalFree(record->hDevMode);
        record->hDevMode = DevModeWithCopies(1);
        record->nCopies = 5;
        record->nFromPage = 3;
        record->nToPage = 4;
        return TRUE;
    };
    auto dialog = MakeOwned<TPrintDialog>(nullptr);
    dialog->Options = pdoPageNums | pdoPrintToFile;
    dialog->PrintRange = prPageNums;
    dialog->FromPage = 2;
    dialog->ToPage = 2;
    dialog->MinPage = 1;
    dialog->MaxPage = 9;
    EXPECT_TRUE(dialog->Execute());
    EXPECT_EQ(dialog->Copies, 5);
    EXPECT_EQ(dialog->PrintRange, prPageNums);
    EXPECT_EQ(dialog->FromPage, 3);
    EXPECT_EQ(dialog->ToPage, 4);
    TPrinter* printer = GlobalPrinter();
    EXPECT_EQ(printer->GetPrinterList()->GetString(printer->GetPrinterIndex()), u"Ink");
    EXPECT_EQ(printer->GetCopies(), 5);

    // Cancelled: the printer keeps its choice and its DEVMODE.
    std::u16string device, driver, port;
    // Noted before the cancelled run: finding the same handle afterwards shows that the DEVMODE
    // was not even replaced by an equal copy.
    HGLOBAL mode = nullptr;
    printer->GetPrinterInfo(device, driver, port, mode);
    spooler.OnPrintDlg = [](PRINTDLGW*) { return FALSE; };
    EXPECT_FALSE(dialog->Execute());
    HGLOBAL after = nullptr;
    printer->GetPrinterInfo(device, driver, port, after);
    EXPECT_EQ(after, mode);
    EXPECT_EQ(device, u"Ink");
    EXPECT_EQ(dialog->Copies, 5);
}

TEST(PrintDialog, WithoutAPrinterTheDialogSaysSoAndAnswersFalse)
{
    TFakeSpooler spooler;
    // Catches the message box, which would otherwise wait for a click and hold up the test.
    TWndAPIOverride api;
    std::u16string shown;
    std::u16string caption;
    api.OnMessageBox = [&](HWND, const std::u16string& text, const std::u16string& title, UINT) {
        shown = text;
        caption = title;
        return IDOK;
    };
    auto dialog = MakeOwned<TPrintDialog>(nullptr);
    EXPECT_FALSE(dialog->Execute());
    EXPECT_EQ(shown, u"There is no default printer currently selected");
    EXPECT_EQ(caption, PrintDialogCaption);
    EXPECT_FALSE(spooler.Called("PrintDlg"));
}

TEST(PrintDialog, CopiesForAPrinterWithoutDriverSettingsAreRefused)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}};
    spooler.DefaultName = u"Laser";
    // A printer that cannot be opened has no DEVMODE to hold a count, so SetCopies raises
    // EPrinter; RaisedMessage hands back its text.
    spooler.OpenFails = true;
    auto dialog = MakeOwned<TPrintDialog>(nullptr);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { dialog->SetCopies(2); }), PrinterNotSupportedText);
}

// ---- the system's print dialog ------------------------------------------------------------------

TEST(PrintDialogDesktop, TheDialogOpensOverItsOwnerAndItsCopiesReachThePrinter)
{
    std::u16string output;
    std::string problem;
    ASSERT_TRUE(EnsureFilePrinter(output, problem)) << problem;
    FreeGlobalPrinter();
    HWND owner = CreateWindowExW(0, L"STATIC", L"Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 60, 900, 700,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    const TRect ownerBounds = ScreenBounds(owner);

    auto dialog = MakeOwned<TPrintDialog>(owner);
    HWND window = nullptr;
    TRect placed;
    std::u16string printerShown;
    TRect nameBox;
    TScreenshot shot;
    // Must exist before Execute, which does not return until the dialog closes. The steps fill the
    // variables above by reference, so those are declared first and outlive it.
    TDialogDriver driver({
        [&] { return (window = FindThreadDialog(u"Print")) != nullptr; },
        PauseStep(300),
        [&] {
            // Bounds, name and picture are taken in this step because the click on OK at its end
            // closes the window.
            placed = ScreenBounds(window);
            HWND names = FindDescendant(window, 1139);  // the printer's name box
            printerShown = WindowText(names);
            nameBox = ScreenBounds(names);
            HWND copies = FindDescendant(window, 1154);
            EXPECT_EQ(WindowClassName(copies), u"Edit");
            SetWindowTextW(copies, L"3");
            shot = SaveScreenshot("print-dialog");
            PostClick(GetDlgItem(window, IDOK));
            return true;
        },
    });
    EXPECT_TRUE(dialog->Execute());
    EXPECT_TRUE(driver.Finished()) << driver.Failure();

    // Centred over the owner, a third of the free height down.
    const int32_t width = placed.Right - placed.Left;
    const int32_t height = placed.Bottom - placed.Top;
    const int32_t ownerWidth = ownerBounds.Right - ownerBounds.Left;
    const int32_t ownerHeight = ownerBounds.Bottom - ownerBounds.Top;
    // A dialog of 500 by 400 over an owner of 900 by 700 at (100, 60) would have its left at 100 +
    // 400 / 2 = 300 and its top at 60 + 300 / 3 = 160.
    EXPECT_EQ(placed.Left, ownerBounds.Left + (ownerWidth - width) / 2);
    EXPECT_EQ(placed.Top, ownerBounds.Top + (ownerHeight - height) / 3);

    EXPECT_EQ(printerShown, FilePrinterName);
    EXPECT_EQ(dialog->Copies, 3);
    TPrinter* printer = GlobalPrinter();
    EXPECT_EQ(printer->GetPrinterList()->GetString(printer->GetPrinterIndex()), FilePrinterName);
    EXPECT_EQ(printer->GetCopies(), 3);

    ASSERT_TRUE(shot.Taken) << shot.Problem;
    std::cout << "screenshot: " << shot.UnixPath << "\n";
    // Read back: the dialog's face, and the chosen printer's name selected
    // in its box.
    const uint32_t face = RgbOfColorRef(GetSysColor(COLOR_BTNFACE));
    // System colours go through RgbOfColorRef before they are compared with pixels, because a
    // COLORREF keeps red in its lowest byte.
    EXPECT_EQ(shot.Pixel(placed.Left + width / 2, placed.Bottom - 3), face);
    EXPECT_EQ(shot.Pixel(nameBox.Left + 4, (nameBox.Top + nameBox.Bottom) / 2),
              RgbOfColorRef(GetSysColor(COLOR_HIGHLIGHT)));
    DestroyWindow(owner);
    FreeGlobalPrinter();
}

}  // namespace
