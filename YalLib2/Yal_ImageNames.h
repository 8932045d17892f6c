// Generated picture names: the pictures the player makes itself (shadows,
// buttons, rendered texts, preset masks, pictures with a border, grey and
// sepia copies, masks made from pictures) are known by names that carry
// every parameter, so that the shared picture cache keeps one copy per
// distinct picture and the provider can make it again from the name alone.
//
// A name is a fixed prefix (its blank belongs to it; compared exactly),
// then fields separated by ":". The last field of a grammar that ends in a
// free text (a picture name, the lines of a text) takes the whole rest of
// the name, ":" included; every other field ends at the next ":".
//
// Readers: a field that does not convert takes the default the grammar
// gives it; a field that is absent because the name is shorter leaves the
// record's value as it was; fields beyond the grammar are ignored. A reader
// answers false, with the record untouched, when the name does not start
// with its prefix. Integers are read with StrToIntW's syntax, real numbers
// with StrToFloatW's; a byte is an integer from 0 to 255.
//
// Writers join the prefix and the formatted fields with ":" and put nothing
// after the last field. Plain functions, callable from any thread; the text
// routines read DefaultTextParams and DefaultFontParams, which the text
// producer sets when it starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "KivLib/Graphics/kivColorTypes.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/kivFloatTypes.h"
#include "YalLib2/Yal_GeneratorParams.h"
#include "YalLib2/Yal_ShadowMaths.h"

class TStringList;
class TCommonIniSection;
class TMemoryStream;

constexpr std::u16string_view ShadowNamePrefix = u"Shadow: ";
constexpr std::u16string_view ButtonNamePrefix = u"Button: ";
constexpr std::u16string_view TextNamePrefix = u"Text: ";
constexpr std::u16string_view VectTextNamePrefix = u"VectTxt2: ";
constexpr std::u16string_view MaskNamePrefix = u"PresetedMask: ";
constexpr std::u16string_view BorderNamePrefix = u"PictureWithBorder: ";
constexpr std::u16string_view PictureMaskPrefix = u"Mask: ";
constexpr std::u16string_view GrayPrefix = u"Gray: ";
constexpr std::u16string_view SepiaPrefix = u"Sepia: ";

// The separator of lines inside a name.
constexpr std::u16string_view TextLineBreak = u"^&";
// Written between "^" and "&" inside a line (one more for each already
// there), so that the line stays one line; a control character, which the
// lines of a text never hold.
constexpr char16_t TextBreakGuard = u'\u001F';

// The fields of a "Button: " name.
struct TButtonNameParams {
    std::u16string Template;
    uint8_t State = 0;  // 0 normal, 1 hover, 2 click
    int32_t Width = 0;
    int32_t Hue = 0;
    int32_t Saturation = 0;
    int32_t Lightness = 0;
};

// "Shadow: " Width:Height:Size:SpreadIndex:GradientKind:AlphaStart:AlphaEnd:
// blue:green:red:Opacity:MipLevel:ImageName.
std::u16string MakeShadowName(const TShadowParams& params);
bool ParseShadowName(std::u16string_view name, TShadowParams& params);
// Equal colours (three bytes) and sizes, blur, curve, opacity, gradient, mip
// level and both flags; the picture name is not compared.
bool SameShadowParams(const TShadowParams& a, const TShadowParams& b);

// "Button: " Template:State:Width:Hue:Saturation:Lightness.
std::u16string MakeButtonImageName(std::u16string_view templateName, uint8_t state, int32_t width, int32_t hue,
                                   int32_t saturation, int32_t lightness);
bool ParseButtonImageName(std::u16string_view name, TButtonNameParams& params);

// "Text: " FontName:Size:OffsetX:OffsetY:Style:Alignment:LineSpacing:blue:
// green:red:alpha:"lines". The reader starts from DefaultTextParams and
// fills lines (emptied first) from the last field.
std::u16string MakeTextImageName(TStringList* lines, const TTextParams& params);
bool ParseTextImageName(std::u16string_view name, TStringList* lines, TTextParams& params);
// Fields 3 and 4 of a "Text: " name; 0 for each that does not convert.
TFloatPoint GetTextImageOffset(std::u16string_view name);

// "VectTxt2: " FontName:Style:"lines".
std::u16string MakeVectTextName(const TFontParams& params, TStringList* lines);
// Params start as DefaultFontParams.
bool ParseVectTextName(std::u16string_view name, TFontParams& params, TStringList* lines);
// "VectTxt2: " + fields 1, 5 and 12 of a "Text: " name, character for
// character; empty for a name that is not a "Text: " name.
std::u16string TextNameToVectTextName(std::u16string_view textName);
// DefaultFontParams with the face name and the style bits of the params.
TFontParams FontParamsFromTextParams(const TTextParams& params);
// For a "VectTxt2: " name the show holds no stream of: the case marks
// removed, the name parsed and its text vectorised (BuildCachedVectorText)
// into a new memory stream the caller owns, at position 0; nil for a name
// of another kind.
TMemoryStream* BuildVectTextCacheStream(std::u16string_view name);

// "PresetedMask: " Width:Height:Kind:Softness:Rounding.
std::u16string MakeMaskName(const TPresetMaskParams& params);
bool ParseMaskName(std::u16string_view name, TPresetMaskParams& params);

// "PictureWithBorder: " BorderWidth:blue:green:red:alpha:CropLeft:CropTop:
// CropRight:CropBottom:CropLeftW:CropRightW:Aspect:Zoom:PanX:PanY:
// EnableBorder:EnableCrop:EnableAspect:ImageName.
std::u16string MakeBorderImageName(const TBorderParams& params);
bool ParseBorderImageName(std::u16string_view name, TBorderParams& params);
// Every field but the picture name; the colour's four bytes at once.
bool SameBorderParams(const TBorderParams& a, const TBorderParams& b);

// The lines as one field: a double quote, the lines joined with "^&", a
// double quote. Nothing inside a line is escaped but a "^&" (see
// TextBreakGuard).
std::u16string QuoteTextLines(TStringList* lines);
// Appends the lines of a field: a text longer than one character loses a
// leading double quote, then a trailing one; an empty result becomes one
// blank; the text is cut at each "^&" (a "^" before any other character
// stays with it; "^", guards and "&" give the line "^", one guard less and
// "&"); the last piece is added too.
void SplitTextLines(std::u16string_view text, TStringList* lines);

// "Bold", "Italic", "Underline", "StrikeOut" of the style bits, joined by
// ",", and back (the first four items, compared exactly).
std::u16string FontStyleToText(uint8_t style);
uint8_t TextToFontStyle(std::u16string_view text);
// The style words of an ini key (four items at most).
uint8_t ReadFontStyle(TCommonIniSection* section, const std::u16string& key);

// Case marks keep the case of a text inside a name that the picture cache
// compares without case: each run of characters that LowerCase changes is
// bracketed by "<" and ">", and the brackets themselves are doubled ("<"
// inside a run closes it first: "><<"; ">" inside a run: ">>>").
std::u16string EscapeCaseMarks(std::u16string_view line);
// Every line of the list through EscapeCaseMarks, in place.
void EscapeCaseMarks(TStringList* lines);
// Over a whole name: "<<" gives "<", ">>" gives ">", any other "<" opens a
// mark whose text up to the next ">" is copied without the brackets (a mark
// never closed copies the rest); everything else is copied.
std::u16string RemoveCaseMarks(std::u16string_view name);

// A Windows COLORREF (red in the low byte) as a pixel colour.
TFColor ColorRefToFColor2(uint32_t colorRef);
// Fixed-point text with up to 6 decimals ("16", "1.5").
std::u16string FloatToText6(double value);
// "1" or "0".
std::u16string BoolToText01(bool value);
