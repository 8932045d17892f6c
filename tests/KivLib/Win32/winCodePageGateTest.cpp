// The code-page table and the ANSI reader on the real system: the table of
// the system's ANSI code page, and tables built by number for the double-byte
// code pages 932 (Japanese) and 936 (Simplified Chinese).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KivLib/kivAnsiReader.h"
#include "KivLib/zuCharConvert.h"
#include "support/FakeCodePages.h"
#include "support/TextTestSupport.h"

namespace {

// Skips the test when the system has no tables of the code page.
#define REQUIRE_CODE_PAGE(cp)                                        \
    do {                                                             \
        CPINFO info_;                                                \
        if (!GetCPInfo(cp, &info_))                                  \
            GTEST_SKIP() << "the system has no code page " << (cp);  \
    } while (0)

// Checks the global table byte by byte against what the system itself answers for its ANSI code
// page, so it holds whichever code page the machine uses.
TEST(WindowsCodePages, TheGlobalTableIsTheSystemsAnsiCodePage)
{
    ASSERT_NE(GlobalAnsiCodePage, nullptr);
    EXPECT_EQ(AnsiCodePage, int32_t(GetACP()));
    CPINFO info = {};
    ASSERT_TRUE(GetCPInfo(UINT(AnsiCodePage), &info));
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        wchar_t c = 0;
        const bool lead = IsDBCSLeadByteEx(UINT(AnsiCodePage), BYTE(b));
        EXPECT_EQ(GlobalAnsiCodePage->LeadInfo(uint8_t(b)) != nullptr, bool(lead)) << b;
        // A lead byte alone is not a whole character, so only the other bytes are converted and
        // compared, and only where the system yields exactly one unit.
        if (!lead && MultiByteToWideChar(UINT(AnsiCodePage), 0, &byte, 1, &c, 1) == 1) {
            EXPECT_EQ(GlobalAnsiCodePage->CharOf(uint8_t(b)), char16_t(c)) << b;
        }
    }
}

TEST(WindowsCodePages, CodePage1252)
{
    REQUIRE_CODE_PAGE(1252);
    TOwned<TAnsiCodePage> table(New<TAnsiCodePage>(1252));
    EXPECT_EQ(table->CharOf(0x41), u'A');
    // Byte 0x80 becomes U+20AC here, while a plain widening of the byte would give U+0080. 0xE9
    // below keeps its value either way.
    EXPECT_EQ(table->CharOf(0x80), 0x20AC);
    EXPECT_EQ(table->CharOf(0x9F), 0x0178);
    EXPECT_EQ(table->CharOf(0xE9), 0x00E9);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(table->LeadInfo(uint8_t(b)), nullptr);

    fakecp::TGlobalTable global(table.get());
    // The space after \x80 also ends the escape; without it the digits 10 would be read as part of
    // the hex number.
    auto stream = ProbeWith("caf\xE9 \x80 10");
    TOwned<TTextReader> reader(CreateTextReader(stream.get()));
    EXPECT_EQ(reader->ClassName(), "TAnsiReader");
    EXPECT_EQ(DrainReader(*reader, 100), u"caf\u00E9 \u20AC 10");
}

TEST(WindowsCodePages, CodePage932PairsAcrossABlockBoundary)
{
    REQUIRE_CODE_PAGE(932);
    TOwned<TAnsiCodePage> table(New<TAnsiCodePage>(932));
    // These are the first and last bytes of the two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC.
    // The loop below takes bytes outside them, 0x80, 0xA0 and 0xFD directly at their edges.
    for (uint8_t lead : {0x81, 0x9F, 0xE0, 0xFC})
        EXPECT_NE(table->LeadInfo(lead), nullptr) << int(lead);
    for (uint8_t b : {0x41, 0x80, 0xA0, 0xA1, 0xDF, 0xFD})
        EXPECT_EQ(table->LeadInfo(b), nullptr) << int(b);
    // Chars is indexed by the trail byte itself, not by its distance from the first valid trail
    // byte.
    EXPECT_EQ(table->LeadInfo(0x82)->Chars[0x9F], 0x3041);  // hiragana small a
    EXPECT_EQ(table->LeadInfo(0x82)->Chars[0xA0], 0x3042);  // hiragana a
    EXPECT_EQ(table->LeadInfo(0x81)->Chars[0x40], 0x3000);  // ideographic space
    EXPECT_EQ(table->LeadInfo(0x88)->Chars[0x9F], 0x4E9C);
    EXPECT_EQ(table->CharOf(0xB1), 0xFF71);  // half-width katakana a
    EXPECT_EQ(table->CharOf(0x41), u'A');

    fakecp::TGlobalTable global(table.get());
    // With one byte less than a block in front, 0x82 is the last byte of the first block and its
    // trail byte 0xA0 the first of the second. The single byte 0xB1 and the pair 0x88 0x9F then
    // show that pairing is still in step.
    const std::string bytes = std::string(AnsiReaderBlockSize - 1, 'a') + "\x82\xA0" + "\xB1" + "\x88\x9F";
    const std::u16string expected = std::u16string(AnsiReaderBlockSize - 1, u'a') + u"\u3042\uFF71\u4E9C";
    // The piece size must not change the text, from one byte at a time up to 1 << 20.
    for (int32_t piece : {1, 1000, 1 << 20}) {
        auto stream = DribbleWith(bytes, piece);
        TOwned<TTextReader> reader(CreateTextReader(stream.get()));
        EXPECT_EQ(DrainReader(*reader, 4096), expected) << piece;
    }
}

TEST(WindowsCodePages, CodePage936)
{
    REQUIRE_CODE_PAGE(936);
    TOwned<TAnsiCodePage> table(New<TAnsiCodePage>(936));
    for (uint8_t lead : {0x81, 0xB0, 0xFE})
        EXPECT_NE(table->LeadInfo(lead), nullptr) << int(lead);
    // 0x80 lies just below the first lead byte 0x81, and 0xFE above is the last one.
    EXPECT_EQ(table->LeadInfo(0x80), nullptr);
    EXPECT_EQ(table->LeadInfo(0xB0)->Chars[0xA1], 0x554A);
    EXPECT_EQ(table->LeadInfo(0xD6)->Chars[0xD0], 0x4E2D);
}

}  // namespace
