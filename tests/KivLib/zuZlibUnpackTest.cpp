/*
 * Covers two ways of inflating raw deflate data, which has neither header nor checksum.
 * TInflateStream is a stream that inflates as its reader asks for bytes, while TInflator moves a
 * whole source into a destination in one call. Both work from the current position of a source
 * they are given and take a limit on the output. They differ in how they report shortened data, so
 * each has its own table of expected errors.
 */
#include "KivLib/zuZlibUnpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivLib/kivStreamUtils.h"
#include "support/StreamTestSupport.h"

namespace {

const std::string InvalidOperation = "EZDecompressionError: Invalid ZStream operation!";

const std::string& Plain()
{
    // The noise hardly shrinks, so the packed form stays above 32768 bytes and takes several input
    // pieces; the counting bytes add a part that does shrink.
    static const std::string plain = NoiseBytes(100000, 7) + CountingBytes(50000);
    return plain;
}

const std::string& Packed()
{
    // The negative window bits leave out the zlib header and checksum. Calling Plain here builds
    // it first if needed, so the order of the two does not matter.
    static const std::string packed = Deflate(Plain(), -MAX_WBITS);
    return packed;
}

// A stream whose reads fail.
class TFailingStream : public TProbeStream {
public:
    // Throws from Read itself, so a test can tell whether the source's own exception survives.
    int32_t Read(std::span<uint8_t>, int32_t, int32_t) override { throw EStreamReadError("disk gone"); }
};

// ---- TInflateStream --------------------------------------------------------------------

TEST(InflateStream, InflatesRawDeflateDataOfTheGivenSize)
{
    auto source = ProbeWith(Packed());
    // The second argument is what GetSize reports. It is separate from the limit, and other tests
    // pass -1 for it.
    auto inflate = MakeOwned<TInflateStream>(source.get(), static_cast<int64_t>(Plain().size()), NoInflateLimit);
    EXPECT_EQ(inflate->GetSize(), static_cast<int64_t>(Plain().size()));
    auto memory = MakeOwned<TProbeStream>();
    memory->LoadFromStream(*inflate);
    EXPECT_EQ(memory->Content(), Plain());
    // Here setting a size raises, whereas TZDecompressionStream ignores it.
    EXPECT_EQ(Raised([&] { inflate->SetSize(0); }), InvalidOperation);
}

TEST(InflateStream, PositionMovesOnlyForwardOrBackToTheStart)
{
    auto source = ProbeWith(Packed());
    auto inflate = MakeOwned<TInflateStream>(source.get(), -1, NoInflateLimit);
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(inflate->ReadBuf(buffer, 100), 100);
    EXPECT_EQ(inflate->GetPosition(), 100);

    // Clearing the record shows that setting the position to where it already is fetches no input.
    source->Reads.clear();
    inflate->SetPosition(100);
    EXPECT_EQ(inflate->GetPosition(), 100);
    EXPECT_TRUE(source->Reads.empty());

    inflate->SetPosition(0);
    EXPECT_EQ(inflate->GetPosition(), 0);
    EXPECT_EQ(inflate->ReadBuf(buffer, 100), 100);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), Plain().substr(0, 100));

    // The position is 100 again at this point, so 50 lies behind it and is refused; 0 is the only
    // way back. Going on to 120000 inflates and drops the bytes in between.
    EXPECT_EQ(Raised([&] { inflate->SetPosition(50); }), InvalidOperation);
    inflate->SetPosition(120000);
    EXPECT_EQ(inflate->ReadByte(), static_cast<uint8_t>(Plain()[120000]));
}

TEST(InflateStream, ReadsDataThatLiesBeyond4GiB)
{
    // The start is 4294979641, which does not fit in 32 bits. An offset cut to 32 bits would
    // become 12345 and read the wrong place.
    const int64_t start = (4ll << 30) + 12345;
    const int64_t packedSize = static_cast<int64_t>(Packed().size());
    auto file = MakeOwned<TSparseStream>(start + packedSize + 100, start, Packed());
    auto window = MakeOwned<TPartialStream>(file.get(), false, start, packedSize);
    // Straight from the file, and through a container part's window.
    for (TStream* source : {static_cast<TStream*>(file.get()), static_cast<TStream*>(window.get())}) {
        // The file has to be placed at the data by hand, while the window has the data at its own
        // position 0. The inflate stream takes its starting point from here, so this must come
        // before it is created.
        source->SetPosition(source == file.get() ? start : 0);
        auto inflate = MakeOwned<TInflateStream>(source, -1, NoInflateLimit);
        auto memory = MakeOwned<TProbeStream>();
        memory->LoadFromStream(*inflate);
        EXPECT_EQ(memory->Content(), Plain());
        // Starting again reads from where the data began.
        inflate->SetPosition(0);
        // Two bytes are read so that a restart which repeats or skips the first one is noticed.
        EXPECT_EQ(inflate->ReadByte(), static_cast<uint8_t>(Plain()[0]));
        EXPECT_EQ(inflate->ReadByte(), static_cast<uint8_t>(Plain()[1]));
    }
}

TEST(InflateStream, CorruptOrTruncatedPartsRaiseInsteadOfGivingLessData)
{
    std::string corrupt = Packed();
    // In binary 0x07 is 111: the lowest bit marks the final block and the next two give type 3.
    corrupt[0] = static_cast<char>(0x07);  // a final block of the reserved type
    struct TCase {
        const char* Name;
        std::string Data;
        std::string Raised;
    };
    // Raw data has no checksum, so losing just the last byte shows only because the end mark of
    // the final block is incomplete. In zlib format the leading 0x78 ends in the bits 000 and is
    // read as the start of a stored block, which soon fails.
    const TCase cases[] = {
        {"corrupt", corrupt, "EZDecompressionError: data error"},
        {"zlib format", Deflate(Plain(), MAX_WBITS), "EZDecompressionError: data error"},
        {"truncated", Packed().substr(0, Packed().size() - 1), "EZDecompressionError: Compressed data ends too early"},
        {"half", Packed().substr(0, Packed().size() / 2), "EZDecompressionError: Compressed data ends too early"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = ProbeWith(c.Data);
        auto window = MakeOwned<TPartialStream>(source.get(), false, 0, static_cast<int64_t>(c.Data.size()));
        auto inflate = MakeOwned<TInflateStream>(window.get(), -1, NoInflateLimit);
        auto memory = MakeOwned<TProbeStream>();
        EXPECT_EQ(Raised([&] { memory->LoadFromStream(*inflate); }), c.Raised);
    }
}

TEST(InflateStream, PartThatInflatesBeyondTheBoundRaises)
{
    // A megabyte of zeros packs very small and inflates to 16 times the limit, so the size of the
    // input gives no warning.
    const std::string bomb = Deflate(std::string(1 << 20, '\0'), -MAX_WBITS);
    auto source = ProbeWith(bomb);
    auto inflate = MakeOwned<TInflateStream>(source.get(), -1, 65536);
    auto memory = MakeOwned<TProbeStream>();
    EXPECT_EQ(Raised([&] { memory->LoadFromStream(*inflate); }),
              "EZDecompressionError: Decompressed data exceeds the limit of 65536 bytes");
    // Output up to the limit may already have been delivered when the exception comes, but no more
    // than that.
    EXPECT_LE(memory->GetSize(), 65536);
}

// ---- TInflator --------------------------------------------------------------------------

TEST(Inflator, InflatesIntoTheMemoryStreamAtItsPosition)
{
    auto source = ProbeWith("lead" + Packed());
    // Both streams are placed behind their first four bytes. Inflate must neither rewind the
    // source, which would read "lead" as packed data, nor overwrite "head".
    source->SetPosition(4);
    auto destination = ProbeWith("head");
    destination->SetPosition(4);
    auto inflator = MakeOwned<TInflator>(NoInflateLimit);
    int progress = 0;
    inflator->OnProgress = [&](TCommonObject* sender) {
        EXPECT_EQ(sender, inflator.get());
        ++progress;
    };
    inflator->Inflate(*source, *destination);
    EXPECT_EQ(destination->Content(), "head" + Plain());
    // Input in pieces of 32768 bytes, output in windows of 32768 bytes.
    EXPECT_EQ(source->Reads.front(), 32768);
    // This is a lower bound: one call for each full input piece and each full output window. The
    // 150000 plain bytes alone account for 4, as the division drops the remainder.
    EXPECT_GE(progress, static_cast<int>(Packed().size() / 32768 + Plain().size() / 32768));
}

TEST(Inflator, BadDataRaisesZlibsText)
{
    std::string corrupt = Packed();
    corrupt[0] = static_cast<char>(0x07);
    struct TCase {
        const char* Name;
        std::string Data;
        std::string Raised;
    };
    // Shortened or empty input gives zlib's buffer error here, not the text about an early end
    // that TInflateStream raises.
    const TCase cases[] = {
        {"corrupt", corrupt, "EZDecompressionError: data error"},
        {"truncated", Packed().substr(0, Packed().size() / 2), "EZDecompressionError: buffer error"},
        {"empty", "", "EZDecompressionError: buffer error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = ProbeWith(c.Data);
        auto destination = MakeOwned<TProbeStream>();
        auto inflator = MakeOwned<TInflator>(NoInflateLimit);
        EXPECT_EQ(Raised([&] { inflator->Inflate(*source, *destination); }), c.Raised);
    }
}

TEST(Inflator, DestinationThatTakesLessIsAnOutputError)
{
    auto source = ProbeWith(Packed());
    auto destination = MakeOwned<TProbeStream>();
    // The first window of 32768 bytes fits, which leaves 7232 for the second. The short write has
    // to raise, or the result would be cut without notice.
    destination->WriteBudget = 40000;
    auto inflator = MakeOwned<TInflator>(NoInflateLimit);
    EXPECT_EQ(Raised([&] { inflator->Inflate(*source, *destination); }), "EZDecompressionError: buffer error");
}

TEST(Inflator, DataBeyondTheBoundRaises)
{
    auto source = ProbeWith(Packed());
    auto destination = MakeOwned<TProbeStream>();
    // The limit lies 50000 bytes below the plain size; further down a limit of exactly that size
    // must let everything through.
    auto inflator = MakeOwned<TInflator>(100000);
    EXPECT_EQ(Raised([&] { inflator->Inflate(*source, *destination); }),
              "EZDecompressionError: Decompressed data exceeds the limit of 100000 bytes");
    EXPECT_LE(destination->GetSize(), 100000);

    auto exact = ProbeWith(Packed());
    auto all = MakeOwned<TProbeStream>();
    // The temporary owner lives until the end of the statement, so the inflator exists for the
    // whole call and is freed right after it.
    TOwned<TInflator>(New<TInflator>(static_cast<int64_t>(Plain().size())))->Inflate(*exact, *all);
    EXPECT_EQ(all->Content(), Plain());
}

TEST(Inflator, ExceptionsOfTheSourceAndTheHandlerPassThrough)
{
    auto failing = MakeOwned<TFailingStream>();
    auto destination = MakeOwned<TProbeStream>();
    auto inflator = MakeOwned<TInflator>(NoInflateLimit);
    // The source's exception keeps its type and text and is not turned into a decompression error.
    EXPECT_EQ(Raised([&] { inflator->Inflate(*failing, *destination); }), "EStreamReadError: disk gone");

    auto source = ProbeWith(Packed());
    // The same inflator is used again after the failed run, so an error must not leave it
    // unusable. An exception from the progress handler is how a caller can stop the work.
    inflator->OnProgress = [](TCommonObject*) { throw EAbort("stop loading"); };
    EXPECT_EQ(Raised([&] { inflator->Inflate(*source, *destination); }), "EAbort: stop loading");
}

}  // namespace
