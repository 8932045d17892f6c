/*
 * Holds the one gate that ScreenGate hands out by reference, so a later SetScreenGate shows
 * through references already taken.
 */
#include "zuScreenGate.h"

namespace {

void NoScreen(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
}

constexpr TScreenGate DefaultGate = {.PrimaryScreenSize = NoScreen};

TScreenGate Gate = DefaultGate;

}  // namespace

const TScreenGate& ScreenGate()
{
    return Gate;
}

void SetScreenGate(const TScreenGate& gate)
{
    // The fallback keeps the entry non-null, so callers need no check.
    Gate.PrimaryScreenSize = gate.PrimaryScreenSize ? gate.PrimaryScreenSize : DefaultGate.PrimaryScreenSize;
}
