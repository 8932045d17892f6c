#pragma once

// The action vocabulary of the viewer: what a click on a slide object or a
// dialog, the navigation panel or a key binding asks the engine or the
// window to do, and the command texts of the show's "Action" values.

#include <cstdint>
#include <string>

enum TYalActionKind : uint8_t {
    akNone = 0,
    akExit = 1,
    akPrevSlide = 2,
    akNextSlide = 3,
    akHelp = 4,
    akPause = 5,
    akPrint = 6,
    // Value: 1-based slide number, 0 the first slide, -1 the slide whose id is Text.
    akGotoSlide = 7,
    akOpenWebsite = 8,
    akWriteEmail = 9,
    akRunApp = 10,
    akRunAppAndExit = 11,
    akRunPresentation = 12,
    akStop = 13,
    akRunPresentationAndReturn = 14,
    akOpenDialog = 15,
    akCloseDialog = 16,
    akSaveSlide = 17,
    akChangePrinter = 18,
    // Value: the position in milliseconds.
    akSetPosition = 19,
    akNavPanel = 20,
};

// Kind akNone, Value 0 and an empty Text: no action.
struct TYalActionInfo {
    TYalActionKind Kind = akNone;
    int32_t Value = 0;
    std::u16string Text;
    friend bool operator==(const TYalActionInfo&, const TYalActionInfo&) = default;
};

void MakeActionInfo(TYalActionKind kind, int32_t value, const std::u16string& text, TYalActionInfo& info);

// The command a text names and its argument, cut from the text as it stands
// (only the matching ignores case); false for a text that names none.
bool ParseActionCommand(const std::u16string& text, TYalActionKind& command, std::u16string& argument);

// The action of a command text; no action for an empty text or one that
// names no command.
void ParseAction(const std::u16string& text, TYalActionInfo& info);
