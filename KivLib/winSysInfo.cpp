/*
 * Gives the version globals their single definition, zero or empty from static initialization.
 */
#include "winSysInfo.h"

uint32_t OSPlatformId = 0;
uint32_t OSMajorVersion = 0;
uint32_t OSMinorVersion = 0;
uint32_t OSBuildNumber = 0;
std::string OSServicePack;
