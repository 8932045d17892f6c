/*
 * Checks how file paths gain and lose the long-path prefix, whether a path survives as 8-bit text,
 * and what the default file API answers. ToLongPath adds the prefix above 260 characters,
 * LongPathForm at any length, and network paths get a UNC variant. The 8-bit test replaces the
 * system's text conversion with its own mappings, so it doesn't depend on the machine's code page.
 * The default file API reports failure in its results and through the system gate's last error.
 */
#include "KivLib/winFileAPI.h"

#include <gtest/gtest.h>

#include "KivLib/zuSystemGate.h"
#include "support/TestSupport.h"

namespace {

// A path of exactly n characters: C:\ followed by folders of 50 x's.
std::u16string PathOfLength(size_t n, const std::u16string& start = u"C:")
{
    std::u16string path = start;
    while (path.size() < n) {
        path += u'\\';
        // The rest is measured after the backslash was added. For 260, five full rounds lead from
        // 2 to 257, then a backslash and two x's fill it up.
        path.append(std::min<size_t>(50, n - path.size()), u'x');
    }
    return path;
}

TEST(LongPath, OnlyPathsLongerThanTheClassicLimitGetAPrefix)
{
    const std::u16string at260 = PathOfLength(260);
    const std::u16string at261 = PathOfLength(261);
    const std::u16string unc261 = PathOfLength(261, u"\\\\server\\share");
    // Makes sure that the paths lie exactly on both sides of the limit, as the checks below mean
    // nothing otherwise.
    ASSERT_EQ(at260.size(), 260u);
    ASSERT_EQ(at261.size(), 261u);
    ASSERT_EQ(unc261.size(), 261u);

    EXPECT_EQ(ToLongPath(at260), at260);
    EXPECT_EQ(ToLongPath(at261), u"\\\\?\\" + at261);
    // Drops one of the two leading backslashes, as the prefix is followed by a single one.
    EXPECT_EQ(ToLongPath(unc261), u"\\\\?\\UNC" + unc261.substr(1));
    EXPECT_TRUE(ToLongPath(unc261).starts_with(u"\\\\?\\UNC\\server\\share\\"));
    // Already in the long form: left alone.
    EXPECT_EQ(ToLongPath(u"\\\\?\\" + at261), u"\\\\?\\" + at261);
    EXPECT_EQ(ToLongPath(u"\\\\server\\share\\a"), u"\\\\server\\share\\a");
    EXPECT_EQ(ToLongPath(u""), u"");

    // The form itself, at any length.
    EXPECT_EQ(LongPathForm(u"C:\\a"), u"\\\\?\\C:\\a");
    EXPECT_EQ(LongPathForm(u"\\\\server\\share"), u"\\\\?\\UNC\\server\\share");
    // A path that has the prefix already doesn't get a second one.
    EXPECT_EQ(LongPathForm(u"\\\\?\\C:\\a"), u"\\\\?\\C:\\a");
}

TEST(LongPath, FromLongPathGivesThePathTheRestOfTheSystemSees)
{
    // The UNC mark is recognised in lower case too, and its removal has to bring back the two
    // leading backslashes of a network path.
    struct TCase {
        std::u16string In;
        std::u16string Out;
    } cases[] = {
        {u"\\\\?\\C:\\prog\\show.exe", u"C:\\prog\\show.exe"},
        {u"\\\\?\\UNC\\server\\share\\show.exe", u"\\\\server\\share\\show.exe"},
        {u"\\\\?\\unc\\server\\share", u"\\\\server\\share"},
        {u"\\\\?\\UNC\\s", u"\\\\s"},
        // Too short for the UNC form (8 characters): only the prefix goes.
        {u"\\\\?\\UNC\\", u"UNC\\"},
        // Too short for a prefix (4 characters): unchanged.
        {u"\\\\?\\", u"\\\\?\\"},
        {u"C:\\prog\\show.exe", u"C:\\prog\\show.exe"},
        {u"\\\\server\\share", u"\\\\server\\share"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromLongPath(c.In.data(), int32_t(c.In.size())), c.Out) << std::string(c.In.begin(), c.In.end());

    // The count, not the terminating zero, ends the text.
    const char16_t buffer[] = u"\\\\?\\C:\\abc";
    // Eight characters reach just past the "a", and four of them are the prefix, which leaves
    // four. Zero or a negative count gives an empty text.
    EXPECT_EQ(FromLongPath(buffer, 8), u"C:\\a");
    EXPECT_EQ(FromLongPath(buffer, -1), u"");
    EXPECT_EQ(FromLongPath(buffer, 0), u"");
}

// A code page like 1252 with a best-fit mapping: Latin-1 maps to itself,
// U+0101 (a with macron) to a plain "a", everything else to "?".
std::string BestFitToAnsi(const char16_t* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += text[i] < 0x100 ? char(text[i]) : text[i] == 0x101 ? 'a' : '?';
    return out;
}

std::u16string LatinToWide(const char* text, size_t length)
{
    std::u16string out;
    // Without the cast a signed char would extend its sign, and 0xE9 would become U+FFE9 instead
    // of U+00E9.
    for (size_t i = 0; i < length; ++i)
        out += char16_t(static_cast<unsigned char>(text[i]));
    return out;
}

TEST(LongPath, PathToAnsiIsTrueOnlyWhenTheEightBitTextNamesTheSameFile)
{
    TTextGateOverride gate;
    gate.Gate().WideToAnsi = BestFitToAnsi;
    gate.Gate().AnsiToWide = LatinToWide;
    // The mappings are set before this call, which puts them into effect.
    gate.Apply();

    // The way back shows the difference: U+00E9 returns as itself, but U+0101 becomes "a" and
    // returns as "a".
    struct TCase {
        std::u16string Path;
        std::string Ansi;
        bool Same;
    } cases[] = {
        {u"C:\\SHOW~1\\PIC.JPG", "C:\\SHOW~1\\PIC.JPG", true},
        {u"C:\\caf\u00E9\\pic.jpg", "C:\\caf\xE9\\pic.jpg", true},
        // A look-alike would name another file, a "?" would be a mask.
        {u"C:\\\u0101\\pic.jpg", "C:\\a\\pic.jpg", false},
        {u"C:\\\u65E5\u672C\\pic.jpg", "C:\\??\\pic.jpg", false},
    };
    for (const auto& c : cases) {
        // A text that has to be replaced even when the result is false.
        std::string ansi = "old";
        EXPECT_EQ(PathToAnsi(c.Path, ansi), c.Same) << c.Ansi;
        EXPECT_EQ(ansi, c.Ansi);
    }
}

TEST(FileAPIGate, TheHarmlessGateFailsEveryCallWithNotImplemented)
{
    TFileAPI& gate = DefaultFileAPI();
    TWin32FindData data;
    // Starts at a value other than zero, so the check after ReadFile shows that a failed read
    // clears it.
    uint32_t count = 7;
    std::string shortPath;
    uint8_t byte = 0;

    // Cleared first, so the error code found afterwards must come from the call under test.
    SystemGate().SetLastError(0);
    EXPECT_EQ(gate.CreateFile(u"C:\\a", GENERIC_READ_ACCESS, 0, nullptr, OPEN_EXISTING_DISPOSITION, 0, nullptr),
              INVALID_FILE_HANDLE);
    EXPECT_EQ(SystemGate().GetLastError(), ERROR_CALL_NOT_IMPLEMENTED_CODE);
    EXPECT_EQ(gate.FindFirstFile(u"C:\\*.*", data), INVALID_FILE_HANDLE);
    EXPECT_EQ(gate.GetFileAttributes(u"C:\\"), INVALID_FILE_ATTRIBUTES_VALUE);
    // Zero would be a valid size or position, so failure is told by -1.
    EXPECT_EQ(gate.GetFileSize(nullptr), -1);
    EXPECT_EQ(gate.FileSeek(nullptr, FILE_BEGIN_ORIGIN, 0), -1);
    EXPECT_FALSE(gate.ReadFile(nullptr, &byte, 1, count, nullptr));
    EXPECT_EQ(count, 0u);
    SystemGate().SetLastError(0);
    EXPECT_FALSE(gate.FlushFileBuffers(nullptr));
    EXPECT_EQ(SystemGate().GetLastError(), ERROR_CALL_NOT_IMPLEMENTED_CODE);
    EXPECT_EQ(gate.GetModuleFileName(nullptr), u"");
    EXPECT_FALSE(gate.GetShortPathA(u"C:\\a", shortPath));
    // The call fails but still hands back the path it was given as 8-bit text.
    EXPECT_EQ(shortPath, "C:\\a");
}

}  // namespace
