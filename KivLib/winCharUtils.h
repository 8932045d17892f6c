// Zero-terminated 8-bit strings.
//
// The copies take the capacity of the destination in bytes (its terminator
// included): a longer source is cut to capacity - 1 bytes, and the result is
// always terminated unless the capacity is 0, when nothing is written. A nil
// source copies as the empty string. Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the string; 0 for nil.
int32_t StrLenA(const char* text);
// Copies the source into the destination; the destination.
char* StrCopyA(char* dest, size_t capacity, const char* source);
// The same; the position of the terminator written (the destination when
// the capacity is 0).
char* StrECopyA(char* dest, size_t capacity, const char* source);
