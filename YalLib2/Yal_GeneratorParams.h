// The parameter records of the picture generators, which their generated
// names carry (Yal_ImageNames): a shadow, a picture with a border, a preset
// mask. Plain records; and the picture loader the generators are handed.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/kivColorTypes.h"
#include "YalLib2/Yal_PictureLoader.h"

// The picture name of a rectangular shadow.
inline constexpr char16_t NoShadowImage[] = u"N\\A";

struct TShadowParams {
    std::u16string ImageName;
    int32_t Width = 0;
    int32_t Height = 0;
    float Size = 0;
    TFColor Color{};
    float Opacity = 0;
    int32_t SpreadIndex = 0;
    uint8_t AlphaStart = 0;
    uint8_t AlphaEnd = 0;
    uint8_t GradientKind = 0;
    int32_t MipLevel = 0;
    bool Is3D = false;
    bool Animated = false;
};

struct TBorderParams {
    bool EnableBorder = false;
    bool EnableCrop = false;
    bool EnableAspect = false;
    std::u16string ImageName;
    float BorderWidth = 3.4f;
    TFColorA BorderColor = {255, 255, 255, 255};
    float CropLeft = 0;
    float CropTop = 0;
    float CropRight = 0;
    float CropBottom = 0;
    float CropLeftW = 0;
    float CropRightW = 0;
    float Aspect = 0;
    float Zoom = 100;
    float PanX = 0;
    float PanY = 0;
};

enum TPresetMaskKind : uint8_t { mkRoundRect = 0, mkEllipse = 1 };

struct TPresetMaskParams {
    uint8_t Kind = mkRoundRect;
    float Softness = 0;
    float Rounding = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};
