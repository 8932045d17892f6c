/*
 * Checks the record GetFileEntry fills for a path, first on real files in a test folder and then
 * over a fake search that returns a preset entry. The fixture also replaces the gate calls for the
 * compressed size and the time conversion, so its tests set Files.Entry and a few switches, call
 * GetFileEntry and compare the record. The gate lambdas capture nothing and reach the running test
 * through the static Self, which has to be set before they are called.
 */
#include "KivLib/zuFileUtilsEx.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/kivUTF8.h"
#include "KivLib/zuFileUtils.h"
#include "support/FileTestSupport.h"
#include "support/TestSupport.h"

namespace {

using TFileEntryGateOverride = TGateOverrideOf<TFileEntryGate, FileEntryGate, SetFileEntryGate>;

std::string U8(const std::u16string& s)
{
    return WideToUtf8(s);
}

TEST(FileEntry, DescribesFilesAndFolders)
{
    TTestFolder folder;
    WriteWholeFile(folder / u"show.tar.gz", "12345");
    WriteWholeFile(folder / u"README", "");
    ASSERT_TRUE(ForceDirectories(folder / u"sub.dir"));

    TFileEntryInfo info;
    ASSERT_TRUE(GetFileEntry(folder / u"show.tar.gz", info));
    EXPECT_EQ(U8(info.FileName), "show.tar.gz");
    // Dot positions count from 1 and mean the last dot: the one before gz is the ninth character
    // of show.tar.gz.
    EXPECT_EQ(info.DotPosition, 9);
    EXPECT_FALSE(info.ShortName.empty());
    EXPECT_FALSE(info.Directory);
    EXPECT_EQ(info.Size, 5);
    EXPECT_EQ(info.SizeOnDisk, 5);

    ASSERT_TRUE(GetFileEntry(folder / u"README", info));
    // Without a dot the position is one past the end of the name, 6 + 1 for README.
    EXPECT_EQ(info.DotPosition, 7);
    EXPECT_EQ(U8(info.ShortName), "README");

    ASSERT_TRUE(GetFileEntry(folder / u"sub.dir", info));
    EXPECT_TRUE(info.Directory);
    EXPECT_NE(info.Attributes & FILE_ATTRIBUTE_DIRECTORY_FLAG, 0);
    EXPECT_EQ(info.Size, 0);
    EXPECT_EQ(info.SizeOnDisk, 0);

    EXPECT_FALSE(GetFileEntry(folder / u"missing", info));
}

// A file system whose every search finds the one entry it is given.
class TOneEntryFileAPI : public TFileAPI {
public:
    THandle FindFirstFile(const std::u16string& pattern, TWin32FindData& data) override
    {
        Pattern = pattern;
        data = Entry;
        // Counting up here and down in FindClose brings Open back to 0 once a search has been
        // closed.
        ++Open;
        return reinterpret_cast<THandle>(static_cast<intptr_t>(0x77));
    }
    bool FindClose(THandle) override
    {
        --Open;
        return true;
    }

    TWin32FindData Entry;
    std::u16string Pattern;
    int Open = 0;
};

TWin32FindData EntryNamed(const std::u16string& name, uint32_t attributes)
{
    TWin32FindData data;
    name.copy(data.FileName, name.size());
    data.FileAttributes = attributes;
    return data;
}

// The gate answers the fixture's compressed size, and turns a file time into
// a calendar time whose year is its low part and whose day is its high part.
class TFileEntryFixture : public testing::Test {
protected:
    void SetUp() override
    {
        Self = this;
        FGate.Gate().CompressedFileSize = [](const std::u16string& path, int64_t& size) {
            // The separator makes the text show how often the gate was asked as well as for which
            // path.
            Self->CompressedPaths += U8(path) + ";";
            size = Self->CompressedSize;
            return Self->CompressedKnown;
        };
        FGate.Gate().FileTimeToLocalTime = [](const TFileTime& time, TSystemTime& local) {
            if (!Self->TimesConvert)
                return false;
            local = {};
            local.Year = uint16_t(time.LowDateTime);
            local.Day = uint16_t(time.HighDateTime);
            return true;
        };
        FGate.Apply();
    }
    void TearDown() override { Self = nullptr; }

    inline static TFileEntryFixture* Self = nullptr;
    TOneEntryFileAPI Files;
    int64_t CompressedSize = 0;
    bool CompressedKnown = true;
    bool TimesConvert = true;
    std::string CompressedPaths;

private:
    TFileEntryGateOverride FGate;
    // Declared after Files, so it is destroyed first and the fake outlives its use as the file
    // API.
    TFileAPIOverride FUse{Files};
};

TEST_F(TFileEntryFixture, FolderEntriesOfTheSearchAreNoEntry)
{
    TFileEntryInfo info;
    for (const char16_t* name : {u".", u".."}) {
        // The search itself succeeds here, so the refusal has to come from looking at the name it
        // found.
        Files.Entry = EntryNamed(name, FILE_ATTRIBUTE_DIRECTORY_FLAG);
        EXPECT_FALSE(GetFileEntry(u"C:\\a\\.", info)) << U8(name);
        EXPECT_EQ(Files.Open, 0) << "the search is closed";
    }
}

TEST_F(TFileEntryFixture, TheRecordTakesTheSearchDataAndTheLocalTimes)
{
    // The extra bit 0x20000 must be dropped on the way: the record is expected to hold the archive
    // flag alone.
    Files.Entry = EntryNamed(u"Long File Name.jpeg", FILE_ATTRIBUTE_ARCHIVE_FLAG | 0x20000);
    std::u16string(u"LONGFI~1.JPE").copy(Files.Entry.AlternateFileName, 12);
    // The two halves join as 2 * 2^32 + 0x10 = 0x200000010, a size that does not fit in 32 bits.
    Files.Entry.FileSizeHigh = 2;
    Files.Entry.FileSizeLow = 0x10;
    Files.Entry.CreationTime = {2001, 1};
    Files.Entry.LastAccessTime = {2002, 2};
    Files.Entry.LastWriteTime = {2003, 3};

    TFileEntryInfo info;
    ASSERT_TRUE(GetFileEntry(u"C:\\pictures\\Long File Name.jpeg", info));
    EXPECT_EQ(U8(Files.Pattern), "C:\\pictures\\Long File Name.jpeg");
    EXPECT_EQ(Files.Open, 0);
    EXPECT_EQ(U8(info.ShortName), "LONGFI~1.JPE");
    EXPECT_EQ(info.DotPosition, 15);
    EXPECT_EQ(info.Attributes, FILE_ATTRIBUTE_ARCHIVE_FLAG);
    EXPECT_EQ(info.Size, 0x200000010);
    EXPECT_EQ(info.SizeOnDisk, 0x200000010);
    EXPECT_EQ(CompressedPaths, "") << "only compressed files are asked for their compressed size";
    EXPECT_EQ(info.CreationTime.Year, 2001);
    EXPECT_EQ(info.CreationTime.Day, 1);
    EXPECT_EQ(info.LastAccessTime.Year, 2002);
    EXPECT_EQ(info.LastWriteTime.Year, 2003);
    EXPECT_EQ(info.LastWriteTime.Day, 3);

    // info still holds 2003 from the call above, so a year of 0 shows that a failed conversion
    // clears the old time.
    TimesConvert = false;
    ASSERT_TRUE(GetFileEntry(u"C:\\pictures\\Long File Name.jpeg", info));
    EXPECT_EQ(info.LastWriteTime.Year, 0);
}

TEST_F(TFileEntryFixture, ACompressedFileTakesItsCompressedSizeOnDiskWhenKnown)
{
    Files.Entry = EntryNamed(u"big.bin", FILE_ATTRIBUTE_COMPRESSED_FLAG);
    Files.Entry.FileSizeLow = 1000;
    CompressedSize = 300;

    TFileEntryInfo info;
    ASSERT_TRUE(GetFileEntry(u"D:\\big.bin", info));
    EXPECT_EQ(CompressedPaths, "D:\\big.bin;");
    EXPECT_EQ(info.Size, 1000);
    EXPECT_EQ(info.SizeOnDisk, 300);

    // When the gate cannot tell the compressed size, the size on disk falls back to the plain size
    // of 1000.
    CompressedKnown = false;
    ASSERT_TRUE(GetFileEntry(u"D:\\big.bin", info));
    EXPECT_EQ(info.SizeOnDisk, 1000);

    // The folder flag outweighs the compressed one: both sizes become 0 although the entry says
    // 1000 and the gate would answer 300.
    Files.Entry.FileAttributes |= FILE_ATTRIBUTE_DIRECTORY_FLAG;
    CompressedKnown = true;
    ASSERT_TRUE(GetFileEntry(u"D:\\big.bin", info));
    EXPECT_EQ(info.Size, 0);
    EXPECT_EQ(info.SizeOnDisk, 0);
}

}  // namespace
