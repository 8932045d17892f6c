// A drawer of the tests that draws nothing and records every call with its
// arguments, so that what slide objects hand the drawer can be checked frame
// by frame on the host.
//
// Each call appends one TDrawCall; Text gives a one-line form of a call
// ("DrawImage pic=a.jpg pos=(1,2,0) ...") for readable expectations. The
// draw-event handler is installed by the constructor and records nothing
// (BeginDraw and FinishDraw are recorded as calls of their own). Ready is
// set by Init with a non-empty rectangle, as a real drawer does.
//
// Optional faults: FailOn names an operation that raises EDeviceError the
// next time it is called.
#pragma once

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
};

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
    bool CopyFrameTo(TSysBitmap* bitmap) override;
    bool AdjustFrameRect(TRect& rect, int32_t column, int32_t row) override;

    // The calls named op, in order.
    std::vector<TDrawCall> CallsOf(const std::string& op) const;
    // The one-line forms of all calls, or of those named op.
    std::vector<std::string> Texts(const std::string& op = "") const;
    static std::string Text(const TDrawCall& call);

    std::vector<TDrawCall> Calls;
    // The next call of this operation raises EDeviceError.
    std::string FailOn;
    // Answer of CopyFrameTo.
    bool CopyResult = true;
    // AdjustFrameRect moves cells as a drawer with one-pixel cell borders does.
    bool BorderedSheets = false;
    // Pictures whose textures are prepared and not yet released.
    std::vector<TImage*> Preloaded;
    // Box caches made by DrawBox and not freed yet (ReleaseBox, or the box
    // itself); the count outlives the drawer, as a box may.
    int32_t LiveBoxCaches() const { return *FLiveBoxCaches; }

private:
    TDrawCall& Record(const std::string& op);

    std::shared_ptr<int32_t> FLiveBoxCaches = std::make_shared<int32_t>(0);
};
