/*
 * Checks the path text functions, the file primitives and the folder operations, going from pure
 * text to the real disk. The text functions run over tables of inputs and expected results. The
 * primitives and folder operations reach the system through FileAPI, so a TFileAPIOverride puts a
 * fake in its place: one that fails a chosen step, or one that keeps a whole tree in memory and
 * records what it was asked. The last group repeats the folder work on real files. In each test
 * the fake is declared before its override, so it outlives it.
 */
#include "KivLib/zuFileUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuSystemGate.h"
#include "support/FileTestSupport.h"

namespace {

std::string U8(const std::u16string& s)
{
    return WideToUtf8(s);
}

// ---- path texts ----------------------------------------------------------------------------

struct TTextCase {
    std::u16string In;
    std::u16string Out;
};

// Runs f over each row. EXPECT rather than ASSERT lets the later rows run after a mismatch, and
// the message names the input that failed.
void ExpectEach(const std::vector<TTextCase>& cases, const std::function<std::u16string(const std::u16string&)>& f)
{
    for (const auto& c : cases)
        EXPECT_EQ(U8(f(c.In)), U8(c.Out)) << "of " << U8(c.In);
}

struct TPairCase {
    std::u16string A;
    std::u16string B;
    std::u16string Out;
};

void ExpectEachPair(const std::vector<TPairCase>& cases,
                    const std::function<std::u16string(const std::u16string&, const std::u16string&)>& f)
{
    for (const auto& c : cases)
        EXPECT_EQ(U8(f(c.A, c.B)), U8(c.Out)) << "of " << U8(c.A) << " and " << U8(c.B);
}

TEST(PathText, TrailingBackslashes)
{
    // An empty path also gets a backslash, which turns it into the root of the current drive;
    // callers that want empty to stay empty must test for it themselves.
    ExpectEach({{u"", u"\\"}, {u"C:\\a", u"C:\\a\\"}, {u"C:\\a\\", u"C:\\a\\"}}, IncludeTrailingBackslash);
    // Only one backslash is cut, so a path ending in two keeps one.
    ExpectEach({{u"", u""}, {u"\\", u""}, {u"C:\\a\\", u"C:\\a"}, {u"C:\\a\\\\", u"C:\\a\\"}, {u"C:\\a", u"C:\\a"}},
               ExcludeTrailingBackslash);
}

TEST(PathText, DrivesAreLettersOrServerAndShare)
{
    // For a network path the drive is server plus share, or the whole text when no share follows.
    // A single leading backslash names no drive.
    ExpectEach({{u"C:\\a\\b", u"C:"},
                {u"c:", u"c:"},
                {u"\\\\server\\share\\a\\b", u"\\\\server\\share"},
                {u"\\\\server\\share", u"\\\\server\\share"},
                {u"\\\\server", u"\\\\server"},
                {u"\\a\\b", u""},
                {u"a\\b", u""},
                {u"", u""}},
               ExtractFileDrive);
}

TEST(PathText, FolderPartIgnoresTheLastCharacter)
{
    ExpectEach({{u"C:\\a\\b.txt", u"C:\\a\\"}, {u"b.txt", u""}, {u"C:\\a\\b\\", u"C:\\a\\"}, {u"C:\\", u""},
                {u"C:\\b", u"C:\\"}, {u"\\", u""}, {u"", u""}},
               [](const std::u16string& p) { return ExtractFilePath(p, true); });
    // With false the closing backslash is dropped too, so C:\b leaves the bare drive C: and not
    // its root.
    ExpectEach({{u"C:\\a\\b.txt", u"C:\\a"}, {u"C:\\a\\b\\", u"C:\\a"}, {u"C:\\b", u"C:"}},
               [](const std::u16string& p) { return ExtractFilePath(p, false); });
}

TEST(PathText, NamesAndExtensions)
{
    ExpectEach({{u"C:\\a\\b\\", u"b"}, {u"C:\\a\\b.txt", u"b.txt"}, {u"b.txt", u"b.txt"}, {u"\\", u""}}, ExtractFileName);
    // Only a dot behind the last backslash counts, which is why x.y in the folder gives no
    // extension. A dot at the very end gives an empty one, and a leading dot makes the whole name
    // the extension.
    ExpectEach({{u"C:\\x.y\\file", u""},
                {u"archive.tar.gz", u".gz"},
                {u"name.", u""},
                {u"C:\\a\\b.txt", u".txt"},
                {u".hidden", u".hidden"}},
               ExtractFileExt);
    // The new extension may come with or without its dot, and an empty one removes the old
    // together with its dot. In a.d\b the dot belongs to the folder, so the extension is appended
    // instead of replacing anything.
    ExpectEachPair({{u"a\\b.txt", u"log", u"a\\b.log"},
                    {u"a\\b.txt", u".log", u"a\\b.log"},
                    {u"a\\b.txt", u"", u"a\\b"},
                    {u"a.d\\b", u"log", u"a.d\\b.log"},
                    {u"a\\b.tar.gz", u"zip", u"a\\b.tar.zip"}},
                   ChangeFileExt);
}

TEST(PathText, ConcatPathPutsExactlyOneBackslashBetween)
{
    // An empty left side adds no backslash, so the right side comes back unchanged, with its own
    // leading backslash if it has one. An empty right side still leaves the left side ending in a
    // backslash.
    ExpectEachPair({{u"C:\\a\\", u"\\b", u"C:\\a\\b"},
                    {u"C:\\a", u"b", u"C:\\a\\b"},
                    {u"C:\\a\\", u"b", u"C:\\a\\b"},
                    {u"C:\\a", u"\\b", u"C:\\a\\b"},
                    {u"", u"b", u"b"},
                    {u"", u"\\b", u"\\b"},
                    {u"C:\\a", u"", u"C:\\a\\"},
                    {u"C:\\a\\", u"", u"C:\\a\\"}},
                   ConcatPath);
}

TEST(PathText, RelativePathsAgainstABaseFolder)
{
    // The base counts as a folder with or without a closing backslash, and folders are compared
    // without regard to case. Against C:\A\B the target c:\a\c\f.txt shares the drive and A, so
    // one step up leaves B and the rest, c\f.txt, keeps the target's spelling. Nothing shared
    // below the drive, as with C:\A\B\C and C:\X, costs one step up per base folder, three here.
    // Another drive returns the target whole.
    ExpectEachPair({
        {u"C:\\A\\B", u"c:\\a\\c\\f.txt", u"..\\c\\f.txt"},
        {u"C:\\A\\B", u"C:\\A", u"..\\"},
        {u"C:\\A\\B", u"D:\\x\\f.txt", u"D:\\x\\f.txt"},
        {u"C:\\A\\B\\", u"C:\\A\\B\\f.txt", u"f.txt"},
        {u"C:\\A\\B\\", u"C:\\A\\B\\Sub\\F.txt", u"Sub\\F.txt"},
        {u"C:\\A\\B\\C", u"C:\\X\\f.txt", u"..\\..\\..\\X\\f.txt"},
        {u"\\\\srv\\share\\A", u"\\\\SRV\\Share\\B\\f.txt", u"..\\B\\f.txt"},
        // Without a drive in the base the target stays as it is.
        {u"", u"C:\\f.txt", u"C:\\f.txt"},
        {u"A\\B", u"A\\f.txt", u"A\\f.txt"}},
        ExtractRelativePath);
}

TEST(PathText, ExpandingRelativePathsClimbsTheBase)
{
    ExpectEachPair({
        {u"C:\\A\\B\\", u"..\\x.txt", u"C:\\A\\x.txt"},
        {u"C:\\A\\B\\", u"..\\", u"C:\\A"},
        {u"C:\\A\\B\\", u"x.txt", u"C:\\A\\B\\x.txt"},
        {u"C:\\A\\B\\", u"D:\\y", u"D:\\y"},
        {u"C:\\A\\B", u"..\\..\\x.txt", u"C:\\x.txt"},
        {u"C:\\A\\B\\", u"", u"C:\\A\\B"},
        // A single leading backslash counts from the base, not the drive.
        {u"C:\\A\\B\\", u"\\x.txt", u"C:\\A\\B\\x.txt"},
        {u"C:\\A\\B\\", u"..\\..\\Common\\FFmpeg.dll", u"C:\\Common\\FFmpeg.dll"},
        // Climbing past the first folder leaves no base.
        {u"C:\\A\\B\\", u"..\\..\\..\\x.txt", u"x.txt"}},
        ExpandRelativePath);
}

TEST(PathText, ProgramPathIsTheRunningProgramAndProgramDirItsFolder)
{
    ASSERT_FALSE(ProgramPath.empty());
    EXPECT_EQ(ProgramPath, FileAPI->GetModuleFileName(nullptr));
    EXPECT_EQ(ProgramDir, ExtractFilePath(ProgramPath, true));
    EXPECT_TRUE(ProgramDir.ends_with(u"\\"));
    // The test program's file name has to keep this beginning, or the check fails.
    EXPECT_TRUE(ExtractFileName(ProgramPath).starts_with(u"yal_tests"));
    EXPECT_TRUE(FileExists(ProgramPath));
    // The expected text is built by hand: the folder above ProgramDir with its backslash, then the
    // rest of the relative path.
    EXPECT_EQ(ExpandFromProgramDir(u"..\\Common\\FFmpeg.dll"),
              ExtractFilePath(ExcludeTrailingBackslash(ProgramDir), true) + u"Common\\FFmpeg.dll");
}

// ---- file primitives over a failing gate ------------------------------------------------------------

// "class: message (code)" of the file error the call raises.
std::string FileErrorOf(const std::function<void()>& call)
{
    // Catching the base class by reference keeps the real class, so ClassName tells a read error
    // from a seek error. An exception of another kind passes through and fails the test, and a
    // call that raises nothing gives a text no expected error matches.
    try {
        call();
    } catch (const EFileError& e) {
        return e.ClassName() + ": " + e.Message() + " (" + std::to_string(e.ErrorCode) + ")";
    }
    return "(none)";
}

TEST(FilePrimitives, EachFailedStepRaisesItsClassWithTheSystemText)
{
    TFailingFileAPI gate;
    gate.Error = 87;
    TFileAPIOverride use(gate);
    const THandle h = TFailingFileAPI::FakeHandle;
    uint8_t buffer[8] = {};
    struct TCase {
        // The step the gate refuses. Functions made of two steps, such as FileSetSize with its
        // seek and its set-end, have a row for each, because both must raise the same class. A
        // refused seek is an EFileSeekError from FileSeek but an EFileAccessError from
        // FileSetSize.
        uint32_t Failing;
        std::function<void()> Call;
        std::string Class;
    } cases[] = {
        {TFailingFileAPI::foSeek, [&] { FileSeek(h, 0, FILE_END_ORIGIN); }, "EFileSeekError"},
        {TFailingFileAPI::foSize, [&] { FileGetSize(h); }, "EFileError"},
        {TFailingFileAPI::foSeek, [&] { FileSetSize(h, 10); }, "EFileAccessError"},
        {TFailingFileAPI::foSetEnd, [&] { FileSetSize(h, 10); }, "EFileAccessError"},
        {TFailingFileAPI::foSeek, [&] { FileSetSizeAndPos(h, 0, 0); }, "EFileAccessError"},
        {TFailingFileAPI::foSetEnd, [&] { FileSetSizeAndPos(h, 0, 0); }, "EFileAccessError"},
        {TFailingFileAPI::foRead, [&] { FileRead(h, buffer, 8, 0); }, "EFileReadError"},
        {TFailingFileAPI::foWrite, [&] { FileWrite(h, buffer, 8, 0); }, "EFileWriteError"},
        {TFailingFileAPI::foFlush, [&] { FileFlush(h); }, "EFileWriteError"},
        {TFailingFileAPI::foClose, [&] { FileClose(h); }, "EFileAccessError"},
    };
    for (const auto& c : cases) {
        // The calls only run inside FileErrorOf, so the failing step has to be chosen before it.
        gate.Failing = c.Failing;
        EXPECT_EQ(FileErrorOf(c.Call), c.Class + ": " + SysErrorMessage(87) + " (87)") << "failing " << c.Failing;
    }
}

TEST(FilePrimitives, OpenErrorNamesTheFileAndKeepsTheSystemCode)
{
    TFailingFileAPI gate;
    TFileAPIOverride use(gate);
    // The name mixes Cyrillic, Japanese and accented Latin letters, so a conversion through a
    // single 8-bit code page would lose some. In the UTF-8 message they take 2, 3 and 2 bytes.
    const std::u16string name = u"C:\\Shows\\\u0416\u65E5\u00E9.jpg";
    auto open = [&] { FileOpen(name, GENERIC_READ_ACCESS, 0, OPEN_EXISTING_DISPOSITION); };

    gate.OpenError = 32;
    EXPECT_EQ(FileErrorOf(open), "EFileOpenError: C:\\Shows\\\xD0\x96\xE6\x97\xA5\xC3\xA9.jpg (32)");
    // The call above passes no flags, so this is the default FileOpen hands to the system.
    EXPECT_EQ(gate.OpenedFlags, FILE_ATTRIBUTE_NORMAL_FLAG);
    // An exception inside the gate becomes the same error, without a code.
    gate.Raise = true;
    EXPECT_EQ(FileErrorOf(open), "EFileOpenError: " + WideToUtf8(name) + " (0)");
}

TEST(FilePrimitives, TransfersStayInsideTheirBuffer)
{
    TFailingFileAPI gate;
    gate.Failing = 0;
    TFileAPIOverride use(gate);
    uint8_t buffer[8] = {};
    // Count and offset are checked together against the 8 bytes: 8 from offset 1 would end at 9,
    // and so would 4 from offset 5 below. Four from offset 4 end exactly at 8 and are allowed. A
    // negative count moves nothing and returns 0 instead of raising.
    EXPECT_THROW(FileRead(TFailingFileAPI::FakeHandle, buffer, 8, 1), EAbort);
    EXPECT_THROW(FileWrite(TFailingFileAPI::FakeHandle, buffer, 4, 5), EAbort);
    EXPECT_EQ(FileWrite(TFailingFileAPI::FakeHandle, buffer, 4, 4), 4);
    EXPECT_EQ(FileRead(TFailingFileAPI::FakeHandle, buffer, -1, 0), 0);
}

// ---- folder operations over a file system in memory ------------------------------------------------

// Paths (exact texts) with their attributes; the entries of a folder are the
// paths one level below it. A link is a folder entry with the reparse-point
// attribute: a path inside it reaches the same path inside its target, as
// the system would follow it. Removing a read-only entry, a folder that still
// has entries, or a path in Stuck fails.
class TTreeFileAPI : public TFileAPI {
public:
    // Being a sorted map, it lists a folder's entries in a fixed order, which the test that stops
    // halfway through a tree depends on.
    std::map<std::u16string, uint32_t> Entries;
    std::map<std::u16string, std::u16string> Links;
    std::set<std::u16string> Stuck;
    // Patterns as the caller wrote them, before links are followed, so a search through a link can
    // be recognised by its text.
    std::vector<std::u16string> Searched;
    std::vector<std::u16string> Created;
    int OpenSearches = 0;
    std::u16string CurrentDirectory;
    uint32_t ErrorMode = 0;
    // The error mode in force at each GetFileAttributes call, in order.
    std::vector<uint32_t> ModesOfQueries;

    // C: is the one entry present from the start, so a path on another drive has no parent to be
    // created in.
    TTreeFileAPI() { Entries[u"C:"] = FILE_ATTRIBUTE_DIRECTORY_FLAG; }

    void AddFolder(const std::u16string& path, uint32_t extra = 0)
    {
        // Parents are not added along the way; a test lists each level it needs.
        Entries[path] = FILE_ATTRIBUTE_DIRECTORY_FLAG | extra;
    }
    void AddFile(const std::u16string& path, uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE_FLAG)
    {
        Entries[path] = attributes;
    }
    void AddLink(const std::u16string& path, const std::u16string& target)
    {
        AddFolder(path, FILE_ATTRIBUTE_REPARSE_POINT_FLAG);
        Links[path] = target;
    }
    bool Has(const std::u16string& path) const { return Entries.count(path) != 0; }

    // The path the system reaches: one inside a link lies inside its target;
    // one that starts with a single backslash lies on the current drive (C:).
    std::u16string Resolve(const std::u16string& given) const
    {
        // A lone backslash thus resolves to the root of C:, so a deletion that lost its path would
        // show up as a search or removal there. Network paths keep their two backslashes.
        const std::u16string path =
            given.starts_with(u"\\") && !given.starts_with(u"\\\\") ? u"C:" + given : given;
        // The backslash after the link name is part of the comparison, so C:\tmp\link\album
        // becomes C:\keep\album while C:\tmp\link itself stays put. That lets a link be removed or
        // queried without touching its target. One link is followed per path.
        for (const auto& [link, target] : Links)
            if (path.starts_with(link + u"\\"))
                return target + path.substr(link.size());
        return path;
    }

    std::vector<std::u16string> Children(const std::u16string& folder) const
    {
        std::vector<std::u16string> names;
        const std::u16string prefix = folder + u"\\";
        // Only direct entries pass: under C:\tmp the path C:\tmp\sub gives sub, while
        // C:\tmp\sub\b.dll has another backslash behind the prefix and is left out.
        for (const auto& [path, attributes] : Entries)
            if (path.starts_with(prefix) && path.find(u'\\', prefix.size()) == std::u16string::npos)
                names.push_back(path.substr(prefix.size()));
        return names;
    }

    THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data) override
    {
        Searched.push_back(pattern);
        std::u16string resolved = Resolve(pattern);
        // The last part of the pattern is cut off and not matched, so a search lists everything in
        // the folder whatever its wildcard says.
        std::u16string folder = resolved.substr(0, resolved.rfind(u'\\'));
        // Has comes first because indexing a map with an absent path would add it as an entry. The
        // other methods keep the same order.
        if (!Has(folder) || !(Entries[folder] & FILE_ATTRIBUTE_DIRECTORY_FLAG))
            return INVALID_FILE_HANDLE;
        auto search = std::make_unique<TSearch>();
        // The two folder entries come first, as in a real listing, so a caller that fails to skip
        // them would walk into the folder itself or its parent.
        search->List.push_back({u".", FILE_ATTRIBUTE_DIRECTORY_FLAG});
        search->List.push_back({u"..", FILE_ATTRIBUTE_DIRECTORY_FLAG});
        // The list is filled once, when the search opens, so the caller can delete entries while
        // it walks them.
        for (const auto& name : Children(folder))
            search->List.push_back({name, Entries[folder + u"\\" + name]});
        Searches.push_back(std::move(search));
        ++OpenSearches;
        // The dot entry is in the list, so this first step succeeds and its result need not be
        // checked.
        FindNextFile(Searches.back().get(), data);
        return Searches.back().get();
    }

    bool FindNextFile(THandle handle, TWin32FindData& data) override
    {
        auto* search = static_cast<TSearch*>(handle);
        if (search->Next >= search->List.size())
            return false;
        const auto& [name, attributes] = search->List[search->Next++];
        // Clearing the record removes the previous name and supplies the terminator, since copy
        // writes none.
        data = {};
        data.FileAttributes = attributes;
        name.copy(data.FileName, name.size());
        return true;
    }

    bool FindClose(THandle) override
    {
        --OpenSearches;
        return true;
    }

    uint32_t GetFileAttributes(const std::u16string& given) override
    {
        // Recorded before the lookup, so queries for missing paths count too.
        ModesOfQueries.push_back(ErrorMode);
        std::u16string path = Resolve(given);
        return Has(path) ? Entries[path] : INVALID_FILE_ATTRIBUTES_VALUE;
    }

    bool SetFileAttributes(const std::u16string& given, uint32_t attributes) override
    {
        std::u16string path = Resolve(given);
        if (!Has(path))
            return false;
        // The link attribute survives whatever the caller sets, as a link stays a link. The folder
        // attribute does not: the caller has to pass it again, or RemoveDirectory will refuse the
        // entry.
        Entries[path] = attributes | (Entries[path] & FILE_ATTRIBUTE_REPARSE_POINT_FLAG);
        return true;
    }

    bool CreateDirectory(const std::u16string& given, void*) override
    {
        std::u16string path = Resolve(given);
        std::u16string parent = path.substr(0, path.rfind(u'\\'));
        // One level at a time: an existing path or a missing parent fails. The parent may be a
        // file here, so refusing that is left to the caller.
        if (Has(path) || !Has(parent))
            return false;
        Created.push_back(path);
        AddFolder(path);
        return true;
    }

    bool RemoveDirectory(const std::u16string& given) override
    {
        std::u16string path = Resolve(given);
        // A link has no entries under its own path, so it counts as empty however full its target
        // is.
        if (!Has(path) || !(Entries[path] & FILE_ATTRIBUTE_DIRECTORY_FLAG) || !Removable(path) ||
            !Children(path).empty())
            return false;
        Entries.erase(path);
        Links.erase(path);
        return true;
    }

    bool DeleteFile(const std::u16string& given) override
    {
        std::u16string path = Resolve(given);
        if (!Has(path) || (Entries[path] & FILE_ATTRIBUTE_DIRECTORY_FLAG) || !Removable(path))
            return false;
        Entries.erase(path);
        return true;
    }

    std::u16string GetCurrentDirectory() override { return CurrentDirectory; }

    uint32_t SetErrorMode(uint32_t mode) override
    {
        // Returning the old mode is what lets a caller put it back afterwards.
        uint32_t previous = ErrorMode;
        ErrorMode = mode;
        return previous;
    }

private:
    struct TSearch {
        std::vector<std::pair<std::u16string, uint32_t>> List;
        size_t Next = 0;
    };
    // Each search is held by pointer because its address is the handle, which has to stay valid
    // when the vector grows. FindClose only counts; the searches live as long as the fake.
    std::vector<std::unique_ptr<TSearch>> Searches;

    bool Removable(const std::u16string& path)
    {
        // The path must already be an entry, as the index would otherwise create it.
        return !Stuck.count(path) && !(Entries[path] & FILE_ATTRIBUTE_READONLY_FLAG);
    }
};

TEST(FolderOperations, DeletingATreeRemovesALinkButNothingBehindIt)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    gate.AddFolder(u"C:\\keep");
    gate.AddFile(u"C:\\keep\\precious.jpg");
    gate.AddFolder(u"C:\\keep\\album");
    gate.AddFile(u"C:\\keep\\album\\photo.jpg");
    gate.AddFolder(u"C:\\tmp");
    gate.AddFile(u"C:\\tmp\\a.dll");
    gate.AddLink(u"C:\\tmp\\link", u"C:\\keep");
    gate.AddFolder(u"C:\\tmp\\sub");
    gate.AddFile(u"C:\\tmp\\sub\\b.dll");

    EXPECT_TRUE(DeleteDirectory(u"C:\\tmp\\"));
    EXPECT_FALSE(gate.Has(u"C:\\tmp"));
    EXPECT_FALSE(gate.Has(u"C:\\tmp\\link"));
    EXPECT_TRUE(gate.Has(u"C:\\keep\\precious.jpg"));
    EXPECT_TRUE(gate.Has(u"C:\\keep\\album\\photo.jpg"));
    // Walking into the link would delete files of C:\keep, so not even a search may start there.
    for (const auto& pattern : gate.Searched)
        EXPECT_FALSE(pattern.starts_with(u"C:\\tmp\\link")) << U8(pattern);
    EXPECT_EQ(gate.OpenSearches, 0);

    // A link given as the folder itself: the link goes, its target stays.
    gate.AddLink(u"C:\\shortcut", u"C:\\keep");
    EXPECT_TRUE(DeleteDirectory(u"C:\\shortcut"));
    EXPECT_FALSE(gate.Has(u"C:\\shortcut"));
    EXPECT_TRUE(gate.Has(u"C:\\keep\\album\\photo.jpg"));
}

TEST(FolderOperations, DeletingATreeMakesReadOnlyEntriesWritableFirst)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    // The folder itself is read-only as well, so clearing the attribute on its contents alone
    // would not be enough.
    gate.AddFolder(u"C:\\tmp", FILE_ATTRIBUTE_READONLY_FLAG);
    gate.AddFile(u"C:\\tmp\\ro.txt", FILE_ATTRIBUTE_READONLY_FLAG);
    gate.AddFolder(u"C:\\tmp\\sub", FILE_ATTRIBUTE_READONLY_FLAG);
    gate.AddFile(u"C:\\tmp\\sub\\ro.txt", FILE_ATTRIBUTE_READONLY_FLAG | FILE_ATTRIBUTE_HIDDEN_FLAG);

    EXPECT_TRUE(DeleteDirectory(u"C:\\tmp"));
    EXPECT_EQ(gate.Entries.size(), 1u);  // only C: is left
}

TEST(FolderOperations, DeletingATreeStopsAtTheFirstEntryThatStays)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    gate.AddFolder(u"C:\\tmp");
    gate.AddFile(u"C:\\tmp\\a");
    gate.AddFolder(u"C:\\tmp\\b");
    gate.AddFile(u"C:\\tmp\\b\\in-use.dll");
    gate.AddFile(u"C:\\tmp\\c");
    // The order is a, b, c: a is already gone when this file refuses, and c must not be touched
    // after that.
    gate.Stuck.insert(u"C:\\tmp\\b\\in-use.dll");

    EXPECT_FALSE(DeleteDirectory(u"C:\\tmp"));
    EXPECT_FALSE(gate.Has(u"C:\\tmp\\a"));
    EXPECT_TRUE(gate.Has(u"C:\\tmp\\b\\in-use.dll"));
    EXPECT_TRUE(gate.Has(u"C:\\tmp\\c"));
    EXPECT_TRUE(gate.Has(u"C:\\tmp"));
    // Giving up inside b has to close the searches of both b and tmp.
    EXPECT_EQ(gate.OpenSearches, 0);

    EXPECT_FALSE(DeleteDirectory(u""));
    EXPECT_FALSE(DeleteDirectory(u"C:\\missing"));
}

// A path that is empty once its trailing backslash is cut would name the
// root of the current drive, and one whose attributes cannot be read is no
// folder to delete: both are refused before anything is searched or removed.
TEST(FolderOperations, DeletingRefusesAnEmptyPathAndOneWithoutAttributes)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    gate.AddFile(u"C:\\precious.jpg");
    gate.AddFolder(u"C:\\album");
    gate.AddFile(u"C:\\album\\photo.jpg");
    const size_t entries = gate.Entries.size();
    for (const char16_t* path : {u"\\", u"", u"C:\\missing", u"C:\\missing\\"}) {
        EXPECT_FALSE(DeleteDirectory(path)) << U8(path);
        // The message is built only when the check fails, so front is not called on an empty list.
        EXPECT_TRUE(gate.Searched.empty()) << U8(path) << " searched " << U8(gate.Searched.front());
        EXPECT_EQ(gate.Entries.size(), entries) << U8(path);
    }
}

TEST(FolderOperations, ForceDirectoriesCreatesTheMissingLevelsFromTheTop)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    gate.AddFolder(u"C:\\t");

    EXPECT_TRUE(ForceDirectories(u"C:\\t\\u\\v\\w\\"));
    // The order matters as much as the paths, since CreateDirectory refuses a level whose parent
    // is missing.
    EXPECT_EQ(gate.Created, (std::vector<std::u16string>{u"C:\\t\\u", u"C:\\t\\u\\v", u"C:\\t\\u\\v\\w"}));
    gate.Created.clear();
    EXPECT_TRUE(ForceDirectories(u"C:\\t\\u"));
    EXPECT_TRUE(gate.Created.empty());

    // No folder part, no drive, a file in the way: nothing to stand on.
    EXPECT_FALSE(ForceDirectories(u""));
    EXPECT_FALSE(ForceDirectories(u"name"));
    EXPECT_FALSE(ForceDirectories(u"Q:\\a\\b"));
    // The fake would create a folder below a file, so the refusal here has to come from
    // ForceDirectories.
    gate.AddFile(u"C:\\t\\file");
    EXPECT_FALSE(ForceDirectories(u"C:\\t\\file\\x"));
    EXPECT_TRUE(gate.Created.empty());
}

TEST(FolderOperations, ExistenceQueriesHoldBackErrorBoxesAndRestoreTheMode)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    gate.AddFolder(u"C:\\d");
    gate.AddFile(u"C:\\d\\f");
    // Starting from a mode other than 0 tells restoring the old mode apart from merely resetting
    // it.
    gate.ErrorMode = 0x8000;

    EXPECT_TRUE(DirectoryExists(u"C:\\d"));
    EXPECT_FALSE(FileExists(u"C:\\d"));
    EXPECT_TRUE(FileExists(u"C:\\d\\f"));
    EXPECT_FALSE(DirectoryExists(u"C:\\d\\f"));
    EXPECT_FALSE(DirectoryExists(u"C:\\none"));
    EXPECT_FALSE(FileExists(u"C:\\none"));
    EXPECT_EQ(gate.ErrorMode, 0x8000u);
    for (uint32_t mode : gate.ModesOfQueries)
        EXPECT_EQ(mode, SEM_FAILCRITICALERRORS_FLAG);
}

TEST(FolderOperations, CurrentDirEndsWithABackslashExactlyWhenAsked)
{
    TTreeFileAPI gate;
    TFileAPIOverride use(gate);
    struct TCase {
        std::u16string System, With, Without;
    } cases[] = {
        {u"C:\\a", u"C:\\a\\", u"C:\\a"},
        {u"C:\\", u"C:\\", u"C:"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        gate.CurrentDirectory = c.System;
        EXPECT_EQ(U8(GetCurrentDir(true)), U8(c.With));
        EXPECT_EQ(U8(GetCurrentDir(false)), U8(c.Without));
    }
}

// ---- folder operations on real files ----------------------------------------------------------------

TEST(FolderFiles, ForceAndDeleteDirectoriesOnDisk)
{
    TTestFolder folder;
    EXPECT_TRUE(ForceDirectories(folder / u"t\\u\\v"));
    EXPECT_TRUE(DirectoryExists(folder / u"t\\u\\v"));
    EXPECT_TRUE(ForceDirectories(folder / u"t\\u\\v\\"));

    WriteWholeFile(folder / u"t\\ro.txt", "read-only");
    WriteWholeFile(folder / u"t\\u\\v\\deep.txt", "deep");
    ASSERT_TRUE(FileAPI->SetFileAttributes(folder / u"t\\ro.txt", FILE_ATTRIBUTE_READONLY_FLAG));
    // Makes sure the attribute really took hold; otherwise the deletion below would prove nothing
    // about read-only files.
    ASSERT_TRUE(FileAPI->GetFileAttributes(folder / u"t\\ro.txt") & FILE_ATTRIBUTE_READONLY_FLAG);

    EXPECT_TRUE(DeleteDirectory(folder / u"t\\"));
    EXPECT_FALSE(DirectoryExists(folder / u"t"));
    EXPECT_FALSE(DeleteDirectory(folder / u"t"));
    EXPECT_TRUE(DirectoryExists(folder.Path()));
}

TEST(FolderFiles, LongAndNonAnsiPathsWorkLikeShortOnes)
{
    TTestFolder folder;
    // Past 300 characters, with names no single 8-bit code page holds.
    std::u16string top = folder / u"\u0416\u0443\u0440\u043D\u0430\u043B-\u65E5\u672C-\u00E9";
    std::u16string deep = top;
    // Each pass adds 61 characters, a backslash and a name of 60, until the path has at least 320.
    while (deep.size() < 320)
        deep += u"\\" + std::u16string(60, u'd');
    ASSERT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));

    const std::u16string file = deep + u"\\\u00E9t\u00E9-\u0416.bin";
    WriteWholeFile(file, "long path content");
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadWholeFile(file), "long path content");

    const std::u16string moved = deep + u"\\moved-\u65E5.bin";
    EXPECT_TRUE(FileAPI->MoveFile(file, moved, 0));
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(ReadWholeFile(moved), "long path content");

    TWin32FindData data;
    THandle search = FileAPI->FindFirstFile(deep + u"\\*.bin", data);
    ASSERT_NE(search, INVALID_FILE_HANDLE);
    EXPECT_EQ(U8(FindDataName(data)), U8(u"moved-\u65E5.bin"));
    // After the move only one .bin file may be left, so a second match would mean the old name is
    // still there.
    EXPECT_FALSE(FileAPI->FindNextFile(search, data));
    // An open search can keep Windows from removing the folder, so it is closed before the
    // deletion.
    FileAPI->FindClose(search);

    EXPECT_TRUE(DeleteDirectory(top));
    EXPECT_FALSE(DirectoryExists(top));
}

TEST(FolderFiles, MissingFilesAndFoldersRaiseOpenErrorsNamingTheFile)
{
    TTestFolder folder;
    const std::u16string missing = folder / u"missing-\u0416.txt";
    const std::u16string inMissingFolder = folder / u"no\\such\\folder\\new.txt";
    // Two ways to fail: a missing file that must exist, and a new file in a folder that does not.
    // Creating a file does not create its folders.
    for (const auto& [name, creation] : {std::pair{missing, OPEN_EXISTING_DISPOSITION},
                                         std::pair{inMissingFolder, CREATE_ALWAYS_DISPOSITION}}) {
        try {
            FileOpen(name, GENERIC_READ_ACCESS | GENERIC_WRITE_ACCESS, 0, creation);
            ADD_FAILURE() << "FileOpen raised nothing for " << U8(name);
        } catch (const EFileOpenError& e) {
            EXPECT_EQ(e.Message(), U8(name));
            // The code comes from the real system here, so only its being set is checked.
            EXPECT_NE(e.ErrorCode, 0u);
        }
    }
    EXPECT_FALSE(FileExists(missing));
    EXPECT_FALSE(DirectoryExists(folder / u"no"));
}

}  // namespace
