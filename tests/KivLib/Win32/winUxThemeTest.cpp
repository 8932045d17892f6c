/*
 * Checks the reference count that keeps uxtheme.dll loaded: a helper adds references by writing
 * the shared globals under the lock, and the tests drop them through ReleaseThemeLibrary. The
 * count, the module handle and the entry point table are global state, so the fixture demands a
 * count of zero before a test and releases what is left after it. Without that, one test's
 * references would shift the counts the next one expects.
 */
#include "KivLib/Win32/winUxTheme.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KivLib/SysLock.h"

namespace {

// Takes references of the theme library the way a user of the table would:
// under the lock, the library loaded and the table filled once.
void TakeThemeReferences(int32_t count)
{
    ThemeLibraryLock->Enter();
    if (!ThemeLibrary) {
        ThemeLibrary = LoadLibraryW(L"uxtheme.dll");
        for (size_t i = 0; i < ThemeEntryPointCount; ++i)
            ThemeEntryPoints[i] = GetProcAddress(ThemeLibrary, ThemeEntryPointNames[i]);
    }
    ThemeLibraryReferences += count;
    ThemeLibraryLock->Leave();
}

size_t FilledEntries()
{
    size_t filled = 0;
    for (FARPROC entry : ThemeEntryPoints)
        filled += entry != nullptr;
    return filled;
}

class ThemeLibraryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ThemeLibraryReferences, 0); }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early with references still held; releasing them
        // here lets the next SetUp find zero.
        while (ThemeLibraryReferences > 0)
            ReleaseThemeLibrary();
        EXPECT_EQ(ThemeLibrary, nullptr);
    }
};

TEST_F(ThemeLibraryTest, TheLastReleaseFreesTheLibraryAndClearsTheTable)
{
    TakeThemeReferences(2);
    ASSERT_NE(ThemeLibrary, nullptr);
    // The table names the library's exports.
    EXPECT_NE(ThemeEntryPoints[0], nullptr);
    EXPECT_EQ(ThemeEntryPoints[0], GetProcAddress(ThemeLibrary, "OpenThemeData"));
    const size_t filled = FilledEntries();
    // GetProcAddress gives null for a name the installed DLL does not export, so more than half of
    // the table is required, not all of it.
    EXPECT_GT(filled, ThemeEntryPointCount / 2);

    ReleaseThemeLibrary();
    EXPECT_EQ(ThemeLibraryReferences, 1);
    EXPECT_NE(ThemeLibrary, nullptr);
    EXPECT_EQ(FilledEntries(), filled);

    ReleaseThemeLibrary();
    EXPECT_EQ(ThemeLibraryReferences, 0);
    EXPECT_EQ(ThemeLibrary, nullptr);
    EXPECT_EQ(FilledEntries(), 0u);
}

TEST_F(ThemeLibraryTest, ReleasingWithoutAReferenceDoesNothing)
{
    ReleaseThemeLibrary();
    ReleaseThemeLibrary();
    // Two surplus releases must not take the count to -2, or the reference taken below would only
    // bring it to -1.
    EXPECT_EQ(ThemeLibraryReferences, 0);
    EXPECT_EQ(ThemeLibrary, nullptr);
    // A later reference still counts from zero.
    TakeThemeReferences(1);
    ReleaseThemeLibrary();
    EXPECT_EQ(ThemeLibraryReferences, 0);
    EXPECT_EQ(ThemeLibrary, nullptr);
}

TEST_F(ThemeLibraryTest, ThreadsReleaseEveryReferenceOnce)
{
    constexpr int32_t Threads = 8;
    constexpr int32_t PerThread = 250;
    // 8 * 250 = 2000 references meet exactly 2000 releases, so a lost decrement would leave the
    // count above zero.
    TakeThemeReferences(Threads * PerThread);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < Threads; ++t)
        threads.emplace_back([] {
            for (int32_t i = 0; i < PerThread; ++i)
                ReleaseThemeLibrary();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ThemeLibraryReferences, 0);
    EXPECT_EQ(ThemeLibrary, nullptr);
    EXPECT_EQ(FilledEntries(), 0u);
}

}  // namespace
