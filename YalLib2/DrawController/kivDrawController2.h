// The transition record of one slide, and the timing helper of the slide code.
//
// TYalFilter is made zero-filled by the slide builder and owned by its slide;
// the show model fills the effect's number, kind, length and parameters,
// the slide code sets Time every frame, and the Direct3D drawer caches the
// transition object it builds on first use in Transition, which the filter
// frees with itself.
//
// Threads: one slide's filter is used by one thread at a time.
#pragma once

#include <cstdint>

#include "KivLib/Graphics/kivColorTypes.h"
#include "YalLib2/DrawController/kivDrawManager2.h"

// 0 no transition, 1 to 18 the effects.
using TEffectNumber = int32_t;
// 1 to 16; written in a show as one character, "1" to "8", then "A" to "H".
using TEffectKind = int32_t;

// The parameters of a transition; what each field means for each effect
// belongs to the transition catalogue. The memory image is part of what the
// effects share: 72 bytes.
struct TEffectParams {
    // Width of the soft edge as a fraction of the target width.
    float Smoothline = 0;
    float BroomOffset = 0;
    // Fraction of the target width.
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
    // Degrees.
    float SwapMaxAngle = 0;
    // Percent of the target width and height.
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    int32_t MosaicDX = 0;
    int32_t MosaicDY = 0;
    int32_t MosaicSC = 0;
    int32_t Seed = 0;
};
static_assert(sizeof(TEffectParams) == 72);

class TYalFilter : public TFilterParams {
public:
    // Frees Transition, then inherits.
    void Dispose() override;

    TEffectNumber EffectNumber = 0;
    TEffectKind EffectKind = 0;
    // The effect's length in ms.
    double Duration = 0;
    // The current time into the effect in ms; negative before it starts.
    double Time = 0;
    TEffectParams Params;
    // The drawer's transition object, built on first use; nil until then.
    TCommonObject* Transition = nullptr;
};

// value += delta, in place.
void IncDouble(double& value, double delta);
