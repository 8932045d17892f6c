/*
 * Scales template values by the screen's DPI and works out a dialog's top-left corner.
 * SetScreenDPI fills the two globals; both scaling functions read only the vertical factor, so
 * before that call they multiply by 1. ComputeDialogPlacement picks a centred corner by mode, then
 * has MoveInsideWorkArea clamp it.
 */
#include "winDialogUtils.h"

#include <cmath>

int32_t ScreenDPI = BaseDialogDPI;
float ScreenDPIFactor = 1.0f;

namespace {

// Nearest integer, halves to even, whatever rounding mode the processor is
// in.
int64_t RoundHalfEven(double value)
{
    const double down = std::floor(value);
    const double fraction = value - down;
    if (fraction > 0.5)
        return int64_t(down) + 1;
    if (fraction < 0.5)
        return int64_t(down);
    const int64_t even = int64_t(down);
    // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Comparing the remainder with
    // 0 also suits negatives: -2.5 has floor -3, remainder -1, and gives -2.
    return (even % 2 == 0) ? even : even + 1;
}

}  // namespace

void SetScreenDPI(int32_t horizontal, int32_t vertical)
{
    ScreenDPI = horizontal > 0 ? horizontal : BaseDialogDPI;
    ScreenDPIFactor = float(vertical > 0 ? vertical : BaseDialogDPI) / float(BaseDialogDPI);
}

int32_t ScaleByDPI(int32_t value)
{
    return int32_t(RoundHalfEven(double(value) * double(ScreenDPIFactor)));
}

uint16_t ScaleWordByDPI(uint16_t value)
{
    return uint16_t(RoundHalfEven(double(value) * double(ScreenDPIFactor)));
}

TPoint MoveInsideWorkArea(TPoint corner, int32_t width, int32_t height, const TRect& workArea)
{
    // The far edge is applied first so that the near edge wins when the dialog doesn't fit: width
    // 1000 in a work area from 0 to 800 gives -200, then 0.
    if (corner.X > workArea.Right - width)
        corner.X = workArea.Right - width;
    if (corner.X < workArea.Left)
        corner.X = workArea.Left;
    if (corner.Y > workArea.Bottom - height)
        corner.Y = workArea.Bottom - height;
    if (corner.Y < workArea.Top)
        corner.Y = workArea.Top;
    return corner;
}

bool ComputeDialogPlacement(TDialogPosition mode, const TDialogPlacementInput& input, TPoint& corner)
{
    const int32_t width = input.Dialog.Right - input.Dialog.Left;
    const int32_t height = input.Dialog.Bottom - input.Dialog.Top;
    const TRect& work = input.WorkArea;
    switch (mode) {
    case TDialogPosition::dpWorkArea:
        corner = {work.Left + (work.Right - work.Left - width) / 2, work.Top + (work.Bottom - work.Top - height) / 2};
        break;
    case TDialogPosition::dpOwner:
        // Returning here leaves corner unwritten.
        if (!input.HasOwner || input.OwnerClientWidth <= 0 || input.OwnerClientHeight <= 0)
            return false;
        corner = {input.OwnerWindow.Left + (input.OwnerClientWidth - width) / 2,
                  input.OwnerWindow.Top + (input.OwnerClientHeight - height) / 2};
        break;
    default:
        return false;
    }
    corner = MoveInsideWorkArea(corner, width, height, work);
    return true;
}
