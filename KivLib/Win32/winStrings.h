// The UTF-16 boundary between the portable code (char16_t) and the Win32
// calls (wchar_t, also 16-bit on Windows).
#pragma once

#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline const wchar_t* WStr(const std::u16string& s)
{
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

inline const wchar_t* WStr(const char16_t* s)
{
    return reinterpret_cast<const wchar_t*>(s);
}

inline std::u16string U16(const wchar_t* s)
{
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

inline std::u16string U16(const wchar_t* s, size_t n)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

// UTF-8 and UTF-16 through the system (for texts at the boundary only).
std::wstring WideFromUtf8(const std::string& s);
std::string Utf8FromWide(const std::wstring& s);
