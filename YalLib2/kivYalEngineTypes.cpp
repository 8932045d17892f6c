/*
 * Turns a command text into an action record by matching its lower-case form against two constant
 * tables, first whole words, then prefixes that carry an argument. ParseAction drives this:
 * ParseActionCommand yields kind and argument, SlideNumberOf reads a slide argument as a number,
 * and MakeActionInfo fills the record. An argument that is no number stays in Text with Value -1,
 * so the slide can be looked up by id.
 */
#include "YalLib2/kivYalEngineTypes.h"

#include <charconv>
#include <string_view>

#include "KivLib/zuStringUtils.h"

namespace {

struct TWordCommand {
    std::u16string_view Word;
    TYalActionKind Kind;
};

constexpr TWordCommand WordCommands[] = {
    {u"exit", akExit},          {u"nextslide", akNextSlide},   {u"prevslide", akPrevSlide},
    {u"help", akHelp},          {u"gotofirstslide", akGotoSlide}, {u"pause", akPause},
    {u"print", akPrint},        {u"stop", akStop},             {u"closedialog", akCloseDialog},
    {u"saveslide", akSaveSlide}, {u"changeprinter", akChangePrinter},
};

struct TPrefixCommand {
    std::u16string_view Prefix;
    // Characters skipped after the prefix and cut from the end.
    size_t Skip;
    size_t Cut;
    TYalActionKind Kind;
};

constexpr TPrefixCommand PrefixCommands[] = {
    {u"gotoslide(", 0, 1, akGotoSlide},
    {u"openwebsite(", 1, 2, akOpenWebsite},
    {u"writeemail(", 1, 2, akWriteEmail},
    {u"runapp(", 1, 2, akRunApp},
    {u"runappandexit(", 1, 2, akRunAppAndExit},
    {u"runpresentation(", 1, 2, akRunPresentation},
    {u"runpresentationandreturn(", 1, 2, akRunPresentationAndReturn},
    {u"opendialog(", 1, 2, akOpenDialog},
};

// A signed decimal whole number filling the whole text, else -1.
int32_t SlideNumberOf(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text) {
        // Checked before the narrowing below, which could turn U+0131 into the digit "1".
        if (c > 0x7F)
            return -1;
        narrow += char(c);
    }
    int32_t value = 0;
    const char* first = narrow.data();
    const char* last = first + narrow.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Comparing end with last rejects "12a"; a number beyond int32_t sets error.
    return narrow.empty() || error != std::errc() || end != last ? -1 : value;
}

}  // namespace

void MakeActionInfo(TYalActionKind kind, int32_t value, const std::u16string& text, TYalActionInfo& info)
{
    info.Kind = kind;
    info.Value = value;
    info.Text = text;
}

bool ParseActionCommand(const std::u16string& text, TYalActionKind& command, std::u16string& argument)
{
    const std::u16string lower = LowerCase(text);
    argument.clear();
    for (const TWordCommand& word : WordCommands) {
        if (lower == word.Word) {
            command = word.Kind;
            return true;
        }
    }
    for (const TPrefixCommand& prefix : PrefixCommands) {
        // The parenthesis in each prefix keeps "runapp(" from matching "runappandexit(", so table
        // order doesn't matter.
        if (!std::u16string_view(lower).starts_with(prefix.Prefix))
            continue;
        command = prefix.Kind;
        const size_t first = prefix.Prefix.size() + prefix.Skip;
        // "gotoslide(12)" has 13 characters: first is 10, Cut 1, leaving "12". The test keeps the
        // unsigned subtraction from wrapping; a shorter text still matches, with an empty
        // argument.
        if (text.size() > first + prefix.Cut)
            argument = text.substr(first, text.size() - first - prefix.Cut);
        return true;
    }
    return false;
}

void ParseAction(const std::u16string& text, TYalActionInfo& info)
{
    // Text must not be info.Text, which this reset empties before parsing.
    info = {};
    TYalActionKind command = akNone;
    std::u16string argument;
    if (!ParseActionCommand(text, command, argument))
        return;
    int32_t value = 0;
    if (command == akGotoSlide && !argument.empty())
        value = SlideNumberOf(argument);
    else if (command == akGotoSlide && LowerCase(text) != u"gotofirstslide")
        value = -1;
    MakeActionInfo(command, value, argument, info);
}
