// Unit start-up and shutdown in a fixed order.
//
// Every unit of the system that has start-up work registers it with a
// TUnitRegistration object at namespace scope. InitializeUnits runs the
// initialisations in ascending order of their TUnitOrder value (the order in
// which the units start); FinalizeUnits runs the finalisations of the units
// that started, in reverse. The program and every test program call both,
// once, from their main routine.
//
// Registration objects must live in object files that are linked: the build
// links the libraries' object files directly, never through an archive that
// could drop an unreferenced one.
#pragma once



// The start-up order of the units. Gaps leave room for units added later.
enum class TUnitOrder : int {
    winSystemGate = 10,   // operating-system gate of the portable code
    winTextGate = 20,     // case mapping, comparison and code page of the text units
    winCodePageGate = 30,  // the system's 8-bit code pages for the code-page table
    winThreadGate = 40,   // critical sections, mutexes, events and threads
    winAPI = 100,
    zuTypes = 110,
    winSysInfo = 120,
    zuSysInfo = 130,
    zuTimeUtils = 140,
    winFileAPI = 150,     // the file-system gate
    zuFileUtils = 160,    // the program's own path and folder
    zuFileUtilsEx = 165,  // the directory-entry gate
    zuCharConvert = 170,  // the ANSI code page and its table
    kivTextReader = 180,  // the text-reader registry
    kivAnsiReader = 190,  // the ANSI reader, registered last
    kivTempManager = 192, // temporary folders, deleted when the unit ends
    zuLoadCallBack = 194, // the process-priority gate of the load callback
    zuExceptions = 200,
    winDebug = 210,
    winExceptions = 220,  // operating-system exception translation
    SysLock = 230,        // ends after the units built on it: waits for worker threads
    winThunks = 300,      // executable pages for thunks
    winWndAPI = 310,      // the window API gate, the main thread's id
    winHooks = 320,       // the global hook manager, the window procedures' hook entries
    winAppEventList = 322,  // takes the first private message number for posted application events
    winApplication = 324,   // the window timers' factory; frees an application still alive
    kivTimer2 = 326,        // ends before the application: frees the shared logical timers
    winForms = 330,       // the second private message number, the form windows' creation lock and class
    winInput = 340,       // the input gate, the registered wheel message
    winShellUtils = 350,  // COM on the main thread, the shell library
    winScreen = 360,      // the multi-monitor stubs; frees the screen
    winSession = 362,     // ends before the application: the session notifications go
    winDwmApi = 364,      // frees the composition library
    winUxTheme = 366,     // the theme library's lock; releases what is left of the library
    winDialogUtils = 370,  // the screen's DPI for the dialogs built in memory
    portPrinters = 375,    // the printer gate; frees the global printer
    winControls = 385,     // the common controls; the child-window classes
    winRegistry = 390,     // the registry gate's lock and RegSaveKeyExW; frees the gate
    kivLog = 400,
    zuAssertHook = 410,
    kivCommandLine = 420,
    SysPixelFormat = 600,  // pixel-format and converter registry
    kivBitmap = 610,       // bitmap factory: direct bitmaps
    SysBitmap = 620,       // bitmap factory: scan-line bitmaps
    winFastDIB = 625,      // the GDI gate of the DIB sections
    FastDIB = 630,         // bitmap factory: DIB views; processor features
    SysBitmapUtils = 640,  // the lock of the blend table; frees the table at the end
    kivImage = 650,        // the picture-loader registry, emptied at the end
    SysImage = 660,        // WrapBitmapAsImage
    SysGfxLoader = 670,    // the packed-bitmap loader, registered first of all loaders
    SysBitmapLoader = 672, // the BMP loader
    winJpegLoader = 674,   // the JPEG loader
    kivUnicodeCharInfo = 700,  // builds the Unicode character table; frees it at the end
    kivWideStringUtils = 705,  // the fixed-mark table of the decomposition
    winFontGate = 710,         // the GDI side of the font gate, the two late gdi32 entry points
    winFontSubstitute = 720,   // the font replacer and its fallback chain; freed at the end
    winTextVectorizer = 730,   // the vectorizer's screen device context and lock; installs the vectorizer
    FFMpegDll = 750,       // the media library's locks; drops the unit's reference to the library at the end
    winFFMpegGate = 752,   // loads the media library with LoadLibrary and GetProcAddress
    Direct3D9 = 800,       // loads d3d9.dll from the system folder; leaves it loaded
    DXDev3D = 810,         // the 3D engine factory, the device lock; frees the lock and the probe window
    Dev3DApp = 850,        // the lock of the 3D objects' member chains, tile pools and texture stores
    MusicTypes = 900,      // the sound streams' wrapper and the callbacks handed to libraries
    winMpegConverter = 910,  // the lock of the shared MPEG decoder gate
    winDllDec = 915,         // the module gate of the decoder libraries
    DllDec = 920,            // the decoder-library slots and the media-information hook; frees the libraries
    winAdpcmConverter = 930,  // the Audio Compression Manager gate of the ADPCM decoder
    winWavConverters = 940,  // the converter factory
    winMusicClasses = 950,   // loads dsound.dll, the device factory; frees the hidden window and the library
    MusicClasses = 955,      // the music player factory
    ChannelKiller = 960,     // the killer's lock; ends before the sound library: frees the killer and its passes
    CompositeDecoder = 965,  // the composite soundtrack hooks
    kivTextProducer2 = 1050,  // the face names of the default font and text parameters; the render lock
    kivGlyphCache = 1055,     // the font cache of prepared glyphs; freed at the end
    kivYalFileAccessor2 = 1100,  // the shared picture cache and the default accessor
    kivYalSlideRandom = 1110,    // the shared slide orders and the show's random draws
    kivYalLoader2 = 1120,        // frees the current show locator, the replace pair, the start-up name
    Yal_ButtonProducer = 1150,  // the lock of the button part cache; frees the cached part pictures
    kivDrawManager2 = 1200,  // the frame lock of the drawers
    YalObjectFactory = 1210,  // the standard link of the object factory and main-object hooks
    YalControlFactory = 1250,  // the link of texts, buttons, view ports and masks
    // Starts last, so it ends first: waits for the monitors' job threads,
    // which end on their own after their owners let them go, before any unit
    // a job may still use (pictures, fonts, media library) ends.
    kivMonitors = 1300,
};

using TUnitProc = void (*)();

class TUnitRegistration {
public:
    TUnitRegistration(TUnitOrder order, const char* name, TUnitProc init, TUnitProc fini);
};

// Runs the registered initialisations, lowest order first. A second call does
// nothing until FinalizeUnits has run.
void InitializeUnits();
// Runs the finalisations of the units that were initialised, in reverse.
void FinalizeUnits();
// True between InitializeUnits and FinalizeUnits.
bool UnitsInitialized();


