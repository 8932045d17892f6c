// The Win32 file-system gate, put in place of the harmless one when the unit
// starts. Path operations hand the system the long form of their paths.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include "../winFileAPI.h"
#include "../zuUnits.h"
#include "winStrings.h"

// FindFirstFileW and FindNextFileW write straight into a TWin32FindData through a cast, so its
// layout has to be the system's.
static_assert(sizeof(TWin32FindData) == sizeof(WIN32_FIND_DATAW));
static_assert(offsetof(TWin32FindData, FileSizeHigh) == offsetof(WIN32_FIND_DATAW, nFileSizeHigh));
static_assert(offsetof(TWin32FindData, FileName) == offsetof(WIN32_FIND_DATAW, cFileName));
static_assert(offsetof(TWin32FindData, AlternateFileName) == offsetof(WIN32_FIND_DATAW, cAlternateFileName));
// The gate passes access, share, creation, attribute, origin and move values on without
// translating them; these checks make that valid.
static_assert(GENERIC_READ_ACCESS == GENERIC_READ && GENERIC_WRITE_ACCESS == GENERIC_WRITE);
static_assert(FILE_SHARE_READ_MODE == FILE_SHARE_READ && FILE_SHARE_WRITE_MODE == FILE_SHARE_WRITE &&
              FILE_SHARE_DELETE_MODE == FILE_SHARE_DELETE);
static_assert(CREATE_NEW_DISPOSITION == CREATE_NEW && CREATE_ALWAYS_DISPOSITION == CREATE_ALWAYS &&
              OPEN_EXISTING_DISPOSITION == OPEN_EXISTING && OPEN_ALWAYS_DISPOSITION == OPEN_ALWAYS &&
              TRUNCATE_EXISTING_DISPOSITION == TRUNCATE_EXISTING);
static_assert(FILE_ATTRIBUTE_READONLY_FLAG == FILE_ATTRIBUTE_READONLY &&
              FILE_ATTRIBUTE_DIRECTORY_FLAG == FILE_ATTRIBUTE_DIRECTORY &&
              FILE_ATTRIBUTE_NORMAL_FLAG == FILE_ATTRIBUTE_NORMAL &&
              FILE_ATTRIBUTE_REPARSE_POINT_FLAG == FILE_ATTRIBUTE_REPARSE_POINT &&
              INVALID_FILE_ATTRIBUTES_VALUE == INVALID_FILE_ATTRIBUTES);
static_assert(FILE_BEGIN_ORIGIN == FILE_BEGIN && FILE_CURRENT_ORIGIN == FILE_CURRENT && FILE_END_ORIGIN == FILE_END);
static_assert(MOVEFILE_REPLACE_EXISTING_FLAG == MOVEFILE_REPLACE_EXISTING &&
              MOVEFILE_COPY_ALLOWED_FLAG == MOVEFILE_COPY_ALLOWED &&
              MOVEFILE_WRITE_THROUGH_FLAG == MOVEFILE_WRITE_THROUGH);
static_assert(SEM_FAILCRITICALERRORS_FLAG == SEM_FAILCRITICALERRORS);
static_assert(ClassicMaxPath == MAX_PATH);

namespace {

// The room of GetShortPathNameW: short paths of 1 to 260 characters.
constexpr DWORD ShortPathCapacity = MAX_PATH + 1;

// Copies the long form into a string of its own, because the result of ToLongPath is gone when
// this returns. In the callers the copy lasts until the end of the full expression, which covers
// the system call using its c_str().
std::wstring Long(const std::u16string& path)
{
    return std::wstring(WStr(ToLongPath(path)));
}

// Holds no state, so one instance serves the whole program. Failures are reported as the system
// does, by false or a special value, and not by exceptions.
class TWin32FileAPI : public TFileAPI {
public:
    std::u16string GetModuleFileName(void* module) override
    {
        // A null module means the program's own file. A longer path is cut to ModuleNameCapacity
        // characters; the extra zeroed element keeps even that one terminated. A failure gives
        // length 0.
        std::vector<wchar_t> name(ModuleNameCapacity + 1);
        DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), name.data(), ModuleNameCapacity);
        return FromLongPath(reinterpret_cast<const char16_t*>(name.data()), static_cast<int32_t>(n));
    }

    std::u16string GetCommandLine() override { return U16(GetCommandLineW()); }

    std::u16string GetCurrentDirectory() override
    {
        std::vector<wchar_t> dir(CurrentDirectoryCapacity + 1);
        DWORD n = GetCurrentDirectoryW(CurrentDirectoryCapacity, dir.data());
        // An answer that does not fit leaves the buffer unfilled: only what
        // it holds counts.
        n = std::min<DWORD>(n, CurrentDirectoryCapacity - 1);
        // For a directory that does not fit, the call answers the size it needs; the zeroed buffer
        // then makes the length 0 here.
        n = static_cast<DWORD>(wcsnlen(dir.data(), n));
        return FromLongPath(reinterpret_cast<const char16_t*>(dir.data()), static_cast<int32_t>(n));
    }

    bool SetCurrentDirectory(const std::u16string& path) override
    {
        return SetCurrentDirectoryW(Long(path).c_str());
    }

    THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data) override
    {
        // Failure is INVALID_HANDLE_VALUE, not null. A search handle is closed with FindClose,
        // never with CloseHandle.
        return FindFirstFileW(Long(pattern).c_str(), reinterpret_cast<WIN32_FIND_DATAW*>(&data));
    }

    bool FindNextFile(THandle search, TWin32FindData& data) override
    {
        // False also marks the normal end of the listing.
        return FindNextFileW(search, reinterpret_cast<WIN32_FIND_DATAW*>(&data));
    }

    // The :: reaches the system's function; the bare name would find this method and call it
    // without end. The same holds for the other methods named like their system call.
    bool FindClose(THandle search) override { return ::FindClose(search); }

    uint32_t GetFileAttributes(const std::u16string& path) override
    {
        return GetFileAttributesW(Long(path).c_str());
    }

    bool SetFileAttributes(const std::u16string& path, uint32_t attributes) override
    {
        return SetFileAttributesW(Long(path).c_str(), attributes);
    }

    bool CreateDirectory(const std::u16string& path, void* security) override
    {
        return CreateDirectoryW(Long(path).c_str(), static_cast<LPSECURITY_ATTRIBUTES>(security));
    }

    bool RemoveDirectory(const std::u16string& path) override { return RemoveDirectoryW(Long(path).c_str()); }

    THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security, uint32_t creation,
                       uint32_t flags, THandle templateFile) override
    {
        // As with a search, failure is INVALID_HANDLE_VALUE and not null.
        return CreateFileW(Long(name).c_str(), access, share, static_cast<LPSECURITY_ATTRIBUTES>(security), creation,
                           flags, templateFile);
    }

    int64_t GetFileSize(THandle file) override
    {
        DWORD high = 0;
        // 0xFFFFFFFF is both the error value and a possible low half: a file of 0x1FFFFFFFF bytes
        // has it with high 1. Only the last error tells the two apart, so it is cleared first.
        SetLastError(NO_ERROR);
        DWORD low = ::GetFileSize(file, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
            return -1;
        // High 1 and low 5 give 4294967301.
        return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    }

    bool CloseHandle(THandle handle) override { return ::CloseHandle(handle); }

    // Both names in the long form, like every other path of the gate.
    bool MoveFile(const std::u16string& oldName, const std::u16string& newName, uint32_t flags) override
    {
        return MoveFileExW(Long(oldName).c_str(), Long(newName).c_str(), flags);
    }

    bool DeleteFile(const std::u16string& path) override { return DeleteFileW(Long(path).c_str()); }

    int64_t GetFileVersion(const std::u16string& path) override
    {
        // Up to 259 characters the path goes as it is; from 260 on it takes the long form.
        std::u16string name = path.size() >= ClassicMaxPath ? LongPathForm(path) : path;
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(WStr(name), &ignored);
        if (size == 0)
            return -1;
        std::vector<uint8_t> info(size);
        if (!GetFileVersionInfoW(WStr(name), 0, size, info.data()))
            return -1;
        // Will point into info, so it is valid only as long as that buffer.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO))
            return -1;
        // Major version in the upper 16 bits, minor in the lower: 3.7 gives 0x00030007, which is
        // 196615. The value is unsigned before widening, so it cannot be mistaken for the -1 of a
        // failure.
        return fixed->dwFileVersionMS;
    }

    bool GetShortPathA(const std::u16string& path, std::string& shortPath) override
    {
        wchar_t buffer[ShortPathCapacity] = {};
        DWORD n = GetShortPathNameW(Long(path).c_str(), buffer, ShortPathCapacity);
        // 0 is a failure, such as a path that does not exist. More than 260 is the size needed
        // when the buffer is too small, and the buffer then holds no path.
        if (n >= 1 && n <= MAX_PATH)
            return PathToAnsi(U16(buffer, n), shortPath);
        // The given path is converted instead, but the answer stays false whether or not that
        // conversion succeeds.
        PathToAnsi(path, shortPath);
        return false;
    }

    int64_t FileSeek(THandle file, int32_t origin, int64_t distance) override
    {
        // Splits the signed distance into halves: -1 becomes high -1 and low 0xFFFFFFFF. The call
        // replaces high with the upper half of the new position.
        LONG high = static_cast<LONG>(distance >> 32);
        SetLastError(NO_ERROR);
        DWORD low = SetFilePointer(file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, static_cast<DWORD>(origin));
        // As in GetFileSize, a low half of 0xFFFFFFFF can be a real position, so the last error
        // decides.
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
            return -1;
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    }

    bool SetEndOfFile(THandle file) override { return ::SetEndOfFile(file); }

    bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped) override
    {
        DWORD n = 0;
        // For a synchronous read, success with a count of 0 means the end of the file.
        BOOL ok = ::ReadFile(file, buffer, count, &n, static_cast<LPOVERLAPPED>(overlapped));
        read = n;
        return ok;
    }

    bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void* overlapped) override
    {
        DWORD n = 0;
        // The count is handed on after a failure too.
        BOOL ok = ::WriteFile(file, buffer, count, &n, static_cast<LPOVERLAPPED>(overlapped));
        written = n;
        return ok;
    }

    bool FlushFileBuffers(THandle file) override { return ::FlushFileBuffers(file); }

    // Answers the previous mode, so that a caller can restore it; the mode holds for the whole
    // process.
    uint32_t SetErrorMode(uint32_t mode) override { return ::SetErrorMode(mode); }
};

TWin32FileAPI Win32Gate;

void InstallGate()
{
    FileAPI = &Win32Gate;
}

void RemoveGate()
{
    // Goes back to the default gate and not to null, so that calls made after this unit's end
    // still find an object.
    FileAPI = &DefaultFileAPI();
}

TUnitRegistration Unit(TUnitOrder::winFileAPI, "winFileAPI", InstallGate, RemoveGate);

}  // namespace
