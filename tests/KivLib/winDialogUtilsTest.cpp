/*
 * Checks how dialog measures are scaled to the screen DPI and where a dialog is placed when it
 * opens. The scaling reads global DPI values that SetScreenDPI changes, so the test saves them
 * first. The placement takes its rectangles from an input record, fills in a corner and tells by
 * its result whether the dialog is to be moved.
 */
#include "KivLib/winDialogUtils.h"
#include "KivLib/DialogDPIState.h"

#include <gtest/gtest.h>

namespace {

// Puts the DPI values back when it goes.
TEST(DialogDPI, ValuesScaleByTheVerticalDPIRoundingHalvesToEven)
{
    TScreenDPIState saved;
    // At 120 DPI, 2 gives 2.5 and becomes 2, while 6 gives 7.5 and becomes 8. Negative values
    // follow the same rule: -3 at 144 DPI gives -4.5 and becomes -4.
    struct TCase {
        int32_t Vertical;
        int32_t Value;
        int32_t Scaled;
    } cases[] = {
        {96, 8, 8},    {96, 13, 13},  {96, -7, -7},
        {120, 8, 10},  {120, 2, 2},   {120, 6, 8},   {120, 10, 12}, {120, -2, -2},
        {144, 8, 12},  {144, 1, 2},   {144, 3, 4},   {144, 5, 8},   {144, -1, -2}, {144, -3, -4},
        {72, 2, 2},    {72, 6, 4},    {192, 50, 100},
    };
    for (const TCase& c : cases) {
        // Only the vertical DPI counts.
        SetScreenDPI(333, c.Vertical);
        EXPECT_EQ(ScaleByDPI(c.Value), c.Scaled) << c.Vertical << " dpi, " << c.Value;
        // The word version takes an unsigned value, so negative cases are left out.
        if (c.Value >= 0) {
            EXPECT_EQ(ScaleWordByDPI(uint16_t(c.Value)), uint16_t(c.Scaled)) << c.Vertical << " dpi, " << c.Value;
        }
        EXPECT_EQ(ScreenDPI, 333);
    }
    SetScreenDPI(96, 96);
    // 60000 doesn't fit a signed 16-bit value and must still come back unchanged.
    EXPECT_EQ(ScaleWordByDPI(60000), 60000);
    // No DPI counts as the base.
    SetScreenDPI(0, -5);
    EXPECT_EQ(ScreenDPI, 96);
    EXPECT_EQ(ScaleByDPI(8), 8);
}

TEST(DialogPlacement, EachModePlacesTheDialogAndKeepsItInsideTheWorkArea)
{
    const TRect work = {0, 0, 1280, 984};
    auto input = [&](TRect dialog, bool owner = false, TRect ownerWindow = {}, int32_t cw = 0, int32_t ch = 0) {
        TDialogPlacementInput in;
        in.Dialog = dialog;
        in.HasOwner = owner;
        in.OwnerWindow = ownerWindow;
        in.OwnerClientWidth = cw;
        in.OwnerClientHeight = ch;
        in.WorkArea = work;
        return in;
    };
    // Centring takes half the difference of the sizes: (1280 - 300) / 2 = 490. With an owner the
    // owner's corner is added: 100 + (600 - 200) / 2 = 300. For the small owner, (100 - 301) / 2
    // truncates to -100, which gives 400. At the right edge the corner is limited to 1280 - 400 =
    // 880.
    struct TCase {
        const char* What;
        TDialogPosition Mode;
        TDialogPlacementInput Input;
        bool Moved;
        TPoint Corner;
    } cases[] = {
        {"centred in the work area", TDialogPosition::dpWorkArea, input({5, 5, 305, 205}), true, {490, 392}},
        {"an odd remainder truncates", TDialogPosition::dpWorkArea, input({0, 0, 301, 201}), true, {489, 391}},
        {"larger than the work area: at its corner", TDialogPosition::dpWorkArea, input({0, 0, 1500, 1100}), true,
         {0, 0}},
        {"centred on the owner's client size", TDialogPosition::dpOwner,
         input({0, 0, 200, 100}, true, {100, 50, 708, 480}, 600, 400), true, {300, 200}},
        {"an owner smaller than the dialog: truncated toward zero", TDialogPosition::dpOwner,
         input({0, 0, 301, 101}, true, {500, 500, 610, 560}, 100, 50), true, {400, 475}},
        {"an owner at the right edge: pulled inside", TDialogPosition::dpOwner,
         input({0, 0, 400, 300}, true, {1100, 900, 1500, 1200}, 400, 300), true, {880, 684}},
        {"an owner left of the screen: pulled inside", TDialogPosition::dpOwner,
         input({0, 0, 400, 300}, true, {-900, -900, -500, -600}, 400, 300), true, {0, 0}},
        {"an owner with an empty client area", TDialogPosition::dpOwner,
         input({0, 0, 400, 300}, true, {100, 100, 500, 400}, 0, 300), false, {}},
        {"no owner", TDialogPosition::dpOwner, input({0, 0, 400, 300}), false, {}},
        {"as given", TDialogPosition::dpAsGiven, input({2000, 2000, 2400, 2300}), false, {}},
    };
    for (const TCase& c : cases) {
        // No case expects this corner, so a result of true without a corner filled in would show.
        TPoint corner = {-1, -1};
        EXPECT_EQ(ComputeDialogPlacement(c.Mode, c.Input, corner), c.Moved) << c.What;
        if (c.Moved) {
            EXPECT_EQ(corner, c.Corner) << c.What;
        }
    }
}

}  // namespace
