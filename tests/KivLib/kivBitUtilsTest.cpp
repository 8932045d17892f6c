/*
 * Pins down how TBitSet stores, drops and ignores bits, and compares the bit lookup tables and
 * counting functions with independently computed results. The bit set tests set bits and then read
 * the raw byte array, so they fix the storage layout as well as the answers. The table tests run
 * through the whole index range.
 */
#include "KivLib/kivBitUtils.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// Owns a bit set for one test.
class TBitSetFixture : public testing::Test {
protected:
    void TearDown() override { Free(Bits); }
    TBitSet* Bits = New<TBitSet>();
};

TEST_F(TBitSetFixture, ABitDroppedByShrinkingReadsFalseAfterGrowingAgain)
{
    Bits->SetCount(10);
    Bits->SetBit(9, true);
    Bits->SetBit(3, true);
    // Count 9 keeps bits 0 to 8, so bit 9 must be cleared now although its byte stays in use;
    // otherwise growing would bring it back.
    Bits->SetCount(9);
    EXPECT_FALSE(Bits->GetBit(9));
    Bits->SetCount(10);
    EXPECT_FALSE(Bits->GetBit(9));
    EXPECT_TRUE(Bits->GetBit(3));
}

TEST_F(TBitSetFixture, BitsAreStoredLowBitFirstInTheirBytes)
{
    Bits->SetCount(17);
    EXPECT_EQ(Bits->Bytes().size(), 3u);
    for (int32_t i : {0, 9, 16})
        Bits->SetBit(i, true);
    // Bit i sits in byte i / 8 under mask 1 << (i % 8): bit 9 gives 0x02 in byte 1.
    EXPECT_EQ(Bits->Bytes(), (TDynByteArray{0x01, 0x02, 0x01}));
    Bits->SetBit(9, false);
    EXPECT_EQ(Bits->Bytes(), (TDynByteArray{0x01, 0x00, 0x01}));
}

TEST_F(TBitSetFixture, ShrinkingClearsWholeBytesAndKeepsTheArray)
{
    Bits->SetCount(64);
    for (int32_t i = 0; i < 64; ++i)
        Bits->SetBit(i, true);
    Bits->SetCount(5);
    // Bits 0 to 4 survive as 0x1F, and the array keeps its eight bytes.
    EXPECT_EQ(Bits->Bytes(), (TDynByteArray{0x1F, 0, 0, 0, 0, 0, 0, 0}));
    Bits->SetCount(64);
    for (int32_t i = 5; i < 64; ++i)
        ASSERT_FALSE(Bits->GetBit(i)) << i;
    Bits->SetCount(0);
    EXPECT_EQ(Bits->Bytes(), TDynByteArray(8, 0));
}

TEST_F(TBitSetFixture, IndicesOutsideTheCountAreIgnored)
{
    Bits->SetCount(8);
    Bits->SetBit(8, true);
    Bits->SetBit(-1, true);
    EXPECT_FALSE(Bits->GetBit(8));
    EXPECT_FALSE(Bits->GetBit(-1));
    EXPECT_EQ(Bits->Bytes(), TDynByteArray{0});
    // A negative count is ignored, not taken as zero.
    Bits->SetCount(-3);
    EXPECT_EQ(Bits->Count(), 8);
}

TEST(BitTables, MatchTheBitsOfEveryValue)
{
    for (uint32_t v = 0; v < 65536; ++v) {
        ASSERT_EQ(BitCountTable[v], std::popcount(v)) << v;
        uint32_t reversed = 0;
        for (int bit = 0; bit < 16; ++bit)
            if (v & (1u << bit))
                reversed |= 0x8000u >> bit;
        ASSERT_EQ(WordReverseTable[v], reversed) << v;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        // Reversing a small value as a word puts the result in the high byte: 0x01 becomes 0x8000,
        // and shifting by 8 gives 0x80.
        ASSERT_EQ(ByteReverseTable[b], WordReverseTable[b] >> 8) << b;
        ASSERT_EQ(LeadingZeroTable[b], std::countl_zero(uint8_t(b))) << b;
        ASSERT_EQ(TrailingZeroTable[b], std::countr_zero(uint8_t(b))) << b;
    }
}

TEST(BitCounts, CountBothHalvesOfTheValue)
{
    struct TCase {
        uint32_t Value;
        int32_t Count;
        int32_t Parity;
    };
    for (TCase c : {TCase{0, 0, 0}, TCase{7, 3, 1}, TCase{0xFFFFFFFF, 32, 0}, TCase{0x80000000, 1, 1},
                    TCase{0x00010001, 2, 0}, TCase{0xF0000001, 5, 1}}) {
        EXPECT_EQ(BitCount32(c.Value), c.Count) << c.Value;
        EXPECT_EQ(Parity32(c.Value), c.Parity) << c.Value;
    }
}

}  // namespace
