/*
 * Packs parameter records into text names and unpacks them again, field by field. The Make
 * functions chain calls on TNameWriter; the Parse functions pull fields through TFieldReader,
 * whose TNameFields holds the one position they share. Fields carry no labels, so a reader must
 * take them in exactly the order its writer put them, and a field added or moved on one side has
 * to change on the other too. Lines of text travel as one last field, joined by QuoteTextLines and
 * cut by SplitTextLines. Case marks are a separate layer, which BuildVectTextCacheStream removes
 * before it parses.
 */
#include "YalLib2/Yal_ImageNames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/TextOut/kivTextElement.h"
#include "KivLib/TextOut/kivTextVectorizer.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuTypes.h"

namespace {

constexpr char16_t FieldSeparator = u':';
constexpr char16_t LinesQuote = u'"';
constexpr char16_t MarkOpen = u'<';
constexpr char16_t MarkClose = u'>';
constexpr int32_t MaxStyleItems = 4;

// Decimals of the fixed-point fields.
constexpr int32_t Fixed2 = 2;
constexpr int32_t Fixed6 = 6;
constexpr int32_t Fixed16 = 16;

// Walks the fields of a name behind its prefix, as if one ":" had been
// appended to the name: every field ends at the next ":", the rest field at
// that appended ":".
class TNameFields {
public:
    // With a prefix that does not match, FPos may lie past the end of the name; Next and Rest test
    // FValid before they use it.
    TNameFields(std::u16string_view name, std::u16string_view prefix)
        : FName(name), FPos(prefix.size()), FValid(name.starts_with(prefix))
    {
    }
    bool Valid() const { return FValid; }
    // The next field; false once the scan has passed the end.
    bool Next(std::u16string_view& field)
    {
        // A position equal to the size still counts as a field, so a name that ends in ":" gives
        // one last empty field. After that field FPos is size + 1 and both Next and Rest answer
        // false.
        if (!FValid || FPos > FName.size())
            return false;
        size_t end = FName.find(FieldSeparator, FPos);
        if (end == std::u16string_view::npos)
            end = FName.size();
        field = FName.substr(FPos, end - FPos);
        FPos = end + 1;
        return true;
    }
    // Everything from the current field's start to the end of the name.
    bool Rest(std::u16string_view& field)
    {
        if (!FValid || FPos > FName.size())
            return false;
        field = FName.substr(FPos);
        FPos = FName.size() + 1;
        return true;
    }

private:
    // A view of the caller's characters: the name must outlive this object and the fields it hands
    // out.
    std::u16string_view FName;
    size_t FPos;
    bool FValid;
};

int32_t FieldInt(std::u16string_view field, int32_t defaultValue)
{
    int32_t value = 0;
    return TryStrToIntegerW(field, value) ? value : defaultValue;
}

uint8_t FieldByte(std::u16string_view field, uint8_t defaultValue)
{
    int32_t value = 0;
    // Values outside a byte take the default instead of wrapping: 256 does not become 0, nor -1
    // become 255.
    if (!TryStrToIntegerW(field, value) || value < 0 || value > 255)
        return defaultValue;
    return uint8_t(value);
}

// A number its field type holds (a float or a double); the default for a
// text that is no number or one out of that type's range.
template <typename T>
T FieldReal(std::u16string_view field, T defaultValue)
{
    long double value = 0;
    // Here 0 means success, the reverse of the answer of TryStrToIntegerW.
    if (TryStrToFloatW(field, value) != 0)
        return defaultValue;
    // The range is tested before the cast, because converting a value that T cannot hold is
    // undefined. 1e39 is accepted for a double but gives the default for a float.
    if (!std::isfinite(value) || std::fabs(value) > (long double)std::numeric_limits<T>::max())
        return defaultValue;
    return T(value);
}

// True for a valid integer other than 0.
bool FieldFlag(std::u16string_view field)
{
    return FieldInt(field, 0) != 0;
}

// The readers' steps: each converts the next field into its target when
// the field is there.
struct TFieldReader {
    // Some readers also call Next and Rest on this directly, for a style or the lines; that moves
    // the same position as the steps below, so the two ways can be mixed as long as the field
    // order is kept.
    TNameFields Fields;

    void Int(int32_t& target, int32_t defaultValue)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = FieldInt(f, defaultValue);
    }
    void Byte(uint8_t& target, uint8_t defaultValue)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = FieldByte(f, defaultValue);
    }
    void Single(float& target, float defaultValue)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = FieldReal<float>(f, defaultValue);
    }
    void Double(double& target, double defaultValue)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = FieldReal<double>(f, defaultValue);
    }
    void Flag(bool& target)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = FieldFlag(f);
    }
    // The characters are copied into the target, so the record does not depend on the name once it
    // has been read.
    void Text(std::u16string& target)
    {
        std::u16string_view f;
        if (Fields.Next(f))
            target = f;
    }
    void Rest(std::u16string& target)
    {
        std::u16string_view f;
        if (Fields.Rest(f))
            target = f;
    }
};

// The bytes of a colour 0xAARRGGBB and back.
TFColorA ColorToFColorA(uint32_t color)
{
    // Lists the bytes from the lowest up, so it relies on TFColorA declaring blue, green, red and
    // alpha in that order. 0xFF102030 gives blue 0x30, green 0x20, red 0x10 and alpha 0xFF.
    return {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16), uint8_t(color >> 24)};
}

uint32_t FColorAToColor(const TFColorA& c)
{
    return MakeARGB(c.R, c.G, c.B, c.A);
}

// Joins the prefix and the fields with ":".
class TNameWriter {
public:
    explicit TNameWriter(std::u16string_view prefix) : FText(prefix), FFirst(true) {}
    TNameWriter& Text(std::u16string_view field)
    {
        if (!FFirst)
            FText += FieldSeparator;
        FFirst = false;
        FText += field;
        return *this;
    }
    TNameWriter& Int(int32_t value)
    {
        if (!FFirst)
            FText += FieldSeparator;
        FFirst = false;
        // Ten digits are the most a 32-bit value needs (2147483648); the sign goes straight into
        // FText.
        char16_t digits[12];
        size_t n = 0;
        // Through 64 bits, so that the most negative value has a magnitude.
        int64_t v = value;
        const bool negative = v < 0;
        if (negative)
            v = -v;
        // The loop runs at least once, so 0 still writes a digit. Digits come out lowest first and
        // are copied backwards: -305 collects 5, 0, 3 and is written as "-305".
        do {
            digits[n++] = char16_t(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative)
            FText += u'-';
        while (n > 0)
            FText += digits[--n];
        return *this;
    }
    TNameWriter& Fixed(long double value, int32_t decimals) { return Text(FloatToTextW(value, decimals)); }
    TNameWriter& Flag(bool value) { return Text(BoolToText01(value)); }
    // Moves the text out of the writer, so it has to be the last call on it.
    std::u16string Done() { return std::move(FText); }

private:
    std::u16string FText;
    // True until a field has been written, which keeps ":" from following the prefix. An empty
    // first field clears it as well, so an empty template and state 0 give "Button: :0" and the
    // state stays the second field.
    bool FFirst;
};

}  // namespace

// ---- shadows -------------------------------------------------------------------

std::u16string MakeShadowName(const TShadowParams& params)
{
    // Opacity keeps two decimals while Size keeps sixteen, so opacities of 0.501 and 0.504 lead to
    // the same name.
    return TNameWriter(ShadowNamePrefix)
        .Int(params.Width)
        .Int(params.Height)
        .Fixed(params.Size, Fixed16)
        .Int(params.SpreadIndex)
        .Int(params.GradientKind)
        .Int(params.AlphaStart)
        .Int(params.AlphaEnd)
        .Int(params.Color.B)
        .Int(params.Color.G)
        .Int(params.Color.R)
        .Fixed(params.Opacity, Fixed2)
        .Int(params.MipLevel)
        .Text(params.ImageName)
        .Done();
}

// The record is not reset first: Is3D and Animated, which have no field in the name, keep the
// values the caller gave them.
bool ParseShadowName(std::u16string_view name, TShadowParams& params)
{
    TFieldReader r{TNameFields(name, ShadowNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    r.Int(params.Width, 0);
    r.Int(params.Height, 0);
    r.Single(params.Size, 0);
    r.Int(params.SpreadIndex, 0);
    r.Byte(params.GradientKind, ShadowUniformAlpha);
    r.Byte(params.AlphaStart, 0);
    r.Byte(params.AlphaEnd, 0);
    r.Byte(params.Color.B, 0);
    r.Byte(params.Color.G, 0);
    r.Byte(params.Color.R, 0);
    r.Single(params.Opacity, 0);
    r.Int(params.MipLevel, 0);
    r.Rest(params.ImageName);
    return true;
}

bool SameShadowParams(const TShadowParams& a, const TShadowParams& b)
{
    // The real numbers are compared exactly, without a tolerance. An opacity of 0.333 comes back
    // from a name as 0.33 and then no longer equals the record it was made from.
    return a.Color == b.Color && a.Width == b.Width && a.Height == b.Height && a.Size == b.Size &&
           a.SpreadIndex == b.SpreadIndex && a.Opacity == b.Opacity && a.AlphaStart == b.AlphaStart &&
           a.AlphaEnd == b.AlphaEnd && a.GradientKind == b.GradientKind && a.MipLevel == b.MipLevel &&
           a.Is3D == b.Is3D && a.Animated == b.Animated;
}

// ---- buttons -------------------------------------------------------------------

std::u16string MakeButtonImageName(std::u16string_view templateName, uint8_t state, int32_t width, int32_t hue,
                                   int32_t saturation, int32_t lightness)
{
    // The template name must hold no ":", since the reader would end the field there and take the
    // rest of it for the state.
    return TNameWriter(ButtonNamePrefix)
        .Text(templateName)
        .Int(state)
        .Int(width)
        .Int(hue)
        .Int(saturation)
        .Int(lightness)
        .Done();
}

// "Button: Blue:1:120:0:0:0" gives the template "Blue", state 1, width 120 and no change of
// colour.
bool ParseButtonImageName(std::u16string_view name, TButtonNameParams& params)
{
    TFieldReader r{TNameFields(name, ButtonNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    r.Text(params.Template);
    r.Byte(params.State, 0);
    r.Int(params.Width, 0);
    r.Int(params.Hue, 0);
    r.Int(params.Saturation, 0);
    r.Int(params.Lightness, 0);
    return true;
}

// ---- texts ---------------------------------------------------------------------

std::u16string MakeTextImageName(TStringList* lines, const TTextParams& params)
{
    // The colour is written as four bytes because ParseTextImageName reads each one with a default
    // of its own.
    const TFColorA color = ColorToFColorA(params.Color);
    return TNameWriter(TextNamePrefix)
        .Text(params.FontName)
        .Fixed(params.Size, Fixed6)
        .Fixed(params.OffsetX, Fixed6)
        .Fixed(params.OffsetY, Fixed6)
        .Text(FontStyleToText(params.Style))
        .Int(params.Alignment)
        .Int(params.LineSpacing)
        .Int(color.B)
        .Int(color.G)
        .Int(color.R)
        .Int(color.A)
        .Text(QuoteTextLines(lines))
        .Done();
}

bool ParseTextImageName(std::u16string_view name, TStringList* lines, TTextParams& params)
{
    TFieldReader r{TNameFields(name, TextNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    const TTextParams& d = DefaultTextParams;
    const TFColorA dc = ColorToFColorA(d.Color);
    // The reset comes after the prefix test, so a false answer leaves the record alone. From here
    // on a field missing from a short name means the default text value, not what the caller had
    // in the record.
    params = d;
    // Collects the four bytes before they are joined into params.Color; a byte the name lacks
    // keeps that of the default colour.
    TFColorA color = dc;
    std::u16string_view f;
    r.Text(params.FontName);
    r.Double(params.Size, d.Size);
    r.Single(params.OffsetX, d.OffsetX);
    r.Single(params.OffsetY, d.OffsetY);
    if (r.Fields.Next(f))
        params.Style = TextToFontStyle(f);
    r.Byte(params.Alignment, d.Alignment);
    r.Int(params.LineSpacing, d.LineSpacing);
    r.Byte(color.B, dc.B);
    r.Byte(color.G, dc.G);
    r.Byte(color.R, dc.R);
    r.Byte(color.A, dc.A);
    params.Color = FColorAToColor(color);
    // A caller that needs just the parameters may pass null. A list that is given gets emptied
    // even when the name ends before its lines field, and it then stays empty, without the single
    // blank that SplitTextLines makes of an empty field.
    if (lines) {
        lines->Clear();
        if (r.Fields.Rest(f))
            SplitTextLines(f, lines);
    }
    return true;
}

TFloatPoint GetTextImageOffset(std::u16string_view name)
{
    // No test of Valid is needed: with another prefix every step below does nothing and the offset
    // stays 0, 0. The two skipped fields are the font name and the size.
    TFieldReader r{TNameFields(name, TextNamePrefix)};
    TFloatPoint offset{0, 0};
    std::u16string_view skip;
    r.Fields.Next(skip);
    r.Fields.Next(skip);
    r.Single(offset.X, 0);
    r.Single(offset.Y, 0);
    return offset;
}

std::u16string MakeVectTextName(const TFontParams& params, TStringList* lines)
{
    return TNameWriter(VectTextNamePrefix)
        .Text(params.Name)
        .Text(FontStyleToText(params.Style))
        .Text(QuoteTextLines(lines))
        .Done();
}

bool ParseVectTextName(std::u16string_view name, TFontParams& params, TStringList* lines)
{
    TFieldReader r{TNameFields(name, VectTextNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    // As for "Text: " names, the defaults go in once the prefix has matched, so they also serve
    // for fields the name lacks.
    params = DefaultFontParams;
    std::u16string_view f;
    r.Text(params.Name);
    if (r.Fields.Next(f))
        params.Style = TextToFontStyle(f);
    if (lines) {
        lines->Clear();
        if (r.Fields.Rest(f))
            SplitTextLines(f, lines);
    }
    return true;
}

std::u16string TextNameToVectTextName(std::u16string_view textName)
{
    TNameFields fields(textName, TextNamePrefix);
    if (!fields.Valid())
        return {};
    // The eleven fields in front of the lines. The font name is at index 0 and the style at 4; the
    // others are read to bring the position to the lines. In a shorter name the missing ones stay
    // empty.
    std::u16string_view f[11];
    for (auto& field : f)
        fields.Next(field);
    std::u16string_view lines;
    fields.Rest(lines);
    // The lines go over with their quotes and guards, because both kinds of name hold them in the
    // same form. Size, offsets, alignment, spacing and colour drop out, so texts that differ in
    // nothing else share one vector text name.
    return TNameWriter(VectTextNamePrefix).Text(f[0]).Text(f[4]).Text(lines).Done();
}

TFontParams FontParamsFromTextParams(const TTextParams& params)
{
    TFontParams font = DefaultFontParams;
    font.Name = params.FontName;
    font.Style = params.Style;
    return font;
}

TMemoryStream* BuildVectTextCacheStream(std::u16string_view name)
{
    TFontParams params;
    auto lines = MakeOwned<TStringList>();
    // The marks have to go before parsing, or they would become part of the lines. The temporary
    // string lives until the call returns, which is long enough because the parser copies what it
    // keeps.
    if (!ParseVectTextName(RemoveCaseMarks(name), params, lines.get()))
        return nullptr;
    TOwned<TCachedVectorText> text(BuildCachedVectorText(params, lines.get()));
    TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
    text->SaveToStream(stream.get());
    stream->SetPosition(0);
    return stream.release();
}

// ---- masks and borders -----------------------------------------------------------

std::u16string MakeMaskName(const TPresetMaskParams& params)
{
    // Width and height are part of the name, so the same mask in another size is a different name.
    return TNameWriter(MaskNamePrefix)
        .Int(params.Width)
        .Int(params.Height)
        .Int(params.Kind)
        .Fixed(params.Softness, Fixed16)
        .Fixed(params.Rounding, Fixed16)
        .Done();
}

bool ParseMaskName(std::u16string_view name, TPresetMaskParams& params)
{
    TFieldReader r{TNameFields(name, MaskNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    r.Int(params.Width, 0);
    r.Int(params.Height, 0);
    r.Byte(params.Kind, 0);
    r.Single(params.Softness, 0);
    r.Single(params.Rounding, 0);
    return true;
}

std::u16string MakeBorderImageName(const TBorderParams& params)
{
    const TFColorA& color = params.BorderColor;
    return TNameWriter(BorderNamePrefix)
        .Fixed(params.BorderWidth, Fixed6)
        .Int(color.B)
        .Int(color.G)
        .Int(color.R)
        .Int(color.A)
        .Fixed(params.CropLeft, Fixed6)
        .Fixed(params.CropTop, Fixed6)
        .Fixed(params.CropRight, Fixed6)
        .Fixed(params.CropBottom, Fixed6)
        .Fixed(params.CropLeftW, Fixed6)
        .Fixed(params.CropRightW, Fixed6)
        .Fixed(params.Aspect, Fixed6)
        .Fixed(params.Zoom, Fixed6)
        .Fixed(params.PanX, Fixed6)
        .Fixed(params.PanY, Fixed6)
        .Flag(params.EnableBorder)
        .Flag(params.EnableCrop)
        .Flag(params.EnableAspect)
        .Text(params.ImageName)
        .Done();
}

bool ParseBorderImageName(std::u16string_view name, TBorderParams& params)
{
    TFieldReader r{TNameFields(name, BorderNamePrefix)};
    if (!r.Fields.Valid())
        return false;
    r.Single(params.BorderWidth, 0);
    r.Byte(params.BorderColor.B, 0);
    r.Byte(params.BorderColor.G, 0);
    r.Byte(params.BorderColor.R, 0);
    r.Byte(params.BorderColor.A, 0);
    // The pointers stand in the order in which MakeBorderImageName writes the ten values.
    // Exchanging two of them would exchange the values silently, since each field converts equally
    // well into either.
    for (float* field : {&params.CropLeft, &params.CropTop, &params.CropRight, &params.CropBottom, &params.CropLeftW,
                         &params.CropRightW, &params.Aspect, &params.Zoom, &params.PanX, &params.PanY})
        r.Single(*field, 0);
    r.Flag(params.EnableBorder);
    r.Flag(params.EnableCrop);
    r.Flag(params.EnableAspect);
    // Taking the rest lets the picture name be a generated name itself, with its own ":"
    // separators.
    r.Rest(params.ImageName);
    return true;
}

bool SameBorderParams(const TBorderParams& a, const TBorderParams& b)
{
    return a.EnableBorder == b.EnableBorder && a.EnableCrop == b.EnableCrop && a.EnableAspect == b.EnableAspect &&
           a.BorderWidth == b.BorderWidth && a.BorderColor == b.BorderColor && a.CropLeft == b.CropLeft &&
           a.CropTop == b.CropTop && a.CropRight == b.CropRight && a.CropBottom == b.CropBottom &&
           a.CropLeftW == b.CropLeftW && a.CropRightW == b.CropRightW && a.Aspect == b.Aspect && a.Zoom == b.Zoom &&
           a.PanX == b.PanX && a.PanY == b.PanY;
}

// ---- lines, styles and case marks ------------------------------------------------

namespace {

// Appends a line to a lines field: a "^" that is followed by any number of
// TextBreakGuard units and "&" gets one more guard, so that "^&" inside a
// line no longer reads as a line break. A line without "^&" is written
// exactly as it stands (the names of stored glyph streams stay the same).
void AppendGuardedLine(std::u16string& text, std::u16string_view line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        text += line[i];
        if (line[i] != TextLineBreak[0])
            continue;
        // Looks ahead without moving i: the guards already in the line are copied by later passes,
        // behind the extra one added here. "^&" becomes "^", one guard and "&"; a line that
        // already has one guard there gets two. In "a^b" no "&" follows, so nothing is added.
        size_t j = i + 1;
        while (j < line.size() && line[j] == TextBreakGuard)
            ++j;
        if (j < line.size() && line[j] == TextLineBreak[1])
            text += TextBreakGuard;
    }
}

}  // namespace

std::u16string QuoteTextLines(TStringList* lines)
{
    std::u16string text(1, LinesQuote);
    // A null list is written like an empty one, as two quotes with nothing between them.
    const int32_t count = lines ? lines->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            text += TextLineBreak;
        AppendGuardedLine(text, lines->GetString(i));
    }
    text += LinesQuote;
    return text;
}

void SplitTextLines(std::u16string_view text, TStringList* lines)
{
    if (text.size() > 1) {
        if (text.front() == LinesQuote)
            text.remove_prefix(1);
        if (!text.empty() && text.back() == LinesQuote)
            text.remove_suffix(1);
    }
    // The two quotes alone, which QuoteTextLines writes for no lines and also for a single empty
    // line, arrive here as an empty text, so both come back as one line holding a blank.
    if (text.empty())
        text = u" ";
    std::u16string line;
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c != TextLineBreak[0]) {
            line += c;
            ++i;
            continue;
        }
        // A bare "^&" is a break between lines; with a guard in between it was part of a line, and
        // the code below restores it.
        if (i + 1 < text.size() && text[i + 1] == TextLineBreak[1]) {
            lines->Add(line);
            line.clear();
            i += 2;
            continue;
        }
        // "^", guards and "&": one guard less, and the "&" stays in the line.
        size_t j = i + 1;
        while (j < text.size() && text[j] == TextBreakGuard)
            ++j;
        line += c;
        if (j > i + 1 && j < text.size() && text[j] == TextLineBreak[1]) {
            // j - i - 1 guards were found and one fewer is kept, which undoes AppendGuardedLine.
            // For "^", two guards and "&" at i = 0, j is 3 and one guard remains.
            line.append(j - i - 2, TextBreakGuard);
            line += TextLineBreak[1];
            i = j + 1;
        } else {
            // Steps over the "^" alone; guards that no "&" follows are copied as ordinary
            // characters by the next passes.
            ++i;
        }
    }
    // No break follows the last line, so it is added here. A text that ends in "^&" therefore
    // gives a final empty line: "a^&" yields "a" and "".
    lines->Add(line);
}

std::u16string FontStyleToText(uint8_t style)
{
    return StyleToText(style);
}

uint8_t TextToFontStyle(std::u16string_view text)
{
    return TextToStyle(std::u16string(text));
}

uint8_t ReadFontStyle(TCommonIniSection* section, const std::u16string& key)
{
    std::array<std::u16string, MaxStyleItems> items;
    // The cap keeps the loop inside the array whatever number of items is reported.
    const int32_t count = std::min<int32_t>(IniReadStringList(section, key, items), MaxStyleItems);
    // The words are joined with commas again because TextToFontStyle takes a style as one text,
    // the form it also has in a name.
    std::u16string list;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            list += u',';
        list += items[size_t(i)];
    }
    return TextToFontStyle(list);
}

// A run lasts as long as LowerCase changes each character, so blanks, digits and small letters end
// it: "AB Cd" becomes "<AB> <C>d".
std::u16string EscapeCaseMarks(std::u16string_view line)
{
    const std::u16string lower = LowerCase(line);
    // The system maps one unit to one unit; should it ever report fewer,
    // the characters it did not map count as unchanged.
    auto changes = [&](size_t i) { return i < lower.size() && lower[i] != line[i]; };
    std::u16string text;
    text.reserve(line.size() + 8);
    bool inRun = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (changes(i)) {
            if (!inRun)
                text += MarkOpen;
            inRun = true;
            text += c;
            continue;
        }
        if (c == MarkOpen) {
            // Inside a run the first ">" closes it and the doubled "<" follows: "A<b" becomes
            // "<A><<b".
            text += inRun ? u"><<" : u"<<";
        } else if (c == MarkClose) {
            // The closing mark comes first here too: "A>b" becomes "<A>>>b", where RemoveCaseMarks
            // ends the run at the first ">" and reads the next two as one literal ">".
            text += inRun ? u">>>" : u">>";
        } else {
            if (inRun)
                text += MarkClose;
            text += c;
        }
        inRun = false;
    }
    // A run that reaches the end of the line is closed here; left open, it would extend into
    // whatever follows the line in the name, up to the next ">".
    if (inRun)
        text += MarkClose;
    return text;
}

// Run this once per list, because escaping is not idempotent: "A" becomes "<A>", and a second pass
// would make that "<<<A>>>". A null list is ignored.
void EscapeCaseMarks(TStringList* lines)
{
    const int32_t count = lines ? lines->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i)
        lines->SetString(i, EscapeCaseMarks(lines->GetString(i)));
}

std::u16string RemoveCaseMarks(std::u16string_view name)
{
    std::u16string text;
    text.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const char16_t c = name[i];
        // Pairs are tested before single brackets, or "<<" would open a mark. "<<<A>>>" reads as a
        // literal "<", the run "A" and a literal ">".
        if ((c == MarkOpen || c == MarkClose) && i + 1 < name.size() && name[i + 1] == c) {
            text += c;
            i += 2;
        } else if (c == MarkOpen) {
            size_t end = name.find(MarkClose, i + 1);
            // For a mark that is never closed, end becomes the size and i then size + 1, which
            // ends the loop.
            if (end == std::u16string_view::npos)
                end = name.size();
            text += name.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            // A single ">" outside a mark also lands here and is kept.
            text += c;
            ++i;
        }
    }
    return text;
}

// ---- small conversions -------------------------------------------------------------

TFColor ColorRefToFColor2(uint32_t colorRef)
{
    return ColorRefToFColor(colorRef);
}

// Uses the same number of decimals as the sizes and offsets in "Text: " names and the measures in
// border names.
std::u16string FloatToText6(double value)
{
    return FloatToTextW(value, Fixed6);
}

// FieldFlag reads this back, though it also takes integers other than 1 as true.
std::u16string BoolToText01(bool value)
{
    return value ? u"1" : u"0";
}
