// The in-memory dialog template (DLGTEMPLATE with its DLGITEMTEMPLATE
// records, not the extended form) as the dialogs built in code write it, and
// the styles of their control kinds.
//
// The layout, little-endian: the header (style, extended style, item count,
// x, y, cx, cy, no menu, the default class, the title with its zero, the
// point size, the typeface with its zero), then per item: zero bytes up to
// the next multiple of 4 of the stream position, style, extended style, x,
// y, cx, cy, id, 0xFFFF and the class atom, the title with its zero (only
// the zero for an empty text), creation data size 0. Coordinates are 16-bit
// in the template; a value outside that range is cut to it (the dialog's
// pixel sizes are applied after creation anyway).
//
// Raises: EStreamWriteError when the stream takes fewer bytes than given.
#pragma once

#include <cstdint>
#include <string>

#include "kivStream.h"
#include "zuSysInfo.h"

// ---- the header ------------------------------------------------------------------------

// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU |
// DS_CENTER | DS_NOIDLEMSG | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK |
// DS_ABSALIGN.
constexpr uint32_t DialogTemplateStyle = 0x94C809C5;

// The font: 8 points scaled by the DPI, but 9 at 120 DPI.
constexpr uint16_t DialogBasePointSize = 8;
constexpr int32_t DialogLargeFontDPI = 120;
constexpr uint16_t DialogLargeFontPointSize = 9;
constexpr const char16_t* DialogTypefaceNT5 = u"MS Shell Dlg 2";  // Windows 2000 and later
constexpr const char16_t* DialogTypefaceOld = u"MS Shell Dlg";

// The point size of the current DPI.
uint16_t DialogTemplatePointSize();
// The typeface of a Windows kind.
const char16_t* DialogTemplateTypeface(TOSKind kind);

struct TDialogTemplateHeader {
    std::u16string Title;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t ItemCount = 0;
    uint16_t PointSize = DialogBasePointSize;
    std::u16string Typeface = DialogTypefaceNT5;
};

// ---- the items -------------------------------------------------------------------------

// The predefined window classes, written as 0xFFFF and the atom.
constexpr uint16_t DialogClassOrdinalMark = 0xFFFF;
constexpr uint16_t DialogButtonAtom = 0x0080;
constexpr uint16_t DialogEditAtom = 0x0081;
constexpr uint16_t DialogStaticAtom = 0x0082;

// Style bits of the items.
constexpr uint32_t DialogChildStyle = 0x40000000;    // WS_CHILD
constexpr uint32_t DialogVisibleStyle = 0x10000000;  // WS_VISIBLE
constexpr uint32_t DialogTabStopStyle = 0x00010000;  // WS_TABSTOP
constexpr uint32_t ButtonPushStyle = 0x0;            // BS_PUSHBUTTON
constexpr uint32_t ButtonDefPushStyle = 0x1;         // BS_DEFPUSHBUTTON
constexpr uint32_t ButtonAutoCheckBoxStyle = 0x3;    // BS_AUTOCHECKBOX
// WS_CLIPSIBLINGS | WS_BORDER | ES_AUTOVSCROLL.
constexpr uint32_t EditBaseStyle = 0x04800040;
constexpr uint32_t EditPasswordStyle = 0x20;     // ES_PASSWORD
constexpr uint32_t EditMultiLineStyle = 0x04;    // ES_MULTILINE
constexpr uint32_t EditReadOnlyStyle = 0x800;    // ES_READONLY
constexpr uint32_t EditAutoHScrollStyle = 0x80;  // ES_AUTOHSCROLL
constexpr uint32_t EditVScrollStyle = 0x00200000;  // WS_VSCROLL
constexpr uint32_t EditHScrollStyle = 0x00100000;  // WS_HSCROLL
constexpr uint32_t EditClientEdgeExStyle = 0x200;  // WS_EX_CLIENTEDGE

// Default sizes of the kinds (width, height).
struct TDialogItemSize {
    int32_t Width;
    int32_t Height;
};
constexpr TDialogItemSize DialogButtonSize = {50, 14};
constexpr TDialogItemSize DialogCheckBoxSize = {50, 8};
constexpr TDialogItemSize DialogEditSize = {50, 12};
constexpr TDialogItemSize DialogStaticSize = {50, 8};

// Scroll bars of an edit.
constexpr uint8_t EditScrollNone = 0;
constexpr uint8_t EditScrollVertical = 1;
constexpr uint8_t EditScrollHorizontal = 2;
constexpr uint8_t EditScrollBoth = 3;

struct TDialogEditOptions {
    bool Password = false;
    bool MultiLine = false;
    bool ReadOnly = false;
    bool ClientEdge = true;
    bool WordWrap = false;
    uint8_t ScrollBars = EditScrollNone;
};

// The kind's own bits with WS_CHILD, WS_VISIBLE and, with the flag,
// WS_TABSTOP.
uint32_t DialogItemStyle(uint32_t ownStyle, bool tabStop);
// BS_DEFPUSHBUTTON for the default button, else BS_PUSHBUTTON.
uint32_t DialogButtonStyle(bool isDefault);
// The edit's own bits by its options (without WS_CHILD and the rest).
uint32_t DialogEditStyle(const TDialogEditOptions& options);
uint32_t DialogEditExStyle(const TDialogEditOptions& options);

struct TDialogTemplateItem {
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Id = 0;
    uint16_t ClassAtom = DialogStaticAtom;
    std::u16string Title;
};

void WriteDialogTemplateHeader(TStream& stream, const TDialogTemplateHeader& header);
// The padding to a multiple of 4 of the stream position, then the record:
// WriteDialogItemStart, WriteDialogItemClass, WriteDialogItemEnd.
void WriteDialogTemplateItem(TStream& stream, const TDialogTemplateItem& item);

// The three parts of an item record: the padding, style, extended style,
// coordinates and id; the class (0xFFFF and the atom); the title with its
// zero and the empty creation data.
void WriteDialogItemStart(TStream& stream, const TDialogTemplateItem& item);
void WriteDialogItemClass(TStream& stream, uint16_t atom);
void WriteDialogItemEnd(TStream& stream, const std::u16string& title);
