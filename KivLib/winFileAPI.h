// The file-system gate: every file, folder and search call of the system goes
// through the object FileAPI points to.
//
// TFileAPI itself is the harmless gate in place before the units start: every
// operation fails (false, INVALID_FILE_HANDLE, -1 or an empty text) with the
// last error ERROR_CALL_NOT_IMPLEMENTED. The Windows build puts its Win32 gate
// there when the unit winFileAPI starts (KivLib/Win32/winFileAPI.cpp); the
// host tests put a POSIX stand-in there; a test may put a descendant of its
// own there for a while.
//
// Operations take UTF-16 paths with "\" as the separator and return what the
// system returns; they never raise. Failures are reported through the result
// and the last error of the system gate (SystemGate().GetLastError). Path
// operations of the Win32 gate hand the system the long form of a path
// (ToLongPath), so paths of more than 260 characters work everywhere.
//
// Threads: any thread. FileAPI is set once at start and not changed while
// other threads run; the gates keep no state of their own.
//
// This header takes back the character-set macros of windows.h that have the
// names of TFileAPI's operations (CreateFile, DeleteFile, ...): code that
// includes it after windows.h names the W functions itself (CreateFileW).
#pragma once

#include <cstdint>
#include <string>

#include "zuTypes.h"

#undef GetModuleFileName
#undef GetCommandLine
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef CreateDirectory
#undef RemoveDirectory
#undef CreateFile
#undef MoveFile
#undef DeleteFile

// ---- Win32 values the portable code passes and reads ---------------------------------

// A file or search handle as the system gives it.
using THandle = void*;
inline const THandle INVALID_FILE_HANDLE = reinterpret_cast<THandle>(static_cast<intptr_t>(-1));

constexpr uint32_t GENERIC_READ_ACCESS = 0x80000000u;
constexpr uint32_t GENERIC_WRITE_ACCESS = 0x40000000u;

constexpr uint32_t FILE_SHARE_READ_MODE = 0x1;
constexpr uint32_t FILE_SHARE_WRITE_MODE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE_MODE = 0x4;

constexpr uint32_t CREATE_NEW_DISPOSITION = 1;
constexpr uint32_t CREATE_ALWAYS_DISPOSITION = 2;
constexpr uint32_t OPEN_EXISTING_DISPOSITION = 3;
constexpr uint32_t OPEN_ALWAYS_DISPOSITION = 4;
constexpr uint32_t TRUNCATE_EXISTING_DISPOSITION = 5;

constexpr uint32_t FILE_ATTRIBUTE_READONLY_FLAG = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN_FLAG = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY_FLAG = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE_FLAG = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL_FLAG = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT_FLAG = 0x400;
// What GetFileAttributes gives for a path that cannot be queried (-1).
constexpr uint32_t INVALID_FILE_ATTRIBUTES_VALUE = 0xFFFFFFFFu;

// Origins of FileSeek.
constexpr int32_t FILE_BEGIN_ORIGIN = 0;
constexpr int32_t FILE_CURRENT_ORIGIN = 1;
constexpr int32_t FILE_END_ORIGIN = 2;

constexpr uint32_t MOVEFILE_REPLACE_EXISTING_FLAG = 0x1;
constexpr uint32_t MOVEFILE_COPY_ALLOWED_FLAG = 0x2;
constexpr uint32_t MOVEFILE_WRITE_THROUGH_FLAG = 0x8;

constexpr uint32_t SEM_FAILCRITICALERRORS_FLAG = 0x1;

// The classic path limit: longer paths go to the system in the long form.
constexpr size_t ClassicMaxPath = 260;
// Room for the program's path and the current folder.
constexpr uint32_t ModuleNameCapacity = 32767;
constexpr uint32_t CurrentDirectoryCapacity = 32768;

constexpr const char16_t* LongPathPrefix = u"\\\\?\\";
constexpr const char16_t* LongUncPrefix = u"\\\\?\\UNC";

// ---- the search record ---------------------------------------------------------------

struct TFileTime {
    uint32_t LowDateTime = 0;
    uint32_t HighDateTime = 0;
};

// The layout of WIN32_FIND_DATAW.
struct TWin32FindData {
    uint32_t FileAttributes = 0;
    TFileTime CreationTime;
    TFileTime LastAccessTime;
    TFileTime LastWriteTime;
    uint32_t FileSizeHigh = 0;
    uint32_t FileSizeLow = 0;
    uint32_t Reserved0 = 0;
    uint32_t Reserved1 = 0;
    char16_t FileName[260] = {};
    char16_t AlternateFileName[14] = {};
};

// The entry's name, up to its terminating zero.
std::u16string FindDataName(const TWin32FindData& data);

// ---- long paths ------------------------------------------------------------------------

// The path to hand to the system: unchanged when it has at most 260
// characters or already starts with "\\?\"; otherwise LongPathForm.
std::u16string ToLongPath(const std::u16string& path);
// The long form of any path not yet in it: "\\?\UNC" + the path without its
// first backslash for a path that starts with two backslashes (\\server\share
// becomes \\?\UNC\server\share), else "\\?\" + the path.
std::u16string LongPathForm(const std::u16string& path);
// The path as the rest of the system sees it: a path of more than 4
// characters that starts with "\\?\" loses that prefix; one of more than 8
// that continues with "UNC\" (either case) becomes "\" + the text from that
// backslash on (\\?\UNC\server\share gives \\server\share). A negative count
// gives the empty text.
std::u16string FromLongPath(const char16_t* characters, int32_t count);

// The path in 8-bit characters for a call that takes 8-bit paths: character
// by character when all are below U+0080, otherwise in the system's 8-bit
// code page. True when the 8-bit text names the same path, that is when it
// converts back to exactly the given text; false when characters were lost or
// replaced on the way (the text is then the lossy conversion).
bool PathToAnsi(const std::u16string& path, std::string& ansi);

// ---- the gate --------------------------------------------------------------------------

class TFileAPI : public TCommonObject {
public:
    // GetModuleFileNameW into 32767 characters, without a long-path prefix;
    // nil is the program. Empty on failure.
    virtual std::u16string GetModuleFileName(void* module);
    virtual std::u16string GetCommandLine();
    // GetCurrentDirectoryW into 32768 characters (a longer answer is cut to
    // 32767), without a long-path prefix. Empty on failure.
    virtual std::u16string GetCurrentDirectory();
    virtual bool SetCurrentDirectory(const std::u16string& path);

    // A search of the entries that match the pattern (a folder, "\" and a
    // mask such as "*.*"); the first entry goes to the record. A search
    // handle, or INVALID_FILE_HANDLE when nothing matches or the folder
    // cannot be read.
    virtual THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data);
    virtual bool FindNextFile(THandle search, TWin32FindData& data);
    virtual bool FindClose(THandle search);

    // INVALID_FILE_ATTRIBUTES_VALUE when the path cannot be queried.
    virtual uint32_t GetFileAttributes(const std::u16string& path);
    virtual bool SetFileAttributes(const std::u16string& path, uint32_t attributes);
    // security: a SECURITY_ATTRIBUTES record or nil for the default.
    virtual bool CreateDirectory(const std::u16string& path, void* security);
    virtual bool RemoveDirectory(const std::u16string& path);

    // CreateFileW: INVALID_FILE_HANDLE on failure.
    virtual THandle CreateFile(const std::u16string& name, uint32_t access, uint32_t share, void* security,
                               uint32_t creation, uint32_t flags, THandle templateFile);
    // -1 on failure.
    virtual int64_t GetFileSize(THandle file);
    virtual bool CloseHandle(THandle handle);
    // MoveFileExW with the flags (MOVEFILE_...).
    virtual bool MoveFile(const std::u16string& oldName, const std::u16string& newName, uint32_t flags);
    virtual bool DeleteFile(const std::u16string& path);
    // The most significant 32 bits of the file version (major * 65536 +
    // minor) from the version resource; -1 when the file has none.
    virtual int64_t GetFileVersion(const std::u16string& path);
    // True with the system's short form of the path in 8-bit characters
    // (PathToAnsi) when there is one that 8-bit characters can name; else
    // false with the given path in 8-bit characters.
    virtual bool GetShortPathA(const std::u16string& path, std::string& shortPath);

    // SetFilePointer: the new position, -1 on failure. Origin: FILE_BEGIN_ORIGIN,
    // FILE_CURRENT_ORIGIN or FILE_END_ORIGIN.
    virtual int64_t FileSeek(THandle file, int32_t origin, int64_t distance);
    virtual bool SetEndOfFile(THandle file);
    // overlapped: an OVERLAPPED record or nil.
    virtual bool ReadFile(THandle file, void* buffer, uint32_t count, uint32_t& read, void* overlapped);
    virtual bool WriteFile(THandle file, const void* buffer, uint32_t count, uint32_t& written, void* overlapped);
    // FlushFileBuffers: the file's data written through to the device.
    virtual bool FlushFileBuffers(THandle file);
    // SetErrorMode: sets the error mode (SEM_...) and returns the previous one.
    virtual uint32_t SetErrorMode(uint32_t mode);
};

// The gate every caller uses.
extern TFileAPI* FileAPI;
// The harmless gate FileAPI points to before the units start and after they
// end.
TFileAPI& DefaultFileAPI();
