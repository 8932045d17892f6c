// Debugger output. Any thread may write.
#pragma once

#include <string>

// Writes the text to the debugger output.
void DebugOut(const std::u16string& text);
// DebugOut of "$" + the current thread id in upper-case hexadecimal (4 digits,
// 8 when the id is 0x10000 or more) + " " + the text.
void DebugOutThread(const std::u16string& text);
// The prefix DebugOutThread puts before its text.
std::u16string ThreadPrefix(unsigned threadId);
