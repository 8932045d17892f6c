// What a slide's transition is made of: the effect number, its variant and
// the parameter record the show description fills (the show source) and the
// drawers read.
//
// TEffectParams is a plain record of 72 bytes with the fields in this order;
// colours are three bytes blue, green, red.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/kivColorTypes.h"

// The effect number (0 none, 1 to 18 the effects) and its variant (1 to 16).
using TEffectNumber = int32_t;
using TEffectKind = int32_t;

constexpr TEffectNumber efNone = 0;
constexpr TEffectNumber efMosaic = 1;
constexpr TEffectNumber efFade = 2;
constexpr TEffectNumber efClock = 3;
constexpr TEffectNumber efCircle = 4;
constexpr TEffectNumber efRhomb = 5;
constexpr TEffectNumber efSquare = 6;
constexpr TEffectNumber efSplit = 7;
constexpr TEffectNumber efDiagSplit = 8;
constexpr TEffectNumber efWipe = 9;
constexpr TEffectNumber efDiagWipe = 10;
constexpr TEffectNumber efBroom = 11;
constexpr TEffectNumber efPush = 12;
constexpr TEffectNumber efSlide = 13;
constexpr TEffectNumber efRoll = 14;
constexpr TEffectNumber efRollDiagonal = 15;
constexpr TEffectNumber efFlip = 16;
constexpr TEffectNumber efSwap = 17;
constexpr TEffectNumber efFade18 = 18;

// The number of effect groups of a show's pool (group i offers number i).
constexpr int32_t EffectGroupCount = 18;

struct TEffectParams {
    float Smoothline = 0;
    float BroomOffset = 0;
    float RollDiameter = 0;
    uint8_t RollVariants = 0;
    uint8_t RollUseBackColor = 0;
    TFColor RollBackColor{0, 0, 0};
    uint8_t Roll3D = 0;
    float RollCurving = 0;
    uint8_t FlipCenter = 0;
    float FlipCurving = 0;
    uint8_t FlipSmooth = 0;
    float SwapDepth = 0;
    float SwapWidth = 0;
    float SwapMaxAngle = 0;
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    int32_t MosaicDX = 0;
    int32_t MosaicDY = 0;
    int32_t MosaicSC = 0;
    int32_t Seed = 0;
};
static_assert(sizeof(TEffectParams) == 72);

// The variant a show writes as one character: "1" to "8" are 1 to 8, "A" to
// "H" and "a" to "h" are 9 to 16, anything else 1.
constexpr TEffectKind CharToEffectKind(char16_t c)
{
    if (c >= u'1' && c <= u'8')
        return c - u'0';
    if (c >= u'A' && c <= u'H')
        return c - u'A' + 9;
    if (c >= u'a' && c <= u'h')
        return c - u'a' + 9;
    return 1;
}
