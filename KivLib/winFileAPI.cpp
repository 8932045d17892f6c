/*
 * Converts paths between their ordinary, long and 8-bit forms, and supplies the gate that stands
 * in until another is installed. The path helpers work on text alone, except that PathToAnsi asks
 * the text gate about characters beyond ASCII. The gate's operations touch no file: apart from
 * SetErrorMode, each records the same last error through the system gate and returns its failure
 * value. FileAPI starts out pointing at the single instance that DefaultFileAPI returns.
 */
#include "KivLib/winFileAPI.h"

#include <algorithm>

#include "KivLib/zuSystemGate.h"
#include "KivLib/zuTextGate.h"

namespace {

constexpr size_t LongPrefixLength = 4;  // "\\?\"
constexpr size_t LongUncLength = 8;     // "\\?\UNC\"

bool StartsWith(const std::u16string& text, const char16_t* prefix)
{
    return std::u16string_view(text).starts_with(prefix);
}

char16_t UpperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

// What every operation of the harmless gate reports.
void NotImplemented()
{
    SystemGate().SetLastError(ERROR_CALL_NOT_IMPLEMENTED_CODE);
}

}  // namespace

std::u16string FindDataName(const TWin32FindData& data)
{
    // Without a terminating zero the search stops at the array's end, so a completely filled field
    // gives all its 260 characters.
    const char16_t* end = std::find(std::begin(data.FileName), std::end(data.FileName), u'\0');
    return std::u16string(data.FileName, end);
}

// ---- long paths ------------------------------------------------------------------------

std::u16string LongPathForm(const std::u16string& path)
{
    // This test has to come first: the long prefix itself begins with two backslashes, so the next
    // test would otherwise prefix such a path a second time.
    if (StartsWith(path, LongPathPrefix))
        return path;
    // LongUncPrefix ends without a backslash; the second of the path's two leading ones becomes
    // the separator.
    if (StartsWith(path, u"\\\\"))
        return LongUncPrefix + path.substr(1);
    return LongPathPrefix + path;
}

std::u16string ToLongPath(const std::u16string& path)
{
    return path.size() <= ClassicMaxPath ? path : LongPathForm(path);
}

std::u16string FromLongPath(const char16_t* characters, int32_t count)
{
    // Checked before the cast below, which would turn a negative count into an enormous length.
    if (count <= 0 || !characters)
        return {};
    std::u16string path(characters, static_cast<size_t>(count));
    if (path.size() <= LongPrefixLength || !StartsWith(path, LongPathPrefix))
        return path;
    // The length test comes first because it makes indexes 4 to 7 valid. It also demands text
    // after the prefix: a bare "\\?\UNC\" has exactly 8 characters, falls through and comes out as
    // "UNC\".
    if (path.size() > LongUncLength && UpperAscii(path[4]) == u'U' && UpperAscii(path[5]) == u'N' &&
        UpperAscii(path[6]) == u'C' && path[7] == u'\\')
        return u"\\" + path.substr(LongUncLength - 1);
    return path.substr(LongPrefixLength);
}

bool PathToAnsi(const std::u16string& path, std::string& ansi)
{
    // ASCII needs no code page, so the gate is not called. An empty path also ends here, giving an
    // empty text and true.
    if (std::all_of(path.begin(), path.end(), [](char16_t c) { return c < 0x80; })) {
        ansi.assign(path.begin(), path.end());
        return true;
    }
    ansi = TextGate().WideToAnsi(path.data(), path.size());
    // The code page may drop a character or put a look-alike or "?" in its
    // place: such a text names another file (or, as a mask, many).
    return TextGate().AnsiToWide(ansi.data(), ansi.size()) == path;
}

// ---- the harmless gate ---------------------------------------------------------------------

std::u16string TFileAPI::GetModuleFileName(void*)
{
    NotImplemented();
    return {};
}

std::u16string TFileAPI::GetCommandLine()
{
    NotImplemented();
    return {};
}

std::u16string TFileAPI::GetCurrentDirectory()
{
    NotImplemented();
    return {};
}

bool TFileAPI::SetCurrentDirectory(const std::u16string&)
{
    NotImplemented();
    return false;
}

THandle TFileAPI::FindFirstFile(const std::u16string&, TWin32FindData&)
{
    NotImplemented();
    return INVALID_FILE_HANDLE;
}

bool TFileAPI::FindNextFile(THandle, TWin32FindData&)
{
    NotImplemented();
    return false;
}

bool TFileAPI::FindClose(THandle)
{
    NotImplemented();
    return false;
}

uint32_t TFileAPI::GetFileAttributes(const std::u16string&)
{
    NotImplemented();
    return INVALID_FILE_ATTRIBUTES_VALUE;
}

bool TFileAPI::SetFileAttributes(const std::u16string&, uint32_t)
{
    NotImplemented();
    return false;
}

bool TFileAPI::CreateDirectory(const std::u16string&, void*)
{
    NotImplemented();
    return false;
}

bool TFileAPI::RemoveDirectory(const std::u16string&)
{
    NotImplemented();
    return false;
}

THandle TFileAPI::CreateFile(const std::u16string&, uint32_t, uint32_t, void*, uint32_t, uint32_t, THandle)
{
    NotImplemented();
    return INVALID_FILE_HANDLE;
}

int64_t TFileAPI::GetFileSize(THandle)
{
    NotImplemented();
    return -1;
}

bool TFileAPI::CloseHandle(THandle)
{
    NotImplemented();
    return false;
}

bool TFileAPI::MoveFile(const std::u16string&, const std::u16string&, uint32_t)
{
    NotImplemented();
    return false;
}

bool TFileAPI::DeleteFile(const std::u16string&)
{
    NotImplemented();
    return false;
}

int64_t TFileAPI::GetFileVersion(const std::u16string&)
{
    NotImplemented();
    return -1;
}

bool TFileAPI::GetShortPathA(const std::u16string& path, std::string& shortPath)
{
    // The result is ignored because the caller gets the 8-bit text even though the call fails.
    // Converting first means the last error set below is the one that remains.
    PathToAnsi(path, shortPath);
    NotImplemented();
    return false;
}

int64_t TFileAPI::FileSeek(THandle, int32_t, int64_t)
{
    NotImplemented();
    return -1;
}

bool TFileAPI::SetEndOfFile(THandle)
{
    NotImplemented();
    return false;
}

bool TFileAPI::ReadFile(THandle, void*, uint32_t, uint32_t& read, void*)
{
    // Cleared so that a caller who looks at the count despite the failure finds no bytes
    // transferred.
    read = 0;
    NotImplemented();
    return false;
}

bool TFileAPI::WriteFile(THandle, const void*, uint32_t, uint32_t& written, void*)
{
    written = 0;
    NotImplemented();
    return false;
}

bool TFileAPI::FlushFileBuffers(THandle)
{
    NotImplemented();
    return false;
}

uint32_t TFileAPI::SetErrorMode(uint32_t)
{
    // The result is a previous mode, not a success flag, so there is no failure to report and the
    // last error stays untouched.
    return 0;
}

namespace {
TFileAPI DefaultGate;
}  // namespace

TFileAPI& DefaultFileAPI()
{
    return DefaultGate;
}

// Constant-initialised: valid before any unit's static initialisation runs.
TFileAPI* FileAPI = &DefaultGate;
