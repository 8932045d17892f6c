/*
 * Turns drawer calls into a list of TDrawCall records that can be searched or printed afterwards.
 * The drawing overrides go through Record, which appends an entry, and then fill in their
 * arguments. Some also keep a little state, such as Ready, Preloaded or a box's cache slot, so
 * that callers see the effects they would expect of a drawer. BeginDraw, FinishDraw and DrawItem
 * go on to the base class, whose virtual calls come back here and add further records.
 */
#include "YalLib2/DrawController/RecordingDrawer.h"

#include <algorithm>
#include <cstdio>

#include "YalLib2/3DBasics/SysDrawDevice.h"
#include "YalLib2/DrawController/kivDrawController2.h"

namespace {

// Keeps six significant digits and drops trailing zeros: 1 gives "1", 0.5 gives "0.5" and a third
// gives "0.333333", so tiny rounding differences do not show in the texts.
std::string Num(float v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(v));
    return buffer;
}

std::string Vec(const TFloatVector3& v)
{
    return "(" + Num(v.X) + "," + Num(v.Y) + "," + Num(v.Z) + ")";
}

std::string Pt(const TFloatPoint& p)
{
    return "(" + Num(p.X) + "," + Num(p.Y) + ")";
}

std::string Hex(uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", v);
    return buffer;
}

std::string PictureName(TImage* picture)
{
    if (!picture)
        return "nil";
    std::string name;
    // Works on UTF-16 units, so a character outside the basic plane becomes two question marks.
    for (char16_t c : picture->Params().Name)
        name += c < 128 ? char(c) : '?';
    return name;
}

// The box cache a recording drawer hands out.
class TRecordedBoxCache : public TCommonObject {
public:
    // Shares the counter instead of pointing into the drawer, so a cache freed after the drawer
    // still has a valid count to lower.
    explicit TRecordedBoxCache(std::shared_ptr<int32_t> live) : FLive(std::move(live)) { ++*FLive; }
    void Dispose() override
    {
        --*FLive;
        TCommonObject::Dispose();
    }

private:
    std::shared_ptr<int32_t> FLive;
};

}  // namespace

std::string RecordedRectText(const TRect& r)
{
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
}

TRecordingDrawer::TRecordingDrawer()
{
    // The base class asserts a handler in BeginDraw, FinishDraw and DrawItem; this one lets them
    // run without any set-up by the caller.
    OnDrawEvent = [](TDeviceDrawer*, TDrawItem*, TDrawEventCode) { return 0; };
}

// A requested failure is raised before anything is appended, so the failing call leaves no record.
// FailOn is cleared first, which makes the failure happen once. An operation that does not come
// through here, such as GetDeviceRect or DrawItem for an unnamed item, cannot be made to fail.
TDrawCall& TRecordingDrawer::Record(const std::string& op)
{
    if (!FailOn.empty() && FailOn == op) {
        FailOn.clear();
        throw EDeviceError("recorded failure of " + op);
    }
    Calls.push_back(TDrawCall{});
    Calls.back().Op = op;
    // The reference points into Calls and is good only until the next Record, which may move the
    // elements.
    return Calls.back();
}

int32_t TRecordingDrawer::BeginDraw()
{
    Record("BeginDraw");
    // Recorded first, so a failure set through FailOn comes before the handler hears of the frame.
    return TDeviceDrawer::BeginDraw();
}

void TRecordingDrawer::FinishDraw(TDrawItem* overlay)
{
    Record("FinishDraw").Item = overlay;
    TDeviceDrawer::FinishDraw(overlay);
}

void TRecordingDrawer::EndDraw()
{
    Record("EndDraw");
}

void TRecordingDrawer::GetDeviceRect(TRect& rect)
{
    rect = DeviceRect;
}

void TRecordingDrawer::Init(TSysDevice* device, const TRect& rect, bool exclusive)
{
    (void)exclusive;
    Record("Init").Rect = rect;
    // The drawer takes over the device and frees the one it had. Passing the same device again
    // must not free it, or Device would point to a dead object.
    if (device != Device) {
        Free(Device);
        Device = device;
    }
    // An empty rectangle leaves DeviceRect and Ready as they were, although the call is recorded
    // and the device already exchanged.
    if (RectIsEmpty(rect))
        return;
    DeviceRect = rect;
    Ready = true;
}

void TRecordingDrawer::Close()
{
    Record("Close");
    // Device and DeviceRect are kept.
    Ready = false;
}

void TRecordingDrawer::PreloadImage(TImage* picture, const TImageDrawParams& params)
{
    TDrawCall& call = Record("PreloadImage");
    call.Picture = picture;
    call.Image = params;
    // A picture is listed once however often and with whatever parameters it is preloaded, so a
    // single ReleaseImage takes it out.
    if (std::find(Preloaded.begin(), Preloaded.end(), picture) == Preloaded.end())
        Preloaded.push_back(picture);
}

void TRecordingDrawer::ReleaseImage(TImage* picture)
{
    Record("ReleaseImage").Picture = picture;
    std::erase(Preloaded, picture);
}

void TRecordingDrawer::ReleaseBox(TBoxDrawParams& params)
{
    Record("ReleaseBox");
    // The slot is nil afterwards, so the next DrawBox with these parameters hands out a new cache.
    FreeAndNil(params.CacheSlot);
}

void TRecordingDrawer::SetContentSize(TPoint size)
{
    Record("SetContentSize").Rect = {0, 0, size.X, size.Y};
}

void TRecordingDrawer::Clear(uint32_t color)
{
    Record("Clear").Color = color;
}

void TRecordingDrawer::ClearEx(uint32_t color, const TRect& rect)
{
    TDrawCall& call = Record("ClearEx");
    call.Color = color;
    call.Rect = rect;
}

void TRecordingDrawer::ClearZ(uint32_t color)
{
    Record("ClearZ").Color = color;
}

void TRecordingDrawer::DrawItem(TDrawItem* item)
{
    // The record precedes the base call. A named item drawn as a frame of its own therefore gives
    // DrawItem, BeginDraw, the item's own calls, FinishDraw and EndDraw, in this order.
    if (ItemNames.contains(item))
        Record("DrawItem").Item = item;
    TDeviceDrawer::DrawItem(item);
}

void TRecordingDrawer::DrawItemsFiltered(TDrawItem* a, TDrawItem* b, bool pending, TFilterParams* filter)
{
    // All fields must be set before the DrawItem calls below: these append records of their own,
    // after which this reference may dangle.
    TDrawCall& call = Record("DrawItemsFiltered");
    call.Item = a;
    call.Item2 = b;
    call.Pending = pending;
    call.Filter = filter;
    // The filter's values are written out now because its Time moves on from frame to frame, while
    // the record holds only a pointer to it.
    if (const auto* transition = dynamic_cast<const TYalFilter*>(filter))
        call.FilterText = "effect=" + std::to_string(transition->EffectNumber) +
                          " kind=" + std::to_string(transition->EffectKind) + " time=" + Num(float(transition->Time)) +
                          "/" + Num(float(transition->Duration));
    else
        call.FilterText = filter ? "filter=other" : "filter=nil";
    DrawItem(a);
    // While pending is set the second item appears in the record but is not drawn.
    if (!pending && b)
        DrawItem(b);
}

void TRecordingDrawer::StartUnsharping()
{
    Record("StartUnsharping");
}

void TRecordingDrawer::ApplyUnsharp(uint8_t threshold, float amount)
{
    TDrawCall& call = Record("ApplyUnsharp");
    call.Threshold = threshold;
    call.Amount = amount;
}

void TRecordingDrawer::DrawImage(TImage* picture, const TFloatVector3& position, const TFloatPoint& anchor,
                                 const TFloatVector3& axisX, const TFloatVector3& axisY,
                                 const TImageDrawParams& params)
{
    TDrawCall& call = Record("DrawImage");
    call.Picture = picture;
    call.Position = position;
    call.Anchor = anchor;
    call.AxisX = axisX;
    call.AxisY = axisY;
    call.Image = params;
}

void TRecordingDrawer::DrawBox(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& axisX,
                               const TFloatVector3& axisY, TBoxDrawParams& params)
{
    TDrawCall& call = Record("DrawBox");
    call.Position = position;
    call.Anchor = anchor;
    call.AxisX = axisX;
    call.AxisY = axisY;
    // The parameters come by reference, so the caller keeps the cache and later draws reuse it.
    // The slot is filled before the copy below, so the record shows it too; that copy does not own
    // the cache.
    if (!params.CacheSlot)
        params.CacheSlot = New<TRecordedBoxCache>(FLiveBoxCaches);
    call.Box = params;
}

TYUVImage* TRecordingDrawer::CreateVideoObject(int32_t width, int32_t height)
{
    Record("CreateVideoObject").Rect = {0, 0, width, height};
    // The size is recorded, but the caller always gets nil instead of a video object.
    return nullptr;
}

void TRecordingDrawer::DrawVideoObject(TYUVImage* video, const TFloatVector3& position, const TFloatPoint& anchor,
                                       const TFloatVector3& axisX, const TFloatVector3& axisY,
                                       const TVideoDrawParams& params)
{
    (void)video;
    TDrawCall& call = Record("DrawVideoObject");
    call.Position = position;
    call.Anchor = anchor;
    call.AxisX = axisX;
    call.AxisY = axisY;
    call.Video = params;
}

void TRecordingDrawer::DrawRect(const TFloatPoint& corner1, const TFloatPoint& corner2, uint32_t color)
{
    TDrawCall& call = Record("DrawRect");
    call.Anchor = corner1;
    // A rectangle has no fields of its own for corners: the first is in Anchor, the second in
    // Position with Z 0.
    call.Position = {corner2.X, corner2.Y, 0};
    call.Color = color;
}

void TRecordingDrawer::DrawViewPort(TDrawItem* item, const std::vector<TViewPortMask>& masks, bool fillMode,
                                    uint32_t color, TImage* background)
{
    (void)background;
    TDrawCall& call = Record("DrawViewPort");
    call.Item = item;
    call.Color = color;
    call.Masks = masks;
    call.FillMode = fillMode;
}

bool TRecordingDrawer::CopyFrameTo(TSysBitmap* bitmap)
{
    (void)bitmap;
    Record("CopyFrameTo");
    // The bitmap is not written to, so even after a true answer it holds what the caller put
    // there.
    return CopyResult;
}

bool TRecordingDrawer::AdjustFrameRect(TRect& rect, int32_t column, int32_t row)
{
    TDrawCall& call = Record("AdjustFrameRect");
    call.Column = column;
    call.Row = row;
    // Keeps the rectangle as it was passed in, before the shift.
    call.Rect = rect;
    if (!BorderedSheets)
        return TDeviceDrawer::AdjustFrameRect(rect, column, row);
    // Each earlier cell adds two border pixels and the cell's own border one more, as in
    // TTileBitmap. Column 2 moves by 5, so a cell from 20 to 30 becomes 25 to 35; its size stays
    // the same.
    rect.Left += 2 * column + 1;
    rect.Right += 2 * column + 1;
    rect.Top += 2 * row + 1;
    rect.Bottom += 2 * row + 1;
    return true;
}

std::vector<TDrawCall> TRecordingDrawer::CallsOf(const std::string& op) const
{
    std::vector<TDrawCall> out;
    for (const TDrawCall& call : Calls)
        if (call.Op == op)
            out.push_back(call);
    return out;
}

std::vector<std::string> TRecordingDrawer::Texts(const std::string& op) const
{
    std::vector<std::string> out;
    for (const TDrawCall& call : Calls)
        if (op.empty() || call.Op == op)
            out.push_back(Text(call));
    return out;
}

std::string TRecordingDrawer::ItemName(const TDrawItem* item) const
{
    if (!item)
        return "nil";
    const auto found = ItemNames.find(item);
    // Looks up without inserting: a new entry in ItemNames would make DrawItem start recording
    // that item.
    return found == ItemNames.end() ? "item" : found->second;
}

// The picture's name is read now and not when the call was recorded, so pictures in the records
// must still be alive. Items are only looked up by address and may be gone.
std::string TRecordingDrawer::Text(const TDrawCall& call) const
{
    std::string s = call.Op;
    if (call.Op == "DrawImage" || call.Op == "PreloadImage") {
        s += " pic=" + PictureName(call.Picture);
        if (call.Op == "DrawImage")
            s += " pos=" + Vec(call.Position) + " anchor=" + Pt(call.Anchor) + " x=" + Vec(call.AxisX) +
                 " y=" + Vec(call.AxisY);
        const TImageDrawParams& p = call.Image;
        s += " opacity=" + Num(p.Opacity) + " mip=" + std::to_string(p.MipLevel);
        // Crop, cells and antialiasing are written only when they differ from a plain picture,
        // which keeps common lines short; a sheet of 4 columns and 2 rows adds "cells=4x2".
        if (!RectIsEmpty(p.CropRect))
            s += " crop=" + RecordedRectText(p.CropRect);
        if (p.Columns != 1 || p.Rows != 1)
            s += " cells=" + std::to_string(p.Columns) + "x" + std::to_string(p.Rows);
        if (p.Antialiased)
            s += " aa";
    } else if (call.Op == "DrawBox") {
        const TBoxDrawParams& p = call.Box;
        s += " pos=" + Vec(call.Position) + " anchor=" + Pt(call.Anchor) + " x=" + Vec(call.AxisX) +
             " y=" + Vec(call.AxisY) + " kind=" + std::to_string(p.GradientKind) + " c1=" + Hex(p.Color1) +
             " c2=" + Hex(p.Color2) + " opacity=" + Num(p.Opacity);
        if (p.Antialiased)
            s += " aa";
    } else if (call.Op == "ClearEx") {
        s += " " + Hex(call.Color) + " " + RecordedRectText(call.Rect);
    } else if (call.Op == "DrawItem") {
        s += " " + ItemName(call.Item);
    } else if (call.Op == "DrawItemsFiltered") {
        s += " " + ItemName(call.Item) + " " + ItemName(call.Item2) + (call.Pending ? " pending " : " ") +
             call.FilterText;
    } else if (call.Op == "ApplyUnsharp") {
        s += " threshold=" + std::to_string(call.Threshold) + " amount=" + Num(call.Amount);
    } else if (call.Op == "ReleaseImage") {
        s += " pic=" + PictureName(call.Picture);
    }
    // Operations without a branch above, such as Clear, Init or DrawRect, give their bare name;
    // their arguments have to be read from the TDrawCall.
    return s;
}
