/*
 * Turns failed system file calls into typed exceptions that carry the last-error code, takes
 * Windows path texts apart and joins them without touching the disk, and tests, creates and
 * deletes folders. System work goes through FileAPI, which must be ready before the unit's start
 * routine records the program's own path. The handle functions raise, while the folder operations
 * report failure in their return value. Deleting a folder is a mutual recursion: DeleteTree
 * empties a folder through DeleteEntries, which hands each subfolder back to DeleteTree by way of
 * DeleteEntry.
 */
#include "KivLib/zuFileUtils.h"

#include <vector>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuSystemGate.h"
#include "KivLib/zuUnits.h"

// Both texts are filled when the unit starts and emptied when it ends; outside that span they are
// empty.
std::u16string ProgramPath;
std::u16string ProgramDir;

namespace {

constexpr char16_t Backslash = u'\\';
constexpr const char16_t* ParentGroup = u"..\\";
// Brings its own backslash, so the folder in front of it must not end with one.
constexpr const char16_t* AllEntriesMask = u"\\*.*";

bool EndsWithBackslash(const std::u16string& path)
{
    return !path.empty() && path.back() == Backslash;
}

// Call it directly after the failed call, because a later system call may overwrite the code.
uint32_t LastError()
{
    return SystemGate().GetLastError();
}

// The 0-based index of the last backslash at or before index from, or npos.
size_t LastBackslashFrom(const std::u16string& path, size_t from)
{
    return path.rfind(Backslash, from);
}

// The 0-based index of the "." of the extension, or npos.
size_t ExtensionDot(const std::u16string& path)
{
    // Searching for either character finds whichever comes last. In "C:\a.b\c" that is a
    // backslash, so the dot of a folder name is not taken for an extension. A dot at the very end
    // ("name.") does not count either.
    size_t dot = path.find_last_of(u"\\.");
    if (dot == std::u16string::npos || path[dot] != u'.' || dot + 1 == path.size())
        return std::u16string::npos;
    return dot;
}

void InitFileUtils()
{
    ProgramPath = FileAPI->GetModuleFileName(nullptr);
    // Keeps the trailing backslash and depends on ProgramPath having been set just above.
    ProgramDir = ExtractFilePath(ProgramPath, true);
}

void FinishFileUtils()
{
    ProgramPath.clear();
    ProgramDir.clear();
}

TUnitRegistration Unit(TUnitOrder::zuFileUtils, "zuFileUtils", InitFileUtils, FinishFileUtils);

}  // namespace

// ---- file errors -----------------------------------------------------------------------

EFileError::EFileError() : EFileError(LastError()) {}

EFileError::EFileError(uint32_t code) : Exception(SysErrorMessage(code)), ErrorCode(code) {}

EFileError::EFileError(std::string message, uint32_t code) : Exception(std::move(message)), ErrorCode(code) {}

// ---- file primitives ----------------------------------------------------------------------

THandle FileOpen(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation, void* security)
{
    THandle handle = INVALID_FILE_HANDLE;
    // Stays 0 when CreateFile itself throws, so the error then carries no system code.
    uint32_t code = 0;
    try {
        handle = FileAPI->CreateFile(name, access, share, security, creation, FILE_ATTRIBUTE_NORMAL_FLAG, nullptr);
        if (handle == nullptr || handle == INVALID_FILE_HANDLE)
            code = LastError();
    } catch (...) {
        handle = INVALID_FILE_HANDLE;
    }
    // A null handle counts as a failure just like the invalid one. The message is only the file
    // name in UTF-8; the reason is in the code.
    if (handle == nullptr || handle == INVALID_FILE_HANDLE)
        throw EFileOpenError(WideToUtf8(name), code);
    return handle;
}

namespace {

// A seek that raises E when it fails.
template <class E>
int64_t SeekOrRaise(THandle handle, int64_t distance, int32_t origin)
{
    // FileAPI takes the origin before the distance, the reverse of the order used here. Both are
    // integers, so swapped arguments would still compile.
    int64_t position = FileAPI->FileSeek(handle, origin, distance);
    if (position == -1)
        throw E(LastError());
    return position;
}

// The steps of a size change.
int64_t AccessSeek(THandle handle, int64_t distance, int32_t origin)
{
    // Raises EFileAccessError instead of EFileSeekError, so that a size change fails with one
    // exception class whichever step went wrong.
    return SeekOrRaise<EFileAccessError>(handle, distance, origin);
}

void AccessSetEnd(THandle handle)
{
    if (!FileAPI->SetEndOfFile(handle))
        throw EFileAccessError(LastError());
}

}  // namespace

int64_t FileSeek(THandle handle, int64_t distance, int32_t origin)
{
    return SeekOrRaise<EFileSeekError>(handle, distance, origin);
}

int64_t FileGetSize(THandle handle)
{
    int64_t size = FileAPI->GetFileSize(handle);
    if (size == -1)
        throw EFileError(LastError());
    return size;
}

// The system cuts or extends a file at its current position, so the position is noted, moved to
// the new size and then put back. With position 10 and size 4 the file ends at 4 and the position
// returns to 10, beyond the end.
void FileSetSize(THandle handle, int64_t size)
{
    int64_t position = AccessSeek(handle, 0, FILE_CURRENT_ORIGIN);
    AccessSeek(handle, size, FILE_BEGIN_ORIGIN);
    AccessSetEnd(handle);
    AccessSeek(handle, position, FILE_BEGIN_ORIGIN);
}

// Saves one seek against FileSetSize, since the old position need not be kept.
void FileSetSizeAndPos(THandle handle, int64_t size, int64_t position)
{
    AccessSeek(handle, size, FILE_BEGIN_ORIGIN);
    AccessSetEnd(handle);
    AccessSeek(handle, position, FILE_BEGIN_ORIGIN);
}

int32_t FileRead(THandle handle, std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    // A count of zero or less returns before the handle, the offset or the buffer is looked at.
    if (count <= 0)
        return 0;
    // The sign is tested first, because a negative offset would become a huge size_t. Adding as
    // size_t keeps two large int32_t values from overflowing.
    KivAssert(offset >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(count) <= buffer.size());
    uint32_t read = 0;
    if (!FileAPI->ReadFile(handle, buffer.data() + offset, static_cast<uint32_t>(count), read, nullptr))
        throw EFileReadError(LastError());
    // May be less than count; 0 without an error means the end of the file.
    return static_cast<int32_t>(read);
}

int32_t FileWrite(THandle handle, std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    if (count <= 0)
        return 0;
    KivAssert(offset >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(count) <= buffer.size());
    uint32_t written = 0;
    if (!FileAPI->WriteFile(handle, buffer.data() + offset, static_cast<uint32_t>(count), written, nullptr))
        throw EFileWriteError(LastError());
    // A short write is not raised here; the caller has to compare the result with count, as
    // TFileStream::CopyFrom does.
    return static_cast<int32_t>(written);
}

void FileFlush(THandle handle)
{
    if (!FileAPI->FlushFileBuffers(handle))
        throw EFileWriteError(LastError());
}

// The handle comes by value, so the caller must forget its own copy, as TFileStream::Close does
// before calling.
void FileClose(THandle handle)
{
    if (!FileAPI->CloseHandle(handle))
        throw EFileAccessError(LastError());
}

// ---- path texts ---------------------------------------------------------------------------

std::u16string IncludeTrailingBackslash(const std::u16string& path)
{
    return EndsWithBackslash(path) ? path : path + Backslash;
}

// Takes off one backslash at most: "C:\" becomes "C:" and "\" becomes empty.
std::u16string ExcludeTrailingBackslash(const std::u16string& path)
{
    return EndsWithBackslash(path) ? path.substr(0, path.size() - 1) : path;
}

// Gives "C:" for "C:\x" and "\\srv\share" for "\\srv\share\dir". A network path that ends within
// the server or share name is returned whole, and a path of neither form gives an empty text.
std::u16string ExtractFileDrive(const std::u16string& path)
{
    if (path.size() >= 2 && path[1] == u':')
        return path.substr(0, 2);
    if (path.size() >= 2 && path[0] == Backslash && path[1] == Backslash) {
        size_t server = path.find(Backslash, 2);
        if (server == std::u16string::npos)
            return path;
        size_t share = path.find(Backslash, server + 1);
        return share == std::u16string::npos ? path : path.substr(0, share);
    }
    return {};
}

std::u16string ExtractFilePath(const std::u16string& path, bool withBackslash)
{
    // The last character is not looked at: a trailing backslash belongs to
    // the name, so a folder path gives its parent.
    if (path.size() < 2)
        return {};
    // For "C:\a\b\" the search starts before the final backslash and yields "C:\a". For "C:\" it
    // finds none and yields an empty text, which is what stops the climb in ForceDirectories.
    size_t last = LastBackslashFrom(path, path.size() - 2);
    if (last == std::u16string::npos)
        return {};
    return path.substr(0, withBackslash ? last + 1 : last);
}

std::u16string ExtractFileName(const std::u16string& path)
{
    std::u16string name = ExcludeTrailingBackslash(path);
    size_t last = name.rfind(Backslash);
    return last == std::u16string::npos ? name : name.substr(last + 1);
}

std::u16string ExtractFileExt(const std::u16string& path)
{
    size_t dot = ExtensionDot(path);
    return dot == std::u16string::npos ? std::u16string() : path.substr(dot);
}

std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension)
{
    // Without an extension the dot index is npos, so substr keeps the whole path. "a.txt" with
    // "bak" gives "a.bak"; with an empty extension it gives "a".
    std::u16string result = path.substr(0, ExtensionDot(path));
    if (!extension.empty() && extension[0] != u'.')
        result += u'.';
    return result + extension;
}

// Puts exactly one backslash at the joint when neither or both sides bring one. An empty b still
// leaves a with a trailing backslash.
std::u16string ConcatPath(const std::u16string& a, const std::u16string& b)
{
    if (a.empty())
        return b;
    bool aEnds = EndsWithBackslash(a);
    bool bStarts = !b.empty() && b[0] == Backslash;
    if (aEnds && bStarts)
        return a.substr(0, a.size() - 1) + b;
    if (aEnds || bStarts)
        return a + b;
    return a + Backslash + b;
}

// Compares in upper case but cuts the result from target, so its spelling survives; this needs
// UpperCase to keep the length. Base "C:\A\B" and target "C:\a\c\f.txt" share text up to the
// backslash at index 4; one base level remains, giving "..\c\f.txt". Without a common drive the
// target is returned unchanged.
std::u16string ExtractRelativePath(const std::u16string& base, const std::u16string& target)
{
    std::u16string b = UpperCase(base);
    if (!b.empty() && !EndsWithBackslash(b))
        b += Backslash;
    std::u16string t = UpperCase(target);
    std::u16string drive = ExtractFileDrive(b);
    if (drive.empty() || drive != ExtractFileDrive(t))
        return target;
    // 0-based from here: the comparison starts right after the drive, and
    // shared remembers the last backslash that both texts have in common.
    size_t shared = drive.size();
    size_t common = std::min(b.size(), t.size());
    size_t i = drive.size();
    for (; i < common && b[i] == t[i]; ++i)
        if (b[i] == Backslash)
            shared = i;
    // Covers a target that is a parent of the base, or the base itself, written without a final
    // backslash. For base "C:\A\B" and target "C:\A" this gives "..\" instead of "..\..\A".
    if (i == t.size() && i < b.size() && b[i] == Backslash)
        shared = i;
    std::u16string result;
    for (size_t j = shared + 1; j < b.size(); ++j)
        if (b[j] == Backslash)
            result += ParentGroup;
    if (shared + 1 < target.size())
        result += target.substr(shared + 1);
    return result;
}

// Base "C:\A\B" with "..\c\f" climbs once to "C:\A" and gives "C:\A\c\f". A text with its own
// drive ignores the base.
std::u16string ExpandRelativePath(const std::u16string& base, const std::u16string& relative)
{
    if (!ExtractFileDrive(relative).empty())
        return relative;
    const std::u16string_view parent(ParentGroup);
    size_t p = 0;
    int32_t climbs = 0;
    // Counts only leading "..\" groups; one further inside, or a final ".." without a backslash,
    // stays as plain text.
    while (p + 1 < relative.size() && std::u16string_view(relative).substr(p, parent.size()) == parent) {
        ++climbs;
        p += parent.size();
    }
    if (p < relative.size() && relative[p] == Backslash)
        ++p;
    std::u16string folder = base;
    if (climbs > 0) {
        folder = ExcludeTrailingBackslash(folder);
        size_t cut = folder.size();
        // Each climb looks for the backslash before the previous cut. At cut 0 there is none left,
        // and cut - 1 would wrap round and search the whole text again. Climbing past the top
        // leaves an empty folder, so only the rest of the relative text is returned.
        for (int32_t n = 0; n < climbs && cut != std::u16string::npos; ++n)
            cut = cut == 0 ? std::u16string::npos : folder.rfind(Backslash, cut - 1);
        folder = cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
    }
    if (p >= relative.size())
        return ExcludeTrailingBackslash(folder);
    return ConcatPath(folder, relative.substr(p));
}

std::u16string ExpandFromProgramDir(const std::u16string& relative)
{
    return ExpandRelativePath(ProgramDir, relative);
}

// ---- folder operations ----------------------------------------------------------------------

std::u16string GetCurrentDir(bool withBackslash)
{
    std::u16string dir = FileAPI->GetCurrentDirectory();
    // Returned as it is, since adding a backslash would turn an empty text into the root.
    if (dir.empty())
        return dir;
    return withBackslash ? IncludeTrailingBackslash(dir) : ExcludeTrailingBackslash(dir);
}

bool SetCurrentDir(const std::u16string& path)
{
    return FileAPI->SetCurrentDirectory(path);
}

namespace {

// The attributes, with the system's critical-error boxes (a drive without
// its medium) held back during the query.
uint32_t QuietAttributes(const std::u16string& path)
{
    uint32_t previous = FileAPI->SetErrorMode(SEM_FAILCRITICALERRORS_FLAG);
    uint32_t attributes = FileAPI->GetFileAttributes(path);
    // The error mode belongs to the whole process, so the caller's setting has to come back.
    FileAPI->SetErrorMode(previous);
    return attributes;
}

bool Has(uint32_t attributes, uint32_t flag)
{
    return (attributes & flag) != 0;
}

}  // namespace

bool DirectoryExists(const std::u16string& path)
{
    uint32_t attributes = QuietAttributes(path);
    // The invalid value has all bits set and would pass for a folder if it were not ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES_VALUE && Has(attributes, FILE_ATTRIBUTE_DIRECTORY_FLAG);
}

bool FileExists(const std::u16string& path)
{
    uint32_t attributes = QuietAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES_VALUE && !Has(attributes, FILE_ATTRIBUTE_DIRECTORY_FLAG);
}

bool ForceDirectories(const std::u16string& path)
{
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    // The missing levels, deepest first, up to a parent that exists; a level
    // without a parent (a single relative name, a missing drive) fails.
    std::vector<std::u16string> missing{ExcludeTrailingBackslash(path)};
    // Each parent is shorter than the last, so the loop ends. For "C:\a\b\c" with only "C:\a"
    // present, the list becomes "C:\a\b\c", "C:\a\b".
    for (;;) {
        std::u16string parent = ExtractFilePath(missing.back(), false);
        if (parent.empty())
            return false;
        if (DirectoryExists(parent))
            break;
        missing.push_back(std::move(parent));
    }
    // Runs backwards because a folder can only be created inside an existing one. After a failure
    // the levels already made stay.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level)
        if (!FileAPI->CreateDirectory(*level, nullptr))
            return false;
    return true;
}

bool DeleteDirectory(const std::u16string& path)
{
    // An empty folder would be searched as "\*.*", the root of the current
    // drive; a missing or unreadable one has nothing to delete.
    const std::u16string folder = ExcludeTrailingBackslash(path);
    if (folder.empty())
        return false;
    const uint32_t attributes = FileAPI->GetFileAttributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES_VALUE)
        return false;
    return DeleteTree(folder, attributes);
}

namespace {

// Removes one entry found in a folder.
bool DeleteEntry(const std::u16string& path, uint32_t attributes)
{
    if (Has(attributes, FILE_ATTRIBUTE_DIRECTORY_FLAG))
        return DeleteTree(path, attributes);
    // Windows refuses to delete a read-only file. Whether clearing the flag worked shows in the
    // result of DeleteFile.
    if (Has(attributes, FILE_ATTRIBUTE_READONLY_FLAG))
        FileAPI->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL_FLAG);
    return FileAPI->DeleteFile(path);
}

// Removes the entries of the folder; false at the first that stays.
bool DeleteEntries(const std::u16string& folder)
{
    TWin32FindData data;
    THandle search = FileAPI->FindFirstFile(folder + AllEntriesMask, data);
    // No search means nothing to remove here; RemoveDirectory then decides whether the folder can
    // go.
    if (search == INVALID_FILE_HANDLE)
        return true;
    bool removed = true;
    do {
        std::u16string name = FindDataName(data);
        // Following these two would lead back into the folder itself and its parent. The continue
        // jumps to the loop condition, so the search still moves on.
        if (name == u"." || name == u"..")
            continue;
        removed = DeleteEntry(folder + Backslash + name, data.FileAttributes);
    } while (removed && FileAPI->FindNextFile(search, data));
    // Closed before the caller removes the folder, because an open search can hold it in place.
    FileAPI->FindClose(search);
    return removed;
}

}  // namespace

bool DeleteTree(const std::u16string& folder, uint32_t attributes)
{
    if (folder.empty())
        return false;
    // The content of a link is somebody else's: only the link goes.
    bool link = attributes != INVALID_FILE_ATTRIBUTES_VALUE && Has(attributes, FILE_ATTRIBUTE_REPARSE_POINT_FLAG);
    if (!link && !DeleteEntries(folder))
        return false;
    // The new attributes leave out the read-only flag, which would make RemoveDirectory fail.
    if (Has(attributes, FILE_ATTRIBUTE_READONLY_FLAG) &&
        !FileAPI->SetFileAttributes(folder, FILE_ATTRIBUTE_DIRECTORY_FLAG))
        return false;
    // Takes only an empty folder, hence the emptying above; on a link it removes the link and not
    // its target.
    return FileAPI->RemoveDirectory(folder);
}
