/*
 * Checks where temporary folders are made, how they are named and how they go away. The fixture
 * answers environment references from a table and points the program's folder into a test folder,
 * so which candidates exist is up to each test. MakeTempFolder keeps the root it found until
 * DoneTempFolders is called, which is why that call stands at both ends of a test and wherever a
 * new root has to be looked up. The last test swaps in a file API without a disk to count the
 * tries.
 */
#include "KivLib/kivTempManager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"
#include "support/TestSupport.h"

namespace {

using TTempManagerGateOverride = TGateOverrideOf<TTempManagerGate, TempManagerGate, SetTempManagerGate>;

std::string U8(const std::u16string& s)
{
    return WideToUtf8(s);
}

// The environment references the fixture answers; others stay as they are.
std::map<std::u16string, std::u16string> Environment;

// "[" + 8-4-4-4-12 upper-case hexadecimal digits + "]".
bool IsGuidFolderName(const std::u16string& name)
{
    // Each X stands for one digit, the other characters for themselves. Equal length is checked
    // first, which keeps name[i] in range; lower-case digits are refused.
    const std::u16string_view form = u"[XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX]";
    if (name.size() != form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char16_t c = name[i];
        const bool digit = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (form[i] == u'X' ? !digit : c != form[i])
            return false;
    }
    return true;
}

std::u16string ExpandFromTable(const std::u16string& text)
{
    // Looks up the whole text, so %WINDIR% is found but the same reference inside a longer path
    // comes back unchanged.
    auto found = Environment.find(text);
    return found == Environment.end() ? text : found->second;
}

// Temporary folders under a test folder of their own: the root variables
// point into it, and so does the program's folder.
class TTempFolderFixture : public testing::Test {
protected:
    void SetUp() override
    {
        DoneTempFolders();
        FSavedProgramDir = ProgramDir;
        ProgramDir = IncludeTrailingBackslash(Folder / u"program");
        ASSERT_TRUE(ForceDirectories(ProgramDir));
        // Only names are entered; the three folders are not created, so at first none of them can
        // be a root.
        Environment = {{u"%TMP%", Folder / u"tmp"}, {u"%TEMP%", Folder / u"temp"}, {u"%WINDIR%", Folder / u"windows"}};
        FGate.Gate().ExpandEnvironment = ExpandFromTable;
        FGate.Apply();
    }
    void TearDown() override
    {
        DoneTempFolders();
        ProgramDir = FSavedProgramDir;
        Environment.clear();
    }

    TTestFolder Folder;

private:
    TTempManagerGateOverride FGate;
    std::u16string FSavedProgramDir;
};

TEST_F(TTempFolderFixture, TheRootIsTheFirstFolderThatExists)
{
    struct TCase {
        const char* Made;        // the candidates made before, by name
        std::u16string Expected;  // relative to the test folder
    };
    const TCase cases[] = {
        {"tmp temp windows\\TEMP", u"tmp"},
        {"temp windows\\TEMP", u"temp"},
        {"windows\\TEMP", u"windows\\TEMP"},
        {"windows", u"program\\TEMP"},
    };
    for (const TCase& c : cases) {
        // The case before leaves its folders behind, and a lookup may have made program\TEMP, so
        // all candidates go before new ones are made.
        for (const char16_t* name : {u"tmp", u"temp", u"windows", u"program\\TEMP"})
            DeleteDirectory(Folder / name);
        std::string made = c.Made;
        // Splits at blanks: with "tmp temp" the parts are 0 to 3 and 4 to 8. The last part ends at
        // the size, and at then becomes size + 1 and stops the loop.
        for (size_t at = 0; at < made.size();) {
            size_t end = made.find(' ', at);
            if (end == std::string::npos)
                end = made.size();
            ASSERT_TRUE(ForceDirectories(Folder / Utf8ToWide(made.substr(at, end - at))));
            at = end + 1;
        }
        EXPECT_EQ(U8(FindTempRoot(true)), U8(Folder / c.Expected + u"\\")) << "with " << c.Made;
        EXPECT_EQ(U8(FindTempRoot(false)), U8(Folder / c.Expected)) << "with " << c.Made;
    }
    // The TEMP folder beside the program was made by the last lookup.
    EXPECT_TRUE(DirectoryExists(Folder / u"program\\TEMP"));
}

TEST_F(TTempFolderFixture, WithoutATempFolderBesideTheProgramTheRootIsTheProgramsFolder)
{
    WriteWholeFile(ProgramDir + u"TEMP", "a file where the folder would go");
    EXPECT_EQ(U8(FindTempRoot(true)), U8(ProgramDir));
}

TEST_F(TTempFolderFixture, EachFolderIsANewGuidInBracketsAndGoesWithItsContent)
{
    ASSERT_TRUE(ForceDirectories(Folder / u"tmp"));
    const std::u16string root = Folder / u"tmp\\";
    const std::u16string a = MakeTempFolder(false);
    const std::u16string b = MakeTempFolder(true);
    // The flag only decides about the closing backslash; it is taken off here so that the names
    // themselves are compared.
    EXPECT_NE(a, ExcludeTrailingBackslash(b));
    EXPECT_TRUE(b.ends_with(u"\\"));
    for (const std::u16string& folder : {a, ExcludeTrailingBackslash(b)}) {
        EXPECT_EQ(U8(ExtractFilePath(folder)), U8(root));
        EXPECT_TRUE(IsGuidFolderName(ExtractFileName(folder))) << U8(folder);
        EXPECT_TRUE(DirectoryExists(folder)) << U8(folder);
    }
    // A nested folder with a file in it shows that deletion takes the whole tree, while the root
    // stays.
    ASSERT_TRUE(ForceDirectories(a + u"\\inner"));
    WriteWholeFile(a + u"\\inner\\file.bin", "content");

    DeleteTempFolders();
    EXPECT_FALSE(DirectoryExists(a));
    EXPECT_FALSE(DirectoryExists(b));
    EXPECT_TRUE(DirectoryExists(root));
}

TEST_F(TTempFolderFixture, TheRootIsKeptUntilTheEnd)
{
    ASSERT_TRUE(ForceDirectories(Folder / u"tmp"));
    EXPECT_TRUE(MakeTempFolder(false).starts_with(Folder / u"tmp\\"));
    Environment[u"%TMP%"] = Folder / u"elsewhere";
    // The new folder must exist; otherwise the old root could win simply because this one is
    // missing.
    ASSERT_TRUE(ForceDirectories(Folder / u"elsewhere"));
    EXPECT_TRUE(MakeTempFolder(false).starts_with(Folder / u"tmp\\"));
    DoneTempFolders();
    EXPECT_TRUE(MakeTempFolder(false).starts_with(Folder / u"elsewhere\\"));
}

TEST_F(TTempFolderFixture, ARootThatDoesNotExistFailsTheCheck)
{
    // Neither the TEMP folder beside the program nor the program's folder
    // itself can exist below a file.
    WriteWholeFile(Folder / u"file", "x");
    ProgramDir = Folder / u"file\\program\\";
    TDebugOutCapture quiet;
    const std::string message = RaisedMessage<EAbort>([] { MakeTempFolder(false); });
    EXPECT_NE(message.find(TempPathNotFoundText), std::string::npos) << message;
}

// A file system with one folder, the root, where no folder can be made, or
// where every name asked for exists already.
class TNoRoomFileAPI : public TFileAPI {
public:
    explicit TNoRoomFileAPI(std::u16string root) : FRoot(std::move(root)) {}

    uint32_t GetFileAttributes(const std::u16string& path) override
    {
        // Answered before anything is recorded, so the root never counts as a name that was tried.
        if (ExcludeTrailingBackslash(path) == FRoot)
            return FILE_ATTRIBUTE_DIRECTORY_FLAG;
        // A set holds each path once, so its size reaches the number of tries only if no name is
        // repeated.
        if (ExtractFilePath(path, false) == FRoot)
            Asked.insert(path);
        return EveryNameExists ? FILE_ATTRIBUTE_DIRECTORY_FLAG : INVALID_FILE_ATTRIBUTES_VALUE;
    }
    bool CreateDirectory(const std::u16string& path, void*) override
    {
        ++Creations;
        SystemGate().SetLastError(5);
        return false;
    }
    uint32_t SetErrorMode(uint32_t) override { return 0; }

    bool EveryNameExists = false;
    std::set<std::u16string> Asked;
    int Creations = 0;

private:
    std::u16string FRoot;
};

TEST_F(TTempFolderFixture, MakingGivesUpAfterABoundedNumberOfNamesAndNamesTheRoot)
{
    const std::u16string root = u"C:\\Full Disk\\Temp";
    Environment[u"%TMP%"] = root;
    for (bool everyNameExists : {false, true}) {
        // Called before the substitute is in place, so that the clean-up does not go through it,
        // and the second round has to look up its root again.
        DoneTempFolders();
        TNoRoomFileAPI gate(root);
        gate.EveryNameExists = everyNameExists;
        TFileAPIOverride use(gate);
        const std::string message = RaisedMessage<ETempFolderError>([] { MakeTempFolder(true); });
        EXPECT_NE(message.find("\"" + U8(root) + "\\\""), std::string::npos) << message;
        EXPECT_EQ(gate.Asked.size(), size_t(MaxTempFolderTries)) << "every try takes a new name";
        // A name that is taken is given up without trying to create it; a free one costs one
        // failed creation each.
        EXPECT_EQ(gate.Creations, everyNameExists ? 0 : MaxTempFolderTries);
    }
}

}  // namespace
