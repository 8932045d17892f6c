// Macros in slide texts: "<%SlideIndex%>", "<%MainImg.Exif.Date%>" and the
// others below are replaced by values of the slide and its main picture
// when a text object builds its text. The values come from a callback that
// the text object installs; the parser only finds the macros (ignoring case)
// and derives the file-name and date parts.
//
// Order: the base macros are replaced one after the other in the order of
// BaseMacros, then the derived ones in the order of DerivedMacros. Within
// one macro the search goes on after the value just inserted, so a value
// that contains its own macro is inserted once; a later macro searches the
// whole text, values inserted before included.
//
// Bounds: values come from outside (the EXIF texts of a picture may hold
// macros themselves), so a text is never expanded beyond MacroTextLimit
// characters: an occurrence whose value would take it further is removed
// without a value.
//
// Ownership: the parser holds nothing but the callback.
//
// Threads: the parser belongs to one text object and runs on its thread;
// the callback runs on the same thread.
//
// Raises: Expand without a callback fails the check "Assertion failure"
// (source MacroParserSource, line MacroParserLineNoCallback); what the
// callback raises passes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KivLib/zuTypes.h"

constexpr const char* MacroParserSource = "Yal_MacrosToTextParser";
constexpr int MacroParserLineNoCallback = 213;
constexpr size_t MacroTextLimit = 1 << 20;

constexpr const char16_t* MacroSlideIndex = u"<%SlideIndex%>";
constexpr const char16_t* MacroSlidesCount = u"<%SlidesCount%>";
constexpr const char16_t* MacroMainImgWidth = u"<%MainImg.Width%>";
constexpr const char16_t* MacroMainImgHeight = u"<%MainImg.Height%>";
constexpr const char16_t* MacroExifComment = u"<%MainImg.Exif.Comment%>";
constexpr const char16_t* MacroExifDescription = u"<%MainImg.Exif.Description%>";
// The full file name of the main picture; the file-name macros derive from
// its value.
constexpr const char16_t* MacroPathNameExt = u"<%MainImg.PathNameExt%>";
// The last part of the path without its extension.
constexpr const char16_t* MacroFileName = u"<%MainImg.FileName%>";
// The path without its extension.
constexpr const char16_t* MacroPathName = u"<%MainImg.PathName%>";
// The last part of the path.
constexpr const char16_t* MacroFileNameExt = u"<%MainImg.FileNameExt%>";
// The folder part with its trailing backslash.
constexpr const char16_t* MacroFolderPath = u"<%MainImg.FolderPath%>";
// The text between the last two backslashes (empty with fewer than two).
constexpr const char16_t* MacroFolderName = u"<%MainImg.FolderName%>";
// The callback's value of the macro itself up to its first blank (the date
// of an EXIF date-time), and after it (the time).
constexpr const char16_t* MacroExifDate = u"<%MainImg.Exif.Date%>";
constexpr const char16_t* MacroExifTime = u"<%MainImg.Exif.Time%>";

constexpr std::array<const char16_t*, 7> BaseMacros = {
    MacroSlideIndex,   MacroSlidesCount,     MacroMainImgWidth, MacroMainImgHeight,
    MacroExifComment,  MacroExifDescription, MacroPathNameExt,
};
constexpr std::array<const char16_t*, 7> DerivedMacros = {
    MacroFileName, MacroPathName, MacroFileNameExt, MacroFolderPath, MacroFolderName, MacroExifDate, MacroExifTime,
};

class TMTParser;

// Sets value (empty on entry) to the value of the macro, given as it stands
// in the lists above.
using TMacroValueCode = void (*)(void* data, TMTParser* parser, const std::u16string& macro, std::u16string& value);
struct TMacroValueEvent {
    TMacroValueCode Code = nullptr;
    void* Data = nullptr;
};

class TMTParser : public TCommonObject {
public:
    // The text with every macro replaced; an empty result becomes a single
    // blank (a text object never draws an empty text).
    void Expand(const std::u16string& text, std::u16string& result);
    // Replaces every occurrence of the macro in result, found ignoring case,
    // by the callback's value for it (asked once, when the macro occurs).
    void ReplaceMacro(std::u16string& result, const std::u16string& macro);

    TMacroValueEvent OnMacroValue;

private:
    std::u16string ValueOf(const std::u16string& macro);
};
