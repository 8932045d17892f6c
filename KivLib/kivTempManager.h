// Temporary folders: each one a new folder inside the temporary root, named
// "[" + a new GUID in upper-case hexadecimal without braces + "]", deleted
// with all it holds when the unit ends.
//
// The root is found on first use: the first existing folder of %TMP%,
// %TEMP%, %WINDIR%\TEMP and the folder TEMP beside the program (made when
// missing), else the program's folder. Environment references are expanded
// through the temp-manager gate, which the Windows unit fills at start; until
// then a text is taken as it stands. Folders are made and deleted through
// FileAPI.
//
// Threads: any thread; the root and the list of folders made are kept under
// one lock.
#pragma once

#include <cstdint>
#include <string>

#include "zuExceptions.h"

// The check that fails when the root found does not exist.
constexpr const char* TempPathNotFoundText = "Temp Path not Found";
// MakeTempFolder gives up after this many names it could not create.
constexpr int32_t MaxTempFolderTries = 100;

// Raised by MakeTempFolder when no folder can be made under the root.
KIV_DECLARE_EXCEPTION(ETempFolderError, TCommonException);

struct TTempManagerGate {
    // The text with its %NAME% references expanded; references to unknown
    // names stay as they are.
    std::u16string (*ExpandEnvironment)(const std::u16string& text);
};

// The gate in use.
const TTempManagerGate& TempManagerGate();
// Replaces the gate; entries left nil keep the harmless default.
void SetTempManagerGate(const TTempManagerGate& gate);

// The root for temporary folders as said above, ending with a backslash
// exactly when asked.
std::u16string FindTempRoot(bool withBackslash);
// Makes a new temporary folder and remembers it for deletion; its path, with
// a trailing backslash when asked. On first use the root is found; when it
// does not exist the check "Temp Path not Found" fails. A name that exists
// already or cannot be made is replaced by a new one, at most
// MaxTempFolderTries times in all; then ETempFolderError names the root.
std::u16string MakeTempFolder(bool withBackslash);
// Deletes every remembered folder with its content and forgets them.
void DeleteTempFolders();
// What the unit does when it ends: DeleteTempFolders, and the root is
// forgotten (the next MakeTempFolder looks for it again).
void DoneTempFolders();
