/*
 * Writes dialog templates into a memory stream and compares them with bytes laid out by hand. A
 * header comes first and its items follow, each at a multiple of four, so the padding depends on
 * the lengths of the texts before it. Other tests cover the style bits, the typeface for a Windows
 * version and the point size for a screen DPI. The DPI is global state, so it has to be set before
 * a template is written.
 */
#include "KivLib/winDialogTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/winDialogUtils.h"
#include "KivLib/DialogDPIState.h"

namespace {

using TBytes = std::vector<uint8_t>;

// The bytes are spelled out here by hand, apart from the code under test.
void Le16(TBytes& out, uint16_t v)
{
    // Low byte first, so 0x0082 becomes 82 00.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Le32(TBytes& out, uint32_t v)
{
    Le16(out, uint16_t(v));
    Le16(out, uint16_t(v >> 16));
}
// Ends with a zero word, so n UTF-16 units take (n + 1) * 2 bytes and an empty text takes two.
void Text(TBytes& out, const std::u16string& s)
{
    for (char16_t c : s)
        Le16(out, c);
    Le16(out, 0);
}
void Zeros(TBytes& out, size_t n)
{
    out.insert(out.end(), n, 0);
}

TBytes StreamBytes(TMemoryStream& stream)
{
    // Writing left the position at the end, so without this Rest would have nothing to return.
    stream.SetPosition(0);
    auto rest = stream.Rest();
    return TBytes(rest.begin(), rest.end());
}

// The password prompt's shape: a label, a password edit, OK and Cancel.
TBytes WritePasswordTemplate()
{
    auto stream = MakeOwned<TMemoryStream>();
    TDialogTemplateHeader header;
    header.Title = u"Password";
    header.X = 0;
    header.Y = 0;
    header.Width = 250;
    header.Height = 90;
    // Has to match the number of entries in items below, as the header is written before them.
    header.ItemCount = 4;
    // Follows the DPI in force at this moment, which is how one function serves all the DPI cases.
    header.PointSize = DialogTemplatePointSize();
    header.Typeface = DialogTemplateTypeface(osWinXP);
    WriteDialogTemplateHeader(*stream, header);

    TDialogEditOptions password;
    password.Password = true;
    // Windows moves the focus with Tab in the order of the items. The label has no tab stop, so
    // the password edit comes first.
    const TDialogTemplateItem items[] = {
        {DialogItemStyle(0, false), 0, 10, 10, 230, 16, 0, DialogStaticAtom, u"Enter password:"},
        {DialogItemStyle(DialogEditStyle(password), true), DialogEditExStyle(password), 10, 30, 230, 20, 0,
         DialogEditAtom, u""},
        {DialogItemStyle(DialogButtonStyle(true), true), 0, 90, 60, 70, 24, 1, DialogButtonAtom, u"OK"},
        {DialogItemStyle(DialogButtonStyle(false), true), 0, 170, 60, 70, 24, 2, DialogButtonAtom, u"Cancel"},
    };
    for (const TDialogTemplateItem& item : items)
        WriteDialogTemplateItem(*stream, item);
    return StreamBytes(*stream);
}

TBytes ExpectedPasswordTemplate(uint16_t pointSize)
{
    TBytes b;
    Le32(b, 0x94C809C5);  // WS_POPUP ... DS_ABSALIGN
    Le32(b, 0);
    Le16(b, 4);
    Le16(b, 0), Le16(b, 0), Le16(b, 250), Le16(b, 90);
    Le16(b, 0);  // menu
    Le16(b, 0);  // class
    Text(b, u"Password");
    // The one value that differs between the DPI cases, so the total length stays the same. Up to
    // the typeface the header takes 22 + 18 + 2 bytes, and the typeface adds 30 to make 72.
    Le16(b, pointSize);
    Text(b, u"MS Shell Dlg 2");
    // 72 bytes: the first item needs no padding.
    Le32(b, 0x50000000);  // static: WS_CHILD | WS_VISIBLE
    Le32(b, 0);
    Le16(b, 10), Le16(b, 10), Le16(b, 230), Le16(b, 16);
    Le16(b, 0);
    // 0xFFFF announces a predefined window class by number instead of by name, and 0x0082 is the
    // static control.
    Le16(b, 0xFFFF), Le16(b, 0x0082);
    Text(b, u"Enter password:");
    // The length of the creation data, here none. This item takes 18 + 4 + 32 + 2 = 56 bytes,
    // which leads from 72 to 128.
    Le16(b, 0);
    // 128: no padding.
    Le32(b, 0x54810000 | 0x40 | 0x20 | 0x80);  // edit: + WS_TABSTOP, ES_AUTOVSCROLL, ES_PASSWORD, ES_AUTOHSCROLL
    Le32(b, 0x200);                             // WS_EX_CLIENTEDGE
    Le16(b, 10), Le16(b, 30), Le16(b, 230), Le16(b, 20);
    Le16(b, 0);
    Le16(b, 0xFFFF), Le16(b, 0x0081);
    Text(b, u"");
    Le16(b, 0);
    Zeros(b, 2);          // 154 -> 156
    Le32(b, 0x50010001);  // default button: WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
    Le32(b, 0);
    Le16(b, 90), Le16(b, 60), Le16(b, 70), Le16(b, 24);
    Le16(b, 1);
    Le16(b, 0xFFFF), Le16(b, 0x0080);
    Text(b, u"OK");
    Le16(b, 0);
    Zeros(b, 2);          // 186 -> 188
    Le32(b, 0x50010000);  // push button
    Le32(b, 0);
    Le16(b, 170), Le16(b, 60), Le16(b, 70), Le16(b, 24);
    Le16(b, 2);
    Le16(b, 0xFFFF), Le16(b, 0x0080);
    Text(b, u"Cancel");
    // This record takes 38 bytes, so the template ends at 188 + 38 = 226, without padding after
    // it.
    Le16(b, 0);
    return b;
}

TEST(DialogTemplate, ThePasswordPromptIsWrittenByteForByteAt96And120And144DPI)
{
    TScreenDPIState saved;
    // The base is 8 points at 96 DPI, so 144 DPI gives 8 * 144 / 96 = 12. At 120 DPI the rule
    // would give 10, but 9 is used.
    struct TCase {
        int32_t DPI;
        uint16_t PointSize;
    } cases[] = {{96, 8}, {120, 9}, {144, 12}};
    for (const TCase& c : cases) {
        SetScreenDPI(c.DPI, c.DPI);
        EXPECT_EQ(DialogTemplatePointSize(), c.PointSize) << c.DPI;
        const TBytes written = WritePasswordTemplate();
        const TBytes expected = ExpectedPasswordTemplate(c.PointSize);
        ASSERT_EQ(written.size(), 226u) << c.DPI;
        EXPECT_EQ(written, expected) << c.DPI << " dpi";
    }
    // 120 DPI is the one exception to the scaling: only the horizontal DPI
    // decides it.
    SetScreenDPI(120, 96);
    EXPECT_EQ(DialogTemplatePointSize(), 9);
    // The horizontal DPI is not 120, so the normal scaling by the vertical DPI applies: 8 * 120 /
    // 96 = 10.
    SetScreenDPI(96, 120);
    EXPECT_EQ(DialogTemplatePointSize(), 10);
}

TEST(DialogTemplate, EveryItemStartsAtAMultipleOfFourWhateverTheTitlesAre)
{
    auto stream = MakeOwned<TMemoryStream>();
    TDialogTemplateHeader header;
    header.Title = u"T";
    // The shorter typeface leaves the header at 54 bytes, so even the first item needs padding
    // here.
    header.Typeface = DialogTemplateTypeface(osWin98);
    WriteDialogTemplateHeader(*stream, header);
    // Each further character adds two bytes, so the records alternate between needing two bytes of
    // padding and none.
    for (size_t length = 0; length < 6; ++length) {
        WriteDialogTemplateItem(*stream, {0, 0, 0, 0, 1, 1, 0, DialogStaticAtom, std::u16string(length, u'x')});
    }
    const TBytes bytes = StreamBytes(*stream);
    // Header: 22 + "T" 4 + 2 + "MS Shell Dlg" 26 = 54; the first item at 56.
    // Each record is 22 + (length + 1) * 2 + 2 bytes.
    size_t at = 56;
    size_t end = 0;
    EXPECT_EQ(bytes[54], 0);
    EXPECT_EQ(bytes[55], 0);
    for (size_t length = 0; length < 6; ++length) {
        ASSERT_EQ(at % 4, 0u);
        ASSERT_LT(at + 22, bytes.size());
        // The class follows 4 + 4 bytes of styles, 8 of coordinates and 2 of the id, hence offset
        // 18.
        EXPECT_EQ(bytes[at + 18], 0xFF) << length;  // the class mark
        EXPECT_EQ(bytes[at + 19], 0xFF) << length;
        EXPECT_EQ(bytes[at + 20], 0x82) << length;
        end = at + 22 + (length + 1) * 2 + 2;
        // An empty title is its zero alone.
        EXPECT_EQ(bytes[at + 22 + length * 2], 0) << length;
        // Rounds up to a multiple of four: the first record ends at 82 and the next starts at 84,
        // while an end at 112 stays.
        at = (end + 3) / 4 * 4;
    }
    // Nothing follows the last record.
    EXPECT_EQ(bytes.size(), end);
}

TEST(DialogTemplate, OldWindowsGetTheOldFaceAndCoordinatesAreCutTo16Bits)
{
    EXPECT_EQ(std::u16string(DialogTemplateTypeface(osWin98SE)), u"MS Shell Dlg");
    EXPECT_EQ(std::u16string(DialogTemplateTypeface(osWinNT3)), u"MS Shell Dlg");
    EXPECT_EQ(std::u16string(DialogTemplateTypeface(osWin2000)), u"MS Shell Dlg 2");
    EXPECT_EQ(std::u16string(DialogTemplateTypeface(osWinLater)), u"MS Shell Dlg 2");

    auto stream = MakeOwned<TMemoryStream>();
    // Values outside 16 bits stop at the nearest limit instead of wrapping: 40000 becomes 32767,
    // where plain truncation would give -25536.
    WriteDialogTemplateItem(*stream, {0, 0, -40000, 40000, 70000, -5, 0, DialogStaticAtom, u""});
    const TBytes bytes = StreamBytes(*stream);
    // Reads a signed word, low byte first. The coordinates start at offset 8, behind the two style
    // fields.
    auto word = [&](size_t at) { return int16_t(bytes[at] | (bytes[at + 1] << 8)); };
    EXPECT_EQ(word(8), INT16_MIN);
    EXPECT_EQ(word(10), INT16_MAX);
    EXPECT_EQ(word(12), INT16_MAX);
    EXPECT_EQ(word(14), -5);
}

TEST(DialogTemplate, EditOptionsGiveTheirStyleBits)
{
    // Password adds 0x20 to the plain style. The word-wrapped case lacks 0x80, ES_AUTOHSCROLL,
    // although it has both scroll bars, because wrapped lines don't run on sideways.
    struct TCase {
        const char* What;
        TDialogEditOptions Options;
        uint32_t Style;
        uint32_t ExStyle;
    } cases[] = {
        {"plain", {}, 0x048000C0, 0x200},
        {"password", {true}, 0x048000E0, 0x200},
        {"multi-line, read-only, word wrap, both bars", {false, true, true, true, true, 3}, 0x04B00844, 0x200},
        {"vertical bar, no edge", {false, false, false, false, false, 1}, 0x04A000C0, 0},
        {"horizontal bar", {false, false, false, true, false, 2}, 0x049000C0, 0x200},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DialogEditStyle(c.Options), c.Style) << c.What;
        EXPECT_EQ(DialogEditExStyle(c.Options), c.ExStyle) << c.What;
    }
    // The tab stop adds 0x00010000 to the child and visible bits, 0x50000000, and the check box
    // style itself adds 3.
    EXPECT_EQ(DialogItemStyle(ButtonAutoCheckBoxStyle, true), 0x50010003u);
    EXPECT_EQ(DialogItemStyle(0, false), 0x50000000u);
}

}  // namespace
