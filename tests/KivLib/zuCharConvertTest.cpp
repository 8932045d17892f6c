/*
 * Checks how bytes in an ANSI code page become UTF-16 characters, and how the program picks its
 * code page. BuildTable makes a table from the fake code pages of the test support, and FakeSingle
 * and FakePair give the characters it should hold. A converter comes from such a table, takes its
 * bytes through SetData, and moves its position on as Convert reads them. The last test works on
 * process-wide state, the system kind and AnsiCodePage, and puts both back at its end.
 */
#include "KivLib/zuCharConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KivLib/zuSysInfo.h"
#include "support/FakeCodePages.h"
#include "support/TestSupport.h"

namespace {

using namespace fakecp;

// The span views the memory of s and owns nothing, so it is valid only as long as that string. A
// literal passed here makes a temporary string that ends with the calling statement.
std::span<const uint8_t> Bytes(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(AnsiCodePageTable, ADoubleByteCodePageMapsSingleBytesAndPairs)
{
    auto table = BuildTable(DoubleByte);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const auto byte = uint8_t(b);
        const TDBCSInfo* info = table->LeadInfo(byte);
        ASSERT_EQ(info != nullptr, IsFakeLead(byte)) << b;
        if (info) {
            // A lead byte has no character of its own: CharOf gives 0, and the 256 entries of its
            // TDBCSInfo are indexed by the trail byte.
            EXPECT_EQ(table->CharOf(byte), 0) << b;
            for (int t = 0; t < 256; ++t)
                ASSERT_EQ(info->Chars[size_t(t)], FakePair(byte, uint8_t(t))) << b << " " << t;
        } else
            EXPECT_EQ(table->CharOf(byte), FakeSingle(byte)) << b;
    }
    EXPECT_EQ(table->CodePage(), int32_t(DoubleByte));
}

TEST(AnsiCodePageTable, SingleByteTablesAndTheLimitOfFiveRanges)
{
    auto latin = BuildTable(1252);
    struct TCase {
        uint8_t Byte;
        char16_t Char;
    };
    // 0 stands both for the real character of byte 0x00 and for a byte without one, such as 0x81,
    // so CharOf alone cannot tell them apart.
    for (const auto& c : {TCase{0x41, u'A'}, TCase{0x00, 0}, TCase{0x80, 0x20AC}, TCase{0x81, 0}, TCase{0xE9, 0xE9},
                          TCase{0xFF, 0xFF}}) {
        EXPECT_EQ(latin->CharOf(c.Byte), c.Char) << int(c.Byte);
        EXPECT_EQ(latin->LeadInfo(c.Byte), nullptr);
    }
    // A code page the system does not know has no lead bytes and no
    // characters.
    auto unknown = BuildTable(12345);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(unknown->LeadInfo(uint8_t(b)), nullptr);
        EXPECT_EQ(unknown->CharOf(uint8_t(b)), 0);
    }
    // Only five ranges are taken.
    auto six = BuildTable(SixRanges);
    for (uint8_t b : {0x81, 0x83, 0x85, 0x87, 0x89})
        EXPECT_NE(six->LeadInfo(b), nullptr) << int(b);
    for (uint8_t b : {0x80, 0x82, 0x8A, 0x8B, 0x8C})
        EXPECT_EQ(six->LeadInfo(b), nullptr) << int(b);
    // A byte outside the ranges taken is an ordinary single byte, so it has its own character
    // instead of the 0 of a lead byte.
    EXPECT_EQ(six->CharOf(0x8B), FakeSingle(0x8B));
}

TEST(AnsiConverter, ConvertsWithinTheArrayAndKeepsALeadByteWithoutItsTrail)
{
    auto table = BuildTable(DoubleByte);
    // Count limits the characters to convert and Room is the length of the output text.
    // PositionAfter is the index of the first byte not consumed.
    struct TCase {
        const char* Name;
        std::string Data;
        int32_t Count;
        int32_t Room;
        std::u16string Text;
        int32_t PositionAfter;
    };
    // A pair gives one character for two bytes, so a count of 2 can move the position by 4. A lead
    // byte at the end gives nothing and the position stays on it: "ab\xE0" stops at 2. The literal
    // before "c" is split because c is a hex digit and would join the escape \x42. The single NUL
    // needs the counted constructor, as a plain literal would end at it.
    const TCase cases[] = {
        {"single bytes", "ab\xA1", 10, 10, u"ab\uFF21", 3},
        {"a pair", "a\x82\x41z", 10, 10, {u'a', FakePair(0x82, 0x41), u'z'}, 4},
        {"a pair without character", "\x82\x20", 10, 10, std::u16string(1, u'\0'), 2},
        {"lead byte at the end", "ab\xE0", 10, 10, u"ab", 2},
        {"only a lead byte", "\xFF", 10, 10, u"", 0},
        {"cut to the count", "abcdef", 2, 10, u"ab", 2},
        {"cut to the room", "abcdef", 10, 3, u"abc", 3},
        {"pairs count as one character", "\x81\x41\x81\x42" "c", 2, 10, {FakePair(0x81, 0x41), FakePair(0x81, 0x42)}, 4},
        {"empty", "", 5, 5, u"", 0},
    };
    for (const auto& c : cases) {
        TOwned<TCharConverter> converter(table->CreateConverter());
        EXPECT_EQ(converter->GetCodePage(), table.get());
        converter->SetData(Bytes(c.Data));
        std::u16string text(size_t(c.Room), u'.');
        // The 1 is the first character of the text, as the start index counts from one. The result
        // is the number of characters written.
        const int32_t n = converter->Convert(text, 1, c.Count);
        EXPECT_EQ(text.substr(0, size_t(n)), c.Text) << c.Name;
        EXPECT_EQ(converter->Position(), c.PositionAfter) << c.Name;
    }
}

TEST(AnsiConverter, PositionsAndWritesAreCutToTheArray)
{
    auto table = BuildTable(1252);
    TOwned<TCharConverter> converter(table->CreateConverter());
    converter->SetPosition(3);
    EXPECT_EQ(converter->Position(), 0);  // empty array
    converter->SetData(Bytes("0123456789"));
    // SetPosition keeps to 0 to 9 for ten bytes, so it cannot reach the end, whereas Convert
    // leaves the position at the size once all is read.
    const std::pair<int32_t, int32_t> clamps[] = {{-5, 0}, {4, 4}, {9, 9}, {10, 9}, {1000, 9}};
    for (auto [asked, got] : clamps) {
        converter->SetPosition(asked);
        EXPECT_EQ(converter->Position(), got) << asked;
    }
    struct TCase {
        int32_t Start;
        int32_t Count;
        std::string After;
    };
    // Start may lie before the array; the source bytes that would land there are lost. Start -2
    // with count 5 drops "ab" and writes "cde" at 0. A count of 99 is cut to the six source bytes,
    // and a range wholly outside changes nothing.
    const TCase writes[] = {
        {2, 3, "01abc56789"}, {-2, 5, "cde3456789"}, {8, 5, "01234567ab"},
        {0, 99, "abcdef6789"}, {10, 3, "0123456789"}, {-7, 5, "0123456789"},
    };
    for (const auto& w : writes) {
        converter->SetData(Bytes("0123456789"));
        converter->WriteData(Bytes("abcdef"), w.Start, w.Count);
        EXPECT_EQ(std::string(converter->Data().begin(), converter->Data().end()), w.After) << w.Start;
    }
    std::u16string text = u"....";
    TDebugOutCapture quiet;
    // With four characters, 0 and 5 are the nearest start indexes outside the text.
    EXPECT_THROW(converter->Convert(text, 0, 1), EAbort);
    EXPECT_THROW(converter->Convert(text, 5, 1), EAbort);
}

TEST(AnsiCodePageChoice, NewerSystemsTakeGetACPOlderOnesTheThreadLocale)
{
    // Static, so that the lambda below can read it without a capture and each case can change the
    // answer after Apply.
    static const char* LocaleText = nullptr;
    TCodePageGateOverride gate;
    gate.Gate().GetACP = [] { return 1250u; };
    gate.Gate().ThreadLocaleInfoA = [](uint32_t lcType, char* data, int32_t size) -> int32_t {
        if (!LocaleText || lcType != LOCALE_IDEFAULTANSICODEPAGE_VALUE)
            return 0;
        // The length includes the closing NUL: "932" gives 4. "123456" needs 7 bytes and must
        // still fit, while "1234567" needs 8 and is expected to give 0.
        const int32_t n = int32_t(std::strlen(LocaleText)) + 1;
        if (n > size)
            return 0;
        std::memcpy(data, LocaleText, size_t(n));
        return n;
    };
    gate.Apply();
    const TOSKind savedKind = GetOSKind();
    const int32_t savedPage = AnsiCodePage;
    struct TCase {
        TOSKind Kind;
        const char* Locale;
        int32_t Expected;
    };
    // The first three kinds ignore the locale text and take 1250 from GetACP. The others read the
    // number from the locale, where a failed call, an empty text or a stray letter gives 0.
    const TCase cases[] = {
        {osWin2000, "932", 1250}, {osWinXP, nullptr, 1250}, {osWinLater, "936", 1250},
        {osWin98, "932", 932},    {osWinMe, "1251", 1251},  {osWinNT3, "874", 874},
        {osUnknown, "936", 936},  {osWin95, nullptr, 0},    {osWin98, "12a", 0},
        {osWin98, "", 0},         {osWin98, "123456", 123456}, {osWin98, "1234567", 0},
    };
    for (const auto& c : cases) {
        SetOSKind(c.Kind);
        LocaleText = c.Locale;
        // -1 marks the page as not yet chosen; without it the result of the case before would
        // stay.
        AnsiCodePage = -1;
        SelectAnsiCodePage();
        EXPECT_EQ(AnsiCodePage, c.Expected) << int(c.Kind) << " " << (c.Locale ? c.Locale : "(fails)");
    }
    // Once chosen it stays.
    SetOSKind(osWinXP);
    // The last case left 0, and a new choice on osWinXP would give 1250. So 0 counts as a choice
    // already made.
    SelectAnsiCodePage();
    EXPECT_EQ(AnsiCodePage, 0);
    SetOSKind(savedKind);
    AnsiCodePage = savedPage;
}

}  // namespace
