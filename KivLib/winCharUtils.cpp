/*
 * Measures and copies zero-terminated strings; StrCopyA relies on StrECopyA and differs only in
 * the pointer it returns.
 */
#include "winCharUtils.h"

#include <cstring>

int32_t StrLenA(const char* text)
{
    return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}

char* StrECopyA(char* dest, size_t capacity, const char* source)
{
    if (capacity == 0)
        return dest;
    size_t n = source ? std::strlen(source) : 0;
    // Capacity 4 cuts "abcdef" to "abc" and its zero.
    if (n > capacity - 1)
        n = capacity - 1;
    std::memcpy(dest, source ? source : "", n);
    dest[n] = '\0';
    return dest + n;
}

char* StrCopyA(char* dest, size_t capacity, const char* source)
{
    StrECopyA(dest, capacity, source);
    return dest;
}
