// Raising file primitives, Windows path texts, folder operations and the
// program's own path.
//
// File primitives (FileOpen ... FileClose) go through FileAPI and raise the
// EFileError class of the step that failed, with the system's text for the
// error code as message and the code in ErrorCode; EFileOpenError carries the
// file name instead (UTF-8) and the system's code.
//
// Path texts (IncludeTrailingBackslash ... ExpandFromProgramDir) touch no file
// system. Paths use "\" as their only separator; character positions in the
// descriptions are 1-based.
//
// Folder operations go through FileAPI and never raise: failures are false
// results or empty texts. DeleteTree stops at the first entry it cannot
// remove and leaves the entries after it in place; it never follows a
// symbolic link or junction: a folder that is a reparse point is removed as
// the link it is, and what it points to stays untouched.
//
// ProgramPath and ProgramDir are set when the unit starts (from the gate's
// GetModuleFileName of the program) and cleared when it ends; read-only
// after that, from any thread. Everything else keeps no state and may be
// called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "KivLib/winFileAPI.h"
#include "KivLib/zuExceptions.h"

// ---- file errors -----------------------------------------------------------------------

class EFileError : public Exception {
public:
    // The code is the last error of the system gate; the message its text.
    EFileError();
    // The code given; the message its text (SysErrorMessage).
    explicit EFileError(uint32_t code);
    EFileError(std::string message, uint32_t code);

    // The Win32 error code.
    uint32_t ErrorCode = 0;
};
KIV_DECLARE_EXCEPTION(EFileOpenError, EFileError);
KIV_DECLARE_EXCEPTION(EFileSeekError, EFileError);
KIV_DECLARE_EXCEPTION(EFileReadError, EFileError);
KIV_DECLARE_EXCEPTION(EFileWriteError, EFileError);
KIV_DECLARE_EXCEPTION(EFileAccessError, EFileError);

// ---- file primitives ----------------------------------------------------------------------

// CreateFile with FILE_ATTRIBUTE_NORMAL and no template. A failure, or any
// exception inside, raises EFileOpenError whose message is the name (UTF-8)
// and whose code is the system's error code (0 for an exception inside).
THandle FileOpen(const std::u16string& name, uint32_t access, uint32_t share, uint32_t creation,
                 void* security = nullptr);
// The new position; raises EFileSeekError.
int64_t FileSeek(THandle handle, int64_t distance, int32_t origin);
// Raises EFileError.
int64_t FileGetSize(THandle handle);
// Sets the end of the file at the size and keeps the current position (which
// may then lie beyond the end). Any failed step raises EFileAccessError.
void FileSetSize(THandle handle, int64_t size);
// Sets the end of the file at the size, then the position. Any failed step
// raises EFileAccessError.
void FileSetSizeAndPos(THandle handle, int64_t size, int64_t position);
// Reads at most count bytes into the buffer from the offset on; 0 at the end
// of the file. Raises EFileReadError. offset + count must lie within the
// buffer (checked: "Assertion failure"); a count of 0 or below reads nothing.
int32_t FileRead(THandle handle, std::span<uint8_t> buffer, int32_t count, int32_t offset);
// Writes count bytes of the buffer from the offset on; the number written.
// Raises EFileWriteError. The buffer is checked like FileRead's.
int32_t FileWrite(THandle handle, std::span<const uint8_t> buffer, int32_t count, int32_t offset);
// Writes the file's data through to the device; raises EFileWriteError.
void FileFlush(THandle handle);
// Raises EFileAccessError. The handle is gone afterwards either way.
void FileClose(THandle handle);

// ---- path texts ---------------------------------------------------------------------------

// The path with "\" appended unless it ends with one ("" gives "\").
std::u16string IncludeTrailingBackslash(const std::u16string& path);
// A non-empty path that ends with "\" loses that one character.
std::u16string ExcludeTrailingBackslash(const std::u16string& path);
// "X:" for a path whose second character is ":"; for a path that starts with
// two backslashes the text up to the backslash after the share name
// (\\server\share; the whole path when there is none); else "".
std::u16string ExtractFileDrive(const std::u16string& path);
// The folder part up to the last backslash before the last character (so
// C:\a\b\ gives C:\a\), with or without that backslash; "" when there is
// none.
std::u16string ExtractFilePath(const std::u16string& path, bool withBackslash = true);
// The text after the last backslash, one trailing backslash ignored.
std::u16string ExtractFileName(const std::u16string& path);
// The extension with its "." (the last "." after the last backslash); "" when
// there is none or the "." ends the path.
std::u16string ExtractFileExt(const std::u16string& path);
// The path without its extension, followed by the extension (given a "." in
// front when it lacks one); an empty extension removes the old one.
std::u16string ChangeFileExt(const std::u16string& path, const std::u16string& extension);
// b when a is empty; else a and b with exactly one backslash between them.
std::u16string ConcatPath(const std::u16string& a, const std::u16string& b);
// The target relative to the base folder, compared without regard to case;
// the target unchanged when the base has no drive or the drives differ.
std::u16string ExtractRelativePath(const std::u16string& base, const std::u16string& target);
// The relative path resolved against the base folder; a path with a drive is
// returned unchanged. Leading "..\" groups climb folders of the base; a path
// that starts with a single backslash counts from the base too.
std::u16string ExpandRelativePath(const std::u16string& base, const std::u16string& relative);
// ExpandRelativePath against ProgramDir.
std::u16string ExpandFromProgramDir(const std::u16string& relative);

// ---- folder operations ----------------------------------------------------------------------

// The current folder, ending with a backslash exactly when asked; "" when the
// system gives none.
std::u16string GetCurrentDir(bool withBackslash = true);
bool SetCurrentDir(const std::u16string& path);
// Whether the path is an existing folder / an existing file; the system's
// critical-error boxes are suppressed during the query.
bool DirectoryExists(const std::u16string& path);
bool FileExists(const std::u16string& path);
// Creates the folder with every missing parent. False for an empty path, for
// a path without a folder part and when a level cannot be created; true when
// the folder exists (already or now). Levels made before a failure stay.
bool ForceDirectories(const std::u16string& path);
// Deletes the folder with all it holds (one trailing backslash ignored).
// False, touching nothing, for a path that is empty without that backslash
// (it would name the root of the current drive) and for one whose
// attributes cannot be read (a missing folder); false when anything could
// not be removed.
bool DeleteDirectory(const std::u16string& path);
// Deletes the folder's entries (read-only files made writable first, folders
// through DeleteTree) and then the folder itself (a read-only one made
// writable first). attributes: the folder's own attributes
// (INVALID_FILE_ATTRIBUTES_VALUE when unknown). A folder whose attributes
// mark a reparse point (a symbolic link or junction) is not searched: only
// the link itself is removed. An empty folder name gives false at once.
bool DeleteTree(const std::u16string& folder, uint32_t attributes);

// ---- the program ------------------------------------------------------------------------------

// The full path of the program file and its folder with a trailing
// backslash.
extern std::u16string ProgramPath;
extern std::u16string ProgramDir;
