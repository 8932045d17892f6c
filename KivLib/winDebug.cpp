/*
 * Sends text to the debugger output through SystemGate, optionally prefixed with the calling
 * thread's id.
 */
#include "winDebug.h"

#include <cstdio>

#include "zuSystemGate.h"

void DebugOut(const std::u16string& text)
{
    SystemGate().DebugOutW(text.c_str());
}

std::u16string ThreadPrefix(unsigned threadId)
{
    char b[16];
    // 0x1A4 gives "$01A4 ", 0x12345 gives "$00012345 ".
    std::snprintf(b, sizeof b, threadId >= 0x10000 ? "$%08X " : "$%04X ", threadId);
    return std::u16string(b, b + std::char_traits<char>::length(b));
}

void DebugOutThread(const std::u16string& text)
{
    DebugOut(ThreadPrefix(SystemGate().CurrentThreadId()) + text);
}
