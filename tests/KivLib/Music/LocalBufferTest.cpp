/*
 * Checks the byte buffer that collects stream data: it is filled up to a stream position, emptied
 * from the front by Consume, or moved as a whole into another buffer by AppendBuffer.
 */
#include "KivLib/Music/LocalBuffer.h"

#include <gtest/gtest.h>

#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"

namespace {

TEST(LocalBuffer, GrowsKeepingItsDataAndReadsNoFurtherThanTheEndPosition)
{
    auto b = MakeOwned<TLocalBuffer>();
    b->Grow(10);
    auto s = ProbeWith(CountingBytes(100));
    s->SetPosition(5);
    EXPECT_TRUE(b->ReadFromStream(*s, 12));
    // The 12 is a position in the stream, not a count: from 5 up to 12 makes 7 bytes, although 10
    // were free.
    EXPECT_EQ(b->Fill(), 7u);
    EXPECT_FALSE(b->ReadFromStream(*s, 12)) << "at the end position";
    b->Grow(10);
    // Grow adds to the capacity, while Reserve below asks for free space beyond the 7 bytes held.
    EXPECT_EQ(b->Capacity(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->GetData()), 7), CountingBytes(12).substr(5));
    b->Reserve(30);
    EXPECT_EQ(b->GetFree(), 30u);
    s->SetPosition(100);
    EXPECT_FALSE(b->ReadFromStream(*s, 1000)) << "nothing read at the stream's end";

    b->Consume(3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->GetData()), 4), CountingBytes(12).substr(8));
    // Consuming more than is held just empties the buffer.
    b->Consume(100);
    EXPECT_EQ(b->Fill(), 0u);
}

TEST(LocalBuffer, AppendMovesEverythingAndRefusesToOverrun)
{
    auto a = MakeOwned<TLocalBuffer>();
    auto b = MakeOwned<TLocalBuffer>();
    a->Grow(8);
    b->Grow(8);
    auto s = ProbeWith("abcdefgh");
    ASSERT_TRUE(b->ReadFromStream(*s, 8));
    EXPECT_TRUE(a->AppendBuffer(*b));
    EXPECT_EQ(b->Fill(), 0u);
    EXPECT_FALSE(a->AppendBuffer(*b)) << "nothing moved";
    s->SetPosition(0);
    ASSERT_TRUE(b->ReadFromStream(*s, 8));
    TDebugOutCapture debug;
    // The target already holds 8 of its 8 bytes.
    EXPECT_THROW(a->AppendBuffer(*b), EAbort);
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_NE(debug.Lines()[0].find(LocalBufferOverrunText), std::string::npos);
    EXPECT_EQ(a->Fill(), 8u) << "nothing written past the block";
}

}  // namespace
