/*
 * Checks the registry gate, through which the calls to the system pass, and TRegistry, the key
 * object built on it. The first group puts a recording gate in place of the shared one, so it can
 * count calls and script answers without touching the registry. The second group works on the real
 * registry below a key of its own, which SetUp creates and TearDown removes. There values are
 * written as raw bytes and read back through TRegistry, and the wide and narrow gates are compared
 * on the same names. The save test also changes the global OS kind and the RegSaveKeyExW pointer,
 * and has to put both back.
 */
#include "KivLib/Win32/winRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/Win32/winStrings.h"
#include "KivLib/zuSysInfo.h"

namespace {

// ---- a recording gate ------------------------------------------------------------------

// Counts what reaches the system and answers every call as failed, unless a
// test gives it answers; puts the previous shared gate back when it goes.
class TRecordingRegGate : public TRegApiGate {
public:
    // Makes this object the shared gate for as long as it lives. Key objects used with it have to
    // go first, or their closing call would reach the gate put back by the destructor.
    TRecordingRegGate() { FPrevious = ReplaceRegApiGate(this); }
    ~TRecordingRegGate() override { ReplaceRegApiGate(FPrevious); }

    bool OpenKey(HKEY root, const std::u16string& path, HKEY& key, REGSAM access) override
    {
        ++Calls;
        Opened.push_back(path);
        // The handles are made up: the first open gives 0x1001, the second 0x1002, so each key can
        // be told apart in Closed. The key is set even when the open is to fail, so the caller
        // must go by the result and not by the handle.
        key = reinterpret_cast<HKEY>(uintptr_t(0x1000 + Opened.size()));
        return OpenSucceeds;
    }
    LONG CloseKey(HKEY key) override
    {
        ++Calls;
        Closed.push_back(key);
        return ERROR_SUCCESS;
    }
    bool QueryValue(HKEY, const std::u16string&, DWORD*, uint8_t*, DWORD*) override
    {
        ++Calls;
        return false;
    }
    bool SetValue(HKEY, const std::u16string&, DWORD, const uint8_t*, DWORD) override
    {
        ++Calls;
        return false;
    }
    bool DeleteValue(HKEY, const std::u16string&) override
    {
        ++Calls;
        return false;
    }

    // The tries of EnumKeyName: the buffer length asked for each, and the
    // answers to give (result, reported length, name).
    struct TAnswer {
        // Result is what the call returns and Length what it writes back as the name's length.
        // Name is copied out just when Result is ERROR_SUCCESS.
        LONG Result;
        DWORD Length;
        std::u16string Name;
    };
    std::vector<TAnswer> Answers;
    std::vector<DWORD> Asked;

    int Calls = 0;
    bool OpenSucceeds = true;
    std::vector<std::u16string> Opened;
    std::vector<HKEY> Closed;

protected:
    // The raw call beneath EnumKeyName. On entry nameLength is the room in the buffer, zero
    // included; on return it is the reported length. Each call takes the next answer, and once
    // they run out it reports that there are no more items.
    LONG EnumKeyCall(HKEY, DWORD, DWORD& nameLength, wchar_t* nameBuffer) override
    {
        ++Calls;
        Asked.push_back(nameLength);
        if (Asked.size() > Answers.size())
            return ERROR_NO_MORE_ITEMS;
        const TAnswer& answer = Answers[Asked.size() - 1];
        if (answer.Result == ERROR_SUCCESS) {
            // The system writes no more than the buffer holds.
            if (answer.Name.size() + 1 > nameLength)
                return ERROR_MORE_DATA;
            // Reached when the name and its zero fit: 400 characters need a buffer of 401. The
            // cast relies on wchar_t having 16 bits, as it does on Windows.
            std::copy(answer.Name.begin(), answer.Name.end(), reinterpret_cast<char16_t*>(nameBuffer));
            nameBuffer[answer.Name.size()] = 0;
        }
        nameLength = answer.Length;
        return answer.Result;
    }

private:
    TRegApiGate* FPrevious;
};

TEST(RegistryGate, EnumKeyNameRetriesOnceWithTheReportedOrTheLargestBuffer)
{
    const std::u16string longName(400, u'k');
    // The first try asks for 260. A report of 400 is more than that, so the second asks for 400 +
    // 1 with the zero; a report of 260 tells nothing new, so the second asks for 16384. Asked is
    // compared whole, which also shows that a second shortfall brings no third try and that
    // ERROR_NO_MORE_ITEMS brings no second.
    struct TCase {
        const char* What;
        std::vector<TRecordingRegGate::TAnswer> Answers;
        std::vector<DWORD> Asked;
        bool Result;
        std::u16string Name;
    } cases[] = {
        {"fits at once", {{ERROR_SUCCESS, 3, u"abc"}}, {260}, true, u"abc"},
        {"the report is the need", {{ERROR_MORE_DATA, 400, u""}, {ERROR_SUCCESS, 400, longName}}, {260, 401}, true,
         longName},
        {"no useful report", {{ERROR_MORE_DATA, 260, u""}, {ERROR_SUCCESS, 400, longName}}, {260, 16384}, true,
         longName},
        {"a second shortfall is a failure", {{ERROR_MORE_DATA, 300, u""}, {ERROR_MORE_DATA, 400, u""}}, {260, 301},
         false, u""},
        {"no such key", {{ERROR_NO_MORE_ITEMS, 0, u""}}, {260}, false, u""},
    };
    for (const TCase& c : cases) {
        TRecordingRegGate gate;
        gate.Answers = c.Answers;
        // Starts filled, so the failing cases show that the name is cleared and not left as it
        // was.
        std::u16string name = u"left over";
        EXPECT_EQ(gate.EnumKeyName(nullptr, 0, name), c.Result) << c.What;
        EXPECT_EQ(name, c.Name) << c.What;
        EXPECT_EQ(gate.Asked, c.Asked) << c.What;
    }
}

TEST(RegistryGate, AKeyObjectWithoutAnOpenKeyNeverCallsTheSystem)
{
    TRecordingRegGate gate;
    gate.OpenSucceeds = false;
    auto reg = MakeOwned<TRegistry>();
    EXPECT_FALSE(reg->OpenKey(HKEY_CURRENT_USER, u"Software\\Missing", TRegAccess::raRead));
    // This one call is the failed open. The count must still be 1 at the end, although the gate
    // did hand out a handle.
    EXPECT_EQ(gate.Calls, 1);

    std::u16string text = u"old";
    TDynByteArray bytes = {1, 2, 3};
    EXPECT_FALSE(reg->ReadString(u"v", text));
    EXPECT_EQ(text, u"");
    EXPECT_FALSE(reg->ReadBinary(u"v", bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(reg->ValueExists(u"v"));
    EXPECT_EQ(reg->GetDataSize(u"v"), -1);
    EXPECT_FALSE(reg->WriteBinary(u"v", {1}));
    EXPECT_FALSE(reg->DeleteValue(u"v"));
    // Destroyed by hand, so that a close made by the destructor would show in the counts below.
    reg.reset();
    // Nothing was queried, written or closed.
    EXPECT_EQ(gate.Calls, 1);
    EXPECT_TRUE(gate.Closed.empty());
}

TEST(RegistryGate, ASecondOpenClosesTheFirstKeyAndTheObjectClosesTheLast)
{
    TRecordingRegGate gate;
    {
        // The inner scope ends the key object while the gate is still recording, so the close of
        // the second key is counted too.
        auto reg = MakeOwned<TRegistry>();
        ASSERT_TRUE(reg->OpenKey(HKEY_CURRENT_USER, u"First", TRegAccess::raRead));
        HKEY first = reg->Key();
        ASSERT_TRUE(reg->OpenKey(HKEY_CURRENT_USER, u"Second", TRegAccess::raAll));
        ASSERT_EQ(gate.Closed.size(), 1u);
        EXPECT_EQ(gate.Closed[0], first);
        EXPECT_NE(reg->Key(), first);
    }
    EXPECT_EQ(gate.Closed.size(), 2u);
    EXPECT_EQ(gate.Opened, (std::vector<std::u16string>{u"First", u"Second"}));
}

TEST(RegistryGate, AccessKindsHaveTheirMasks)
{
    // The masks are those of KEY_READ, KEY_WRITE and KEY_ALL_ACCESS, written out as numbers so
    // that the check doesn't lean on the same constants.
    EXPECT_EQ(RegAccessMask(TRegAccess::raRead), 0x20019u);
    EXPECT_EQ(RegAccessMask(TRegAccess::raWrite), 0x20006u);
    EXPECT_EQ(RegAccessMask(TRegAccess::raAll), 0xF003Fu);
}

TEST(RegistryGate, TheSharedGateIsTheWideOneAndStaysTheSame)
{
    // Holds only if the recording gates of the tests before have put the shared gate back.
    TRegApiGate* gate = GetRegApiGate();
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(gate->IsUnicode());
    EXPECT_EQ(GetRegApiGate(), gate);
    auto narrow = MakeOwned<TRegApiGate9x>();
    EXPECT_FALSE(narrow->IsUnicode());
}

// ---- the system's registry -----------------------------------------------------------------

// Every test works below a key of its own under HKEY_CURRENT_USER, which goes
// with everything below it when the test ends.
class RegistrySystem : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps two runs at the same time apart. The key is created through the
        // gate and closed again, and Reg then opens it as an existing key; the tests reach the
        // handle through Reg->Key().
        Path = u"Software\\YalViewerTests\\Registry" + U16(std::to_wstring(GetCurrentProcessId()).c_str());
        HKEY key = nullptr;
        ASSERT_TRUE(GetRegApiGate()->CreateKey(HKEY_CURRENT_USER, Path, key, KEY_ALL_ACCESS));
        GetRegApiGate()->CloseKey(key);
        Reg = MakeOwned<TRegistry>();
        ASSERT_TRUE(Reg->OpenKey(HKEY_CURRENT_USER, Path, TRegAccess::raAll));
    }
    void TearDown() override
    {
        // Reg gives up its handle before the tree is deleted. The failing open afterwards confirms
        // that the key is really gone.
        Reg.reset();
        EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, WStr(Path)), ERROR_SUCCESS);
        HKEY key = nullptr;
        EXPECT_FALSE(GetRegApiGate()->OpenKey(HKEY_CURRENT_USER, Path, key, KEY_READ));
    }

    // The bytes are followed in memory by two that are not zero: Wine's
    // RegSetValueExW looks one character past a string without its zero and
    // adds one when it finds it there.
    bool Write(const std::u16string& name, DWORD type, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> guarded = bytes;
        guarded.insert(guarded.end(), {'#', '#'});
        // The size passed is that of the bytes without the two guards, so those are not stored:
        // "abc" without its zero has 8 bytes in memory and 6 in the registry. An empty value goes
        // as a null pointer with size 0.
        return Reg->WriteData(name, type, DWORD(bytes.size()), bytes.empty() ? nullptr : guarded.data());
    }
    static std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool withZero)
    {
        // Low byte first, as the registry stores UTF-16: U+65E5 becomes E5 65. "abc" gives 6
        // bytes, or 8 with the zero.
        std::vector<uint8_t> out;
        for (char16_t c : text) {
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
        }
        if (withZero)
            out.insert(out.end(), {0, 0});
        return out;
    }

    std::u16string Path;
    TOwned<TRegistry> Reg;
};

TEST_F(RegistrySystem, StringValuesReadWithoutTheirZeroAndOtherTypesAreRefused)
{
    // 7 bytes: three whole characters and half of a fourth, which reading drops.
    std::vector<uint8_t> oddSeven = Utf16Bytes(u"abc", false);
    oddSeven.push_back('d');
    // Text is what ReadString must leave behind, also where it answers false. One final zero is
    // taken off, so "ab", a zero and the final zero, 8 bytes in all, read as 3 characters. A size
    // of 0 or 1 holds no whole character and still succeeds with an empty text.
    struct TCase {
        const char16_t* Name;
        DWORD Type;
        std::vector<uint8_t> Bytes;
        bool Result;
        std::u16string Text;
    } cases[] = {
        {u"with zero", REG_SZ, Utf16Bytes(u"abc", true), true, u"abc"},
        {u"without zero", REG_SZ, Utf16Bytes(u"abc", false), true, u"abc"},
        {u"expandable", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\\x", true), true, u"%TEMP%\\x"},
        {u"only one zero goes", REG_SZ, Utf16Bytes(std::u16string(u"ab\0", 3), true), true,
         std::u16string(u"ab\0", 3)},
        {u"size 0", REG_SZ, {}, true, u""},
        {u"size 1", REG_SZ, {'x'}, true, u""},
        {u"odd size", REG_SZ, oddSeven, true, u"abc"},
        {u"outside the ANSI page", REG_SZ, Utf16Bytes(u"\u65E5\u672C \u0416", true), true, u"\u65E5\u672C \u0416"},
        {u"binary", REG_BINARY, Utf16Bytes(u"abc", true), false, u""},
        {u"number", REG_DWORD, {1, 0, 0, 0}, false, u""},
        {u"list", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0", 4), true), false, u""},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(Write(c.Name, c.Type, c.Bytes)) << Utf8FromWide(WStr(c.Name));
        std::u16string text = u"left over";
        EXPECT_EQ(Reg->ReadString(c.Name, text), c.Result) << Utf8FromWide(WStr(c.Name));
        EXPECT_EQ(text, c.Text) << Utf8FromWide(WStr(c.Name));
        // The size is that of the stored bytes whatever the type, so it counts the final zero and
        // the odd byte, and is given for the refused types too.
        EXPECT_EQ(Reg->GetDataSize(c.Name), int64_t(c.Bytes.size())) << Utf8FromWide(WStr(c.Name));
    }
}

TEST_F(RegistrySystem, AMissingValueGivesFalseEmptyAndMinusOne)
{
    std::u16string text = u"left over";
    EXPECT_FALSE(Reg->ReadString(u"missing", text));
    EXPECT_EQ(text, u"");
    TDynByteArray bytes = {7};
    EXPECT_FALSE(Reg->ReadBinary(u"missing", bytes));
    EXPECT_TRUE(bytes.empty());
    // -1 tells a missing value from an empty one, whose size is 0.
    EXPECT_EQ(Reg->GetDataSize(u"missing"), -1);
    EXPECT_FALSE(Reg->ValueExists(u"missing"));
    EXPECT_FALSE(Reg->DeleteValue(u"missing"));
}

TEST_F(RegistrySystem, BinaryValuesRoundTripAndAnEmptyOneExistsWithSizeZero)
{
    const TDynByteArray data = {0, 1, 2, 0xFE, 0xFF};
    ASSERT_TRUE(Reg->WriteBinary(u"bytes", data));
    TDynByteArray back;
    EXPECT_TRUE(Reg->ReadBinary(u"bytes", back));
    EXPECT_EQ(back, data);

    ASSERT_TRUE(Reg->WriteBinary(u"empty", {}));
    EXPECT_TRUE(Reg->ValueExists(u"empty"));
    EXPECT_EQ(Reg->GetDataSize(u"empty"), 0);
    // Filled again first, so that the empty result must come from the read.
    back = {9};
    EXPECT_TRUE(Reg->ReadBinary(u"empty", back));
    EXPECT_TRUE(back.empty());

    EXPECT_TRUE(Reg->DeleteValue(u"bytes"));
    EXPECT_FALSE(Reg->ValueExists(u"bytes"));
}

TEST_F(RegistrySystem, TheLongestNamesWork)
{
    // Value names of 16,383 characters, key names of 255.
    const std::u16string valueName(16383, u'v');
    ASSERT_TRUE(Write(valueName, REG_SZ, Utf16Bytes(u"long", true)));
    std::u16string text;
    EXPECT_TRUE(Reg->ReadString(valueName, text));
    EXPECT_EQ(text, u"long");
    EXPECT_TRUE(Reg->DeleteValue(valueName));

    TRegApiGate* gate = GetRegApiGate();
    const std::u16string keyName(255, u'k');
    HKEY sub = nullptr;
    ASSERT_TRUE(gate->CreateKey(Reg->Key(), keyName, sub, KEY_ALL_ACCESS));
    gate->CloseKey(sub);
    std::u16string found;
    // 255 characters and a zero fit the first buffer of 260, so no retry is needed here. Index 1
    // is past the only subkey and must clear the name.
    EXPECT_TRUE(gate->EnumKeyName(Reg->Key(), 0, found));
    EXPECT_EQ(found, keyName);
    found = u"left over";
    EXPECT_FALSE(gate->EnumKeyName(Reg->Key(), 1, found));
    EXPECT_EQ(found, u"");

    // The caller's buffer of EnumKey: too small is a failure, never more
    // than it holds.
    std::vector<wchar_t> small(10, L'#');
    // A guard behind the 10 characters that the call is told about. The key's name has 255, so the
    // call must fail and leave the guard alone.
    small.push_back(L'!');
    DWORD length = 10;
    EXPECT_FALSE(gate->EnumKey(Reg->Key(), 0, length, small.data()));
    EXPECT_EQ(small[10], L'!');
    EXPECT_TRUE(gate->DeleteKey(Reg->Key(), keyName));
    EXPECT_FALSE(gate->EnumKeyName(Reg->Key(), 0, found));
}

TEST_F(RegistrySystem, ValuesAreEnumeratedWithNameTypeAndData)
{
    ASSERT_TRUE(Write(u"only", REG_DWORD, {5, 0, 0, 0}));
    wchar_t name[32] = {};
    // Both lengths work in two directions: 32 characters and 8 bytes of room go in, 4 characters
    // without the zero and 4 bytes come out.
    DWORD nameLength = 32;
    uint8_t data[8] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_TRUE(GetRegApiGate()->EnumValue(Reg->Key(), 0, data, &size, &type, nameLength, name));
    EXPECT_EQ(U16(name, nameLength), u"only");
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[0], 5);
    // The first call left the name's length here, so the room has to be set again.
    nameLength = 32;
    EXPECT_FALSE(GetRegApiGate()->EnumValue(Reg->Key(), 1, nullptr, nullptr, nullptr, nameLength, name));
}

// Records what RegSaveKeyExW was asked.
struct TSaveKeyExRecord {
    int Calls = 0;
    DWORD Flags = 0;
    std::u16string File;
} SaveKeyExSeen;

// Stands in for RegSaveKeyExW through the pointer RegSaveKeyExProc. It reports success but writes
// no file.
LONG WINAPI RecordSaveKeyEx(HKEY, LPCWSTR file, const SECURITY_ATTRIBUTES*, DWORD flags)
{
    ++SaveKeyExSeen.Calls;
    SaveKeyExSeen.Flags = flags;
    SaveKeyExSeen.File = U16(file);
    return ERROR_SUCCESS;
}

TEST_F(RegistrySystem, SaveKeyTakesTheExtendedCallFromXPOnAndThePlainOneBefore)
{
    ASSERT_TRUE(Write(u"saved", REG_SZ, Utf16Bytes(u"yes", true)));
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    const std::u16string plainFile = U16(folder) + u"yal-regsave-plain.dat";
    const std::u16string extendedFile = U16(folder) + u"yal-regsave-ex.dat";
    // Saving a key fails when the file already exists, so files left by a broken run are removed
    // first.
    DeleteFileW(WStr(plainFile));
    DeleteFileW(WStr(extendedFile));

    // Saving a key needs the backup privilege, which only the caller can
    // enable.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges = {1, {}};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    CloseHandle(token);

    // Both are global and shared with the other tests, so they are kept here and put back below.
    const TOSKind kind = GetOSKind();
    const TRegSaveKeyExProc saved = RegSaveKeyExProc;
    ASSERT_NE(saved, nullptr) << "advapi32 has RegSaveKeyExW";

    RegSaveKeyExProc = RecordSaveKeyEx;
    SaveKeyExSeen = {};
    SetOSKind(osWinXP);
    EXPECT_TRUE(GetRegApiGate()->SaveKey(Reg->Key(), extendedFile));
    EXPECT_EQ(SaveKeyExSeen.Calls, 1);
    EXPECT_EQ(SaveKeyExSeen.Flags, RegStandardFormat);
    EXPECT_EQ(SaveKeyExSeen.File, extendedFile);

    // The count stays at 1, which shows that the extended call was passed over; the plain one
    // writes plainFile for real.
    SetOSKind(osWin2000);
    EXPECT_TRUE(GetRegApiGate()->SaveKey(Reg->Key(), plainFile));
    EXPECT_EQ(SaveKeyExSeen.Calls, 1);

    // The real extended call writes the file too.
    RegSaveKeyExProc = saved;
    // extendedFile can be used again because the recorder wrote nothing. After this call both
    // files exist, and the loop checks that each has content and deletes it.
    SetOSKind(osWinLater);
    EXPECT_TRUE(GetRegApiGate()->SaveKey(Reg->Key(), extendedFile));
    SetOSKind(kind);

    for (const std::u16string& file : {plainFile, extendedFile}) {
        WIN32_FILE_ATTRIBUTE_DATA info = {};
        EXPECT_TRUE(GetFileAttributesExW(WStr(file), GetFileExInfoStandard, &info));
        EXPECT_GT(info.nFileSizeLow, 0u);
        DeleteFileW(WStr(file));
    }
}

TEST_F(RegistrySystem, TheNarrowGateConvertsNamesWithTheCodePage)
{
    auto narrow = MakeOwned<TRegApiGate9x>();
    // "é" is in every Western code page; Wine's default is 1252.
    const std::u16string name = u"caf\u00E9";
    HKEY sub = nullptr;
    ASSERT_TRUE(narrow->CreateKey(Reg->Key(), name, sub, KEY_ALL_ACCESS));
    const uint8_t data[] = {1, 2, 3};
    // The gate's SetValue takes the size, then the data, then the type, unlike WriteData, where
    // the type comes first.
    EXPECT_TRUE(narrow->SetValue(sub, name, 3, data, REG_BINARY));
    narrow->CloseKey(sub);

    // The wide gate sees the same names.
    std::u16string found;
    ASSERT_TRUE(GetRegApiGate()->EnumKeyName(Reg->Key(), 0, found));
    // The name went through the code page on its way in and must come back as the same U+00E9,
    // seen by the wide gate and by the narrow one.
    EXPECT_EQ(found, name);
    ASSERT_TRUE(narrow->EnumKeyName(Reg->Key(), 0, found));
    EXPECT_EQ(found, name);
    wchar_t buffer[8] = {};
    DWORD length = 8;
    ASSERT_TRUE(narrow->EnumKey(Reg->Key(), 0, length, buffer));
    EXPECT_EQ(U16(buffer, length), name);

    ASSERT_TRUE(narrow->OpenKey(Reg->Key(), name, sub, KEY_ALL_ACCESS));
    DWORD size = 0;
    // With no buffer given the query reports just the size. With all three pointers null, as
    // below, it only tells whether the value exists.
    EXPECT_TRUE(narrow->QueryValue(sub, name, &size, nullptr, nullptr));
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(GetRegApiGate()->QueryValue(sub, name, &size, nullptr, nullptr));
    EXPECT_TRUE(narrow->DeleteValue(sub, name));
    EXPECT_FALSE(GetRegApiGate()->QueryValue(sub, name, nullptr, nullptr, nullptr));
    narrow->CloseKey(sub);
    EXPECT_TRUE(narrow->DeleteKey(Reg->Key(), name));
}

}  // namespace
