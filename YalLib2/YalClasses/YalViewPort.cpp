/*
 * Draws a view port's children through its mask children. Drawing takes two passes: the outer Draw
 * gathers the masks and has DrawSelf turn each into an entry for the drawer, and the drawer's
 * nested Draw on the same object then draws the other children. DrawDepth tells the passes apart,
 * so it must be back at its old value after every exit. Layout runs separately and marks the slide
 * as buffered when a mask counts.
 */
#include "YalLib2/YalClasses/YalViewPort.h"

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivIniUtils.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/YalClasses/YalSlideHost.h"

namespace {

constexpr uint32_t DefaultBackColor = 0x00FF00;  // green

// Alpha is forced to 255 and the channels go in as red, green, blue from the top: {0, 255, 0}
// becomes 0xFF00FF00.
uint32_t PackColor(const TFColor& color)
{
    return 0xFF000000u | uint32_t(color.R) << 16 | uint32_t(color.G) << 8 | color.B;
}

}  // namespace

// ---- masks ----------------------------------------------------------------------------------------

void TYalMask::InitDefaults()
{
    Antialiased = false;
    Filtering = ifDefault;
    PrepareFlag = 0;
    Animation = DefaultAnimationParams;
}

void TYalMask::ReadParams(TCommonIniSection* block, bool reload)
{
    TYalImage::ReadParams(block, reload);
    // Set after the base class has read the block, so whatever it stored in these two fields is
    // overwritten.
    Antialiased = false;
    Animation = DefaultAnimationParams;
}

bool TYalMask::Counts()
{
    return Visible && GetOpacity() > 0;
}

void TYalMask::LoadImage()
{
    if (Picture)
        return;
    TYalSlideHost* host = GetHost();
    if (!host)
        return;
    Picture = host->LoadImage(MaskImagePrefix + ImageName);
    // The old picture goes even when the new one failed to load; Width and Height then keep their
    // former values.
    FreeAndNil(OldPicture);
    if (Picture) {
        Width = Picture->Width();
        Height = Picture->Height();
    }
}

float TYalMask::GetImageOpacity()
{
    // Opacities are percentages, hence the division: a mask at 50 inside a view port at 40 gives
    // 50 * 40 / 100 = 20.
    if (auto* port = dynamic_cast<TYalViewPort*>(Parent))
        return GetOpacity() * port->GetOpacity() / 100;
    return GetOpacity();
}

void TYalMask::PreloadImages(TDeviceDrawer* drawer)
{
    LoadImage();
    if (Picture && drawer->Ready) {
        TImageDrawParams params;
        GetDrawParams(params);
        drawer->PreloadImage(Picture, params);
    }
    TYalImage::PreloadImages(drawer);
}

void TYalMask::ReleaseImages(TDeviceDrawer* drawer)
{
    if (Picture)
        drawer->ReleaseImage(Picture);
    TYalImage::ReleaseImages(drawer);
}

// ---- view ports -----------------------------------------------------------------------------------

void TYalViewPort::InitDefaults()
{
    BkFillMode = false;
    BkColor = {0, 255, 0};
    Width = 1;
    Height = 1;
}

void TYalViewPort::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block) {
        const bool fill = IniReadBool(block, u"BkFillMode", false);
        // Compared before the assignment below, since afterwards the old value is gone and a
        // switch of mode could not be noticed.
        if (fill != BkFillMode)
            Changed = true;
        BkFillMode = fill;
        IniReadColor(block, u"BkColor", BkColor, DefaultBackColor);
        TPoint size;
        IniReadPoint(block, u"Size", TPoint{1, 1}, size);
        Width = size.X;
        Height = size.Y;
    }
    TYalObject::ReadParams(block, reload);
}

bool TYalViewPort::HasCountingMask()
{
    for (TYalObject* child : Children)
        if (auto* mask = dynamic_cast<TYalMask*>(child); mask && mask->Counts())
            return true;
    return false;
}

bool TYalViewPort::UpdateLayout(bool recursive)
{
    TYalObject::UpdateLayout(recursive);
    TYalSlide* slide = GetSlide();
    // The flag is only set here, not cleared, so a view port without a counting mask cannot undo
    // what another one on the same slide asked for.
    if (!BkFillMode && Visible && GetOpacity() > 0 && HasCountingMask())
        slide->Buffered = true;
    return slide->Buffered;
}

void TYalViewPort::Draw(TDeviceDrawer* drawer)
{
    // Rebuilt on every call, the nested one included. That is harmless to the outer pass, which
    // has copied the masks into its entries before the drawer calls back.
    Masks.clear();
    for (TYalObject* child : Children)
        if (auto* mask = dynamic_cast<TYalMask*>(child))
            Masks.push_back(mask);
    SharedMask = nullptr;
    ++DrawDepth;
    // Restores the depth on exceptions too. A count left at 1 would make the next outer call look
    // nested, and the children would be drawn without their masks.
    struct TDepth {
        int32_t& Depth;
        ~TDepth() { --Depth; }
    } depth{DrawDepth};
    if (DrawDepth == 1) {
        try {
            DrawSelf(drawer);
        } catch (...) {
            // One object's failure never stops the slide.
        }
    } else {
        for (TYalObject* child : Children)
            if (!dynamic_cast<TYalMask*>(child))
                drawer->DrawItem(child);
    }
    ClearModified(false);
}

void TYalViewPort::DrawSelf(TDeviceDrawer* drawer)
{
    // With nothing to show, the children still get their modified state cleared, as no nested pass
    // will reach them.
    if (!(Visible && GetOpacity() > 0 && HasCountingMask() && IsSideVisible() && !Hidden)) {
        for (TYalObject* child : Children)
            child->ClearModified(true);
        return;
    }
    std::vector<TViewPortMask> entries;
    entries.reserve(Masks.size());
    for (TYalMask* mask : Masks) {
        KivAssert(mask != nullptr);
        mask->LoadImage();
        TViewPortMask entry;
        entry.Picture = mask->Picture;
        entry.Position = mask->ObjectFrame.Origin;
        entry.Anchor = {-mask->RectOrigin.X, -mask->RectOrigin.Y};
        entry.AxisX = mask->ObjectFrame.XAxis;
        entry.AxisY = mask->ObjectFrame.YAxis;
        mask->GetDrawParams(entry.Params);
        // An invisible mask stays in the list with opacity 0, so the entries keep matching Masks
        // one to one and in the same order.
        if (!mask->Visible)
            entry.Params.Opacity = 0;
        mask->ClearModified(false);
        entries.push_back(entry);
    }
    drawer->DrawViewPort(this, entries, BkFillMode, PackColor(BkColor), SharedMask);
}
