// Version globals of the running Windows, read once at start (GetVersionExA)
// by the Windows build; 0 and empty until then and in the host build.
#pragma once

#include <cstdint>
#include <string>

extern uint32_t OSPlatformId;
extern uint32_t OSMajorVersion;
extern uint32_t OSMinorVersion;
// Only its low 16 bits on the Windows 9x platform.
extern uint32_t OSBuildNumber;
// The service-pack text, at most 128 characters.
extern std::string OSServicePack;
