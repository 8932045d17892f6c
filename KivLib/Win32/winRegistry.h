// Registry access: the registry gate and a small key object.
//
// TRegApiGate: every registry call of the system goes through the one shared
// gate (GetRegApiGate). Its operations call the wide Win32 registry
// functions and answer true when the function returns ERROR_SUCCESS (unless
// said otherwise); callers decide what a failure means. The gate is made on
// the first GetRegApiGate, exactly once, under the unit's lock, and freed
// when the unit ends. A test may put a gate of its own in its place
// (ReplaceRegApiGate); that gate stays the test's.
//
// TRegApiGate9x: the same operations on the 8-bit functions, names converted
// with the system's code page. It is never made by the unit (the shared gate
// is always the wide one); value data passes through unconverted, so string
// values come back in the 8-bit code page.
//
// TRegistry: opens one key and reads, writes and deletes its values. Nothing
// here raises: every failure is a false result, -1, or an empty text or
// array.
//
// RegSaveKeyExW is looked up in advapi32 when the unit starts (it is missing
// before Windows XP); every other function is linked normally.
//
// Threads: GetRegApiGate from any thread (the lock guards the making and the
// replacing of the gate). A TRegistry is used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "../zuTypes.h"

// ---- access kinds ---------------------------------------------------------------

enum class TRegAccess : uint8_t {
    raRead = 0,   // KEY_READ
    raWrite = 1,  // KEY_WRITE
    raAll = 2,    // KEY_ALL_ACCESS
};
// The access mask of an access kind.
REGSAM RegAccessMask(TRegAccess access);

static_assert(KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_ALL_ACCESS == 0xF003F);

// ---- the gate ---------------------------------------------------------------------

// The buffer EnumKeyName tries first, and the one it falls back to when the
// system reports no larger need (a key name has at most 255 characters, a
// value name at most 16,383).
constexpr DWORD EnumKeyNameFirstBuffer = 260;
constexpr DWORD EnumKeyNameFallbackBuffer = 16384;

// RegSaveKeyExW's format flag: the standard format, readable everywhere.
constexpr DWORD RegStandardFormat = 1;  // REG_STANDARD_FORMAT

class TRegApiGate : public TCommonObject {
public:
    virtual bool IsUnicode();
    // RegEnumKeyExW into the caller's buffer of nameLength characters; the
    // length comes back as the system reports it.
    virtual bool EnumKey(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer);
    // The subkey name at the index. RegEnumKeyExW into a buffer of
    // EnumKeyNameFirstBuffer characters; on ERROR_MORE_DATA once more with a
    // buffer of the reported length + 1, or of EnumKeyNameFallbackBuffer
    // when the report is not larger than the first buffer. On success the
    // name is cut to the returned length; on failure it is empty.
    virtual bool EnumKeyName(HKEY key, DWORD index, std::u16string& name);
    // RegCreateKeyExW with no class, options 0 and no security attributes.
    virtual bool CreateKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access);
    virtual bool DeleteKey(HKEY key, const std::u16string& subKey);
    virtual bool OpenKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access);
    // The Win32 result code of RegCloseKey.
    virtual LONG CloseKey(HKEY key);
    // From Windows XP on RegSaveKeyExW in the standard format, before that
    // RegSaveKeyW; no security attributes. The file must not exist yet.
    virtual bool SaveKey(HKEY key, const std::u16string& fileName);
    // RegEnumValueW: data and its size and type may be nil; the name buffer
    // holds nameLength characters.
    virtual bool EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type, DWORD& nameLength,
                           wchar_t* nameBuffer);
    virtual bool DeleteValue(HKEY key, const std::u16string& name);
    // RegQueryValueExW. Without data it reports the size (and type); without
    // size, data and type it only tells whether the value exists.
    virtual bool QueryValue(HKEY key, const std::u16string& name, DWORD* size, uint8_t* data, DWORD* type);
    // RegSetValueExW.
    virtual bool SetValue(HKEY key, const std::u16string& name, DWORD size, const uint8_t* data, DWORD type);
    // SetValue; the extra argument is ignored.
    virtual bool SetValueEx(HKEY key, const std::u16string& name, DWORD ignored, DWORD size, const uint8_t* data,
                            DWORD type);

protected:
    // RegEnumKeyExW with its result code: the one call under EnumKey and
    // both tries of EnumKeyName.
    virtual LONG EnumKeyCall(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer);
};

class TRegApiGate9x : public TRegApiGate {
public:
    bool IsUnicode() override;
    bool EnumKey(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer) override;
    bool EnumKeyName(HKEY key, DWORD index, std::u16string& name) override;
    bool CreateKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access) override;
    bool DeleteKey(HKEY key, const std::u16string& subKey) override;
    bool OpenKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access) override;
    LONG CloseKey(HKEY key) override;
    bool SaveKey(HKEY key, const std::u16string& fileName) override;
    bool EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type, DWORD& nameLength,
                   wchar_t* nameBuffer) override;
    bool DeleteValue(HKEY key, const std::u16string& name) override;
    bool QueryValue(HKEY key, const std::u16string& name, DWORD* size, uint8_t* data, DWORD* type) override;
    bool SetValue(HKEY key, const std::u16string& name, DWORD size, const uint8_t* data, DWORD type) override;
};

// The shared gate, made on the first call.
TRegApiGate* GetRegApiGate();
// Puts the gate in place of the shared one and returns the one it replaced
// (nil before the first GetRegApiGate). The caller owns what it puts in and
// puts the previous gate back before the unit ends.
TRegApiGate* ReplaceRegApiGate(TRegApiGate* gate);

// RegSaveKeyExW as looked up at the unit's start; nil when advapi32 has none.
// Tests may replace it.
using TRegSaveKeyExProc = LONG(WINAPI*)(HKEY key, LPCWSTR file, const SECURITY_ATTRIBUTES* security, DWORD flags);
extern TRegSaveKeyExProc RegSaveKeyExProc;

// ---- one key ----------------------------------------------------------------------

class TRegistry : public TCommonObject {
public:
    // CloseKey.
    void Dispose() override;

    // Closes a key that is open, then opens the path below the root with the
    // access kind's mask; true when it opened.
    bool OpenKey(HKEY root, const std::u16string& path, TRegAccess access);
    void CloseKey();

    // The value's size in bytes; -1 when no key is open or the value cannot
    // be queried.
    int64_t GetDataSize(const std::u16string& name);
    // A REG_SZ or REG_EXPAND_SZ value as text: its bytes as UTF-16
    // characters (an odd last byte is dropped), without the terminating zero
    // when the value carries one. False with an empty text for a value of
    // another type, one that cannot be read, or no open key.
    bool ReadString(const std::u16string& name, std::u16string& text);
    // The value's bytes; false with an empty array on failure.
    bool ReadBinary(const std::u16string& name, TDynByteArray& bytes);
    // False when no key is open; else the gate's SetValue.
    bool WriteData(const std::u16string& name, DWORD type, DWORD size, const void* data);
    // WriteData with REG_BINARY; an empty array writes a value of size 0.
    bool WriteBinary(const std::u16string& name, const TDynByteArray& bytes);
    // False when no key is open; else the gate's DeleteValue.
    bool DeleteValue(const std::u16string& name);
    // False when no key is open; else whether the value can be queried.
    bool ValueExists(const std::u16string& name);

    bool IsOpen() const { return FOpen; }
    // The open key; nil while none is open.
    HKEY Key() const { return FOpen ? FKey : nullptr; }

private:
    HKEY FKey = nullptr;
    bool FOpen = false;
};
