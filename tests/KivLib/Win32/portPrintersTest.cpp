/*
 * Drives the global printer object through printer lists, selection, settings and print jobs. Most
 * tests put a TFakeSpooler in place first: its fields set what the system reports or which call
 * fails, and it records calls, contexts and the settings last used. The printer is then measured,
 * which selects the default printer and makes an information context, or a job is run from
 * StartJob to EndJob or AbortJob. The PrinterDesktop tests print to a real file printer instead
 * and read the PostScript it wrote.
 */
#include "KivLib/Win32/portPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/kivStrings.h"
#include "KivLib/zuSysInfo.h"
#include "support/FileTestSupport.h"
#include "support/PrinterTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Puts the Windows kind back when it goes.
class TOSKindState {
public:
    ~TOSKindState() { SetOSKind(FKind); }

private:
    // Read at construction, so the object has to exist before the first SetOSKind of a test.
    TOSKind FKind = GetOSKind();
};

std::vector<std::u16string> Names(TStringList* list)
{
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        out.push_back(list->GetString(i));
    return out;
}

// The list stores its entries as plain objects, so the cast is unchecked and fits printer lists
// only. The entry is borrowed from the list.
const TPrinterDevice* Entry(TStringList* list, int32_t index)
{
    return static_cast<const TPrinterDevice*>(list->GetObject(index));
}

TEST(PrinterText, CommaFieldsSkipLeadingBlanksAndEndAtTheNextComma)
{
    struct TCase {
        std::u16string Text;
        std::vector<std::u16string> Fields;
    } cases[] = {
        {u"LPT1:", {u"LPT1:"}},
        {u"LPT1:, FILE:,  COM1: ", {u"LPT1:", u"FILE:", u"COM1: "}},
        {u"", {}},
        {u"   ", {}},
        {u"a,,b", {u"a", u"", u"b"}},
        {u"Printer,winspool,Ne01:", {u"Printer", u"winspool", u"Ne01:"}},
    };
    for (const TCase& c : cases) {
        std::vector<std::u16string> fields;
        size_t position = 0;
        std::u16string field;
        // The caller keeps the position, starting at 0, and the function moves it on until no
        // field is left. Blanks are dropped in front of a field only, so "COM1: " keeps its last
        // one; an empty field between two commas counts, but an empty or blank text has none.
        while (FetchCommaField(c.Text, position, field))
            fields.push_back(field);
        EXPECT_EQ(fields, c.Fields);
    }
    EXPECT_EQ(PrinterOnPortName(u"HP \u65E5", u"LPT1:"), u"HP \u65E5 on LPT1:");
    EXPECT_TRUE(PrinterNameEqual(u"Laser", u"LASER"));
    // The order ignores case: by character code "a" would come after "B".
    EXPECT_EQ(PrinterNameCompare(u"a", u"B"), -1);
}

TEST(Printer, TheListHoldsPrinterNamesOnNTAndOneEntryPerPortOtherwise)
{
    TOSKindState kind;
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:, FILE:"}, {u"Ink \u0416", u"COM1:"}};

    // The kind decides how the list is built, so it is set before the list is fetched. On XP the
    // two ports of Laser do not matter and the entry has no port.
    SetOSKind(osWinXP);
    TStringList* list = GlobalPrinter()->GetPrinterList();
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Laser", u"Ink \u0416"}));
    EXPECT_EQ(Entry(list, 1)->Device, u"Ink \u0416");
    EXPECT_EQ(Entry(list, 1)->Port, u"");

    // Frees the printer so that a new one builds its list under the new kind. There "LPT1:, FILE:"
    // is split into two entries for the same device.
    FreeGlobalPrinter();
    SetOSKind(osWin98);
    list = GlobalPrinter()->GetPrinterList();
    EXPECT_EQ(Names(list),
              (std::vector<std::u16string>{u"Laser on LPT1:", u"Laser on FILE:", u"Ink \u0416 on COM1:"}));
    EXPECT_EQ(Entry(list, 1)->Device, u"Laser");
    EXPECT_EQ(Entry(list, 1)->Port, u"FILE:");
    EXPECT_EQ(Entry(list, 2)->Port, u"COM1:");
}

TEST(Printer, WithoutPrintersOrADefaultThePageCannotBeMeasured)
{
    struct TCase {
        const char* What;
        std::vector<TFakePrinter> Printers;
        // What the query for the default printer fails with, or 0. ERROR_INVALID_NAME counts as
        // having no default, while ERROR_ACCESS_DENIED further down is raised as a system error.
        DWORD DefaultError;
        // Has the form device,driver,port; the device must also be in the printer list to count.
        std::u16string Profile;
    } cases[] = {
        {"no printers at all", {}, 0, u""},
        {"the system says there is no default", {{u"Laser", u"LPT1:"}}, ERROR_INVALID_NAME, u""},
        {"the profile names a printer that is gone", {{u"Laser", u"LPT1:"}}, 0, u"Gone,winspool,LPT1:"},
    };
    for (const TCase& c : cases) {
        TFakeSpooler spooler;
        spooler.Printers = c.Printers;
        spooler.DefaultError = c.DefaultError;
        spooler.ProfileDevice = c.Profile;
        // Measuring needs a context and so looks for a default printer first. The failure must
        // leave the printer without a context.
        EXPECT_EQ(RaisedMessage<EPrinter>([] { GlobalPrinter()->GetPageWidth(); }), PrinterNoDefaultText) << c.What;
        EXPECT_EQ(GlobalPrinter()->DeviceState(), PrinterNoContext) << c.What;
    }
    // Any other failure of the enumeration is the system's error.
    TFakeSpooler spooler;
    spooler.DefaultError = ERROR_ACCESS_DENIED;
    const std::string text = RaisedMessage<EOSError>([] { GlobalPrinter()->SelectDefaultPrinter(); });
    // ERROR_ACCESS_DENIED is 5 in the Windows headers.
    EXPECT_NE(text.find("Code: 5."), std::string::npos) << text;
}

TEST(Printer, TheFirstMeasureSelectsTheDefaultPrinterFromTheSystemOrTheProfile)
{
    struct TCase {
        const char* What;
        std::u16string DefaultName;
        // The system's answer wins: in the first case the profile names Laser, yet Ink is
        // selected. The profile serves as the fallback, and its name is matched without regard to
        // case.
        std::u16string Profile;
        int32_t Index;
    } cases[] = {
        {"the system's default", u"Ink", u"Laser,winspool,LPT1:", 1},
        {"only the profile knows it", u"", u"laser,winspool,LPT1:", 0},
    };
    for (const TCase& c : cases) {
        TFakeSpooler spooler;
        spooler.Printers = {{u"Laser", u"LPT1:"}, {u"Ink", u"USB001"}};
        spooler.DefaultName = c.DefaultName;
        spooler.ProfileDevice = c.Profile;
        TPrinter* printer = GlobalPrinter();
        EXPECT_EQ(printer->GetPageWidth(), 2480) << c.What;
        EXPECT_EQ(printer->GetPageHeight(), 3508) << c.What;
        EXPECT_EQ(printer->GetPrinterIndex(), c.Index) << c.What;
        // An information context, made once, with the driver's DEVMODE.
        EXPECT_EQ(printer->DeviceState(), PrinterInfoContext) << c.What;
        EXPECT_EQ(spooler.LiveContexts, 1) << c.What;
        EXPECT_EQ(spooler.LastDevice, c.Index ? u"Ink" : u"Laser") << c.What;
        EXPECT_EQ(spooler.LastCopies, 1) << c.What;
        // Capabilities follow the fields that the DEVMODE marks as present. A DEVMODE with
        // DM_COPIES alone, as a later test hands in, gives PrinterCanCopies alone.
        EXPECT_EQ(printer->Capabilities(), PrinterCanCopies | PrinterCanOrientation | PrinterCanCollate) << c.What;
        // The canvas draws at the printer's resolution.
        EXPECT_EQ(printer->GetCanvas()->GetHandle(), printer->GetCanvas()->CurrentHandle());
        printer->GetCanvas()->UpdateFont();
        EXPECT_EQ(printer->GetCanvas()->Font()->PixelsPerInch, 300) << c.What;
    }
}

TEST(Printer, SelectingAnUnknownDeviceAddsItNamedWithItsPort)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}, {u"Elsewhere", u"NUL:"}};
    TPrinter* printer = GlobalPrinter();
    ASSERT_EQ(printer->GetPrinterList()->GetCount(), 2);
    // The device is not in the list, so it is appended as entry 2 with the given driver and port
    // and becomes the selected one.
    printer->SelectPrinter(u"Remote", u"winspool", u"\\\\server\\queue", nullptr);
    TStringList* list = printer->GetPrinterList();
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(printer->GetPrinterIndex(), 2);
    EXPECT_EQ(list->GetString(2), u"Remote on \\\\server\\queue");
    EXPECT_EQ(Entry(list, 2)->Driver, u"winspool");

    // A known device is selected, and its entry takes the given port.
    printer->SelectPrinter(u"ELSEWHERE", u"", u"LPT2:", nullptr);
    // The match ignores case, so no fourth entry appears. The name reported below keeps the
    // spelling of the list, not that of the caller.
    EXPECT_EQ(printer->GetPrinterIndex(), 1);
    EXPECT_EQ(Entry(list, 1)->Port, u"LPT2:");
    std::u16string device, driver, port;
    HGLOBAL mode = nullptr;
    printer->GetPrinterInfo(device, driver, port, mode);
    EXPECT_EQ(device, u"Elsewhere");
    EXPECT_EQ(port, u"LPT2:");
    EXPECT_NE(mode, nullptr);
    EXPECT_EQ(spooler.OpenHandles, 1) << "the previous printer handle was closed";
}

TEST(Printer, LongNamesArriveWholeWherePrintersDriversAndPortsGo)
{
    // Lengths above 1000 would expose a fixed buffer on the way, and the three different letters
    // would show a mix-up.
    const std::u16string name(1200, u'P');
    const std::u16string driver(1100, u'D');
    const std::u16string port(1050, u'Q');
    TFakeSpooler spooler;
    spooler.Printers = {{name, port}};
    TPrinter* printer = GlobalPrinter();
    printer->SelectPrinter(name, driver, port, nullptr);
    EXPECT_EQ(printer->GetPageWidth(), 2480);
    EXPECT_EQ(spooler.LastDevice, name);
    // The printer is already in the list, and selecting it does not put the given driver into its
    // entry.
    EXPECT_EQ(spooler.LastDriver, u"") << "a level-4 entry has no driver";
    // The added 2 makes the name unknown, so a new entry takes over the driver and the port as
    // given.
    printer->SelectPrinter(name + u"2", driver, port, nullptr);
    std::u16string device, gotDriver, gotPort;
    HGLOBAL mode = nullptr;
    printer->GetPrinterInfo(device, gotDriver, gotPort, mode);
    EXPECT_EQ(device, name + u"2");
    EXPECT_EQ(gotDriver, driver);
    EXPECT_EQ(gotPort, port);
    EXPECT_EQ(printer->GetPrinterList()->GetString(1), name + u"2 on " + port);
}

TEST(Printer, OrientationAndCopiesGoIntoTheDevModeOfTheJobsContext)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}};
    spooler.DefaultName = u"Laser";
    TPrinter* printer = GlobalPrinter();
    // Measuring first makes a context, so that the change of orientation has one to drop.
    EXPECT_EQ(printer->GetPageWidth(), 2480);
    printer->SetOrientation(PrinterLandscape);
    // Changing a setting drops the context.
    EXPECT_EQ(printer->DeviceState(), PrinterNoContext);
    EXPECT_EQ(spooler.LiveContexts, 0);
    printer->SetCopies(4);
    EXPECT_EQ(printer->GetCopies(), 4);
    printer->Title = u"Slideshow";
    // The job makes its own context, and this is where the changed orientation and copies reach
    // the driver.
    printer->StartJob();
    EXPECT_EQ(spooler.LastOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(spooler.LastCopies, 4);
    EXPECT_TRUE(spooler.Called("StartDoc Slideshow"));
    EXPECT_EQ(printer->PageNumber(), 1);
    printer->EndJob();
    EXPECT_FALSE(printer->Printing());
    // The page number is 1 from the start of the job and returns to 0 when it ends.
    EXPECT_EQ(printer->PageNumber(), 0);
    printer->SetOrientation(PrinterPortrait);
    // Outside a job the setting is written into the DEVMODE at once, without waiting for a
    // context.
    EXPECT_EQ(printer->DevMode()->dmOrientation, DMORIENT_PORTRAIT);
}

TEST(Printer, AJobCallsTheSpoolerInOrderAndAnAbortEndsItWithoutEndDoc)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}};
    spooler.DefaultName = u"Laser";
    TPrinter* printer = GlobalPrinter();
    printer->Title = u"Slideshow";
    printer->StartJob();
    printer->EndJob();
    // Picks the job calls out of the fake's log and leaves out the rest. Searching backwards from
    // position 0 tests for a prefix, so the title after StartDoc stays in the result.
    auto jobCalls = [&] {
        std::vector<std::string> out;
        for (const std::string& call : spooler.Calls)
            if (call.rfind("Start", 0) == 0 || call.rfind("End", 0) == 0 || call == "AbortDoc")
                out.push_back(call);
        return out;
    };
    EXPECT_EQ(jobCalls(), (std::vector<std::string>{"StartDoc Slideshow", "StartPage", "EndPage", "EndDoc"}));

    // The first job has logged an EndDoc, which would spoil the check that the aborted one has
    // none.
    spooler.Calls.clear();
    int checks = 0;
    // The callback is a function with a data pointer, here to the local counter. It is taken off
    // again at the end of the test, because the printer must not call it once checks is gone.
    printer->OnAbortCheck = {[](void* data, TPrinter*) { ++*static_cast<int*>(data); }, &checks};
    printer->StartJob();
    ASSERT_NE(spooler.AbortProc, nullptr);
    // A true result tells the system to go on printing. One call of the procedure must run
    // OnAbortCheck once.
    EXPECT_TRUE(spooler.AbortProc(nullptr, 0)) << "the spooler goes on while the job runs";
    EXPECT_EQ(checks, 1);
    printer->AbortJob();
    EXPECT_FALSE(printer->Printing());
    EXPECT_EQ(printer->DeviceState(), PrinterNoContext) << "the next job gets a new context";
    EXPECT_FALSE(spooler.Called("EndDoc"));
    EXPECT_TRUE(spooler.Called("AbortDoc"));
    printer->OnAbortCheck = {};
}

TEST(Printer, JobStateMistakesAreReportedWithTheirTexts)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}};
    spooler.DefaultName = u"Laser";
    TPrinter* printer = GlobalPrinter();
    // Ending and aborting need a running job. The other calls below need the opposite, as they
    // would change the printer, its settings or its context under a running job.
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->EndJob(); }), PrinterNotPrintingText);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->AbortJob(); }), PrinterNotPrintingText);
    printer->StartJob();
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->StartJob(); }), PrinterPrintingText);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->SetOrientation(PrinterLandscape); }), PrinterPrintingText);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->SetCopies(2); }), PrinterPrintingText);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->SelectPrinter(u"Laser", u"", u"LPT1:", nullptr); }),
              PrinterPrintingText);
    EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->SetDeviceState(PrinterNoContext); }), PrinterPrintingText);
    // Ends normally, so the refused calls have left the job as it was.
    printer->EndJob();
}

TEST(Printer, FailingSpoolerCallsRaiseTheirErrorAndLeaveNoJobRunning)
{
    struct TCase {
        const char* What;
        // Names the switch of the fake that makes one call fail, so a single loop can serve all
        // the cases.
        bool TFakeSpooler::*Fails;
        const char* Text;
        // Tells whether the failure comes out of StartJob or, when false, out of EndJob. The
        // OpenPrinter case is provoked separately.
        bool AtStart;
        // AbortDoc is expected only for a document that was started and has not reached EndDoc:
        // when StartPage or EndPage fails. A failed StartDoc leaves nothing to abort, and a failed
        // EndDoc is not followed by an abort.
        bool Aborts;
    } cases[] = {
        {"OpenPrinter", &TFakeSpooler::OpenFails, PrinterNotSupportedText, true, false},
        {"CreateDC", &TFakeSpooler::CreateFails, PrinterNotValidText, true, false},
        {"StartDoc", &TFakeSpooler::StartDocFails, "StartDoc failed: System Error.  Code: 1801.", true, false},
        {"StartPage", &TFakeSpooler::StartPageFails, "StartPage failed: System Error.  Code: 1801.", true, true},
        {"EndPage: the printer vanished mid-job", &TFakeSpooler::EndPageFails,
         "EndPage failed: System Error.  Code: 1801.", false, true},
        {"EndDoc", &TFakeSpooler::EndDocFails, "EndDoc failed: System Error.  Code: 1801.", false, false},
    };
    for (const TCase& c : cases) {
        TFakeSpooler spooler;
        spooler.Printers = {{u"Laser", u"LPT1:"}};
        spooler.DefaultName = u"Laser";
        spooler.*c.Fails = true;
        TPrinter* printer = GlobalPrinter();
        printer->Title = u"Slideshow";
        std::string text;
        // This failure is provoked by changing a setting, which needs the driver's DEVMODE and
        // therefore an open printer.
        if (c.Fails == &TFakeSpooler::OpenFails) {
            // Without an open printer there are no driver settings to change.
            text = RaisedMessage<EPrinter>([&] { printer->SetOrientation(PrinterLandscape); });
            EXPECT_EQ(printer->DevMode(), nullptr);
            EXPECT_EQ(RaisedMessage<EPrinter>([&] { printer->GetCopies(); }), PrinterNotSupportedText);
        } else if (c.AtStart) {
            text = RaisedMessage<EPrinter>([&] { printer->StartJob(); });
        } else {
            printer->StartJob();
            text = RaisedMessage<EPrinter>([&] { printer->EndJob(); });
        }
        // Compares the beginning only, so more text may follow the error code.
        EXPECT_EQ(text.rfind(c.Text, 0), 0u) << c.What << ": " << text;
        EXPECT_FALSE(printer->Printing()) << c.What;
        EXPECT_EQ(spooler.Called("AbortDoc"), c.Aborts) << c.What;
        if (c.Aborts) {
            EXPECT_FALSE(spooler.Called("EndDoc")) << c.What;
        }
        // The printer is usable again once the spooler is.
        spooler.*c.Fails = false;
        // The same printer object runs a whole job here, so the failure must not have left it in a
        // printing state.
        printer->StartJob();
        printer->EndJob();
    }
}

TEST(Printer, ADevModeHandedInIsKeptAndASmallDriverReportNeverShrinksTheMemory)
{
    TFakeSpooler spooler;
    spooler.Printers = {{u"Laser", u"LPT1:"}};
    // A driver that reports less than it writes.
    spooler.DevModeSize = 16;
    TPrinter* printer = GlobalPrinter();
    printer->SelectPrinter(u"Laser", u"", u"LPT1:", nullptr);
    std::u16string device, driver, port;
    HGLOBAL fetched = nullptr;
    printer->GetPrinterInfo(device, driver, port, fetched);
    ASSERT_NE(fetched, nullptr);
    // The driver asks for 16 bytes but fills in more, so the size it reports must not be used
    // below that of the structure.
    EXPECT_GE(GlobalSize(fetched), sizeof(DEVMODEW));

    // GHND gives movable memory filled with zeros: it has to be locked for writing, and fields not
    // set here read as 0.
    HGLOBAL given = GlobalAlloc(GHND, sizeof(DEVMODEW));
    auto* mode = static_cast<DEVMODEW*>(GlobalLock(given));
    mode->dmSize = sizeof(DEVMODEW);
    // Marks the copies as the only valid field, which is what the capabilities are checked against
    // below.
    mode->dmFields = DM_COPIES;
    mode->dmCopies = 7;
    GlobalUnlock(given);
    // The memory belongs to the printer from here on, so the test does not free it.
    printer->SelectPrinter(u"Laser", u"", u"LPT1:", given);
    printer->GetPrinterInfo(device, driver, port, fetched);
    // The handle itself is kept, not a copy of its contents.
    EXPECT_EQ(fetched, given);
    EXPECT_EQ(printer->GetCopies(), 7);
    EXPECT_EQ(printer->Capabilities(), PrinterCanCopies);
    // Memory too small to hold the fields read here is not used (it is the
    // printer's: it goes), and the driver's settings are fetched instead.
    printer->SelectPrinter(u"Laser", u"", u"LPT1:", GlobalAlloc(GHND, 8));
    printer->GetPrinterInfo(device, driver, port, fetched);
    ASSERT_NE(fetched, nullptr);
    EXPECT_GE(GlobalSize(fetched), sizeof(DEVMODEW));
    // One copy shows that the settings are fresh from the driver; the 7 went with the earlier
    // memory.
    EXPECT_EQ(printer->GetCopies(), 1);
}

// ---- the file printer of the prefix ----------------------------------------------------------------

class PrinterDesktop : public testing::Test {
protected:
    // Gets the printer and the path of its file ready. The global printer is freed so that the
    // next use lists the installed printers, and an old output file is deleted so that whatever a
    // test reads was written by that test. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        std::string problem;
        ASSERT_TRUE(EnsureFilePrinter(Output, problem)) << problem;
        FreeGlobalPrinter();
        DeleteFileW(reinterpret_cast<const wchar_t*>(Output.c_str()));
    }
    // Keeps a later test from inheriting a printer that is tied to the real spooler.
    void TearDown() override { FreeGlobalPrinter(); }

    std::u16string Output;
};

TEST_F(PrinterDesktop, APageTitledSlideshowReachesTheFileInLandscape)
{
    TPrinter* printer = GlobalPrinter();
    EXPECT_EQ(printer->GetPrinterList()->GetString(printer->GetPrinterIndex()), FilePrinterName);
    const int32_t portraitWidth = printer->GetPageWidth();
    const int32_t portraitHeight = printer->GetPageHeight();
    EXPECT_LT(portraitWidth, portraitHeight);
    printer->SetOrientation(PrinterLandscape);
    // Turning the page swaps its sides, so the width is now the former height.
    EXPECT_EQ(printer->GetPageWidth(), portraitHeight);
    printer->Title = u"Slideshow";
    printer->StartJob();
    // Fetched after StartJob, because the change of orientation has dropped the context used for
    // measuring.
    HDC dc = printer->GetCanvas()->GetHandle();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(printer->GetCanvas()->Font()->PixelsPerInch, 300);
    // A small red picture stretched over a part of the page.
    const uint32_t pixels[4] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
    // Zeroed, so the compression field is BI_RGB and a pixel reads as 0x00RRGGBB. Two pixels of 32
    // bits make a row of 8 bytes, which needs no padding.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // StretchDIBits returns the number of scan lines copied, and 0 means failure.
    EXPECT_GT(StretchDIBits(dc, 100, 100, 1000, 500, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
    printer->EndJob();

    // Read only after EndJob, when the document is complete.
    const std::string job = ReadWholeFile(Output);
    ASSERT_FALSE(job.empty()) << "nothing was written to the printer's file";
    EXPECT_EQ(job.rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_NE(job.find("%%Title: Slideshow"), std::string::npos);
    EXPECT_NE(job.find("%%Orientation: Landscape"), std::string::npos);
    // The line end keeps a count such as 10 from matching.
    EXPECT_NE(job.find("%%Pages: 1\n"), std::string::npos);
    EXPECT_EQ(job.find("%%Page: 2"), std::string::npos);
    EXPECT_NE(job.find("image"), std::string::npos);
}

TEST_F(PrinterDesktop, AnAbortedJobLeavesNoPage)
{
    TPrinter* printer = GlobalPrinter();
    printer->Title = u"Slideshow";
    printer->StartJob();
    printer->EndJob();
    // Proves that the printer works before the abort; otherwise a missing page later on would say
    // nothing. The file is then removed so that the aborted job is judged alone.
    EXPECT_NE(ReadWholeFile(Output).find("%%Pages: 1"), std::string::npos);
    DeleteFileW(reinterpret_cast<const wchar_t*>(Output.c_str()));
    // The context of a finished job serves the next one.
    printer->StartJob();
    printer->AbortJob();
    EXPECT_FALSE(printer->Printing());
    // PostScript puts out a page with showpage. The check is for that word, so a file with only a
    // header would still pass.
    EXPECT_EQ(ReadWholeFile(Output).find("showpage"), std::string::npos);
    // And the printer prints again after an abort.
    printer->StartJob();
    printer->EndJob();
    EXPECT_NE(ReadWholeFile(Output).find("%%Pages: 1"), std::string::npos);
}

}  // namespace
