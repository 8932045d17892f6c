/*
 * Maps result classes to their texts, starts the engine factory pointer as nil, and gives a draw
 * device the store list it owns.
 */
#include "YalLib2/3DBasics/Dev3DCore.h"

TCreate3DEngineProc Create3DEngineProc = nullptr;

std::u16string D3DResultText(TD3DResultClass value)
{
    switch (value) {
    case D3DResultOk:
        return D3DResultTextOk;
    case D3DResultInvalidCall:
        return D3DResultTextInvalidCall;
    case D3DResultDeviceLost:
        return D3DResultTextDeviceLost;
    default:
        return D3DResultTextOther;
    }
}

TDrawDevice::TDrawDevice() : FStores(New<TList>()) {}

void TDrawDevice::Dispose()
{
    // Skips the stores when the list was never made.
    if (FStores) {
        FStores->FreeItems();
        FreeAndNil(FStores);
    }
    TCommonObject::Dispose();
}
