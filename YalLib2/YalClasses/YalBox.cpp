/*
 * Reads a box's size, fill and colours from an ini block and draws it as a filled shape, over a
 * generated shadow when that is enabled. DrawSelf refreshes BoxParams from the fields, brings the
 * shadow up to date, then draws shadow and box from the same corner and axes. BoxParams and
 * DropShadow outlast the frame because they carry results the next one can reuse.
 */
#include "YalLib2/YalClasses/YalBox.h"

#include <algorithm>
#include <cmath>

#include "KivLib/kivIniUtils.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/YalClasses/YalSlideHost.h"
#include "YalLib2/Yal_ShadowGenerator.h"

namespace {

const std::u16string_view FillModeNames[] = {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient",
                                             u"TRBLGradient"};
// Indexed by FillMode in the same order as FillModeNames, so the two tables must grow together;
// index 1, HGradient, gives bgHorizontal.
constexpr uint8_t GradientOfFillMode[] = {bgUniform, bgHorizontal, bgVertical, bgDiagonalTLBR, bgDiagonalTRBL};

uint8_t ReadAlpha(TCommonIniSection* block, const std::u16string& key)
{
    // The clamp comes before the cast, which would otherwise wrap 300 round to 44.
    return uint8_t(std::clamp(IniReadInteger(block, key, 255), 0, 255));
}

// Sizes below 0 count as 0; beyond MaxObjectCoordinate as that.
int32_t SaneSize(int32_t value)
{
    return std::clamp(value, 0, int32_t(MaxObjectCoordinate));
}

void ReadSize(TYalBox& box, TCommonIniSection* block)
{
    TPoint size;
    IniReadPoint(block, u"Size", TPoint{0, 0}, size);
    box.Width = SaneSize(size.X);
    box.Height = SaneSize(size.Y);
}

}  // namespace

uint8_t BoxGradientKind(uint8_t fillMode)
{
    KivAssert(fillMode < std::size(GradientOfFillMode));
    return GradientOfFillMode[fillMode];
}

uint32_t ColorWithAlpha(const TFColor& color, uint8_t alpha)
{
    // Alpha is widened first because a byte shifted by 24 as a signed int could reach the sign
    // bit. Red 255, green 128, blue 0 with alpha 128 gives 0x80FF8000.
    return (uint32_t(alpha) << 24) | (uint32_t(color.R) << 16) | (uint32_t(color.G) << 8) | color.B;
}

void TYalBox::Dispose()
{
    FreeAndNil(DropShadow);
    FreeAndNil(BoxParams.CacheSlot);
    TYalObject::Dispose();
}

void TYalBox::GetBoxParams(TBoxDrawParams& params)
{
    // Carried over the reset to defaults, which would otherwise lose the pointer to the cached
    // picture.
    TCommonObject* cache = params.CacheSlot;
    params = DefaultBoxDrawParams;
    params.CacheSlot = cache;
    params.Antialiased = Antialiased;
    params.GradientKind = BoxGradientKind(FillMode);
    params.Color1 = ColorWithAlpha(Color1, Alpha1);
    params.Color2 = FillMode == bfSolid ? params.Color1 : ColorWithAlpha(Color2, Alpha2);
    params.Opacity = GetOpacity();
    params.DiagonalSlope = Height > 0 ? float(Width) / float(Height) : 1.0f;
}

void TYalBox::DrawSelf(TDeviceDrawer* drawer)
{
    if (!IsShown())
        return;
    TFloatVector3 c[4];
    GetCorners(c, 3, 0);
    TFloatVector3 x, y;
    SubVectors3(c[0], c[1], x);
    SubVectors3(c[0], c[3], y);
    GetBoxParams(BoxParams);
    PrepareShadow();
    // Both are tested because PrepareShadow leaves an older shadow in place when shadows are
    // switched off. The shadow is drawn first so that the box covers it. The size handed on is the
    // geometric mean of the sides, 200 for 400 x 100.
    if (ShadowEnable && DropShadow) {
        const TShadowParams& shadow = DropShadow->Params();
        DrawShadow(drawer, DropShadow, c[0], TFloatPoint{0, 0}, x, y,
                   float(std::sqrt(double(shadow.Width) * shadow.Height)), ShadowDistance, float(ShadowAngle),
                   GetOpacity());
    }
    drawer->DrawBox(c[0], TFloatPoint{0, 0}, x, y, BoxParams);
}

void TYalBox::PrepareShadow()
{
    TYalSlideHost* host = GetHost();
    if (!ShadowEnable || Width < 1 || Height < 1 || !host || !host->ShadowGenerator)
        return;
    TShadowParams params = Shadow;
    params.AlphaStart = Alpha1;
    params.AlphaEnd = Alpha2;
    params.GradientKind = BoxGradientKind(FillMode);
    params.Width = Width;
    params.Height = Height;
    params.MipLevel = 0;
    // The values taken from the box are already copied in, so a new size, alpha or fill fails this
    // comparison, while an unchanged box keeps its shadow.
    if (DropShadow && DropShadow->SameParams(params))
        return;
    // Made before the old one is freed, so an exception here leaves DropShadow valid.
    TShadow* made = host->ShadowGenerator->CreateBoxShadow(params, host->GeneratorLoader());
    FreeAndNil(DropShadow);
    DropShadow = made;
}

void TYalBox::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block) {
        ReadSize(*this, block);
        FillMode = uint8_t(IniReadEnumExact(block, u"FillMode", FillModeNames, bfSolid));
        IniReadColor(block, u"Color1", Color1, 0);
        IniReadColor(block, u"Color2", Color2, 0);
        Alpha1 = ReadAlpha(block, u"Alpha1");
        Alpha2 = ReadAlpha(block, u"Alpha2");
        Antialiased = IniReadBool(block, u"Antialiased", false);
    }
    TYalObject::ReadParams(block, reload);
}

void TYalBox::PreloadImages(TDeviceDrawer* drawer)
{
    PrepareShadow();
    PrepareShadowTextures(drawer, DropShadow);
    TYalObject::PreloadImages(drawer);
}

void TYalBox::ReleaseImages(TDeviceDrawer* drawer)
{
    // DropShadow itself stays, so a later PreloadImages with unchanged parameters need not
    // generate it again.
    ReleaseShadowTextures(drawer, DropShadow);
    TYalObject::ReleaseImages(drawer);
}

void TYalFrame::ReadParams(TCommonIniSection* block, bool reload)
{
    if (block)
        ReadSize(*this, block);
    TYalBox::ReadParams(block, reload);
}
