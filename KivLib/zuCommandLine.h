// The program's command line: its raw tokens and the switch store.
//
// When the unit starts (after the log unit) it reads the program's path and
// its command line through the file-system gate (FileAPI), splits the line
// into CommandLineTokens and fills CommandsStorage. Nothing changes them
// afterwards; the unit frees both and clears the two texts when it ends.
//
// Syntax: tokens are separated by characters up to U+0020 outside double
// quotes; double quotes group blanks into a token and are removed from it;
// an unclosed quote takes the rest of the line. A token that starts with "-"
// names a switch (the rest of the token in lower case); every other token is
// a value of the switch named last. Values given before the first switch
// (the program's path first) belong to the empty switch name; a token "-"
// alone selects it again.
//
// Ownership: the store owns its TCommand key items and their TCommandItem
// values; CommandLineTokens owns its lines.
//
// Threads: the texts and the token list may be read from any thread once the
// units have started. Lookups in the store change the hash list's cache, so
// the store is queried on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivHashLists.h"
#include "kivStrings.h"

// One value of a switch.
class TCommandItem : public TCommonObject {
public:
    explicit TCommandItem(std::u16string text) : FText(std::move(text)) {}

    const std::u16string& Text() const { return FText; }
    // The value read with the integer syntax of StrToIntW, or the default when
    // it is no integer.
    int32_t AsInteger(int32_t defaultValue) const;

private:
    std::u16string FText;
};

// One switch: its key text is the switch name; its list holds its values in
// command-line order.
class TCommand : public TKeyItem {
public:
    using TKeyItem::TKeyItem;

    // The value at the index; nil outside the range.
    TCommandItem* Items(int32_t index) const;
};

// The switch store: switch names in lower case to their TCommand.
class TCommandsStorage : public THashList {
public:
    // 251 buckets.
    TCommandsStorage();

    // Frees every TCommandItem and every switch, then the buckets.
    void Dispose() override;
    // Makes a TCommand.
    TKeyItem* CreateKeyItem(THashItem* bucket, const std::u16string& key) override;
};

// The range of the text (1-based position, cut to the text) with every
// double-quote character removed.
std::u16string StripQuotes(std::u16string_view text, int32_t position, int32_t count);
// Appends the tokens of the text to the list (a token made only of quotes is
// appended as an empty line).
void SplitCommandLine(std::u16string_view text, TStringList* tokens);
// Appends the tokens of the text to the list and adds each switch and value
// to the store. Empty tokens are skipped; a switch is entered into the store
// even when no value follows it; a switch given twice collects the values of
// both places.
void ParseCommandLine(std::u16string_view text, TStringList* tokens, TCommandsStorage* store);

// The program's path (the gate's GetModuleFileName of the program).
extern std::u16string CommandLineProgramPath;
// The command line as the system gives it.
extern std::u16string CommandLineText;
// The tokens in order, the first being the program's own path as written on
// the command line. Nil before the unit starts and after it ends.
extern TStringList* CommandLineTokens;
// The parsed command line. Nil before the unit starts and after it ends.
extern TCommandsStorage* CommandsStorage;
