/*
 * Writes a dialog template to a stream as a header followed by item records, and works out the
 * style bits and font values that go into them. The header comes first, and its ItemCount must
 * match the items written afterwards, since nothing here counts them. An item is written as start,
 * class and end, in that order, either through WriteDialogTemplateItem or by calling the three
 * steps.
 */
#include "winDialogTemplate.h"

#include <algorithm>

#include "winDialogUtils.h"

namespace {

// A template coordinate: 16 bits, cut to their range.
void WriteCoordinate(TStream& stream, int32_t value)
{
    // 40000 is stored as 32767; a plain cast would turn it into -25536.
    stream.WriteWord(uint16_t(int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX))));
}

void WriteZeroTerminated(TStream& stream, const std::u16string& text)
{
    stream.WriteWideString(text);
    stream.WriteWord(0);
}

}  // namespace

uint16_t DialogTemplatePointSize()
{
    if (ScreenDPI == DialogLargeFontDPI)
        return DialogLargeFontPointSize;
    return ScaleWordByDPI(DialogBasePointSize);
}

const char16_t* DialogTemplateTypeface(TOSKind kind)
{
    return IsOSKindNT5OrLater(kind) ? DialogTypefaceNT5 : DialogTypefaceOld;
}

uint32_t DialogItemStyle(uint32_t ownStyle, bool tabStop)
{
    return ownStyle | DialogChildStyle | DialogVisibleStyle | (tabStop ? DialogTabStopStyle : 0);
}

uint32_t DialogButtonStyle(bool isDefault)
{
    return isDefault ? ButtonDefPushStyle : ButtonPushStyle;
}

uint32_t DialogEditStyle(const TDialogEditOptions& options)
{
    uint32_t style = EditBaseStyle;
    if (options.Password)
        style |= EditPasswordStyle;
    if (options.MultiLine)
        style |= EditMultiLineStyle;
    if (options.ReadOnly)
        style |= EditReadOnlyStyle;
    // An edit wraps only without automatic horizontal scrolling, so the default options add this
    // bit and give 0x048000C0.
    if (!options.WordWrap)
        style |= EditAutoHScrollStyle;
    // The scroll bars are a bit set: EditScrollBoth passes this test and the next.
    if (options.ScrollBars & EditScrollVertical)
        style |= EditVScrollStyle;
    if (options.ScrollBars & EditScrollHorizontal)
        style |= EditHScrollStyle;
    return style;
}

uint32_t DialogEditExStyle(const TDialogEditOptions& options)
{
    return options.ClientEdge ? EditClientEdgeExStyle : 0;
}

void WriteDialogTemplateHeader(TStream& stream, const TDialogTemplateHeader& header)
{
    stream.WriteInteger(int32_t(DialogTemplateStyle));
    stream.WriteInteger(0);
    stream.WriteWord(header.ItemCount);
    WriteCoordinate(stream, header.X);
    WriteCoordinate(stream, header.Y);
    WriteCoordinate(stream, header.Width);
    WriteCoordinate(stream, header.Height);
    stream.WriteWord(0);  // no menu
    stream.WriteWord(0);  // the dialog class
    WriteZeroTerminated(stream, header.Title);
    // The point size and typeface belong here only because DialogTemplateStyle contains
    // DS_SETFONT.
    stream.WriteWord(header.PointSize);
    WriteZeroTerminated(stream, header.Typeface);
}

void WriteDialogItemStart(TStream& stream, const TDialogTemplateItem& item)
{
    // Item records must start on a 4-byte boundary: position 42 gets two zero bytes. The position
    // counts from the start of the stream, so the template itself must begin at a multiple of 4.
    while (stream.GetPosition() % 4 != 0)
        stream.WriteByte(0);
    stream.WriteInteger(int32_t(item.Style));
    stream.WriteInteger(int32_t(item.ExStyle));
    WriteCoordinate(stream, item.X);
    WriteCoordinate(stream, item.Y);
    WriteCoordinate(stream, item.Width);
    WriteCoordinate(stream, item.Height);
    stream.WriteWord(item.Id);
}

void WriteDialogItemClass(TStream& stream, uint16_t atom)
{
    // The mark tells the reader that an atom follows instead of a class name.
    stream.WriteWord(DialogClassOrdinalMark);
    stream.WriteWord(atom);
}

void WriteDialogItemEnd(TStream& stream, const std::u16string& title)
{
    WriteZeroTerminated(stream, title);
    stream.WriteWord(0);  // no creation data
}

void WriteDialogTemplateItem(TStream& stream, const TDialogTemplateItem& item)
{
    WriteDialogItemStart(stream, item);
    WriteDialogItemClass(stream, item.ClassAtom);
    WriteDialogItemEnd(stream, item.Title);
}
