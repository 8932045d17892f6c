// The null output: a drawer that draws nothing and records every call with
// its arguments, so that what slide objects and the root item hand the
// drawer can be checked frame by frame without a display (the host tests,
// the show probe's frame dump).
//
// Each call appends one TDrawCall; Text gives a one-line form of a call
// ("DrawImage pic=a.jpg pos=(1,2,0) ...") that stays the same from run to
// run (no addresses), for readable expectations. The draw-event handler is
// installed by the constructor and records nothing (BeginDraw and
// FinishDraw are recorded as calls of their own). Ready is set by Init with
// a non-empty rectangle, as a real drawer does.
//
// DrawItem is recorded only for the items named in ItemNames ("DrawItem
// slide 4"), so that the nested calls of a slide's children stay out of
// the record unless asked for.
//
// Optional faults: FailOn names an operation that raises EDeviceError the
// next time it is called.
//
// Threads: one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KivLib/Graphics/kivImage.h"
#include "YalLib2/DrawController/kivDrawManager2.h"

struct TDrawCall {
    std::string Op;
    TDrawItem* Item = nullptr;
    TImage* Picture = nullptr;
    TFloatVector3 Position;
    TFloatPoint Anchor;
    TFloatVector3 AxisX;
    TFloatVector3 AxisY;
    TImageDrawParams Image;
    TBoxDrawParams Box;
    TVideoDrawParams Video;
    TRect Rect;
    uint32_t Color = 0;
    int32_t Column = 0;
    int32_t Row = 0;
    // DrawViewPort's masks and fill mode.
    std::vector<TViewPortMask> Masks;
    bool FillMode = false;
    // DrawItemsFiltered: the second item, the pending flag and the filter.
    TDrawItem* Item2 = nullptr;
    bool Pending = false;
    TFilterParams* Filter = nullptr;
    // The transition's number, kind and times when the call was made.
    std::string FilterText;
    // ApplyUnsharp.
    uint8_t Threshold = 0;
    float Amount = 0;
};

// "(left,top,right,bottom)", as the texts of the calls show a rectangle.
std::string RecordedRectText(const TRect& rect);

class TRecordingDrawer : public TDeviceDrawer {
public:
    TRecordingDrawer();

    int32_t BeginDraw() override;
    void FinishDraw(TDrawItem* overlay) override;
    void EndDraw() override;
    void GetDeviceRect(TRect& rect) override;
    void Init(TSysDevice* device, const TRect& rect, bool exclusive) override;
    void Close() override;
    void PreloadImage(TImage* picture, const TImageDrawParams& params) override;
    void ReleaseImage(TImage* picture) override;
    void ReleaseBox(TBoxDrawParams& params) override;
    void SetContentSize(TPoint size) override;
    void Clear(uint32_t color) override;
    void ClearEx(uint32_t color, const TRect& rect) override;
    void ClearZ(uint32_t color) override;
    void DrawItem(TDrawItem* item) override;
    void DrawItemsFiltered(TDrawItem* a, TDrawItem* b, bool pending, TFilterParams* filter) override;
    void DrawImage(TImage* picture, const TFloatVector3& position, const TFloatPoint& anchor,
                   const TFloatVector3& axisX, const TFloatVector3& axisY, const TImageDrawParams& params) override;
    void DrawBox(const TFloatVector3& position, const TFloatPoint& anchor, const TFloatVector3& axisX,
                 const TFloatVector3& axisY, TBoxDrawParams& params) override;
    TYUVImage* CreateVideoObject(int32_t width, int32_t height) override;
    void DrawVideoObject(TYUVImage* video, const TFloatVector3& position, const TFloatPoint& anchor,
                         const TFloatVector3& axisX, const TFloatVector3& axisY,
                         const TVideoDrawParams& params) override;
    void DrawRect(const TFloatPoint& corner1, const TFloatPoint& corner2, uint32_t color) override;
    void DrawViewPort(TDrawItem* item, const std::vector<TViewPortMask>& masks, bool fillMode, uint32_t color,
                      TImage* background) override;
    void StartUnsharping() override;
    void ApplyUnsharp(uint8_t threshold, float amount) override;
    bool CopyFrameTo(TSysBitmap* bitmap) override;
    bool AdjustFrameRect(TRect& rect, int32_t column, int32_t row) override;

    // The calls named op, in order.
    std::vector<TDrawCall> CallsOf(const std::string& op) const;
    // The one-line forms of all calls, or of those named op.
    std::vector<std::string> Texts(const std::string& op = "") const;
    std::string Text(const TDrawCall& call) const;
    // The item's name in ItemNames; "nil" for nil, "item" for one not named.
    std::string ItemName(const TDrawItem* item) const;

    std::vector<TDrawCall> Calls;
    // The next call of this operation raises EDeviceError.
    std::string FailOn;
    // Answer of CopyFrameTo.
    bool CopyResult = true;
    // AdjustFrameRect moves cells as a drawer with one-pixel cell borders does.
    bool BorderedSheets = false;
    // Names of the items whose DrawItem is recorded and that the texts of
    // DrawItem and DrawItemsFiltered show.
    std::map<const TDrawItem*, std::string> ItemNames;
    // Pictures whose textures are prepared and not yet released.
    std::vector<TImage*> Preloaded;
    // Box caches made by DrawBox and not freed yet (ReleaseBox, or the box
    // itself); the count outlives the drawer, as a box may.
    int32_t LiveBoxCaches() const { return *FLiveBoxCaches; }

private:
    TDrawCall& Record(const std::string& op);

    std::shared_ptr<int32_t> FLiveBoxCaches = std::make_shared<int32_t>(0);
};
