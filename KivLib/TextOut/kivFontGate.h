// The gate through which the text units reach the system's fonts: screen
// device contexts, font creation and selection, text metrics, character
// placement (display order, glyph indices, advances), glyph coverage, ABC
// widths, text extents and glyph outlines.
//
// The Windows build fills it with GDI at start (KivLib/TextOut/Win32);
// until then, and in the host build, the default gate knows no font: it
// makes no device context and no font, and every query fails. Host tests
// install a fake font system of their own (tests/support/FakeFontGate.h).
//
// Handles are opaque; a font handle from CreateFont belongs to the caller,
// who deletes it with DeleteFont after selecting the previous font back. The
// gate itself has no lock: the system's calls may come from any thread,
// a device context is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TFontHandle = void*;
using TDCHandle = void*;

// The fields of a LOGFONTW the text units set; everything else is zero.
struct TLogFontSpec {
    int32_t Height = 0;  // negative: character height in pixels
    int32_t Weight = 0;
    uint8_t Italic = 0;
    uint8_t Underline = 0;
    uint8_t StrikeOut = 0;
    uint8_t CharSet = 0;
    uint8_t Quality = 0;
    std::u16string FaceName;  // at most LogFontFaceChars characters
};
// LF_FACESIZE less its terminating zero.
constexpr size_t LogFontFaceChars = 31;

struct TGateTextMetrics {
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t Height = 0;
    uint8_t PitchAndFamily = 0;
    uint16_t DefaultChar = 0;
};

struct TGateOutlineMetrics {
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t UnderscoreSize = 0;
    int32_t UnderscorePosition = 0;
    uint32_t StrikeoutSize = 0;
    int32_t StrikeoutPosition = 0;
};

// GetCharacterPlacementW's flags the text units use.
constexpr uint32_t GcpReorder = 0x0002;
constexpr uint32_t GcpGlyphShape = 0x0010;
constexpr uint32_t GcpLigate = 0x0020;
constexpr uint32_t GcpDiacritic = 0x0100;
constexpr uint32_t GcpClassIn = 0x00080000;

// What GetCharacterPlacementW is asked for and gives. Order: for each input
// character, the position of its glyph (its display position); Dx, Glyphs:
// per output glyph; Caret: per input character. GlyphCount: the glyphs
// given. ClassIn: input classes (GCP_CLASSIN), one per character. With
// reordering, Glyphs and Dx are in display order and character i's glyph and
// advance are at Order[i]; the Windows gate holds the system to that where
// it answers a right-to-left run in logical order (Wine).
struct TPlacement {
    bool WantOrder = false;
    bool WantDx = false;
    bool WantGlyphs = false;
    bool WantCaret = false;
    bool WantClass = false;
    std::vector<uint8_t> ClassIn;
    int32_t MaxGlyphs = 0;
    std::vector<uint32_t> Order;
    std::vector<int32_t> Dx;
    std::vector<uint16_t> Glyphs;
    std::vector<int32_t> Caret;
    std::vector<uint8_t> Class;
    int32_t GlyphCount = 0;
};

struct TUnicodeRange {
    uint16_t Low = 0;
    uint16_t Count = 0;
};

struct TABCWidths {
    int32_t A = 0;
    uint32_t B = 0;
    int32_t C = 0;
};

// The 2 x 2 transform of a glyph outline, each entry 16.16 fixed point.
struct TGlyphMatrix {
    int32_t M11 = 0x10000;
    int32_t M12 = 0;
    int32_t M21 = 0;
    int32_t M22 = 0x10000;
};

// GetGlyphOutlineW's answer for an error.
constexpr uint32_t GlyphOutlineError = 0xFFFFFFFF;
// GGO_NATIVE | GGO_GLYPH_INDEX | GGO_UNHINTED | GGO_BEZIER.
constexpr uint32_t GlyphOutlineFormat = 0x183;

struct TFontGate {
    TDCHandle (*GetScreenDC)() = nullptr;
    void (*ReleaseScreenDC)(TDCHandle dc) = nullptr;
    // LOGPIXELSX and LOGPIXELSY of the screen.
    void (*GetScreenDPI)(int32_t& x, int32_t& y) = nullptr;
    TFontHandle (*CreateFont)(const TLogFontSpec& spec) = nullptr;
    void (*DeleteFont)(TFontHandle font) = nullptr;
    // The previously selected font.
    TFontHandle (*SelectFont)(TDCHandle dc, TFontHandle font) = nullptr;
    // GetTextMetricsW of the selected font.
    bool (*GetTextMetrics)(TDCHandle dc, TGateTextMetrics& metrics) = nullptr;
    // GetOutlineTextMetrics of the selected font.
    bool (*GetOutlineMetrics)(TDCHandle dc, TGateOutlineMetrics& metrics) = nullptr;
    bool (*GetCharacterPlacement)(TDCHandle dc, const std::u16string& text, uint32_t flags,
                                  TPlacement& placement) = nullptr;
    bool (*GetTextExtent)(TDCHandle dc, const char16_t* text, int32_t count, int32_t& width) = nullptr;
    // Nil where the system lacks them (GetFontUnicodeRanges, GetCharABCWidthsI).
    bool (*GetFontUnicodeRanges)(TDCHandle dc, std::vector<TUnicodeRange>& ranges) = nullptr;
    bool (*GetCharABCWidthsI)(TDCHandle dc, const uint16_t* glyphs, int32_t count, TABCWidths* widths) = nullptr;
    // GetGlyphOutlineW: the buffer size needed when size is 0, else the
    // bytes written; GlyphOutlineError on failure.
    uint32_t (*GetGlyphOutline)(TDCHandle dc, uint16_t glyph, uint32_t format, const TGlyphMatrix& matrix,
                                uint32_t size, void* buffer) = nullptr;
};

const TFontGate& FontGate();
// Installs a gate; entries left nil take the default's harmless answer,
// except the two optional ones, which stay nil.
void SetFontGate(const TFontGate& gate);
// The gate that knows no font.
const TFontGate& DefaultFontGate();

// A font of the gate selected into a device context for one scope: made,
// selected, and at the end deselected and deleted.
class TSelectedFont {
public:
    TSelectedFont(TDCHandle dc, TFontHandle font);
    ~TSelectedFont();
    TSelectedFont(const TSelectedFont&) = delete;
    TSelectedFont& operator=(const TSelectedFont&) = delete;
    bool Valid() const { return FFont != nullptr; }

private:
    TDCHandle FDC;
    TFontHandle FFont;
    TFontHandle FPrevious = nullptr;
};

// The screen's device context for one scope.
class TScreenDC {
public:
    TScreenDC();
    ~TScreenDC();
    TScreenDC(const TScreenDC&) = delete;
    TScreenDC& operator=(const TScreenDC&) = delete;
    TDCHandle Get() const { return FDC; }

private:
    TDCHandle FDC;
};
