// The generated-name readers: the input, as 8-bit characters (so that the
// prefixes and ":" are easy to reach) or, after a first byte 0xFF, as UTF-16
// units, goes through every reader. A reader never raises; a name it
// accepted, written again and read again, writes the same name (a name is
// a fixed point after one reading). Lines survive quoting and splitting, and
// case marks survive escaping and removing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KivLib/kivStrings.h"
#include "YalLib2/Yal_ImageNames.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::u16string Text(const uint8_t* data, size_t size)
{
    if (size > 0 && data[0] == 0xFF) {
        std::u16string text;
        for (size_t i = 1; i + 1 < size; i += 2)
            text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
        return text;
    }
    return std::u16string(data, data + size);
}

std::vector<std::u16string> LinesOf(TStringList* list)
{
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        lines.push_back(list->GetString(i));
    return lines;
}

// Read, written, read and written again: from the second writing on the
// name stays the same (the first reading may still fill absent fields, an
// absent lines field reads as no lines and then as one blank line).
template <typename TParse, typename TMake>
void FixedPoint(const std::u16string& name, TParse parse, TMake make)
{
    const std::u16string once = make(parse(name));
    const std::u16string twice = make(parse(once));
    Check(make(parse(twice)) == twice);
}

template <typename T, typename TParseProc>
T Parsed(TParseProc proc, const std::u16string& name)
{
    T p;
    Check(proc(name, p));
    return p;
}

void ReadEveryKind(const std::u16string& body)
{
    FixedPoint(
        std::u16string(ShadowNamePrefix) + body, [](const std::u16string& n) { return Parsed<TShadowParams>(ParseShadowName, n); },
        [](const TShadowParams& p) { return MakeShadowName(p); });
    FixedPoint(
        std::u16string(ButtonNamePrefix) + body,
        [](const std::u16string& n) { return Parsed<TButtonNameParams>(ParseButtonImageName, n); },
        [](const TButtonNameParams& p) {
            return MakeButtonImageName(p.Template, p.State, p.Width, p.Hue, p.Saturation, p.Lightness);
        });
    FixedPoint(
        std::u16string(MaskNamePrefix) + body, [](const std::u16string& n) { return Parsed<TPresetMaskParams>(ParseMaskName, n); },
        [](const TPresetMaskParams& p) { return MakeMaskName(p); });
    FixedPoint(
        std::u16string(BorderNamePrefix) + body,
        [](const std::u16string& n) { return Parsed<TBorderParams>(ParseBorderImageName, n); },
        [](const TBorderParams& p) { return MakeBorderImageName(p); });

    struct TText {
        TTextParams Params;
        std::vector<std::u16string> Lines;
    };
    auto parseText = [](const std::u16string& n) {
        TText t;
        auto lines = MakeOwned<TStringList>();
        Check(ParseTextImageName(n, lines.get(), t.Params));
        t.Lines = LinesOf(lines.get());
        return t;
    };
    auto makeText = [](const TText& t) {
        auto lines = MakeOwned<TStringList>();
        for (const auto& line : t.Lines)
            lines->Add(line);
        return MakeTextImageName(lines.get(), t.Params);
    };
    FixedPoint(std::u16string(TextNamePrefix) + body, parseText, makeText);

    const std::u16string name = makeText(parseText(makeText(parseText(std::u16string(TextNamePrefix) + body))));
    const TText t = parseText(name);
    GetTextImageOffset(name);
    // The vector-text name carries the face, the style and the lines.
    TFontParams f;
    auto vectLines = MakeOwned<TStringList>();
    Check(ParseVectTextName(TextNameToVectTextName(name), f, vectLines.get()));
    Check(f.Name == t.Params.FontName && f.Style == t.Params.Style && LinesOf(vectLines.get()) == t.Lines);
    // Case marks put into the lines and taken out of the whole name give
    // the lines back (face names hold no angle brackets).
    if (t.Params.FontName.find_first_of(u"<>") == std::u16string::npos) {
        TText escaped = t;
        for (auto& line : escaped.Lines)
            line = EscapeCaseMarks(line);
        Check(parseText(RemoveCaseMarks(makeText(escaped))).Lines == t.Lines);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string text = Text(data, size);
    // The text as it is, through every reader (most refuse it).
    TShadowParams shadow;
    ParseShadowName(text, shadow);
    TTextParams textParams;
    ParseTextImageName(text, nullptr, textParams);
    TextNameToVectTextName(text);
    RemoveCaseMarks(text);
    ReadEveryKind(text);

    // Lines cut at line feeds: quoting and splitting give them back (one
    // empty line, or none, reads back as one blank).
    auto lines = MakeOwned<TStringList>();
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == u'\n') {
            lines->Add(text.substr(start, i - start));
            start = i + 1;
        }
    auto back = MakeOwned<TStringList>();
    SplitTextLines(QuoteTextLines(lines.get()), back.get());
    if (!(lines->GetCount() == 1 && lines->GetString(0).empty()))
        Check(LinesOf(back.get()) == LinesOf(lines.get()));
    for (int32_t i = 0; i < lines->GetCount(); ++i)
        Check(RemoveCaseMarks(EscapeCaseMarks(lines->GetString(i))) == lines->GetString(i));
    return 0;
}
