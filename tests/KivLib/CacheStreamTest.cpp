/*
 * Exercises a caching stream through one fixture that stacks three streams: a probe over counted
 * bytes, a window of the same size on top of it, and the cache reading from that window. The tests
 * act on the cache and then look at the probe's position, its log of reads or its read budget to
 * see what really reached the source.
 */
#include "KivLib/CacheStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamTestSupport.h"

namespace {

struct TCacheFixture {
    explicit TCacheFixture(size_t size)
        : Bytes(CountingBytes(size)),
          Inner(ProbeWith(Bytes)),
          Window(MakeOwned<TPartialStream>(Inner.get(), false, 0, static_cast<int64_t>(size))),
          Cache(MakeOwned<TCacheStream>(*Window))
    {
    }
    std::string Read(int32_t count)
    {
        std::vector<uint8_t> buffer(static_cast<size_t>(count));
        // Cut to the count really read, so a short read gives a shorter string and an exhausted
        // source an empty one.
        buffer.resize(static_cast<size_t>(Cache->ReadBuf(buffer, count)));
        return std::string(buffer.begin(), buffer.end());
    }

    // The order of the members matters: each is built from those above it, and they are destroyed
    // in reverse, so the cache goes before the window it reads.
    std::string Bytes;
    TOwned<TProbeStream> Inner;
    TOwned<TPartialStream> Window;
    TOwned<TCacheStream> Cache;
};

TEST(CacheStream, CopiesTheSourceBlockByBlockAsReadingAdvances)
{
    TCacheFixture f(5000);
    EXPECT_EQ(f.Cache->GetSize(), 5000);
    EXPECT_EQ(f.Inner->GetPosition(), 0);
    EXPECT_EQ(f.Read(10), f.Bytes.substr(0, 10));
    // Ten bytes were asked for and a block of 4096 was fetched; the next block is cut at the
    // source's end, 5000 and not 8192.
    EXPECT_EQ(f.Inner->GetPosition(), 4096);
    f.Cache->SetPosition(4095);
    EXPECT_EQ(f.Inner->GetPosition(), 4096);
    EXPECT_EQ(f.Read(2), f.Bytes.substr(4095, 2));
    EXPECT_EQ(f.Inner->GetPosition(), 5000);
    // Back and forth without touching the source again.
    f.Inner->Reads.clear();
    f.Cache->SetPosition(3);
    EXPECT_EQ(f.Read(6000), f.Bytes.substr(3));
    EXPECT_TRUE(f.Inner->Reads.empty());
}

TEST(CacheStream, PositionOrReadBeyondTheSourceRaisesTheSilentException)
{
    TCacheFixture f(5000);
    EXPECT_THROW(f.Cache->SetPosition(5001), EAbort);
    f.Cache->SetPosition(5000);
    EXPECT_EQ(f.Cache->GetPosition(), 5000);
    EXPECT_EQ(f.Read(10), "");
    EXPECT_THROW(f.Cache->Fill(5001), EAbort);
}

TEST(CacheStream, ReadsOnlyIntoTheBufferStart)
{
    TCacheFixture f(100);
    std::vector<uint8_t> buffer(10);
    EXPECT_THROW(f.Cache->Read(buffer, 4, 1), EAbort);
}

TEST(CacheStream, CountsOnlyWhatTheSourceReallyGave)
{
    TCacheFixture f(10000);
    // The source claims 10000 bytes but gives out after 6000.
    f.Inner->ReadBudget = 6000;
    f.Cache->SetPosition(4990);
    EXPECT_EQ(f.Read(2000), f.Bytes.substr(4990, 1010));
    EXPECT_EQ(f.Cache->GetPosition(), 6000);
    f.Cache->SetPosition(5998);
    // Two bytes are left before 6000, too few for the integer.
    EXPECT_THROW(f.Cache->ReadInteger(), EStreamReadError);
    // 8000 is within the claimed 10000, so nothing is raised, but the position stops at the bytes
    // obtained.
    f.Cache->SetPosition(8000);
    EXPECT_EQ(f.Cache->GetPosition(), 6000);

    // Once the source gives again, filling goes on where it stopped.
    f.Inner->ReadBudget = INT64_MAX;
    f.Cache->SetPosition(6000);
    EXPECT_EQ(f.Read(5000), f.Bytes.substr(6000));
}

}  // namespace
