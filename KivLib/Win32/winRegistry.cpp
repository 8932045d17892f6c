/*
 * Gives registry access in two layers. TRegistry holds one open key and offers typed reads and
 * writes; it reaches the system only through the shared gate, which can be exchanged. The gates
 * turn the system's result codes into true or false: TRegApiGate calls the wide functions,
 * TRegApiGate9x the 8-bit ones with names converted both ways. The unit's start makes the lock
 * that guards the shared gate and looks up the extended save function, so the gate can be asked
 * for only between the unit's start and its end.
 */
#include "winRegistry.h"

#include <vector>

#include "../SysLock.h"
#include "../zuSysInfo.h"
#include "../zuUnits.h"
#include "winAPI.h"
#include "winStrings.h"

// Stays null when the library or the entry is not found; SaveKey then takes the older function.
TRegSaveKeyExProc RegSaveKeyExProc = nullptr;

namespace {

constexpr const char16_t* AdvApiLibraryName = u"advapi32.dll";
constexpr const char* RegSaveKeyExEntry = "RegSaveKeyExW";

HMODULE AdvApiLibrary = nullptr;
TCriticalSection* GateLock = nullptr;
TRegApiGate* SharedGate = nullptr;
// The gate the unit made (the shared one may be a test's).
TRegApiGate* OwnGate = nullptr;

bool Succeeded(LONG result)
{
    return result == ERROR_SUCCESS;
}

// A name for the 8-bit functions, in the system's code page.
std::string AnsiName(const std::u16string& name)
{
    // The conversion call reports a length of 0 as an error, so an empty name is answered here.
    if (name.empty())
        return {};
    // The first call only measures and the second converts. The length is passed without the zero,
    // which std::string adds itself; a failed conversion gives an empty name.
    const int size = WideCharToMultiByte(CP_ACP, 0, WStr(name), int(name.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, WStr(name), int(name.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::u16string WideName(const char* name, size_t length)
{
    if (length == 0)
        return {};
    // Measured first and then converted, as in AnsiName; a failure gives an empty name.
    const int size = MultiByteToWideChar(CP_ACP, 0, name, int(length), nullptr, 0);
    std::u16string out(size_t(size > 0 ? size : 0), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, name, int(length), reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

// Copies an 8-bit name into a caller's wide buffer of capacity characters
// (with its zero); the length in characters, or false when it does not fit.
bool WidenInto(const char* name, DWORD length, wchar_t* buffer, DWORD& capacity)
{
    const std::u16string wide = WideName(name, length);
    // The zero needs room too: a name of 8 characters fails with a capacity of 8 and reports 9,
    // while with 9 it fits and reports 8.
    if (wide.size() + 1 > capacity) {
        capacity = DWORD(wide.size() + 1);
        return false;
    }
    std::copy(wide.begin(), wide.end(), reinterpret_cast<char16_t*>(buffer));
    buffer[wide.size()] = 0;
    capacity = DWORD(wide.size());
    return true;
}

void InitRegistry()
{
    GateLock = New<TCriticalSection>();
    AdvApiLibrary = LoadLibraryInProgramDirW(AdvApiLibraryName);
    if (AdvApiLibrary)
        RegSaveKeyExProc =
            reinterpret_cast<TRegSaveKeyExProc>(reinterpret_cast<void*>(GetProcAddress(AdvApiLibrary, RegSaveKeyExEntry)));
}

void DoneRegistry()
{
    // Only the unit's own gate is freed; a replacement put in by ReplaceRegApiGate is merely
    // forgotten. The function pointer is cleared before its library is unloaded, and the lock goes
    // last because GetRegApiGate uses it.
    FreeAndNil(OwnGate);
    SharedGate = nullptr;
    RegSaveKeyExProc = nullptr;
    if (AdvApiLibrary)
        FreeLibrary(AdvApiLibrary);
    AdvApiLibrary = nullptr;
    FreeAndNil(GateLock);
}

TUnitRegistration Unit(TUnitOrder::winRegistry, "winRegistry", InitRegistry, DoneRegistry);

}  // namespace

REGSAM RegAccessMask(TRegAccess access)
{
    switch (access) {
    case TRegAccess::raRead:
        return KEY_READ;
    case TRegAccess::raWrite:
        return KEY_WRITE;
    case TRegAccess::raAll:
        return KEY_ALL_ACCESS;
    }
    // A value outside the enumeration gets no more than read access.
    return KEY_READ;
}

TRegApiGate* GetRegApiGate()
{
    TScopedLock lock(GateLock);
    if (!SharedGate) {
        // Made at the first request and kept, so it is found again after a replacement has been
        // taken out.
        if (!OwnGate)
            OwnGate = New<TRegApiGate>();
        SharedGate = OwnGate;
    }
    return SharedGate;
}

TRegApiGate* ReplaceRegApiGate(TRegApiGate* gate)
{
    TScopedLock lock(GateLock);
    // The caller gets the former gate to put back later; it is null when none was asked for yet.
    // Setting null makes the next GetRegApiGate return to the unit's own gate. Ownership does not
    // change here.
    TRegApiGate* previous = SharedGate;
    SharedGate = gate;
    return previous;
}

// ---- TRegApiGate ----------------------------------------------------------------------

bool TRegApiGate::IsUnicode()
{
    return true;
}

LONG TRegApiGate::EnumKeyCall(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer)
{
    // On entry nameLength is the buffer's room including the zero, on success the name's length
    // without it.
    return RegEnumKeyExW(key, index, nameBuffer, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

bool TRegApiGate::EnumKey(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer)
{
    return Succeeded(EnumKeyCall(key, index, nameLength, nameBuffer));
}

bool TRegApiGate::EnumKeyName(HKEY key, DWORD index, std::u16string& name)
{
    std::vector<wchar_t> buffer(EnumKeyNameFirstBuffer);
    DWORD length = EnumKeyNameFirstBuffer;
    LONG result = EnumKeyCall(key, index, length, buffer.data());
    if (result == ERROR_MORE_DATA) {
        // The report is the need in characters without the zero, where the
        // system gives one at all.
        const DWORD size = length > EnumKeyNameFirstBuffer ? length + 1 : EnumKeyNameFallbackBuffer;
        buffer.assign(size, 0);
        // The length is both input and output, so the first call's report has to be replaced by
        // the new room. There is just this one retry.
        length = size;
        result = EnumKeyCall(key, index, length, buffer.data());
    }
    // The length is also held against the buffer, so that no more characters are read than it has.
    if (!Succeeded(result) || length > buffer.size()) {
        name.clear();
        return false;
    }
    name = U16(buffer.data(), length);
    return true;
}

bool TRegApiGate::CreateKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access)
{
    // Opens the key when it exists already; the result does not tell which of the two happened.
    return Succeeded(RegCreateKeyExW(root, WStr(path), 0, nullptr, 0, access, nullptr, &key, nullptr));
}

bool TRegApiGate::DeleteKey(HKEY key, const std::u16string& subKey)
{
    // The system refuses to delete a key that still has subkeys.
    return Succeeded(RegDeleteKeyW(key, WStr(subKey)));
}

bool TRegApiGate::OpenKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access)
{
    return Succeeded(RegOpenKeyExW(root, WStr(path), 0, access, &key));
}

LONG TRegApiGate::CloseKey(HKEY key)
{
    return RegCloseKey(key);
}

bool TRegApiGate::SaveKey(HKEY key, const std::u16string& fileName)
{
    // The extended function is used only when the system is recent enough and the entry was found.
    // Either way the system wants the backup privilege enabled and refuses a file that exists
    // already.
    if (IsOSKindXPOrLater(GetOSKind()) && RegSaveKeyExProc)
        return Succeeded(RegSaveKeyExProc(key, WStr(fileName), nullptr, RegStandardFormat));
    return Succeeded(RegSaveKeyW(key, WStr(fileName), nullptr));
}

bool TRegApiGate::EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type, DWORD& nameLength,
                            wchar_t* nameBuffer)
{
    return Succeeded(RegEnumValueW(key, index, nameBuffer, &nameLength, nullptr, type, data, dataSize));
}

bool TRegApiGate::DeleteValue(HKEY key, const std::u16string& name)
{
    return Succeeded(RegDeleteValueW(key, WStr(name)));
}

bool TRegApiGate::QueryValue(HKEY key, const std::u16string& name, DWORD* size, uint8_t* data, DWORD* type)
{
    // The gate takes size, data, type while the system takes type, data, size. Null data with a
    // size asks only for the number of bytes.
    return Succeeded(RegQueryValueExW(key, WStr(name), nullptr, type, data, size));
}

bool TRegApiGate::SetValue(HKEY key, const std::u16string& name, DWORD size, const uint8_t* data, DWORD type)
{
    return Succeeded(RegSetValueExW(key, WStr(name), 0, type, data, size));
}

bool TRegApiGate::SetValueEx(HKEY key, const std::u16string& name, DWORD, DWORD size, const uint8_t* data, DWORD type)
{
    // The unnamed number has no use here; the rest goes to SetValue unchanged.
    return SetValue(key, name, size, data, type);
}

// ---- TRegApiGate9x --------------------------------------------------------------------

bool TRegApiGate9x::IsUnicode()
{
    return false;
}

bool TRegApiGate9x::EnumKey(HKEY key, DWORD index, DWORD& nameLength, wchar_t* nameBuffer)
{
    // An 8-bit name takes at most two bytes a character.
    std::vector<char> buffer(size_t(nameLength) * 2 + 2);
    // Room for the zero is included: a wide capacity of 10 gives 10 * 2 + 2 = 22 bytes.
    DWORD length = DWORD(buffer.size());
    if (!Succeeded(RegEnumKeyExA(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)))
        return false;
    // When the widened name does not fit, the result is false and nameLength holds the capacity
    // needed, zero included.
    return WidenInto(buffer.data(), length, nameBuffer, nameLength);
}

bool TRegApiGate9x::EnumKeyName(HKEY key, DWORD index, std::u16string& name)
{
    // One large buffer from the start, so there is no second try as in the wide version.
    std::vector<char> buffer(EnumKeyNameFallbackBuffer * 2);
    DWORD length = DWORD(buffer.size());
    if (!Succeeded(RegEnumKeyExA(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr))) {
        name.clear();
        return false;
    }
    name = WideName(buffer.data(), length);
    return true;
}

bool TRegApiGate9x::CreateKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access)
{
    const std::string name = AnsiName(path);
    return Succeeded(RegCreateKeyExA(root, name.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr));
}

bool TRegApiGate9x::DeleteKey(HKEY key, const std::u16string& subKey)
{
    const std::string name = AnsiName(subKey);
    return Succeeded(RegDeleteKeyA(key, name.c_str()));
}

bool TRegApiGate9x::OpenKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access)
{
    const std::string name = AnsiName(path);
    return Succeeded(RegOpenKeyExA(root, name.c_str(), 0, access, &key));
}

LONG TRegApiGate9x::CloseKey(HKEY key)
{
    return RegCloseKey(key);
}

bool TRegApiGate9x::SaveKey(HKEY key, const std::u16string& fileName)
{
    const std::string name = AnsiName(fileName);
    // This gate has no extended variant and uses the plain save function on any system.
    return Succeeded(RegSaveKeyA(key, name.c_str(), nullptr));
}

bool TRegApiGate9x::EnumValue(HKEY key, DWORD index, uint8_t* data, DWORD* dataSize, DWORD* type,
                              DWORD& nameLength, wchar_t* nameBuffer)
{
    std::vector<char> buffer(size_t(nameLength) * 2 + 2);
    DWORD length = DWORD(buffer.size());
    if (!Succeeded(RegEnumValueA(key, index, buffer.data(), &length, nullptr, type, data, dataSize)))
        return false;
    // Only the name is widened; the data has already gone straight into the caller's buffer.
    return WidenInto(buffer.data(), length, nameBuffer, nameLength);
}

bool TRegApiGate9x::DeleteValue(HKEY key, const std::u16string& name)
{
    const std::string ansi = AnsiName(name);
    return Succeeded(RegDeleteValueA(key, ansi.c_str()));
}

bool TRegApiGate9x::QueryValue(HKEY key, const std::u16string& name, DWORD* size, uint8_t* data, DWORD* type)
{
    const std::string ansi = AnsiName(name);
    return Succeeded(RegQueryValueExA(key, ansi.c_str(), nullptr, type, data, size));
}

bool TRegApiGate9x::SetValue(HKEY key, const std::u16string& name, DWORD size, const uint8_t* data, DWORD type)
{
    // Only the name is converted; the data bytes are passed on as given.
    const std::string ansi = AnsiName(name);
    return Succeeded(RegSetValueExA(key, ansi.c_str(), 0, type, data, size));
}

// ---- TRegistry --------------------------------------------------------------------------

void TRegistry::Dispose()
{
    CloseKey();
    TCommonObject::Dispose();
}

bool TRegistry::OpenKey(HKEY root, const std::u16string& path, TRegAccess access)
{
    TRegApiGate* gate = GetRegApiGate();
    // The old key is closed before the new one is tried, so after a failed open the object holds
    // no key at all.
    CloseKey();
    HKEY key = nullptr;
    FOpen = gate->OpenKey(root, path, key, RegAccessMask(access));
    FKey = FOpen ? key : nullptr;
    return FOpen;
}

void TRegistry::CloseKey()
{
    // The flag makes a repeated call do nothing, so Dispose and OpenKey may call this without
    // asking first.
    if (FOpen)
        GetRegApiGate()->CloseKey(FKey);
    FOpen = false;
    FKey = nullptr;
}

int64_t TRegistry::GetDataSize(const std::u16string& name)
{
    if (!FOpen)
        return -1;
    DWORD size = 0;
    if (!GetRegApiGate()->QueryValue(FKey, name, &size, nullptr, nullptr))
        return -1;
    // The wider result type keeps -1 apart from any 32-bit size; 0 means a value that exists but
    // is empty.
    return size;
}

bool TRegistry::ReadString(const std::u16string& name, std::u16string& text)
{
    text.clear();
    if (!FOpen)
        return false;
    TRegApiGate* gate = GetRegApiGate();
    DWORD size = 0;
    DWORD type = REG_NONE;
    if (!gate->QueryValue(FKey, name, &size, nullptr, &type))
        return false;
    // Other types are refused. An expandable string is returned as stored, with its environment
    // references unreplaced.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // An existing value without data succeeds with an empty text, unlike a missing one.
    if (size == 0)
        return true;
    // Room for every byte the system reported, an odd one included; only
    // whole characters are kept.
    std::u16string buffer((size_t(size) + 1) / 2, u'\0');
    // A size of 7 gives (7 + 1) / 2 = 4 characters and so 8 bytes of room; if 7 bytes arrive, 3
    // whole characters are kept.
    DWORD got = DWORD(buffer.size() * 2);
    if (!gate->QueryValue(FKey, name, &got, reinterpret_cast<uint8_t*>(buffer.data()), &type))
        return false;
    // Tested again because the value may have been rewritten between the two queries; one that
    // outgrew the buffer already failed above.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    size_t length = std::min<size_t>(got / 2, buffer.size());
    // Stored strings may or may not carry their zero. One is cut, so 8 bytes of "abc" with its
    // zero give 3 characters; zeros before it remain.
    if (length > 0 && buffer[length - 1] == u'\0')
        --length;
    buffer.resize(length);
    text = std::move(buffer);
    return true;
}

bool TRegistry::ReadBinary(const std::u16string& name, TDynByteArray& bytes)
{
    bytes.clear();
    const int64_t size = GetDataSize(name);
    // Covers a closed key as well, since GetDataSize returns -1 for it.
    if (size < 0)
        return false;
    TDynByteArray data(static_cast<size_t>(size));
    DWORD got = DWORD(size);
    if (!GetRegApiGate()->QueryValue(FKey, name, &got, data.empty() ? nullptr : data.data(), nullptr))
        return false;
    // The value may have become shorter since its size was asked.
    data.resize(std::min<size_t>(got, data.size()));
    bytes = std::move(data);
    return true;
}

bool TRegistry::WriteData(const std::u16string& name, DWORD type, DWORD size, const void* data)
{
    if (!FOpen)
        return false;
    // The size is in bytes; for the string types the system expects it to include the closing
    // zero.
    return GetRegApiGate()->SetValue(FKey, name, size, static_cast<const uint8_t*>(data), type);
}

bool TRegistry::WriteBinary(const std::u16string& name, const TDynByteArray& bytes)
{
    // An empty array is written as a value of zero length, which ReadBinary reads back as success
    // with no bytes.
    return WriteData(name, REG_BINARY, DWORD(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

bool TRegistry::DeleteValue(const std::u16string& name)
{
    if (!FOpen)
        return false;
    return GetRegApiGate()->DeleteValue(FKey, name);
}

bool TRegistry::ValueExists(const std::u16string& name)
{
    if (!FOpen)
        return false;
    // With all three outputs null the query only tests for the name, so a value of any type and
    // size counts.
    return GetRegApiGate()->QueryValue(FKey, name, nullptr, nullptr, nullptr);
}
