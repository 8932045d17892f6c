/*
 * Holds what drawers share whatever their output: the order of a frame, the rectangles with their
 * fallbacks, and helpers built on the virtual drawing calls. DrawItem is the centre: the outermost
 * call makes a complete frame under FrameLock, and calls made while it runs only draw their item
 * between two events. The unit's start and finish functions make and free that lock, so frames can
 * be drawn only between them.
 */
#include "YalLib2/DrawController/kivDrawManager2.h"

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/Graphics/kivPixelFormat.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/3DBasics/SysDrawDevice.h"

const TImageDrawParams DefaultImageDrawParams{};
const TBoxDrawParams DefaultBoxDrawParams{};

// One lock for all drawers, so frames drawn through the base DrawItem by different drawers do not
// overlap.
TSafeCriticalSection* FrameLock = nullptr;

namespace {

constexpr uint32_t AlphaOpaque = 0xFF000000u;

void CheckHandler(const TDeviceDrawer& drawer)
{
    KivAssert(static_cast<bool>(drawer.OnDrawEvent));
}

void InitDrawManager()
{
    FrameLock = New<TSafeCriticalSection>();
}

void FinishDrawManager()
{
    FreeAndNil(FrameLock);
}

TUnitRegistration Unit(TUnitOrder::kivDrawManager2, "kivDrawManager2", InitDrawManager, FinishDrawManager);

// Decrements the nesting depth when the scope ends.
class TDepthGuard {
public:
    // Undoing the count in a destructor matters when Draw raises: with the depth left at 1, the
    // next frame would be taken for a nested item and get no BeginDraw or EndDraw.
    explicit TDepthGuard(int32_t& depth) : FDepth(depth) { ++FDepth; }
    ~TDepthGuard() { --FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
    int32_t& FDepth;
};

// Runs the item's AfterDraw when the scope ends, also on an exception.
class TAfterDrawGuard {
public:
    TAfterDrawGuard(TDrawItem* item, TDeviceDrawer* drawer) : FItem(item), FDrawer(drawer) {}
    // Destructors are noexcept by default, and an exception from AfterDraw would then end the
    // program.
    ~TAfterDrawGuard() noexcept(false)
    {
        // More exceptions in flight than at construction means this scope is being unwound, and a
        // second exception leaving here would terminate. Comparing with the stored count instead
        // of 0 keeps this right when a frame is drawn during some outer unwinding.
        if (std::uncaught_exceptions() > FExceptions) {
            try {
                FItem->AfterDraw(FDrawer);
            } catch (...) {
                // The first exception is the one the caller hears of.
            }
        } else {
            FItem->AfterDraw(FDrawer);
        }
    }
    TAfterDrawGuard(const TAfterDrawGuard&) = delete;
    TAfterDrawGuard& operator=(const TAfterDrawGuard&) = delete;

private:
    TDrawItem* FItem;
    TDeviceDrawer* FDrawer;
    int FExceptions = std::uncaught_exceptions();
};

}  // namespace

int32_t TDeviceDrawer::BeginDraw()
{
    CheckHandler(*this);
    // The handler's answer goes to the caller; DrawItem does not use it.
    return OnDrawEvent(this, nullptr, TDrawEventCode::FrameBegins);
}

void TDeviceDrawer::FinishDraw(TDrawItem* overlay)
{
    (void)overlay;
    CheckHandler(*this);
    OnDrawEvent(this, nullptr, TDrawEventCode::FrameEnds);
}

void TDeviceDrawer::SetDrawRect(const TRect& rect)
{
    SlideRect = rect;
}

bool TDeviceDrawer::SetOffset(const TFloatPoint& offset)
{
    Offset = offset;
    HasOffset = offset.X != 0 || offset.Y != 0;
    return HasOffset;
}

void TDeviceDrawer::DrawItem(TDrawItem* item)
{
    CheckHandler(*this);
    TDepthGuard depth(Depth);
    if (Depth == 1) {
        // Declared before the AfterDraw guard and so released after it: AfterDraw runs with the
        // lock held and the depth still 1, and an item drawn from there counts as nested.
        TScopedLock<TSafeCriticalSection> frame(FrameLock);
        BeginDraw();
        OnDrawEvent(this, item, TDrawEventCode::ItemBegins);
        item->Draw(this);
        OnDrawEvent(this, item, TDrawEventCode::ItemDrawn);
        // Made only once Draw and the handler have returned, so an item whose Draw raised gets no
        // AfterDraw. From here on it runs after EndDraw, or when FinishDraw or EndDraw raises.
        TAfterDrawGuard after(item, this);
        FinishDraw(nullptr);
        EndDraw();
    } else {
        // Nested items get neither frame calls nor AfterDraw from here.
        OnDrawEvent(this, item, TDrawEventCode::ItemBegins);
        item->Draw(this);
        OnDrawEvent(this, item, TDrawEventCode::ItemDrawn);
    }
}

TImage* TDeviceDrawer::TakeSnapshot()
{
    TSysBitmap* bitmap = CreateSysBitmap(DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top,
                                         FindPixelFormat("R8G8B8"));
    // Frees the bitmap when the copy fails or raises.
    TOwned<TSysBitmap> owned(bitmap);
    if (!bitmap || !CopyFrameTo(bitmap))
        return nullptr;
    // The picture owns the bitmap from here on, also when making it fails.
    return WrapBitmapAsImage(owned.release(), true, u"");
}

void TDeviceDrawer::SetViewMapping(const TRect& rect, TPoint size)
{
    ViewRect = rect;
    ViewSize = size;
}

void TDeviceDrawer::ReleaseDevice()
{
    FreeAndNil(Device);
}

bool TDeviceDrawer::AdjustFrameRect(TRect& rect, int32_t column, int32_t row)
{
    (void)rect;
    (void)column;
    (void)row;
    // The rectangle stays as it is; a drawer whose sheets have cell borders overrides this.
    return false;
}

void TDeviceDrawer::FillBorders(const TFColor& color)
{
    const uint32_t argb = AlphaOpaque | (uint32_t(color.R) << 16) | (uint32_t(color.G) << 8) | color.B;
    // One pixel larger than the device on each side. For a device of 800 x 600 and a slide from
    // row 75 to 525, the top band is (-1,-1,801,75) and the left one (-1,75,0,525), so the side
    // bands are not empty even where the slide touches the edge.
    const TRect outer{DeviceRect.Left - 1, DeviceRect.Top - 1, DeviceRect.Right + 1, DeviceRect.Bottom + 1};
    const TRect inner = GetSlideRect();
    const TRect bands[] = {
        {outer.Left, outer.Top, outer.Right, inner.Top},
        {outer.Left, inner.Top, inner.Left, inner.Bottom},
        {inner.Right, inner.Top, outer.Right, inner.Bottom},
        {outer.Left, inner.Bottom, outer.Right, outer.Bottom},
    };
    for (const TRect& band : bands)
        if (!RectIsEmpty(band))
            ClearEx(argb, band);
}

TRect TDeviceDrawer::GetSlideRect() const
{
    // An empty rectangle stands for the whole device, so nothing has to be set for a full-size
    // slide.
    return RectIsEmpty(SlideRect) ? DeviceRect : SlideRect;
}

TRect TDeviceDrawer::GetViewRect() const
{
    return RectIsEmpty(ViewRect) ? DeviceRect : ViewRect;
}

TPoint TDeviceDrawer::GetViewSize() const
{
    // Both sides must be positive; otherwise the device's size is used for both.
    if (ViewSize.X > 0 && ViewSize.Y > 0)
        return ViewSize;
    return {DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top};
}

void DrawColorBox(TDeviceDrawer* drawer, const TFloatVector3& origin, const TFloatPoint& corner1,
                  const TFloatPoint& corner2, uint32_t color, TCommonObject*& cache)
{
    TBoxDrawParams params = DefaultBoxDrawParams;
    params.Color1 = color;
    // DrawBox may fill the slot of this local copy, so it is carried in here and back out below;
    // otherwise the next call would not find the cache.
    params.CacheSlot = cache;
    const TFloatVector3 position{origin.X, origin.Y, 0};
    // The corners are absolute points and the axes are differences from the origin: origin (10,20)
    // with corners (110,20) and (10,70) gives axes (100,0,0) and (0,50,0). The origin's Z is not
    // used.
    const TFloatVector3 axisX{corner1.X - origin.X, corner1.Y - origin.Y, 0};
    const TFloatVector3 axisY{corner2.X - origin.X, corner2.Y - origin.Y, 0};
    drawer->DrawBox(position, TFloatPoint{0, 0}, axisX, axisY, params);
    cache = params.CacheSlot;
}
