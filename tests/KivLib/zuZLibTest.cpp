/*
 * Inflates zlib-format data through TZDecompressionStream and compares the result with the text
 * that was packed. The source is a probe stream that records its reads, so the tests can also
 * check how input is fetched. The decompression stream works on a source it is handed as a plain
 * pointer, and each test declares that source first so that it is destroyed last. The rest covers
 * what is refused: writing, most backward seeks, damaged or shortened data, and output beyond the
 * limit.
 */
#include "KivLib/zuZLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamTestSupport.h"

namespace {

const std::string InvalidOperation = "EZDecompressionError: Invalid ZStream operation!";
const std::string EndsEarly = "EZDecompressionError: Compressed data ends too early";

// Reads the stream to its end in pieces of the given size.
std::string Drain(TStream& s, int32_t piece)
{
    std::string out;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    // A short read does not mean the end; only a result of 0 or less stops the loop. Just the
    // first n bytes are appended, since the rest of the buffer still holds an earlier piece.
    for (int32_t n; (n = s.ReadBuf(buffer, piece)) > 0;)
        out.append(buffer.begin(), buffer.begin() + n);
    return out;
}

// 150000 bytes that do not compress, so that the compressed data needs three
// input buffers, followed by text that does.
const std::string& Plain()
{
    // Built on first use and then shared, so all tests compare with the same 170000 bytes.
    static const std::string plain = NoiseBytes(150000) + std::string(20000, 'z');
    return plain;
}

TEST(ZDecompressionStream, InflatesZlibDataAcrossInputBuffers)
{
    // Positive window bits give the zlib format, with a header in front and a checksum behind; the
    // negated value used further down gives raw deflate data.
    auto source = ProbeWith(Deflate(Plain(), MAX_WBITS));
    auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
    int progress = 0;
    z->OnProgress = [&](TCommonObject* sender) {
        EXPECT_EQ(sender, z.get());
        ++progress;
    };
    // The size cannot be known before everything is inflated, so -1 stands for unknown.
    EXPECT_EQ(z->GetSize(), -1);
    // The piece size divides neither the input buffer nor the total, so reads end in the middle of
    // buffers.
    EXPECT_EQ(Drain(*z, 10007), Plain());
    EXPECT_EQ(z->GetPosition(), static_cast<int64_t>(Plain().size()));
    // Progress is reported once per input buffer, not per ReadBuf call, of which there are many
    // more. All three reads ask for a full buffer, although the last one gets less.
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{65536, 65536, 65536}));
    // Setting a size is ignored without an exception.
    z->SetSize(5);
    EXPECT_EQ(z->GetSize(), -1);
}

TEST(ZDecompressionStream, StartsAtTheSourcesPositionAndKeepsItsOwnInputPosition)
{
    auto source = ProbeWith("prefix" + Deflate(Plain(), MAX_WBITS) + "after");
    // Skips the six bytes of "prefix". The bytes behind the packed data must not be taken for more
    // of it.
    source->SetPosition(6);
    auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
    std::vector<uint8_t> buffer(70000);
    // The first 70000 bytes use up one input buffer and part of the second. The third is still to
    // be fetched, so the next read really depends on the position the stream remembers.
    EXPECT_EQ(z->ReadBuf(buffer, 70000), 70000);
    // Someone else moves the shared source; the next read goes on all the same.
    source->SetPosition(0);
    EXPECT_EQ(Drain(*z, 5000), Plain().substr(70000));
    // Going back to 0 means the place where the packed data began, position 6 of the source.
    z->SetPosition(0);
    EXPECT_EQ(Drain(*z, 100000), Plain());
}

TEST(ZDecompressionStream, MovesForwardByReadingAndBackOnlyToTheStart)
{
    auto source = ProbeWith(Deflate(Plain(), MAX_WBITS));
    auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
    // Moving forward inflates and discards the bytes in between. ReadByte then advances by one,
    // which is why the current position reads 100001 afterwards.
    EXPECT_EQ(z->Seek(100000, SeekFromStart), 100000);
    EXPECT_EQ(z->ReadByte(), static_cast<uint8_t>(Plain()[100000]));
    EXPECT_EQ(z->Seek(0, SeekFromCurrent), 100001);
    EXPECT_EQ(z->Seek(9, SeekFromCurrent), 100010);
    EXPECT_EQ(z->Seek(100010, SeekFromStart), 100010);
    EXPECT_EQ(z->ReadByte(), static_cast<uint8_t>(Plain()[100010]));
    // Refused are a target behind the current position other than 0, any offset but 0 from the
    // end, and an unknown origin. A refused seek does not disturb the stream, as the next
    // successful one shows.
    EXPECT_EQ(Raised([&] { z->Seek(50, SeekFromStart); }), InvalidOperation);
    EXPECT_EQ(Raised([&] { z->Seek(-1, SeekFromCurrent); }), InvalidOperation);
    EXPECT_EQ(Raised([&] { z->Seek(-1, SeekFromEnd); }), InvalidOperation);
    EXPECT_EQ(Raised([&] { z->Seek(0, 3); }), InvalidOperation);
    // Runs through the remaining data to find the end, and so returns the full size.
    EXPECT_EQ(z->Seek(0, SeekFromEnd), static_cast<int64_t>(Plain().size()));

    z->SetPosition(0);
    EXPECT_EQ(z->GetPosition(), 0);
    EXPECT_EQ(Drain(*z, 65536), Plain());

    z->SetPosition(0);
    // One byte past the end cannot be reached by reading, so the seek fails as a read error, not
    // as an invalid operation.
    EXPECT_EQ(Raised([&] { z->Seek(static_cast<int64_t>(Plain().size()) + 1, SeekFromStart); }),
              "EStreamReadError: Tarvel Exception: \"EStreamReadError\"");
}

TEST(ZDecompressionStream, CannotBeWritten)
{
    auto source = ProbeWith(Deflate("x", MAX_WBITS));
    auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
    const uint8_t b[1] = {1};
    EXPECT_EQ(Raised([&] { z->Write(b, 1, 0); }), InvalidOperation);
}

TEST(ZDecompressionStream, BadDataRaisesZlibsTextOrTheEndThatCameTooEarly)
{
    const std::string packed = Deflate(Plain(), MAX_WBITS);
    std::string corrupt = packed;
    // Inverting 100 bytes keeps the length, so only the content is wrong and zlib has to notice
    // it.
    for (size_t i = 1000; i < 1100; ++i)
        corrupt[i] = static_cast<char>(~corrupt[i]);
    // A header that asks for a preset dictionary (FDICT) and its id.
    const std::string wantsDictionary = std::string("\x78\xBB\x01\x02\x03\x04", 6) + packed.substr(2);
    struct TCase {
        const char* Name;
        std::string Data;
        std::string Raised;
    };
    // The dictionary header is well formed, since 0x78BB is 30907, a multiple of 31, and so gets
    // as far as asking for the dictionary. Cutting two bytes leaves all the packed text but half
    // of the four-byte checksum, which still counts as an early end.
    const TCase cases[] = {
        {"corrupt", corrupt, "EZDecompressionError: data error"},
        {"not zlib data", "plain text, not compressed", "EZDecompressionError: data error"},
        {"raw deflate data", Deflate(Plain(), -MAX_WBITS), "EZDecompressionError: data error"},
        {"preset dictionary", wantsDictionary, "EZDecompressionError: need dictionary"},
        {"cut in the middle", packed.substr(0, packed.size() / 2), EndsEarly},
        {"cut before the checksum", packed.substr(0, packed.size() - 2), EndsEarly},
        {"empty", "", EndsEarly},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto source = ProbeWith(c.Data);
        auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
        EXPECT_EQ(Raised([&] { Drain(*z, 4096); }), c.Raised);
    }
}

TEST(ZDecompressionStream, DataOfExactlyTheRequestedSizeEndsWithoutError)
{
    const std::string plain = CountingBytes(70000);
    auto source = ProbeWith(Deflate(plain, MAX_WBITS));
    auto z = MakeOwned<TZDecompressionStream>(source.get(), NoInflateLimit);
    std::vector<uint8_t> buffer(plain.size());
    // The buffer is full before the caller has seen the end, so the end must show up as a plain 0
    // on the next read, and again on the one after.
    EXPECT_EQ(z->ReadBuf(buffer, static_cast<int32_t>(buffer.size())), 70000);
    EXPECT_EQ(z->ReadBuf(buffer, 10), 0);
    EXPECT_EQ(z->ReadBuf(buffer, 10), 0);
}

TEST(ZDecompressionStream, DataBeyondTheCreatorsBoundRaisesInsteadOfGrowing)
{
    const std::string plain(100000, 'a');
    const std::string packed = Deflate(plain, MAX_WBITS);
    {
        auto source = ProbeWith(packed);
        // The limit is one byte below the real size. The exception must come before the surplus
        // byte reaches the memory stream.
        auto z = MakeOwned<TZDecompressionStream>(source.get(), 99999);
        auto memory = MakeOwned<TProbeStream>();
        EXPECT_EQ(Raised([&] { memory->LoadFromStream(*z); }),
                  "EZDecompressionError: Decompressed data exceeds the limit of 99999 bytes");
        EXPECT_LE(memory->GetSize(), 99999);
    }
    {
        // Exactly the bound is fine, also when more is asked for.
        auto source = ProbeWith(packed);
        auto z = MakeOwned<TZDecompressionStream>(source.get(), 100000);
        auto memory = MakeOwned<TProbeStream>();
        memory->LoadFromStream(*z);
        EXPECT_EQ(memory->Content(), plain);
    }
}

}  // namespace
