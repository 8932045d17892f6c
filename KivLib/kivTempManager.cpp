#include "kivTempManager.h"

#include <mutex>
#include <vector>

#include "kivUTF8.h"
#include "zuFileUtils.h"
#include "zuUnits.h"

namespace {

constexpr const char16_t* TempRootVariables[] = {u"%TMP%", u"%TEMP%"};
constexpr const char16_t* WindowsFolderVariable = u"%WINDIR%";
constexpr const char16_t* TempFolderName = u"TEMP";
constexpr const char* NoTempFolderText = "No temporary folder could be made in ";

std::u16string TakeAsItStands(const std::u16string& text)
{
    return text;
}

constexpr TTempManagerGate DefaultGate = {TakeAsItStands};
TTempManagerGate Gate = DefaultGate;

std::mutex Lock;
// Under the lock: the root with its trailing backslash (empty until found)
// and the folders made, without a trailing backslash.
std::u16string Root;
std::vector<std::u16string> Folders;

// The first candidate that exists (or, for the one beside the program, could
// be made), as it stands.
std::u16string FirstExistingRoot()
{
    for (const char16_t* variable : TempRootVariables) {
        std::u16string folder = Gate.ExpandEnvironment(variable);
        if (DirectoryExists(folder))
            return folder;
    }
    std::u16string windowsTemp = ConcatPath(Gate.ExpandEnvironment(WindowsFolderVariable), TempFolderName);
    if (DirectoryExists(windowsTemp))
        return windowsTemp;
    // Without the program's folder (before the units start) the TEMP folder
    // would be made in the current folder instead.
    if (!ProgramDir.empty()) {
        std::u16string besideProgram = ConcatPath(ProgramDir, TempFolderName);
        if (DirectoryExists(besideProgram) || ForceDirectories(besideProgram))
            return besideProgram;
    }
    return ProgramDir;
}

// "[" + the GUID's text without its braces + "]".
std::u16string NewFolderName()
{
    const std::u16string guid = GUIDToString(CreateGuid());
    return u"[" + guid.substr(1, guid.size() - 2) + u"]";
}

}  // namespace

const TTempManagerGate& TempManagerGate()
{
    return Gate;
}

void SetTempManagerGate(const TTempManagerGate& g)
{
    Gate.ExpandEnvironment = g.ExpandEnvironment ? g.ExpandEnvironment : DefaultGate.ExpandEnvironment;
}

std::u16string FindTempRoot(bool withBackslash)
{
    const std::u16string root = FirstExistingRoot();
    return withBackslash ? IncludeTrailingBackslash(root) : ExcludeTrailingBackslash(root);
}

std::u16string MakeTempFolder(bool withBackslash)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Root.empty()) {
        std::u16string root = FindTempRoot(true);
        KivAssert(DirectoryExists(root), TempPathNotFoundText);
        Root = root;
    }
    for (int32_t tries = 0; tries < MaxTempFolderTries; ++tries) {
        std::u16string path = Root + NewFolderName();
        if (DirectoryExists(path) || !ForceDirectories(path))
            continue;
        Folders.push_back(path);
        return withBackslash ? IncludeTrailingBackslash(path) : path;
    }
    throw ETempFolderError(NoTempFolderText + ("\"" + WideToUtf8(Root) + "\""));
}

void DeleteTempFolders()
{
    std::lock_guard<std::mutex> guard(Lock);
    for (const std::u16string& folder : Folders)
        DeleteDirectory(folder);
    Folders.clear();
}

void DoneTempFolders()
{
    DeleteTempFolders();
    std::lock_guard<std::mutex> guard(Lock);
    Root.clear();
}

namespace {

TUnitRegistration Unit(TUnitOrder::kivTempManager, "kivTempManager", nullptr, DoneTempFolders);

}  // namespace
