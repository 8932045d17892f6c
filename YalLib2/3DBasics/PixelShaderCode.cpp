#include "YalLib2/3DBasics/PixelShaderCode.h"

#include "KivLib/zuExceptions.h"

void PSCode::EncodeCheckFailed()
{
    KivAssert(false);
}
