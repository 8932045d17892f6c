// The names of the effect numbers, the size of a show's effect pool and the
// reading of an effect variant from its character in a show. The record of
// a slide's transition (TEffectNumber, TEffectKind, TEffectParams) is the
// drawers' (kivDrawController2.h).
#pragma once

#include <cstdint>

#include "YalLib2/DrawController/kivDrawController2.h"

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
