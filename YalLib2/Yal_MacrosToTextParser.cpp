#include "YalLib2/Yal_MacrosToTextParser.h"

#include <optional>
#include <utility>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuStringUtils.h"

namespace {

// The first position from start on where the macro stands, comparing
// letters without regard to case; npos when none. Macros are ASCII, so the
// ASCII folding is the whole comparison.
size_t FindIgnoringCase(const std::u16string& text, const std::u16string& macro, size_t start)
{
    if (macro.empty() || text.size() < macro.size())
        return std::u16string::npos;
    for (size_t i = start; i + macro.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < macro.size() && LowerAscii(text[i + k]) == LowerAscii(macro[k]))
            ++k;
        if (k == macro.size())
            return i;
    }
    return std::u16string::npos;
}

// Replaces every occurrence of the macro by value (), asked once at the
// first occurrence; the search goes on after each inserted value. The text is
// rebuilt in one pass. A value that would take the text past MacroTextLimit
// is left out.
template <class F>
void ReplaceEvery(std::u16string& text, const std::u16string& macro, F value)
{
    size_t at = FindIgnoringCase(text, macro, 0);
    if (at == std::u16string::npos)
        return;
    const std::u16string replacement = value();
    std::u16string result;
    size_t done = 0;
    while (at != std::u16string::npos) {
        result.append(text, done, at - done);
        if (result.size() + replacement.size() + (text.size() - at - macro.size()) <= MacroTextLimit)
            result += replacement;
        done = at + macro.size();
        at = FindIgnoringCase(text, macro, done);
    }
    result.append(text, done, std::u16string::npos);
    text = std::move(result);
}

std::u16string FolderNameOf(const std::u16string& path)
{
    const size_t last = path.rfind(u'\\');
    if (last == std::u16string::npos || last == 0)
        return {};
    const size_t before = path.rfind(u'\\', last - 1);
    if (before == std::u16string::npos)
        return {};
    return path.substr(before + 1, last - before - 1);
}

std::u16string BeforeFirstBlank(const std::u16string& text)
{
    const size_t blank = text.find(u' ');
    return blank == std::u16string::npos ? text : text.substr(0, blank);
}

std::u16string AfterFirstBlank(const std::u16string& text)
{
    const size_t blank = text.find(u' ');
    return blank == std::u16string::npos ? std::u16string() : text.substr(blank + 1);
}

}  // namespace

std::u16string TMTParser::ValueOf(const std::u16string& macro)
{
    std::u16string value;
    OnMacroValue.Code(OnMacroValue.Data, this, macro, value);
    return value;
}

void TMTParser::ReplaceMacro(std::u16string& result, const std::u16string& macro)
{
    ReplaceEvery(result, macro, [&] { return ValueOf(macro); });
}

void TMTParser::Expand(const std::u16string& text, std::u16string& result)
{
    if (!OnMacroValue.Code)
        AssertFailed(MacroParserSource, MacroParserLineNoCallback);
    result = text;
    for (const char16_t* macro : BaseMacros)
        ReplaceMacro(result, macro);

    std::optional<std::u16string> path;
    auto pathNameExt = [&]() -> const std::u16string& {
        if (!path)
            path = ValueOf(MacroPathNameExt);
        return *path;
    };
    ReplaceEvery(result, MacroFileName, [&] { return ChangeFileExt(ExtractFileName(pathNameExt()), u""); });
    ReplaceEvery(result, MacroPathName, [&] { return ChangeFileExt(pathNameExt(), u""); });
    ReplaceEvery(result, MacroFileNameExt, [&] { return ExtractFileName(pathNameExt()); });
    ReplaceEvery(result, MacroFolderPath, [&] { return ExtractFilePath(pathNameExt(), true); });
    ReplaceEvery(result, MacroFolderName, [&] { return FolderNameOf(pathNameExt()); });
    ReplaceEvery(result, MacroExifDate, [&] { return BeforeFirstBlank(ValueOf(MacroExifDate)); });
    ReplaceEvery(result, MacroExifTime, [&] { return AfterFirstBlank(ValueOf(MacroExifTime)); });

    if (result.empty())
        result.assign(1, u' ');
}
