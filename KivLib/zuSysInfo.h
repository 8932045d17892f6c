// The coarse kind of the running Windows, computed once at start from the
// version globals.
#pragma once

#include <cstdint>
#include <string>

// 0 not classified, 1 Windows 95 (and NT 4), 3 Windows 98, 4 Windows 98 SE,
// 5 Windows Me, 6 NT 3.x, 7 Windows 2000, 8 XP, 9 Server 2003, 10 later.
using TOSKind = uint8_t;

constexpr TOSKind osUnknown = 0;
constexpr TOSKind osWin95 = 1;
constexpr TOSKind osWin98 = 3;
constexpr TOSKind osWin98SE = 4;
constexpr TOSKind osWinMe = 5;
constexpr TOSKind osWinNT3 = 6;
constexpr TOSKind osWin2000 = 7;
constexpr TOSKind osWinXP = 8;
constexpr TOSKind osWin2003 = 9;
constexpr TOSKind osWinLater = 10;

// The kind for a version; servicePack is the version's service-pack text.
TOSKind ComputeOSKind(uint32_t major, uint32_t minor, const std::string& servicePack);

TOSKind GetOSKind();
// Sets the kind (at start; tests set others).
void SetOSKind(TOSKind kind);

bool IsOSKind9x(TOSKind kind);
bool IsOSKindNT(TOSKind kind);
bool IsOSKindNT5OrLater();
bool IsOSKindNT5OrLater(TOSKind kind);
bool IsOSKindXPOrLater(TOSKind kind);
