/*
 * Remembers the rectangle given for a window's draw device.
 */
#include "YalLib2/3DBasics/SysDrawDevice.h"

void TSysDevice::SetBounds(const TRect& bounds)
{
    FBounds = bounds;
}
