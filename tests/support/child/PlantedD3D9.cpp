// A library that stands for a d3d9.dll somebody placed beside a show. The
// tests copy it under that name into the program's folder (it must never
// load from there) or into a folder of their own.
//
// Every build exports YalPlantedMarker, by which a test knows the module.
// Built with YAL_PLANTED_ENTRY it also exports "Direct3DCreate9" (which
// counts its calls and gives no interface): what the old loading rule would
// have run. Without it, it is a library that lacks the entry.
#include <windows.h>

extern "C" {

__declspec(dllexport) LONG YalPlantedCalls = 0;

__declspec(dllexport) int YalPlantedMarker()
{
    return 0x5A17;
}

#ifdef YAL_PLANTED_ENTRY
__declspec(dllexport) void* WINAPI Direct3DCreate9(UINT)
{
    InterlockedIncrement(&YalPlantedCalls);
    return nullptr;
}
#endif
}
