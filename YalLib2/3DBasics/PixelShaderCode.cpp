/*
 * Raises the encoder's failed check at run time.
 */
#include "YalLib2/3DBasics/PixelShaderCode.h"

#include "KivLib/zuExceptions.h"

[[noreturn]] void PSCode::EncodeCheckFailed()
{
    KivAssert(false);
}
