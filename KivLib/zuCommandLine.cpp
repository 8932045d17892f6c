/*
 * Cuts the command line into tokens and files them by switch. SplitCommandLine finds each token's
 * bounds and has StripQuotes copy it without its quotes; ParseCommandLine then walks the new
 * tokens, keeping the name of the current switch and adding the other tokens to it. The unit's
 * start creates the list and the store before it parses, since parsing writes to both.
 */
#include "zuCommandLine.h"

#include <algorithm>

#include "kivStringUtils.h"
#include "winFileAPI.h"
#include "zuStringUtils.h"
#include "zuUnits.h"

std::u16string CommandLineProgramPath;
std::u16string CommandLineText;
TStringList* CommandLineTokens = nullptr;
TCommandsStorage* CommandsStorage = nullptr;

namespace {

constexpr char16_t QuoteChar = u'"';
constexpr char16_t SwitchChar = u'-';

bool IsSeparator(char16_t c)
{
    return c <= u' ';
}

}  // namespace

// ---- the store -----------------------------------------------------------------------------

int32_t TCommandItem::AsInteger(int32_t defaultValue) const
{
    return StrToIntDefW(FText, defaultValue);
}

TCommandItem* TCommand::Items(int32_t index) const
{
    return dynamic_cast<TCommandItem*>(Get(index));
}

TCommandsStorage::TCommandsStorage() : THashList(DefaultHashListBuckets) {}

void TCommandsStorage::Dispose()
{
    ClearKeys(true);
    THashList::Dispose();
}

TKeyItem* TCommandsStorage::CreateKeyItem(THashItem* bucket, const std::u16string& key)
{
    return New<TCommand>(bucket, key);
}

// ---- splitting and parsing ----------------------------------------------------------------------

std::u16string StripQuotes(std::u16string_view text, int32_t position, int32_t count)
{
    const auto length = static_cast<int64_t>(text.size());
    // Computed in 64 bits so that position plus count cannot overflow. A start before the text
    // uses up part of the count: position -1 with count 5 gives first 0 and last 3, the first
    // three characters.
    int64_t first = std::max<int64_t>(position, 1) - 1;
    int64_t last = std::min<int64_t>(int64_t(position) - 1 + count, length);
    std::u16string token;
    for (int64_t i = first; i < last; ++i)
        if (text[size_t(i)] != QuoteChar)
            token += text[size_t(i)];
    return token;
}

void SplitCommandLine(std::u16string_view text, TStringList* tokens)
{
    bool quoted = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && IsSeparator(text[i]))
            ++i;
        const size_t start = i;
        while (i < n) {
            // A quote switches the state anywhere in a token, so -a"b c" is one token and is
            // stored as -ab c.
            if (text[i] == QuoteChar)
                quoted = !quoted;
            else if (!quoted && IsSeparator(text[i]))
                break;
            ++i;
        }
        if (i > start)
            tokens->Add(StripQuotes(text, int32_t(start + 1), int32_t(i - start)));
    }
}

void ParseCommandLine(std::u16string_view text, TStringList* tokens, TCommandsStorage* store)
{
    std::u16string current;
    // Tokens that were in the list before the call are not parsed again.
    const int32_t first = tokens->GetCount();
    SplitCommandLine(text, tokens);
    for (int32_t t = first; t < tokens->GetCount(); ++t) {
        const std::u16string token = tokens->GetString(t);
        if (token.empty())
            continue;
        // The quotes are already gone here, so a quoted "-x" names a switch too, and a value such
        // as -5 becomes a switch named 5.
        if (token[0] == SwitchChar) {
            current = LowerCopy(token, 2, int32_t(token.size()) - 1);
            store->GetOrAdd(current);
        } else
            store->GetOrAdd(current)->Add(New<TCommandItem>(token));
    }
}

// ---- the unit --------------------------------------------------------------------------------

namespace {

void InitCommandLine()
{
    CommandLineProgramPath = FileAPI->GetModuleFileName(nullptr);
    CommandLineText = FileAPI->GetCommandLine();
    CommandLineTokens = New<TStringList>();
    CommandsStorage = New<TCommandsStorage>();
    ParseCommandLine(CommandLineText, CommandLineTokens, CommandsStorage);
}

void DoneCommandLine()
{
    FreeAndNil(CommandsStorage);
    FreeAndNil(CommandLineTokens);
    CommandLineText.clear();
    CommandLineProgramPath.clear();
}

TUnitRegistration Unit(TUnitOrder::kivCommandLine, "zuCommandLine", InitCommandLine, DoneCommandLine);

}  // namespace
