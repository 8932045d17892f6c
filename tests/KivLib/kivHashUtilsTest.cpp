/*
 * Checks the string hash functions against known values and then the TIntHashList built as a table
 * of string keys and integer values. The list keeps its entries in one array in the order they
 * were added, and the same records hold the chain heads. The tests follow that layout through
 * growth, chaining and rehashing, where indices must stay while chains are rebuilt.
 */
#include "KivLib/kivHashUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "KivLib/zuExceptions.h"

TEST(HashUtils, HashAnsiIsTheElfHash)
{
    struct TCase {
        std::string Text;
        uint32_t Hash;
    };
    // Each step multiplies by 16 and adds the byte: AB gives 65 * 16 + 66 = 1106.
    const TCase cases[] = {
        {"", 0},
        {"A", 65},
        {"AB", 1106},
        {"Project.yal", 200460668},
        {"C:\\SHOWS\\HOLIDAY\\IMG_0001.JPG", 215337543},
        {std::string(100, 'x'), 524280},
        {"\xFF\xFE\x80", 0xFF * 256 + 0xFE * 16 + 0x80},  // bytes count unsigned
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HashAnsi(c.Text), c.Hash) << c.Text;
    // The top four bits are folded back in and cleared after each byte, so even a long text hashes
    // below 2^28.
    EXPECT_LT(HashAnsi(std::string(5000, '\xFF')), 0x10000000u);
}

TEST(HashUtils, HashWideUsesOnlyTheLowByteOfEachUnit)
{
    EXPECT_EQ(HashWide(u""), 0u);
    EXPECT_EQ(HashWide(u"C:\\SHOWS\\HOLIDAY\\IMG_0001.JPG"), 215337543u);
    // U+0141 and U+0041 share the low byte 0x41.
    EXPECT_EQ(HashWide(u"\u0141B"), HashWide(u"AB"));
    EXPECT_EQ(HashWide(u"\u0441\u0442"), HashAnsi("\x41\x42"));
    EXPECT_NE(HashWide(u"AB"), HashWide(u"BA"));
}

TEST(HashUtils, HashWideModIsTheBucketNumber)
{
    // 1106 % 251 = 102. A modulus of 0 must raise instead of dividing.
    EXPECT_EQ(HashWideMod(u"AB", 251), 1106u % 251);
    EXPECT_EQ(HashWideMod(u"Project.yal", 9973), 200460668u % 9973);
    EXPECT_EQ(HashWideMod(u"anything", 1), 0u);
    EXPECT_THROW(HashWideMod(u"AB", 0), EAbort);
}

TEST(IntHashList, GrowsByDoublingAndKeepsEveryValue)
{
    TIntHashList list;
    EXPECT_EQ(list.IndexOf("a"), -1);
    EXPECT_EQ(list.GetValue("a", -5), -5);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 40; ++i) {
        list.SetValue("key" + std::to_string(i), i * 10);
        capacities.push_back(list.Capacity);
    }
    // Sixteen items fit the first capacity. The 17th, at index 16, doubles it to 32, and the 33rd
    // to 64.
    EXPECT_EQ(capacities[0], 16);
    EXPECT_EQ(capacities[15], 16);
    EXPECT_EQ(capacities[16], 32);
    EXPECT_EQ(capacities[32], 64);
    EXPECT_EQ(list.Count, 40);
    EXPECT_EQ(static_cast<int32_t>(list.Items.size()), list.Capacity);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(list.IndexOf("key" + std::to_string(i)), i);
        EXPECT_EQ(list.GetValue("key" + std::to_string(i), -1), i * 10);
    }
    EXPECT_EQ(list.GetValue("KEY1", -1), -1);  // exact comparison
    EXPECT_EQ(list.GetValue("key", -1), -1);

    list.SetValue("key7", 777);  // changes, adds nothing
    EXPECT_EQ(list.Count, 40);
    EXPECT_EQ(list.GetValue("key7", -1), 777);
}

TEST(IntHashList, ChainsListTheirItemsNewestFirst)
{
    // Three keys forced into one chain by their hashes.
    TIntHashList list;
    // Add takes the hash from the caller. With capacity 16, the hashes 3, 19 and 35 all fall into
    // chain 3.
    EXPECT_EQ(list.Add("a", 3, 1), 0);
    EXPECT_EQ(list.Add("b", 3 + 16, 2), 1);
    EXPECT_EQ(list.Add("c", 3 + 32, 3), 2);
    auto chain = [&](uint32_t k) {
        std::vector<std::string> keys;
        // Head holds the index plus one, so 0 marks an empty chain, while Next holds a plain index
        // and is negative at the end.
        for (int32_t i = list.Items[k].Head - 1; i >= 0; i = list.Items[i].Next)
            keys.push_back(list.Items[i].Key);
        return keys;
    };
    EXPECT_EQ(chain(3), (std::vector<std::string>{"c", "b", "a"}));
    // With 32 chains, 35 still falls into chain 3 but 19 gets its own. The newest-first order must
    // survive the relinking.
    list.Rehash(32);
    EXPECT_EQ(chain(3), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(chain(19), (std::vector<std::string>{"b"}));
    EXPECT_EQ(list.Items[0].Head, 0);
}

TEST(IntHashList, RehashNeedsAPowerOfTwoThatHoldsTheItems)
{
    TIntHashList list;
    for (int i = 0; i < 20; ++i)
        list.SetValue(std::to_string(i), i);
    // The refused calls must leave the capacity at 32: 48 is no power of two, and 16 cannot hold
    // 20 items.
    EXPECT_THROW(list.Rehash(48), EAbort);
    EXPECT_THROW(list.Rehash(16), EAbort);  // would lose items
    EXPECT_THROW(list.Rehash(-4), EAbort);
    EXPECT_EQ(list.Capacity, 32);
    list.Rehash(128);
    EXPECT_EQ(list.Capacity, 128);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(list.GetValue(std::to_string(i), -1), i);
}
