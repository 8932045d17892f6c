/*
 * Covers two streams that wrap another one: a window onto a part of it, and a cipher that combines
 * its bytes with a repeating key. Both move the inner stream's position as they work, so tests
 * observe the inner stream to see what really happened. A flag decides whether the wrapper
 * disposes of its inner stream, and TTrackedStream counts those disposals. The remaining checks
 * concern limits: the window's edges, the chunk sizes, positions beyond 32 bits and the buffer
 * offsets.
 */
#include "KivLib/kivStreamUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamTestSupport.h"

namespace {

const std::string IncorrectPosition = "EStreamError: Incorrect Position";

// A probe stream that counts how often it is disposed.
class TTrackedStream : public TProbeStream {
public:
    explicit TTrackedStream(int& disposed) : FDisposed(disposed) {}
    void Dispose() override
    {
        ++FDisposed;
        TProbeStream::Dispose();
    }

private:
    // Refers to the test's own variable, so the count can still be read after the stream is gone.
    // That variable must outlive the stream.
    int& FDisposed;
};

// ---- TPartialStream ---------------------------------------------------------------------

TEST(PartialStream, IsAWindowOntoItsInnerStream)
{
    auto inner = ProbeWith(CountingBytes(1000));
    // The arguments after the ownership flag are the start in the inner stream and the size.
    // Creating the window already moves the inner stream to 100.
    auto window = MakeOwned<TPartialStream>(inner.get(), false, 100, 50);
    EXPECT_EQ(inner->GetPosition(), 100);
    EXPECT_EQ(window->GetSize(), 50);
    window->SetPosition(40);
    std::vector<uint8_t> buffer(80);
    // At 40 of 50 there are 10 bytes left, which lie at 140 in the inner stream.
    EXPECT_EQ(window->ReadBuf(buffer, 80), 10);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), CountingBytes(1000).substr(140, 10));
    EXPECT_EQ(window->GetPosition(), 50);
    EXPECT_EQ(window->ReadBuf(buffer, 80), 0);
}

TEST(PartialStream, RefusesPositionsOutsideTheWindowAndResizing)
{
    auto inner = ProbeWith(CountingBytes(1000));
    auto window = MakeOwned<TPartialStream>(inner.get(), false, 100, 50);
    // The position right at the end is allowed. One further is refused with an error and not
    // clamped as in a memory stream, and the old position stays.
    window->SetPosition(50);
    EXPECT_EQ(inner->GetPosition(), 150);
    EXPECT_EQ(Raised([&] { window->SetPosition(51); }), IncorrectPosition);
    EXPECT_EQ(Raised([&] { window->SetPosition(-1); }), IncorrectPosition);
    EXPECT_EQ(window->GetPosition(), 50);
    EXPECT_EQ(Raised([&] { window->SetSize(10); }), "EStreamError: Stream Cannot be resized");
}

TEST(PartialStream, WindowTheInnerStreamCannotHoldIsRefusedBeforeAnythingIsTaken)
{
    struct TCase {
        int64_t Start;
        int64_t Size;
    };
    // Besides windows that are one byte too long or have a negative part, the last two would
    // overflow 64 bits if start and size were simply added.
    const TCase cases[] = {{0, 1001}, {1000, 1}, {-1, 10}, {10, -1}, {INT64_MAX, 1}, {1, INT64_MAX}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Start) + " " + std::to_string(c.Size));
        int disposed = 0;
        TOwned<TTrackedStream> inner(New<TTrackedStream>(disposed));
        inner->WriteAnsiString(CountingBytes(1000));
        EXPECT_EQ(Raised([&] { TPartialStream window(inner.get(), true, c.Start, c.Size); }),
                  "EStreamError: Insufficient Source Size");
        // The constructor is told to own the inner stream but fails, so ownership stays with the
        // test, whose holder frees it later. A disposal here would mean freeing it twice.
        EXPECT_EQ(disposed, 0);
        // The inner stream still stands where the write left it; no seek to the start took place.
        EXPECT_EQ(inner->GetPosition(), 1000);
    }
    auto inner = ProbeWith(CountingBytes(1000));
    // An empty window exactly at the end of the inner stream is valid.
    auto whole = MakeOwned<TPartialStream>(inner.get(), false, 1000, 0);
    EXPECT_EQ(whole->GetSize(), 0);
}

TEST(PartialStream, FreesItsInnerStreamOnlyWhenItOwnsIt)
{
    for (bool owns : {false, true}) {
        int disposed = 0;
        auto* inner = New<TTrackedStream>(disposed);
        inner->WriteAnsiString("abc");
        Free(New<TPartialStream>(inner, owns, 0, 3));
        EXPECT_EQ(disposed, owns ? 1 : 0);
        if (!owns)
            Free(inner);
    }
}

TEST(PartialStream, ProgressHandlerGetsSmallChunks)
{
    auto inner = ProbeWith(CountingBytes(70000));
    auto window = MakeOwned<TPartialStream>(inner.get(), false, 0, 70000);
    std::vector<uint8_t> buffer(70000);

    EXPECT_EQ(window->ReadBuf(buffer, 70000), 70000);
    EXPECT_EQ(inner->Reads, (std::vector<int32_t>{32768, 32768, 4464}));

    int calls = 0;
    window->SetProgress(32768, [&](TCommonObject* sender) {
        EXPECT_EQ(sender, window.get());
        ++calls;
    });
    // A handler lowers the requested 32768 to 256, so progress is reported often. Reading 1000
    // bytes then takes 256 three times and 232 once, with one call for each.
    EXPECT_EQ(window->ChunkSize(), 256);
    window->SetPosition(0);
    inner->Reads.clear();
    EXPECT_EQ(window->ReadBuf(buffer, 1000), 1000);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(inner->Reads, (std::vector<int32_t>{256, 256, 256, 232}));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 1000), CountingBytes(1000));

    // With a chunk size of zero a loop could not advance, so 1 is the least.
    window->SetProgress(0, [](TCommonObject*) {});
    EXPECT_EQ(window->ChunkSize(), 1);
    // Without a handler the requested size is used in full again.
    window->SetProgress(32768, nullptr);
    EXPECT_EQ(window->ChunkSize(), 32768);
}

TEST(PartialStream, WritesStopAtTheWindowsEnd)
{
    auto inner = ProbeWith(std::string(100, '.'));
    auto window = MakeOwned<TPartialStream>(inner.get(), false, 10, 50);
    window->SetPosition(45);
    std::string text(20, 'w');
    // At 45 of 50 five bytes fit; they land at 55 in the inner stream, and what lies behind the
    // window keeps its dots.
    EXPECT_EQ(window->WriteBuf(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 20), 5);
    EXPECT_EQ(inner->Content(), std::string(55, '.') + "wwwww" + std::string(40, '.'));
}

TEST(PartialStream, CopyFromWritesOnlyWithinItsWindow)
{
    auto inner = ProbeWith(std::string(100, '.'));
    auto window = MakeOwned<TPartialStream>(inner.get(), false, 10, 50);
    int calls = 0;
    window->SetProgress(4, [&](TCommonObject*) { ++calls; });
    window->SetPosition(40);
    auto source = ProbeWith("0123456789ABCDEFGHIJ");
    EXPECT_EQ(window->CopyFrom(*source, 20), 10);
    EXPECT_EQ(inner->Content(), std::string(50, '.') + "0123456789" + std::string(40, '.'));
    EXPECT_EQ(source->GetPosition(), 10);
    // Ten bytes fit after position 40, in chunks of 4, 4 and 2. The source is not read beyond
    // them, so its position is 10 and the rest is not lost.
    EXPECT_EQ(source->Reads, (std::vector<int32_t>{4, 4, 2}));
    // Three chunks are each read and written, and the handler is called twice per chunk.
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(window->CopyFrom(*source, 20), 0);

    window->SetPosition(0);
    source->SetPosition(0);
    // The first chunk of 4 passes, and the second gets 2 of its 4 bytes written, which raises.
    inner->WriteBudget = 6;
    EXPECT_EQ(Raised([&] { window->CopyFrom(*source, 20); }),
              "EStreamWriteError: Tarvel Exception: \"EStreamWriteError\"");
}

TEST(PartialStream, WindowBeyond4GiBKeepsItsPositions)
{
    // This start needs more than 32 bits; cut down, it would point to 2^30 + 3, where the marked
    // text is not.
    const int64_t start = (5ll << 30) + 3;
    auto inner = MakeOwned<TSparseStream>(6ll << 30, start, "window");
    auto window = MakeOwned<TPartialStream>(inner.get(), false, start, 6);
    EXPECT_EQ(ReadAll(*window), "window");
    window->SetPosition(2);
    EXPECT_EQ(inner->GetPosition(), start + 2);
    EXPECT_EQ(window->GetPosition(), 2);
}

// ---- TCryptStream -----------------------------------------------------------------------

std::string Xor(const std::string& bytes, const std::string& key, size_t position)
{
    // Works out the expected bytes without the stream. The position is that of the first byte in
    // the inner stream: with a ten-character key and position 3 the key starts at its fourth
    // character and wraps to its first at the eighth byte.
    std::string out = bytes;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[(position + i) % key.size()]);
    return out;
}

TEST(CryptStream, EachByteTakesTheKeyByteOfItsInnerPosition)
{
    const std::string plain = "\x10\x20\x30\x40\x50";
    for (std::string key : {std::string("\x01\x02"), std::string("\x7F"), std::string("abc")}) {
        SCOPED_TRACE(key);
        auto inner = ProbeWith(plain);
        auto crypt = MakeOwned<TCryptStream>(inner.get(), key, false);
        EXPECT_EQ(ReadAll(*crypt), Xor(plain, key, 0));
        crypt->SetPosition(1);
        // After a seek the key must follow the position and not restart at its first byte.
        EXPECT_EQ(crypt->ReadByte(), static_cast<uint8_t>(plain[1] ^ key[1 % key.size()]));
        EXPECT_EQ(crypt->GetPosition(), 2);
        EXPECT_EQ(crypt->GetSize(), 5);
    }
    // The two-byte key: inner positions 0, 1, 2 take key bytes 0, 1, 0.
    EXPECT_EQ(Xor(plain, "\x01\x02", 0).substr(0, 3), "\x11\x22\x31");
}

TEST(CryptStream, WhatIsWrittenReadsBack)
{
    const std::string key = "secret key";
    auto inner = ProbeWith("0123456789");
    auto crypt = MakeOwned<TCryptStream>(inner.get(), key, false);
    crypt->SetPosition(3);
    const std::string text = "hello, world";
    crypt->WriteAnsiString(text);
    EXPECT_EQ(inner->Content().substr(3), Xor(text, key, 3));
    crypt->SetPosition(3);
    EXPECT_EQ(ReadAll(*crypt), text);
    crypt->SetPosition(0);
    // The first two bytes lie before the written text and are still plain '0' and '1'. As a word
    // they are 0x3130, and the key's "se" is 0x6573 in the same byte order.
    EXPECT_EQ(crypt->ReadWord(), 0x3130 ^ 0x6573);
}

TEST(CryptStream, WriteIsCutToTheBufferAndChecksItsOffset)
{
    auto inner = MakeOwned<TProbeStream>();
    auto crypt = MakeOwned<TCryptStream>(inner.get(), "k", false);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // From offset 1 three of four bytes remain, so the count of 10 is cut to 3. A memory stream
    // would refuse this write.
    EXPECT_EQ(crypt->Write(bytes, 10, 1), 3);
    EXPECT_EQ(inner->Content(), Xor("\x02\x03\x04", "k", 0));
    // An offset past the buffer's end or below zero aborts instead of returning 0; reads follow
    // the same rule.
    EXPECT_THROW(crypt->Write(bytes, 1, 5), EAbort);
    EXPECT_THROW(crypt->Write(bytes, 1, -1), EAbort);
    uint8_t out[2];
    EXPECT_THROW(crypt->Read(out, 1, 3), EAbort);
}

TEST(CryptStream, NeedsAnInnerStreamAndAKey)
{
    auto inner = MakeOwned<TProbeStream>();
    EXPECT_THROW(TCryptStream(inner.get(), "", false), EAbort);
    EXPECT_THROW(TCryptStream(nullptr, "k", false), EAbort);
}

TEST(CryptStream, FreesItsInnerStreamOnlyWhenItOwnsIt)
{
    for (bool owns : {false, true}) {
        int disposed = 0;
        auto* inner = New<TTrackedStream>(disposed);
        Free(New<TCryptStream>(inner, "k", owns));
        EXPECT_EQ(disposed, owns ? 1 : 0);
        // Without ownership the inner stream outlives its wrapper and must be freed here.
        if (!owns)
            Free(inner);
    }
}

}  // namespace
